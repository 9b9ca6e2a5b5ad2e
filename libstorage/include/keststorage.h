/* Storage and service library: volumes, file systems, service configuration,
 * device serial numbers. */
#ifndef KESTSTORAGE_H
#define KESTSTORAGE_H

#include <kestcore.h>
#include <keststorage/fs.h>
#include <keststorage/serial.h>
#include <keststorage/volume.h>
#include <keststorage/servicecfg.h>

#endif
