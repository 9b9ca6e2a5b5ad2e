/* Service configuration store.
 *
 * Every service and package is described by a JSON file named after it, in
 * three layers: the base file shipped with the system, an override file and
 * a runtime file that lives until the next start. Readers see the base object
 * with the override's and then the runtime's top-level members laid over it
 * (a shallow merge: a member of an upper layer replaces the whole member).
 *
 * Every JSON object an operation returns belongs to the caller, who releases
 * it with json_object_put(). String lists are the core library's VLIBCSzList;
 * operations that append take the address of the caller's list pointer.
 * Failures are recorded in the thread's error state (kestcore/err.h). */
#ifndef KESTSTORAGE_SERVICECFG_H
#define KESTSTORAGE_SERVICECFG_H

#include <kestcore/export.h>
#include <kestcore/list.h>

#include <stddef.h>

VLIBC_EXTERN_C_BEGIN

struct json_object;

/* Configuration file types (layers). */
#define SERVICECFG_TYPE_DEFAULT 0  /* "/usr/kest/etc/kestservice.d/%s.cfg" */
#define SERVICECFG_TYPE_OVERRIDE 1 /* "/usr/kest/etc/kestservice.override/%s.cfg" */
#define SERVICECFG_TYPE_RUNTIME 2  /* "/run/kestservice/service/%s.cfg" */

#define SERVICECFG_DEFAULT_DIR "/usr/kest/etc/kestservice.d"
#define SERVICECFG_OVERRIDE_DIR "/usr/kest/etc/kestservice.override"
#define SERVICECFG_RUNTIME_DIR "/run/kestservice/service"
/* Invalid base files are moved here by KESTServiceCfgEnum. */
#define SERVICECFG_ERROR_DIR "/usr/kest/etc/kestservice.d/error"

/* Configuration items: list-valued members read and written by key. One
 * value exactly; combinations are refused. CUSTOM is a top-level member and
 * is written to the runtime layer; all others go to the override layer. */
#define SERVICECFG_INFO_VOLUME 1     /* required_resource.volume */
#define SERVICECFG_INFO_SHARE 2      /* required_resource.share */
#define SERVICECFG_INFO_UPSTART 4    /* init_job_map.upstart */
#define SERVICECFG_INFO_SYSV 8       /* init_job_map.sysv */
#define SERVICECFG_INFO_REQUIRED 16  /* required_kestservice */
#define SERVICECFG_INFO_CONFLICT 32  /* conflict_kestservice */
#define SERVICECFG_INFO_FIREWALL 64  /* firewall_section_map */
#define SERVICECFG_INFO_CUSTOM 128   /* custom (top level) */
#define SERVICECFG_INFO_REQUEST 256  /* request_service */

/* Run keys. */
#define SERVICE_RUNKEY_START 1
#define SERVICE_RUNKEY_STOP 2
#define SERVICE_RUNKEY_PAUSE 3

/* Formats the path of the service's file of the given type into path
 * (cbPath bytes, cut when longer). 0, or -1 with VLIBC_ERR_BAD_PARAMETER for
 * a null name or buffer, a size below 1 or an unknown type. */
int ServiceCfgConfigPathGet(int type, const char *szServ, char *szPath, int cbPath);

/* Checks a base file against the rule table. 0 valid; -1 with
 * VLIBC_ERR_BAD_PARAMETER (null path), VLIBC_ERR_FILE_MISSING (no such file),
 * VLIBC_ERR_SYSCALL (cannot be read) or VLIBC_ERR_BAD_FORMAT (not JSON, or a
 * rule broken; the failing rule is logged). */
int ServiceCfgValidate(const char *szPath);

/* One layer of a service. The base layer must exist and validate; a missing
 * or unparsable override or runtime file reads as an empty object, and one
 * that holds JSON other than an object is deleted (the answer is then NULL).
 * Returns a new reference, or NULL. */
struct json_object *ServiceCfgRootObjectGetByType(const char *szServ, int type);

/* The merged view: base, then override, then runtime. NULL when the base
 * layer is missing or invalid (or on a null name, VLIBC_ERR_BAD_PARAMETER). */
struct json_object *ServiceCfgRootObjectGet(const char *szServ);

/* Lays every top-level member of src over dst (shallow, values shared). Does
 * nothing unless both are objects. */
void ServiceCfgObjectMerge(struct json_object *src, struct json_object *dst);

/* Copies the string value of a top-level key of the merged view into szBuf
 * (cut to cbBuf - 1 characters). 1 copied, 0 key absent, -1 failure
 * (VLIBC_ERR_BAD_PARAMETER; VLIBC_ERR_BAD_FORMAT when the value is no string). */
int ServiceCfgStringValueGet(const char *szServ, const char *szKey, char *szBuf, int cbBuf);

/* 1 when the service's is_package is "yes", else 0. */
int KESTServiceIsPackage(const char *szService);

/* Run key from auto_start (and pause): yes -> START (PAUSE when pause is
 * "yes"), no -> STOP, pause -> PAUSE. Values are compared on their first five
 * characters. 0, or -1 (VLIBC_ERR_BAD_PARAMETER, VLIBC_ERR_BAD_FORMAT for any
 * other word, or the reader's error). */
int KESTServiceCfgRunKeyGet(const char *szService, int *pRunKey);

/* 1 when the run key reads as START or PAUSE, else 0. */
int KESTServiceIsEnabled(const char *szService);

/* Appends the full paths of the valid base files ("*.cfg") to *ppList and
 * moves invalid ones into SERVICECFG_ERROR_DIR. 0, or -1. */
int KESTServiceCfgEnum(VLIBCSzList **ppList);

/* Appends the names of the services with a valid base file. 0, or -1. */
int KESTServiceEnum(VLIBCSzList **ppList);

/* Appends the strings of one item (SERVICECFG_INFO_*) of the merged view to
 * *ppList, skipping those already there. *ppList must exist. A missing
 * parent member adds nothing. 0, or -1 (VLIBC_ERR_BAD_PARAMETER for a key
 * outside the table, VLIBC_ERR_BAD_FORMAT for a parent that is no object). */
int KESTServiceCfgConfigInfoGet(const char *szService, int key, VLIBCSzList **ppList);

/* Appends each string element of the array member szKey of pParent that is
 * not yet in *ppList, in array order. The list size after adding; 0 when the
 * member is absent or not an array; -1 for bad parameters or a failed append. */
int ServiceCfgListGetFromArray(struct json_object *pParent, const char *szKey, VLIBCSzList **ppList);

/* Replaces one item in the layer it belongs to (override; runtime for
 * CUSTOM) with the strings of pList in order; a null or empty list removes
 * the member. The layer file is replaced atomically. 0, or -1. */
int KESTServiceCfgConfigInfoSet(const char *szService, int key, const VLIBCSzList *pList);

/* Writes pObj as the service's file of the given type. 0, or -1. */
int ServiceCfgRootObjectSet(const char *szServ, struct json_object *pObj, int type);

/* Writes pObj as pretty-printed JSON to szPath, creating its directory
 * (mode 0755, owner root). The file is replaced atomically (temporary file in
 * the same directory, synced, renamed) and ends with mode 0644; a failed or
 * interrupted write leaves the old file intact. 0, or -1 (VLIBC_ERR_OPEN,
 * VLIBC_ERR_WRITE, VLIBC_ERR_RENAME, VLIBC_ERR_BAD_PARAMETER). */
int ServiceCfgRootObjectWrite(const char *szPath, struct json_object *pObj);

VLIBC_EXTERN_C_END

#endif
