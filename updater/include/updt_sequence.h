// Pieces of the update sequence that are used on their own.
#ifndef UPDT_SEQUENCE_H
#define UPDT_SEQUENCE_H

// Failure tail of a build-7135 system: removes "kos-upgrade" from the
// custom list of every package service. Failures are logged.
void UPDTCustomReasonReset(void);

#endif
