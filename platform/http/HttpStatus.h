// HttpStatus: the status line and frame of the listener's answers.
#pragma once

#include <string>

namespace wbs1 {
namespace HttpStatus {

// The reason phrases of RFC 9110 (and 429 and 431 of RFC 6585); a service
// may answer with any of these codes. Another code gets its class's name.
const char* reasonPhrase(int status);

// A whole answer: status line, headers (each ending in CRLF), the length,
// "Connection: close" (one request per connection), and body.
std::string answer(int status, const std::string& headers, const std::string& body);

}  // namespace HttpStatus
}  // namespace wbs1
