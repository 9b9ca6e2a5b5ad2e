/* A program of another project built against the installed libkestnvme. */
#include <kestnvme.h>

#include <stdio.h>

int main(void) {
  char name[32];
  if (KESTNVMeDevNameGet("/dev/nvme1n1p3", name, sizeof(name)) != 0) return 1;
  printf("name=%s ssd=%d,%d\n", name, KESTNVMeIsNVMeSSD(name), KESTNVMeIsNVMeSSD("/dev/sda"));
  return 0;
}
