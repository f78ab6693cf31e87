#pragma once
// The one HTTP client of the program: libcurl, http and https only, TLS
// verification on. perform() makes a fresh client per request; a Client keeps
// one for a series of requests (the files of one install).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.h"

namespace wombi::net {

// Every request has limits unless it asks for none: a service that accepts
// and never answers, or drips its reply a byte at a time, must not hold a
// worker for ever, and a reply without end must not fill the memory.
inline constexpr long kDefaultLimit = -1;
inline constexpr long kConnectTimeoutMs = 15000;
inline constexpr long kDefaultStallMs = 30000;
// An ordinary call (a reply the caller reads whole) ends after this long.
inline constexpr long kDefaultTimeoutMs = 60000;
// The lowest rate: fewer bytes than this in a stall window ends the transfer.
inline constexpr long kDefaultMinBytes = 1024;
// The body of an ordinary reply, held in memory.
inline constexpr uint64_t kDefaultMaxBody = 4u << 20;
// The stall limit of requests that keep kDefaultLimit (tests shorten it; 0 restores kDefaultStallMs).
long default_stall_ms();
void set_default_stall_ms_for_tests(long ms);
// The same for the overall limit (0 restores kDefaultTimeoutMs).
void set_default_timeout_ms_for_tests(long ms);

// Receives the body as it arrives, with the reply's status; answering false
// stops the transfer (the reply then carries a body_error).
using BodySink = std::function<bool(long status, std::string_view bytes)>;

struct Request {
  std::string method = "GET";  // "GET" or "POST" (any other is sent as a custom method)
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // exactly these, nothing more
  std::optional<std::string> body;                           // sent as is when present
  // Overall limit; 0 = none (downloads), kDefaultLimit = kDefaultTimeoutMs (unless a test set another).
  long timeout_ms = kDefaultLimit;
  // Fewer than `min_bytes` moving in this long ends the transfer (connecting
  // and waiting for the reply included); 0 = none, kDefaultLimit = default_stall_ms().
  long stall_ms = kDefaultLimit;
  long min_bytes = kDefaultMinBytes;
  // A body (to the sink or into Response::body) longer than this, or
  // announced longer, is refused: perform() fails, and the sink has seen at
  // most this many bytes. 0 = no bound.
  uint64_t max_body = kDefaultMaxBody;
  // Limit for setting up the connection; 0 = libcurl's own, kDefaultLimit = kConnectTimeoutMs.
  long connect_timeout_ms = kDefaultLimit;
  bool follow_redirects = false;
  // When set, the body goes here instead of into Response::body.
  BodySink sink;
  // Called once the final reply's status and headers (names in lower case) have arrived, before its body.
  std::function<void(long status, const std::map<std::string, std::string>& headers)> on_headers;
  // Asked at every progress check; answering true stops the transfer.
  std::function<bool()> should_stop;
};

struct Response {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case; the last one of a name wins
  std::string body;
  // Set when the reply arrived but its body broke off: the transport's reason.
  std::optional<std::string> body_error;
  // Where a redirect reply points, as an absolute address (redirects are
  // followed only when the request asks).
  std::optional<std::string> redirect_url;
};

// A reply (its status and headers arrived), or the transport's reason why
// none did: name resolution, connection, TLS, sending; also a body past the
// request's bound.
Result<Response> perform(const Request& request);

// One HTTP client for several requests in turn (it may keep its connection).
// Not for use by two threads at once.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Result<Response> perform(const Request& request);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// Quitting: every running and later transfer stops at its next progress check.
void abort_all_transfers();
bool transfers_aborted();
// Tests: lets transfers run again.
void reset_abort_for_tests();
// The reason a transfer stopped by abort_all_transfers or should_stop gives.
inline constexpr const char* kAbortedReason = "the transfer was aborted";

// Percent-encodes everything but the unreserved characters A-Z a-z 0-9 - . _ ~,
// so a text from outside stays one path segment of an address.
std::string percent_encode(std::string_view text);

// The scheme and host (lower case, IPv6 without brackets) of an absolute
// address as libcurl reads it; nullopt when it is not one.
struct UrlParts {
  std::string scheme;
  std::string host;
};
std::optional<UrlParts> url_parts(const std::string& url);
// The host names a loopback address: localhost, 127.0.0.0/8 or ::1.
bool loopback_host(const std::string& host);

}  // namespace wombi::net
