#pragma once
// The one HTTP client of the program: libcurl with a fresh handle per request,
// nothing shared between calls, http and https only, TLS verification on.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/result.h"

namespace wombi::net {

struct Request {
  std::string method = "GET";  // "GET" or "POST" (any other is sent as a custom method)
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // exactly these, nothing more
  std::optional<std::string> body;                           // sent as is when present
  long timeout_ms = 0;                                       // overall limit; 0 = none
  bool follow_redirects = false;
};

struct Response {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case; the last one of a name wins
  std::string body;
  // Set when the reply arrived but its body broke off: the transport's reason.
  std::optional<std::string> body_error;
};

// A reply (its status and headers arrived), or the transport's reason why
// none did: name resolution, connection, TLS, sending.
Result<Response> perform(const Request& request);

}  // namespace wombi::net
