// The HTTP client's limits and hooks: a stalled transfer ends, a caller or
// quitting can stop one, a body can stream to a receiver, and one client can
// serve several requests.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "../fake-service/fake_service.h"
#include "net/http.h"

using namespace wombi;
using wombi::test::FakeReply;
using wombi::test::FakeService;
using Clock = std::chrono::steady_clock;

namespace {

// A port that takes connections (the kernel completes them) and never answers.
struct SilentPort {
  // Declared before the acceptor, whose initializer uses it.
  asio::io_context io;
  // Port 0 lets the kernel pick a free port, which url() reads back. The constructor already
  // listens, and accept is never called, so a client connects and then waits.
  asio::ip::tcp::acceptor acceptor{io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + path;
  }
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The abort lasts beyond the call that sets it, so it has to be lifted even when a failed ASSERT
// ends the test early; otherwise later transfers in this process would be refused.
struct AbortReset {
  ~AbortReset() { net::reset_abort_for_tests(); }
};

}  // namespace

TEST(NetHttp, StalledTransfersEndWithAReason) {
  FakeService svc;
  svc.on("GET", "/slow", FakeReply::stall(200, std::string(100000, 'x'), 10));
  SilentPort silent;

  // Mid-body: the reply arrived, its body broke off.
  net::Request req;
  req.url = svc.base_url() + "/slow";
  req.stall_ms = 300;
  auto start = Clock::now();
  auto r = net::perform(req);
  // The status had arrived before the stall, so the request counts as answered: the reason is in
  // body_error, and the 10 bytes received are kept.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  ASSERT_TRUE(r->body_error.has_value());
  EXPECT_NE(r->body_error->find("stalled"), std::string::npos) << *r->body_error;
  EXPECT_EQ(r->body, std::string(10, 'x'));
  EXPECT_LT(seconds_since(start), 10.0);

  // Before any reply: no reply at all.
  req.url = silent.url("/nothing");
  // The same request, so the stall limit of 300 ms still holds. With no status line there is no
  // reply to return, and the reason becomes the error itself.
  start = Clock::now();
  r = net::perform(req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("stalled"), std::string::npos) << r.error();
  EXPECT_LT(seconds_since(start), 10.0);
}

TEST(NetHttp, ARequestWithoutLimitsOfItsOwnGetsTheDefaultStallLimit) {
  struct Shorter {
    Shorter() { net::set_default_stall_ms_for_tests(300); }
    ~Shorter() { net::set_default_stall_ms_for_tests(0); }
  } shorter;
  SilentPort silent;
  // stall_ms is left unset, which is not the same as 0: unset takes the default, 0 turns the limit
  // off.
  net::Request req;
  req.method = "POST";
  req.body = "{}";
  req.url = silent.url("/api/v1/auth/device");
  auto start = Clock::now();
  auto r = net::perform(req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("stalled"), std::string::npos) << r.error();
  EXPECT_LT(seconds_since(start), 10.0);
}

TEST(NetHttp, TheCallerStopsATransferThatWouldWaitForever) {
  FakeService svc;
  svc.on("GET", "/slow", FakeReply::stall(200, std::string(1000, 'x'), 5));
  std::atomic<bool> stop{false};
  net::Request req;
  req.url = svc.base_url() + "/slow";
  req.stall_ms = 0;  // no stall limit: only the caller ends it
  req.should_stop = [&] { return stop.load(); };
  auto pending = std::async(std::launch::async, [&] { return net::perform(req); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Still running after 200 ms, so what ends it below is the flag and not a failure of its own.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  stop = true;
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = pending.get();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body_error, std::optional<std::string>(net::kAbortedReason));
}

TEST(NetHttp, QuittingStopsRunningAndLaterTransfers) {
  // Declared first and so destroyed last: the abort is lifted only after the future, whose
  // destructor waits for its thread, and the service are gone.
  AbortReset reset;
  FakeService svc;
  svc.on("GET", "/slow", FakeReply::stall(200, std::string(1000, 'x'), 5));
  svc.on("GET", "/quick", FakeReply::json(200, "{}"));
  net::Request req;
  req.url = svc.base_url() + "/slow";
  auto pending = std::async(std::launch::async, [&] { return net::perform(req); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  net::abort_all_transfers();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The running transfer had its status and reports the abort in body_error; the later one never
  // starts and reports the same reason as its error.
  EXPECT_EQ(pending.get()->body_error, std::optional<std::string>(net::kAbortedReason));

  net::Request later;
  later.url = svc.base_url() + "/quick";
  auto r = net::perform(later);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), net::kAbortedReason);
  EXPECT_TRUE(svc.requests_to("/quick").empty()) << "nothing is sent once quitting";
}

TEST(NetHttp, ABodyStreamsToItsReceiver) {
  FakeService svc;
  const std::string big(300000, 'b');
  svc.on("GET", "/file", FakeReply::text(200, big, "application/octet-stream"));
  svc.on("GET", "/gone", FakeReply::json(404, R"({"success":false})"));

  std::string got;
  long seen_status = 0;
  net::Request req;
  req.url = svc.base_url() + "/file";
  // Called for each piece with the status beside it, so a receiver can judge the reply before
  // keeping any bytes. Returning true asks for more, false stops the transfer.
  req.sink = [&](long status, std::string_view bytes) {
    seen_status = status;
    got.append(bytes);
    return true;
  };
  auto r = net::perform(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(seen_status, 200);
  EXPECT_EQ(got, big);
  EXPECT_TRUE(r->body.empty()) << "the body is not kept twice";
  EXPECT_FALSE(r->body_error.has_value());

  // The receiver refuses: the transfer stops, the status stays known.
  req.url = svc.base_url() + "/gone";
  // Refusing is the receiver's own choice, so the result is still ok, with the status and a
  // body_error. Passing max_body, by contrast, is an error of the whole request.
  req.sink = [&](long status, std::string_view) { return status == 200; };
  r = net::perform(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(r->body_error.has_value());
}

TEST(NetHttp, OneClientServesSeveralRequestsEachWithItsOwnHeaders) {
  FakeService svc;
  svc.on("GET", "/a", FakeReply::json(200, "1"));
  svc.on("GET", "/b", FakeReply::json(200, "2"));
  net::Client client;
  net::Request first;
  first.url = svc.base_url() + "/a";
  first.headers = {{"Authorization", "Bearer t1"}};
  net::Request second;
  second.url = svc.base_url() + "/b";
  // The request with the header goes first, because only then could a header left on the shared
  // client show up in the second.
  auto r1 = client.perform(first);
  auto r2 = client.perform(second);
  ASSERT_TRUE(r1.ok() && r2.ok());
  EXPECT_EQ(r1->body, "1");
  EXPECT_EQ(r2->body, "2");
  auto log = svc.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("authorization"), std::optional<std::string>("Bearer t1"));
  EXPECT_FALSE(log[1].has_header("authorization")) << "nothing of one request carries over";
}

TEST(NetHttp, PercentEncodingKeepsATextOnePathSegment) {
  struct Case {
    std::string in, out;
  };
  // Letters, digits and "-", ".", "_", "~" stay; other bytes become % and two hex digits. In
  // "../up" only the slash changes, which is enough to keep it one segment. 貓 is three bytes in
  // UTF-8 and so gives three escapes. The last text needs its length given, or it would end at the
  // zero byte.
  const std::vector<Case> cases = {
      {"walk.webp", "walk.webp"},
      {"a b", "a%20b"},
      {"x?rev=9#f", "x%3Frev%3D9%23f"},
      {"../up", "..%2Fup"},
      {"100%", "100%25"},
      {"貓.webp", "%E8%B2%93.webp"},
      {"A-Z_a~z", "A-Z_a~z"},
      {std::string("n\0l", 3), "n%00l"},
  };
  for (const auto& c : cases) EXPECT_EQ(net::percent_encode(c.in), c.out) << c.in;
}

TEST(NetHttp, ABodyPastItsBoundIsRefusedAndTheReceiverSeesNoMoreOfIt) {
  FakeService svc;
  const uint64_t bound = 64 * 1024;
  // Exactly 65536 bytes must pass, and one more must not: the bound is inclusive.
  svc.on("GET", "/at-bound", FakeReply::text(200, std::string(bound, 'a')));
  svc.on("GET", "/announced", FakeReply::text(200, std::string(bound + 1, 'b')));
  // Chunked replies announce no length, so the excess shows only while counting what arrives, here
  // somewhere in the 66th piece of 1000 bytes.
  svc.on("GET", "/chunked", FakeReply::chunked(200, std::string(3 * bound, 'c'), 1000));
  svc.on("GET", "/endless", FakeReply::endless(200, std::string(4096, 'e')));
  // Announces 2^40 bytes, so the length alone is enough to refuse it.
  svc.on("GET", "/endless-announced", FakeReply::endless(200, std::string(4096, 'f'), uint64_t{1} << 40));
  struct Case {
    const char* path;
    bool refused;
  };
  for (const Case& c : {Case{"/at-bound", false}, Case{"/announced", true}, Case{"/chunked", true},
                        Case{"/endless", true}, Case{"/endless-announced", true}}) {
    for (bool to_sink : {false, true}) {
      net::Request req;
      req.url = svc.base_url() + c.path;
      req.max_body = bound;
      uint64_t sunk = 0;
      if (to_sink) req.sink = [&](long, std::string_view bytes) {
        sunk += bytes.size();
        return true;
      };
      auto start = Clock::now();
      auto r = net::perform(req);
      std::string what = std::string(c.path) + (to_sink ? " to a receiver" : "");
      EXPECT_LT(seconds_since(start), 10.0) << what;
      // A refused reply may already have handed over bytes, but never more than the bound; a
      // receiver must be ready to discard them.
      EXPECT_LE(sunk, bound) << what;
      if (!c.refused) {
        ASSERT_TRUE(r.ok()) << what << ": " << r.error();
        EXPECT_EQ(to_sink ? sunk : r->body.size(), bound) << what;
        continue;
      }
      ASSERT_FALSE(r.ok()) << what;
      EXPECT_EQ(r.error(), "the reply is larger than 64 KiB") << what;
    }
  }
}

TEST(NetHttp, ADripFedReplyEndsAtTheLowestRateAndTheOverallLimit) {
  FakeService svc;
  // One byte every 50 ms: it never stalls, it only crawls.
  svc.on("GET", "/drip", FakeReply::drip(200, std::string(2000, 'd'), 1, 50));
  // 400 bytes every 50 ms passes the rate below, and needs some 5 s in all.
  svc.on("GET", "/steady", FakeReply::drip(200, std::string(40000, 's'), 400, 50));
  net::Request req;
  req.url = svc.base_url() + "/drip";
  // In 600 ms the drip brings about 12 bytes against the 1024 required, while the steady reply
  // brings about 4800 and passes. Both limits stay on the request for the later calls.
  req.stall_ms = 600;
  req.min_bytes = 1024;
  auto start = Clock::now();
  auto r = net::perform(req);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->body_error.has_value());
  EXPECT_NE(r->body_error->find("stalled: less than 1 KiB in 600 ms"), std::string::npos) << *r->body_error;
  EXPECT_LT(seconds_since(start), 10.0);

  // Applies only where a request leaves timeout_ms unset, as this one does until it is given 0
  // below.
  struct Shorter {
    Shorter() { net::set_default_timeout_ms_for_tests(1500); }
    ~Shorter() { net::set_default_timeout_ms_for_tests(0); }
  } shorter;
  req.url = svc.base_url() + "/steady";
  start = Clock::now();
  r = net::perform(req);
  double took = seconds_since(start);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r->body_error.has_value()) << "the whole body came within the overall limit";
  // A little slack below the 1500 ms limit, and an upper bound short of the 5 s the whole body
  // needs, so finishing normally cannot pass for being cut off.
  EXPECT_GE(took, 1.4);
  EXPECT_LT(took, 4.5);
  // A download sets no overall limit.
  req.timeout_ms = 0;
  r = net::perform(req);
  ASSERT_TRUE(r.ok()) << r.error();
  // The message is evaluated only when the check fails, so the empty optional is not dereferenced
  // on success.
  EXPECT_FALSE(r->body_error.has_value()) << *r->body_error;
  EXPECT_EQ(r->body.size(), 40000u);
}

TEST(NetHttp, ARedirectIsNotFollowedButSaysWhereItPoints) {
  FakeService svc;
  FakeReply moved = FakeReply::text(302, "");
  moved.headers.push_back({"Location", "/elsewhere?x=1"});
  svc.on("GET", "/moved", moved);
  net::Request req;
  req.url = svc.base_url() + "/moved";
  auto r = net::perform(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 302);
  // The service sent a relative Location; the client gives it back resolved against the request's
  // address, query included.
  EXPECT_EQ(r->redirect_url, std::optional<std::string>(svc.base_url() + "/elsewhere?x=1"));
  EXPECT_TRUE(svc.requests_to("/elsewhere").empty());
}
