// Patch texts with one argument: UPDTTextFormat against a model (the first
// "%s" replaced, everything else literal, cut to the buffer), on arbitrary
// text, argument and buffer size; and UPDTLangCodeValid never accepting a
// code that could leave its directory.
#include "updt_fullcheck.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t bufSize = data[0] % 64;  // 0 .. 63, small enough to cut often
  std::string in(reinterpret_cast<const char *>(data + 1), size - 1);
  size_t sep = in.find('\x01');
  std::string text = in.substr(0, sep);
  std::string arg = sep == std::string::npos ? "" : in.substr(sep + 1);
  text = text.c_str();
  arg = arg.c_str();

  std::string model = text;
  size_t at = model.find("%s");
  if (at != std::string::npos) model.replace(at, 2, arg);

  std::vector<char> buf(bufSize + 1, '\x7f');  // one guard byte past the buffer
  size_t n = UPDTTextFormat(bufSize ? buf.data() : nullptr, bufSize, text.c_str(), arg.c_str());
  if (buf[bufSize] != '\x7f') std::abort();
  if (bufSize == 0) {
    if (n != 0) std::abort();
  } else {
    std::string want = model.substr(0, bufSize - 1);
    if (n != want.size() || std::strcmp(buf.data(), want.c_str()) != 0) std::abort();
  }

  if (UPDTLangCodeValid(text.c_str())) {
    if (text.empty() || text.find('/') != std::string::npos || text.find('.') != std::string::npos) std::abort();
  }
  return 0;
}
