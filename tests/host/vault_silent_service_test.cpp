// A web service that accepts connections and never answers: every call ends
// with a network failure, and tray actions keep answering meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "net/http.h"
#include "vault_harness.h"

using namespace wombi;

namespace {

// A port that takes connections (the kernel completes them) and never answers.
struct SilentPort {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::string base() const { return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()); }
};

struct ShortStall {
  ShortStall() { net::set_default_stall_ms_for_tests(500); }
  ~ShortStall() { net::set_default_stall_ms_for_tests(0); }
};

}  // namespace

TEST(SilentService, CallsEndAsNetworkFailuresAndTrayActionsDoNotWaitBehindThem) {
  ShortStall stall;
  SilentPort silent;
  test::VaultHarness h;
  h.set_base(silent.base());
  ASSERT_TRUE(h.fake.shell.create_window(test::spec_for("pet")).ok());
  // Two workers, both taken by calls to the silent service.
  Dispatcher d(h.app, all_commands(), 2);
  std::vector<std::optional<Answer>> calls(4);
  for (auto& slot : calls) {
    d.dispatch_command(Call{"vault_device_register", json::object(), "console"}, [&slot](const Answer& a) { slot = a; });
  }
  std::optional<Answer> tray;
  bool tray_first = false;
  d.dispatch_command(Call{"menu_action", json{{"id", "toggle"}}, "console"}, [&](const Answer& a) {
    tray = a;
    tray_first = std::none_of(calls.begin(), calls.end(), [](const auto& c) { return c.has_value(); });
  });
  auto start = std::chrono::steady_clock::now();
  auto all_answered = [&] {
    return std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c.has_value(); });
  };
  while ((!tray || !all_answered()) && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    h.fake.shell.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(tray_first) << "the tray action waited behind the service calls";
  ASSERT_TRUE(tray.has_value());
  EXPECT_TRUE(tray->ok()) << tray->error();
  for (auto& c : calls) {
    ASSERT_TRUE(c.has_value()) << "a call to the silent service never ended";
    ASSERT_FALSE(c->ok());
    EXPECT_EQ(c->error().rfind("NETWORK|", 0), 0u) << c->error();
  }
}
