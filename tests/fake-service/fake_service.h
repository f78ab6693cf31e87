#pragma once
// Our own stand-in for the web services, for tests: an HTTP/1.1 server on
// 127.0.0.1 with a port the system picks, scripted replies per route, and a
// log of every request as it arrived. One request per connection; every reply
// closes the connection.
//
//   wombi::test::FakeService svc;
//   svc.on("POST", "/api/v1/device/register", FakeReply::json(200, R"({"success":true,"data":{}})"));
//   setenv("WOMBI_VAULT_BASE_URL", svc.base_url().c_str(), 1);
//   ... svc.requests()[0].header("authorization") ...
#include <asio.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace wombi::test {

struct FakeRequest {
  std::string method;
  std::string target;  // the request target exactly as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;

  // The value of a header (name compared without case), or none.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          }))
        return v;
    return std::nullopt;
  }
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  // The target without its query.
  std::string path() const { return target.substr(0, target.find('?')); }
};

struct FakeReply {
  enum class Ending {
    Whole,              // the whole reply
    CutShort,           // Content-Length of the whole body, then only `keep` body bytes, then close
    CloseWithoutReply,  // read the request, close without a byte in answer
    Hang,               // read the request, then send nothing and keep the connection open
    Stall,              // Content-Length of the whole body, then only `keep` body bytes, then silence
    Chunked,            // no Content-Length: the body in chunks of `keep` bytes
    Drip,               // Content-Length of the whole body, then `keep` bytes every `every_ms`, then close
    Endless,            // `body` again and again as fast as it is read: chunked, or after Content-Length `declared`
  };
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length and Connection
  Ending ending = Ending::Whole;
  size_t keep = 0;
  long every_ms = 0;
  uint64_t declared = 0;

  static FakeReply json(int status, std::string body) {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = {{"Content-Type", "application/json"}};
    return r;
  }
  static FakeReply text(int status, std::string body, std::string type = "text/html") {
    FakeReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers = {{"Content-Type", std::move(type)}};
    return r;
  }
  static FakeReply cut_short(int status, std::string body, size_t keep) {
    FakeReply r = json(status, std::move(body));
    r.ending = Ending::CutShort;
    r.keep = keep;
    return r;
  }
  // The connection stays open, silent, until the service ends.
  static FakeReply stall(int status, std::string body, size_t keep) {
    FakeReply r = text(status, std::move(body), "application/octet-stream");
    r.ending = Ending::Stall;
    r.keep = keep;
    return r;
  }
  // Sent with chunked transfer encoding, so the reply carries no length.
  static FakeReply chunked(int status, std::string body, size_t piece, std::string type = "application/octet-stream") {
    FakeReply r = text(status, std::move(body), std::move(type));
    r.ending = Ending::Chunked;
    r.keep = piece ? piece : 1;
    return r;
  }
  // A reply that arrives a few bytes at a time: a slow or hostile service.
  static FakeReply drip(int status, std::string body, size_t bytes, long every_ms) {
    FakeReply r = json(status, std::move(body));
    r.ending = Ending::Drip;
    r.keep = bytes ? bytes : 1;
    r.every_ms = every_ms;
    return r;
  }
  // A body without end (`piece` repeated); with `declared`, announced as that
  // many bytes instead of chunked.
  static FakeReply endless(int status, std::string piece, uint64_t declared = 0) {
    FakeReply r = text(status, std::move(piece), "application/octet-stream");
    r.ending = Ending::Endless;
    r.declared = declared;
    return r;
  }
  static FakeReply close_without_reply() {
    FakeReply r;
    r.ending = Ending::CloseWithoutReply;
    return r;
  }
  // A service that never answers: the connection stays open until the
  // client gives up or the fake service ends.
  static FakeReply hang() {
    FakeReply r;
    r.ending = Ending::Hang;
    return r;
  }
};

class FakeService {
 public:
  using Handler = std::function<FakeReply(const FakeRequest&)>;

  FakeService() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeService() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Scripts the reply for a method and a path (the target without its query);
  // a route for the exact raw target, query included, is tried first.
  void on(const std::string& method, const std::string& target, FakeReply reply) {
    on(method, target, [reply](const FakeRequest&) { return reply; });
  }
  void on(const std::string& method, const std::string& target, Handler handler) {
    std::lock_guard lk(mu_);
    routes_[method + " " + target] = std::move(handler);
  }

  std::vector<FakeRequest> requests() const {
    std::lock_guard lk(mu_);
    return log_;
  }
  std::vector<FakeRequest> requests_to(const std::string& path) const {
    std::vector<FakeRequest> out;
    for (auto& r : requests())
      if (r.path() == path) out.push_back(r);
    return out;
  }
  void clear_log() {
    std::lock_guard lk(mu_);
    log_.clear();
  }

  // A loopback port with nothing listening on it (taken and given back at once).
  static uint16_t closed_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    uint16_t p = a.local_endpoint().port();
    a.close();
    return p;
  }

 private:
  struct Conn {
    explicit Conn(asio::io_context& io) : socket(io) {}
    asio::ip::tcp::socket socket;
    asio::streambuf buf;
    FakeRequest req;
    size_t length = 0;
  };

  void accept() {
    auto conn = std::make_shared<Conn>(io_);
    acceptor_.async_accept(conn->socket, [this, conn](std::error_code ec) {
      if (ec) return;
      read_head(conn);
      accept();
    });
  }

  void read_head(std::shared_ptr<Conn> c) {
    asio::async_read_until(c->socket, c->buf, "\r\n\r\n", [this, c](std::error_code ec, size_t n) {
      if (ec) return;
      std::string head(asio::buffers_begin(c->buf.data()), asio::buffers_begin(c->buf.data()) + n);
      c->buf.consume(n);
      parse_head(head, *c);
      if (auto e = c->req.header("expect"); e && lower(*e) == "100-continue") {
        std::error_code wec;
        asio::write(c->socket, asio::buffer(std::string("HTTP/1.1 100 Continue\r\n\r\n")), wec);
      }
      read_body(c);
    });
  }

  void read_body(std::shared_ptr<Conn> c) {
    size_t have = c->buf.size();
    if (have >= c->length) {
      c->req.body.assign(asio::buffers_begin(c->buf.data()), asio::buffers_begin(c->buf.data()) + c->length);
      answer(c);
      return;
    }
    asio::async_read(c->socket, c->buf, asio::transfer_exactly(c->length - have),
                     [this, c](std::error_code ec, size_t) {
                       if (ec) return;
                       read_body(c);
                     });
  }

  static std::string lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }

  static void parse_head(const std::string& head, Conn& c) {
    size_t pos = 0;
    bool first = true;
    while (pos < head.size()) {
      size_t eol = head.find("\r\n", pos);
      if (eol == std::string::npos || eol == pos) break;
      std::string line = head.substr(pos, eol - pos);
      pos = eol + 2;
      if (first) {
        first = false;
        size_t a = line.find(' ');
        size_t b = line.rfind(' ');
        c.req.method = line.substr(0, a);
        if (a != std::string::npos && b > a) c.req.target = line.substr(a + 1, b - a - 1);
        continue;
      }
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      size_t vb = value.find_first_not_of(" \t");
      value = vb == std::string::npos ? "" : value.substr(vb);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      c.req.headers.emplace_back(line.substr(0, colon), value);
    }
    if (auto len = c.req.header("content-length")) c.length = std::stoul(*len);
  }

  Handler route_for(const FakeRequest& r) {
    std::lock_guard lk(mu_);
    if (auto it = routes_.find(r.method + " " + r.target); it != routes_.end()) return it->second;
    if (auto it = routes_.find(r.method + " " + r.path()); it != routes_.end()) return it->second;
    return nullptr;
  }

  static std::string reason(int status) {
    switch (status) {
      case 200: return "OK";
      case 201: return "Created";
      case 204: return "No Content";
      case 206: return "Partial Content";
      case 304: return "Not Modified";
      case 400: return "Bad Request";
      case 401: return "Unauthorized";
      case 404: return "Not Found";
      case 500: return "Internal Server Error";
      default: return "Status";
    }
  }

  void answer(std::shared_ptr<Conn> c) {
    {
      std::lock_guard lk(mu_);
      log_.push_back(c->req);
    }
    Handler h = route_for(c->req);
    FakeReply reply = h ? h(c->req) : FakeReply::json(404, R"({"success":false,"error":"no such route"})");
    if (reply.ending == FakeReply::Ending::Hang) {
      std::lock_guard lk(mu_);
      held_.push_back(c);
      return;
    }
    std::error_code ec;
    if (reply.ending == FakeReply::Ending::Drip || reply.ending == FakeReply::Ending::Endless) {
      answer_slowly(c, std::make_shared<FakeReply>(std::move(reply)));
      return;
    }
    if (reply.ending != FakeReply::Ending::CloseWithoutReply) {
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
      for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
      if (reply.ending == FakeReply::Ending::Chunked) {
        out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        char size[32];
        for (size_t at = 0; at < reply.body.size(); at += reply.keep) {
          std::string piece = reply.body.substr(at, reply.keep);
          std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
          out += size + piece + "\r\n";
        }
        out += "0\r\n\r\n";
      } else {
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
        if (reply.ending == FakeReply::Ending::CutShort || reply.ending == FakeReply::Ending::Stall)
          out += reply.body.substr(0, std::min(reply.keep, reply.body.size()));
        else
          out += reply.body;
      }
      asio::write(c->socket, asio::buffer(out), ec);
    }
    if (reply.ending == FakeReply::Ending::Stall) {
      std::lock_guard lk(mu_);
      held_.push_back(c);
      return;
    }
    c->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    c->socket.close(ec);
  }

  // Drip and Endless: the head at once, then the body by the io thread's own
  // timers and writes, so that many such replies run side by side.
  void answer_slowly(std::shared_ptr<Conn> c, std::shared_ptr<FakeReply> r) {
    std::string head = "HTTP/1.1 " + std::to_string(r->status) + " " + reason(r->status) + "\r\n";
    for (const auto& [n, v] : r->headers) head += n + ": " + v + "\r\n";
    if (r->ending == FakeReply::Ending::Drip) {
      head += "Content-Length: " + std::to_string(r->body.size()) + "\r\n";
    } else if (r->declared) {
      head += "Content-Length: " + std::to_string(r->declared) + "\r\n";
    } else {
      head += "Transfer-Encoding: chunked\r\n";
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", r->body.size());
      r->body = size + r->body + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    std::error_code ec;
    asio::write(c->socket, asio::buffer(head), ec);
    if (ec) return;
    if (r->ending == FakeReply::Ending::Drip) drip(c, r, 0);
    else pour(c, r);
  }

  void drip(std::shared_ptr<Conn> c, std::shared_ptr<FakeReply> r, size_t at) {
    if (at >= r->body.size()) {
      std::error_code ec;
      c->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
      c->socket.close(ec);
      return;
    }
    auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(r->every_ms));
    timer->async_wait([this, c, r, at, timer](std::error_code ec) {
      if (ec) return;
      auto piece = std::make_shared<std::string>(r->body.substr(at, r->keep));
      asio::async_write(c->socket, asio::buffer(*piece), [this, c, r, at, piece](std::error_code wec, size_t) {
        if (!wec) drip(c, r, at + r->keep);
      });
    });
  }

  void pour(std::shared_ptr<Conn> c, std::shared_ptr<FakeReply> r) {
    asio::async_write(c->socket, asio::buffer(r->body), [this, c, r](std::error_code ec, size_t) {
      if (!ec) pour(c, r);
    });
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<FakeRequest> log_;
  std::vector<std::shared_ptr<Conn>> held_;  // hanging and stalled replies, open until the end
};

}  // namespace wombi::test
