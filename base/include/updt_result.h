// Status of a step of the update sequence: success, or the reason code of
// its failure (an UpdtExit or a step's own code), which becomes the exit
// status. C callers and the shared libraries' interfaces keep their int
// returns; this type stays inside.
#ifndef UPDT_RESULT_H
#define UPDT_RESULT_H

class UpdtStatus {
 public:
  UpdtStatus() = default;
  static UpdtStatus Failure(int code) {
    UpdtStatus s;
    s.code_ = code;
    return s;
  }
  bool ok() const { return code_ == 0; }
  explicit operator bool() const { return ok(); }
  int code() const { return code_; }

 private:
  int code_ = 0;
};

#endif
