// Line and base64 helpers shared by the minisign format units.
#ifndef UPDT_MINISIGN_TEXT_H
#define UPDT_MINISIGN_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace updt_minisign {

// The lines of text, without their "\n" or "\r\n".
std::vector<std::string> Lines(const std::string &text);
// Decodes standard base64 into exactly len bytes; false otherwise.
bool Base64Exact(const std::string &line, uint8_t *out, size_t len);
std::string Base64(const uint8_t *data, size_t len);

constexpr const char kUntrusted[] = "untrusted comment: ";
constexpr const char kTrusted[] = "trusted comment: ";

}  // namespace updt_minisign

#endif
