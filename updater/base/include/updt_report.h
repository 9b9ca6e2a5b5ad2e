// Progress file, message file and update log.
#ifndef UPDT_REPORT_H
#define UPDT_REPORT_H

#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_LOG_FILE "/var/log/kestupdate.log"

// Writes "%c:%d:      " (values above 100 become 100) at the start of the
// progress file, waiting for its lock. Callers ignore the result.
int UPDTProgressWrite(char stage, int value);
// Writes key="value" at the start of the message file, waiting for its lock.
int UPDTMessageWrite(const char *key, const char *value);
// Writes content at offset 0 of path under an exclusive flock.
// 0 written; -1 cannot open or create; -2 lock busy; -3 write failed.
int UPDTStateFileWrite(const char *path, const char *content, int wait);
// Appends "<local time>\t<message>\n" to the update log.
void UPDTLogWrite(const char *message);

#endif
