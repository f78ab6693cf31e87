/*
 * Runs HTTP requests through libcurl's blocking easy interface and turns each outcome into a
 * Response or a Failure. perform_on sets up the handle and hands libcurl the address of one
 * Transfer, which on_header, on_body and on_progress then fill on the calling thread. A callback
 * that wants to stop records its reason in that Transfer and returns a value libcurl takes as an
 * error; perform_on reads the reason once curl_easy_perform is back. The abort flag and the two
 * test limits are process-wide atomics, so other threads may set them while transfers run. The
 * rest are helpers for addresses.
 */
#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>

namespace wombi::net {

namespace {

void global_init() {
  // libcurl's global setup must come before other libcurl work, and clients may be created on
  // several threads, so the first caller runs it while the others wait.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::atomic<bool> g_aborted{false};
std::atomic<long> g_default_stall_ms{0};
std::atomic<long> g_default_timeout_ms{0};

// Looked up at each progress check, so a changed test default also reaches a transfer that is
// already running.
long stall_limit(const Request& r) { return r.stall_ms == kDefaultLimit ? default_stall_ms() : r.stall_ms; }

// "4 MiB", "256 KiB", or the byte count.
std::string size_text(uint64_t bytes) {
  // Only exact multiples take the larger unit, so the text never rounds: 4194304 gives "4 MiB",
  // 262144 gives "256 KiB", and 1536 stays "1536 bytes".
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string too_large_reason(uint64_t bound) { return "the reply is larger than " + size_text(bound); }

using Clock = std::chrono::steady_clock;

// The state of one transfer, shared by the three callbacks through their user pointer. It lives on
// perform_on's stack and starts afresh for each request, so nothing carries over when a Client is
// used again.
struct Transfer {
  const Request* request = nullptr;
  Response response;
  long block_status = 0;      // status of the header block being read
  bool headers_done = false;  // the final (non-1xx) header block has ended
  // Why we stopped the transfer ourselves; replaces libcurl's own words.
  std::string stop_reason;
  bool too_large = false;  // the body went past max_body (or said it would)
  uint64_t received = 0;   // body bytes of the final reply so far
  // The lowest-rate window: it starts at `mark_time` with `mark` bytes moved.
  curl_off_t mark = 0;
  // The first window opens here, before the connection is made, so time spent connecting and
  // waiting for the reply counts towards the stall limit.
  Clock::time_point mark_time = Clock::now();
};

// Shared by the announced and the counted check. The too_large flag makes perform_on fail the
// whole request, even when headers and part of the body had already arrived.
bool refuse_size(Transfer* t) {
  t->too_large = true;
  t->stop_reason = too_large_reason(t->request->max_body);
  return false;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  uint64_t bound = t->request->max_body;
  // Checked before the chunk is passed on, so neither the sink nor the body ever holds more than
  // the bound. With a bound of 1000 and 900 bytes received, a chunk of 100 passes and one of 101
  // is refused whole.
  if (bound > 0 && t->received + size * n > bound) {
    refuse_size(t);
    // Any count other than the chunk's size makes libcurl end the transfer with a write error.
    return 0;
  }
  t->received += size * n;
  if (t->request->sink) {
    // The view points into libcurl's buffer and is valid only during this call; a sink that needs
    // the bytes later must copy them.
    if (!t->request->sink(t->block_status, std::string_view(data, size * n))) {
      t->stop_reason = "the transfer was stopped by its receiver";
      return 0;
    }
    return size * n;
  }
  t->response.body.append(data, size * n);
  return size * n;
}

// libcurl calls this regularly, also while no data moves, which is what lets a silent connection
// be ended. A nonzero return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (g_aborted.load() || (t->request->should_stop && t->request->should_stop())) {
    t->stop_reason = kAbortedReason;
    return 1;
  }
  // A byte now and then does not keep a transfer alive: each window of the
  // stall limit must move at least min_bytes.
  auto now = Clock::now();
  long stall = stall_limit(*t->request);
  // At least one byte is required even when min_bytes is 0, otherwise a dead connection would pass
  // every check.
  curl_off_t need = std::max<long>(t->request->min_bytes, 1);
  // Both counters are running totals, so the difference to the mark is what moved in this window.
  // Reaching the minimum opens a new window at once. With 1024 bytes per 30000 ms, a reply
  // dripping one byte a second has moved about 30 bytes when the time is up and is ended.
  if (down + up - t->mark >= need) {
    t->mark = down + up;
    t->mark_time = now;
  } else if (stall > 0 && now - t->mark_time > std::chrono::milliseconds(stall)) {
    t->stop_reason = down + up == t->mark
                         ? "the transfer stalled: no data for " + std::to_string(stall) + " ms"
                         : "the transfer stalled: less than " + size_text(need) + " in " + std::to_string(stall) + " ms";
    return 1;
  }
  return 0;
}

// Gives the announced body length, or nothing when the header is absent, empty, not purely digits
// or too big for 64 bits. Without a length the transfer goes on, and on_body still enforces the
// bound by counting.
std::optional<uint64_t> declared_length(const std::map<std::string, std::string>& headers) {
  auto it = headers.find("content-length");
  if (it == headers.end() || it->second.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : it->second) {
    // The range test comes before the multiplication, so v * 10 + 9 still fits and the value
    // cannot wrap round to a small length that would pass the bound.
    if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

std::string lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Called once per header line, line ending included. Status lines start a block, a blank line ends
// it, and lines with a colon are stored; others are ignored. The data has no terminating zero,
// hence the copy into a string.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new header block: an interim 1xx, a redirect, or the final reply.
    size_t sp = line.find(' ');
    // The number after the first space: "HTTP/1.1 404 Not Found" gives 404. A status line without
    // a space gives 0, which never counts as a finished reply.
    t->block_status = sp == std::string::npos ? 0 : std::atol(line.c_str() + sp + 1);
    // Headers of an earlier block must not mix with those of the next; a stale content-length, for
    // instance, would be checked against the wrong body.
    t->response.headers.clear();
    t->headers_done = false;
  } else if (line == "\r\n" || line == "\n") {
    // The blank line after an interim 1xx block is passed over, so a connection lost after it is
    // still reported as no reply.
    if (t->block_status >= 200) {
      t->headers_done = true;
      t->received = 0;
      // A body announced past the bound is refused before a byte of it arrives.
      uint64_t bound = t->request->max_body;
      if (auto length = declared_length(t->response.headers); bound > 0 && length && *length > bound) {
        refuse_size(t);
        return 0;
      }
      if (t->request->on_headers) t->request->on_headers(t->block_status, t->response.headers);
    }
  } else if (size_t colon = line.find(':'); colon != std::string::npos) {
    // Split at the first colon only, so a value such as "10:30:00" stays whole. Lower-case names
    // let callers look up "etag" however the server spelled it.
    t->response.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  return size * n;
}

// Frees the list on every way out of perform_on. libcurl does not copy it, so it has to live until
// the transfer has ended.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    if (list) curl_slist_free_all(list);
  }
};

Result<Response> perform_on(CURL* h, const Request& request) {
  // The flag stays set after an abort, so later requests end here without opening a connection.
  if (g_aborted.load()) return Failure{kAbortedReason};
  // Clears every option of the previous request but keeps live connections, so all options below
  // must be set again each time.
  curl_easy_reset(h);
  HeaderList easy;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.request = &request;

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its timeouts, which is needed when transfers run on
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Only web addresses: a redirect or a crafted base address must not reach file:, ftp: and the like.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.follow_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  }
  long test_timeout = g_default_timeout_ms.load();
  // The request's own value wins, then the test value, then the built-in one. An explicit 0 skips
  // the option below and leaves the transfer without an overall limit.
  long timeout_ms = request.timeout_ms != kDefaultLimit ? request.timeout_ms
                    : test_timeout > 0                  ? test_timeout
                                                        : kDefaultTimeoutMs;
  if (timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  long connect_ms = request.connect_timeout_ms == kDefaultLimit ? kConnectTimeoutMs : request.connect_timeout_ms;
  if (connect_ms > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // The size is given explicitly because the body may contain zero bytes. libcurl reads the data
    // in place, so the request must stay unchanged until the call returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "POST") {
    // A POST without a body sends an explicit empty one; with no fields set, libcurl would ask its
    // read callback for data, by default from standard input.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }

  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    easy.list = curl_slist_append(easy.list, line.c_str());
  }
  // No "Expect: 100-continue" round trip for bodies; this removes a header, it adds none.
  if (request.body) easy.list = curl_slist_append(easy.list, "Expect:");
  if (easy.list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.list);

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  // Progress checks carry the quit abort, the caller's cancel and the stall limit.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  CURLcode rc = curl_easy_perform(h);
  std::string reason = !t.stop_reason.empty() ? t.stop_reason
                       : errbuf[0]            ? std::string(errbuf)
                                              : std::string(curl_easy_strerror(rc));
  // A body past its bound is no reply to read: the caller gets nothing of it.
  if (t.too_large || (rc != CURLE_OK && !t.headers_done)) return Failure{reason};
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = status;
  if (rc != CURLE_OK) t.response.body_error = reason;
  char* location = nullptr;
  // The string belongs to the handle, so it is copied before the next request or cleanup frees it.
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) t.response.redirect_url = location;
  return std::move(t.response);
}

}  // namespace

long default_stall_ms() {
  // Zero or a negative value means no test override.
  long ms = g_default_stall_ms.load();
  return ms > 0 ? ms : kDefaultStallMs;
}

void set_default_stall_ms_for_tests(long ms) { g_default_stall_ms.store(ms); }
void set_default_timeout_ms_for_tests(long ms) { g_default_timeout_ms.store(ms); }

struct Client::Handle {
  CURL* h = nullptr;
};

Client::Client() : handle_(std::make_unique<Handle>()) {
  global_init();
  handle_->h = curl_easy_init();
}

// Defined here because unique_ptr can only destroy Handle where that type is complete.
Client::~Client() {
  if (handle_->h) curl_easy_cleanup(handle_->h);
}

Result<Response> Client::perform(const Request& request) {
  // A failed curl_easy_init leaves the handle null and shows up here, on the first request, since
  // the constructor reports nothing.
  if (!handle_->h) return Failure{"cannot create the HTTP client"};
  return perform_on(handle_->h, request);
}

Result<Response> perform(const Request& request) {
  // The client and its connection end with this call; requests in a series gain from sharing one
  // Client.
  Client fresh;
  return fresh.perform(request);
}

void abort_all_transfers() { g_aborted.store(true); }
bool transfers_aborted() { return g_aborted.load(); }
void reset_abort_for_tests() { g_aborted.store(false); }

std::string percent_encode(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes above 127 give valid table indexes: 0xE9 becomes "%E9" and '/' becomes
  // "%2F". Text in UTF-8 is encoded byte by byte.
  for (unsigned char c : text) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<UrlParts> url_parts(const std::string& url) {
  global_init();
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  // Both start as null so that the curl_free calls below are valid whichever step failed.
  char* scheme = nullptr;
  char* host = nullptr;
  // No guessing: the address must name its scheme.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    UrlParts p{lower(scheme), lower(host)};
    // libcurl gives an IPv6 host as "[::1]"; without its brackets it matches the form
    // loopback_host compares with.
    if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
    out = std::move(p);
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return out;
}

// Compares text only and resolves no names. It expects lower case and no brackets, as url_parts
// delivers.
bool loopback_host(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.x.y.z in dotted decimal.
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 0;
  size_t i = 0;
  // The bound includes host.size() so that a trailing dot produces an empty last part and is
  // refused.
  while (i <= host.size()) {
    size_t dot = host.find('.', i);
    if (dot == std::string::npos) dot = host.size();
    std::string part = host.substr(i, dot - i);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255)
      return false;
    ++parts;
    i = dot + 1;
  }
  return parts == 4;
}

}  // namespace wombi::net
