// Closes a stream from VLIBCPopenv. It unlinks the stream's node from the pipe list under the
// lock, closes the stream, then waits for the program. Returns the program's raw wait status.
#define KEST_UNIT "proc_pclose"
#include "proc_internal.h"

#include <cstdio>

extern "C" VLIBC_API int VLIBCPclose(FILE *stream) {
  if (stream == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_BAD_PARAMETER);
    return -1;
  }
  vlibc::PipeNode *node = nullptr;
  vlibc::g_pipe_lock.lock();
  for (vlibc::PipeNode **pp = &vlibc::g_pipe_head; *pp != nullptr; pp = &(*pp)->next) {
    if ((*pp)->stream == stream) {
      node = *pp;
      *pp = node->next;
      break;
    }
  }
  vlibc::g_pipe_lock.unlock();
  // A stream that is not in the list, or was already closed this way, raises a pclose error.
  if (node == nullptr) {
    VLIBC_RAISE(VLIBC_ERR_PCLOSE);
    return -1;
  }
  // Closed outside the list lock: flushing to a slow reader must not make
  // other threads spin.
  std::fclose(node->stream);
  pid_t pid = node->pid;
  delete node;
  int status = 0;
  if (vlibc::WaitChild(pid, &status) < 0) {
    // A status that cannot be collected (ECHILD) reads as 0.
    if (errno == ECHILD) return 0;
    VLIBC_RAISE(VLIBC_ERR_PCLOSE);
    return -1;
  }
  return status;
}
