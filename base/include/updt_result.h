// Result of a C++ operation of the updater that can fail: a value, or the
// reason code of the failure (an UpdtExit or a step's own code). C callers
// and the shared libraries' interfaces keep their int returns; this type
// stays inside.
#ifndef UPDT_RESULT_H
#define UPDT_RESULT_H

#include <utility>

template <typename T>
class UpdtResult {
 public:
  UpdtResult(T value) : ok_(true), value_(std::move(value)) {}  // NOLINT: implicit on purpose
  static UpdtResult Failure(int code) { return UpdtResult(code, 0); }
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  int code() const { return code_; }
  const T &value() const { return value_; }
  T &value() { return value_; }

 private:
  UpdtResult(int code, int) : ok_(false), code_(code), value_() {}
  bool ok_;
  int code_ = 0;
  T value_;
};

// Success or a reason code.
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
