/* A program of another project built against the installed libkestcore. */
#include <kestcore.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  VLIBCSzList *list = VLIBCSzListAlloc(64);
  if (!list) return 1;
  if (VLIBCSzListPush(&list, "nvme0n1") < 0 || VLIBCSzListPush(&list, "nvme1n1") < 0) return 2;
  const char *second = VLIBCSzListGet(list, 1);
  printf("items=%d second=%s\n", list->count, second ? second : "(none)");
  VLIBCSzListFree(list);
  return 0;
}
