/*
 * Drives the command dispatcher with a fake shell, from the argument readers up to raw page
 * messages, and checks the answers, the events and what reached the shell. A call is looked up by
 * its exact name, runs at once or on a worker, and its answer comes back through the main loop,
 * which the fake runs only when drained. Tests of worker commands therefore wait for the workers
 * first and drain afterwards. Page messages add a layer on top: the text is parsed under a depth
 * limit, and an invoke is answered to the calling window by its id.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "app/commands.h"
#include "fake_app.h"
#include "fake_platform.h"
#include "shell/args.h"
#include "shell/dispatch.h"
#include "shell/json_depth.h"
#include "shell/open_url.h"
#include "temp_home.h"

using namespace wombi;
namespace fs = std::filesystem;
using wombi::test::FakePlatform;
using wombi::test::TempHome;

namespace {

using Harness = test::FakeApp;

// Runs one call through the dispatcher and returns its answer.
Answer call(Dispatcher& d, FakePlatform& fake, const std::string& cmd, json args) {
  return test::answer_of(d, fake, Call{cmd, std::move(args), "pet"}, true);
}

}  // namespace

TEST(Dispatch, RefusalTextsForArguments) {
  struct Case {
    json args;
    std::string want;
  };
  // The text names the JSON type that was found, and a number is quoted with its value. Arguments
  // that are an array count as having no keys, so the last case reads as a missing key and not as
  // a wrong type.
  const std::vector<Case> cases = {
      {json::object(), "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {json{{"url", 5}}, "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
      {json{{"url", nullptr}}, "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {json{{"url", json::array()}}, "invalid args `url` for command `open_url`: invalid type: sequence, expected a string"},
      {json::array(), "invalid args `url` for command `open_url`: command open_url missing required key url"},
  };
  Harness h;
  Dispatcher d(h.app, all_commands(), 2);
  for (const auto& c : cases) {
    Answer a = call(d, h.fake, "open_url", c.args);
    ASSERT_FALSE(a.ok()) << c.args.dump();
    EXPECT_EQ(a.error(), c.want) << c.args.dump();
  }
  // The argument is refused before the command acts, so the shell was never asked to open
  // anything.
  EXPECT_TRUE(h.fake.shell.opened_uris.empty());
}

TEST(Dispatch, ArgumentReadersByType) {
  // One call carries a string, a fraction, an integer and a null, so each reader can be tried on a
  // value it must refuse or convert.
  Call c{"set_click_through", json{{"ignore", "yes"}, {"n", 1.5}, {"i", 7}, {"maybe", nullptr}}, "pet"};
  auto b = arg<bool>(c, "ignore");
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error(),
            "invalid args `ignore` for command `set_click_through`: invalid type: string \"yes\", expected a boolean");
  auto i = arg<int32_t>(c, "n");
  ASSERT_FALSE(i.ok());
  EXPECT_EQ(i.error(), "invalid args `n` for command `set_click_through`: invalid type: floating point `1.5`, expected i32");
  // An integer is accepted where a double is wanted, 7 becoming 7.0. The other direction is
  // refused above: 1.5 is not cut down to 1.
  auto d = arg<double>(c, "i");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, 7.0);
  // opt_arg treats a null and a missing key alike: both succeed and hold no value. A value of the
  // wrong type is a different matter and is not covered by these two.
  auto absent = opt_arg<bool>(c, "maybe");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
  auto missing = opt_arg<bool>(c, "nothing");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  // value_arg does tell them apart: a null that was sent is a value, while a missing key is an
  // error.
  auto v = value_arg(c, "maybe");
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->is_null());
  EXPECT_FALSE(value_arg(c, "nothing").ok());
}

TEST(Dispatch, UnknownCommandIsNotFound) {
  Harness h;
  Dispatcher d(h.app, all_commands(), 2);
  // Names are matched exactly, so Open_Url does not find open_url. The empty name gets the same
  // text, with two spaces where the name would stand.
  for (std::string name : {"no_such_command", "", "Open_Url"}) {
    Answer a = call(d, h.fake, name, json::object());
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), "Command " + name + " not found");
  }
}

TEST(Dispatch, AsyncCommandAnswersThroughMainLoopAndThrowingBodyFails) {
  Harness h;
  CommandTable t;
  t.async("slow_echo", [](App&, const Call& c) -> Answer { return c.args; });
  // An exception from a command must not escape the dispatcher. It becomes a failed answer that
  // contains the text of what().
  t.sync("boom", [](App&, const Call&) -> Answer { throw std::runtime_error("bad"); });
  Dispatcher d(h.app, std::move(t), 2);
  Answer a = call(d, h.fake, "slow_echo", json{{"x", 1}});
  ASSERT_TRUE(a.ok());
  // The inner parentheses are needed: the preprocessor would otherwise split the braced list at
  // its comma and see too many macro arguments.
  EXPECT_EQ(a.value(), (json{{"x", 1}}));
  Answer b = call(d, h.fake, "boom", json::object());
  ASSERT_FALSE(b.ok());
  EXPECT_NE(b.error().find("bad"), std::string::npos);
}

TEST(Dispatch, ShortCallsDoNotWaitBehindLongTransfers) {
  Harness h;
  std::promise<void> release;
  // Both transfer calls wait on the same signal from one stored handler. A shared_future can be
  // copied into it and waited on more than once, while a plain future can only be moved.
  std::shared_future<void> released = release.get_future().share();
  CommandTable t;
  t.async_long("transfer", [released](App&, const Call&) -> Answer {
    released.wait();
    return json("moved");
  });
  t.async("quick", [](App&, const Call&) -> Answer { return json("quick"); });
  // One worker of each kind: with one shared pool the quick call would wait.
  Dispatcher d(h.app, std::move(t), 1, 1);
  std::optional<Answer> long_answer, quick_answer;
  // The first transfer occupies the only long worker and the second queues behind it, so the quick
  // call meets both a busy worker and a backlog.
  d.dispatch_command(Call{"transfer", json::object(), "pet"}, [&](const Answer& a) { long_answer = a; });
  d.dispatch_command(Call{"transfer", json::object(), "pet"}, [&](const Answer&) {});
  d.dispatch_command(Call{"quick", json::object(), "pet"}, [&](const Answer& a) { quick_answer = a; });
  // Each pass runs what the workers posted, then sleeps 10 ms. 500 passes make the limit about 5
  // s.
  for (int i = 0; i < 500 && !quick_answer; ++i) {
    h.fake.shell.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(quick_answer.has_value()) << "the quick call waited behind the transfers";
  EXPECT_EQ(quick_answer->value(), json("quick"));
  // The transfers are still blocked at this point, which proves that the quick call overtook them
  // and did not merely finish after them.
  EXPECT_FALSE(long_answer.has_value());
  // The order matters: wait_idle before the release would wait on transfers that cannot end, and
  // the drain must come last to deliver the answers they post.
  release.set_value();
  d.wait_idle();
  h.fake.shell.drain();
  ASSERT_TRUE(long_answer.has_value());
  EXPECT_EQ(long_answer->value(), json("moved"));
}

TEST(Dispatch, PageMessagesAnswerTheCallingWindowWithAnEnvelope) {
  Harness h;
  ASSERT_TRUE(h.fake.shell.create_window(test::spec_for("petc")).ok());
  Dispatcher d(h.app, all_commands(), 2);
  d.on_page_message("petc", R"({"kind":"invoke","id":7,"cmd":"open_url","args":{"url":"ftp://x"}})");
  // No drain comes before this check: open_url is answered by the time on_page_message returns.
  ASSERT_EQ(h.fake.shell.replies.size(), 1u);
  EXPECT_EQ(h.fake.shell.replies[0].first, "petc");
  EXPECT_EQ(json::parse(h.fake.shell.replies[0].second),
            (json{{"ok", false}, {"error", "BAD_INPUT|僅接受 http(s) 連結"}}));
  // A reply for a window that closed meanwhile is dropped.
  h.fake.shell.close_window("petc");
  d.on_page_message("petc", R"({"kind":"invoke","id":8,"cmd":"open_url","args":{}})");
  EXPECT_EQ(h.fake.shell.replies.size(), 1u);
  // Garbage is ignored, not answered.
  d.on_page_message("pet", "not json");
  // This one is valid JSON, but without an id no reply could be matched to its call.
  d.on_page_message("pet", R"({"kind":"invoke","cmd":"open_url"})");
  EXPECT_EQ(h.fake.shell.replies.size(), 1u);
}

TEST(OpenUrl, OnlyExactHttpSchemesReachTheBrowser) {
  struct Case {
    std::string url;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"https://example.com/a?b=1&c=%20d e", true},
      {"http://", true},
      {"http://localhost:8080/x", true},
      {"HTTPS://x", false},
      {"ftp://x", false},
      {"javascript:alert(1)", false},
      {" https://x", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // A new harness for each case keeps opened_uris down to what this one address caused.
    Harness h;
    Answer a = cmd_open_url(h.app, Call{"open_url", json{{"url", c.url}}, "pet"});
    if (c.opens) {
      ASSERT_TRUE(a.ok()) << c.url;
      EXPECT_TRUE(a.value().is_null());
      ASSERT_EQ(h.fake.shell.opened_uris.size(), 1u);
      EXPECT_EQ(h.fake.shell.opened_uris[0], c.url);  // handed over unchanged, as one argument
    } else {
      ASSERT_FALSE(a.ok()) << c.url;
      EXPECT_EQ(a.error(), "BAD_INPUT|僅接受 http(s) 連結");
      EXPECT_TRUE(h.fake.shell.opened_uris.empty());
    }
  }
}

TEST(OpenUrl, SystemRefusalIsAnsweredWithoutACode) {
  Harness h;
  // The system's own message is passed on as it is. Refusals made by the command carry a code and
  // a bar in front, such as BAD_INPUT|, and this one must not.
  h.fake.shell.fail_open_uri = "No application is registered as handling this file";
  Answer a = cmd_open_url(h.app, Call{"open_url", json{{"url", "https://x"}}, "pet"});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "No application is registered as handling this file");
}

TEST(Events, NamesAndBroadcastToEveryWindow) {
  struct Case {
    std::string name;
    bool ok;
  };
  // Letters of any script may appear, along with digits and the marks - / : and _, but no spaces,
  // other punctuation or emoji. One literal is split before bc because those two letters would
  // otherwise be read as part of the hex escape.
  const std::vector<Case> cases = {
      {"config-changed", true}, {"a/b:c_d-1", true}, {"日曆-changed", true}, {"Ω", true},
      {"", false},  {"has space", false}, {"semi;colon", false}, {"quote'", false}, {"\xff", false},
      {"emoji\xF0\x9F\x90\xB1", false},
      // Malformed text never passes for the letters it would decode to.
      {"\xC1\x81", false}, {"\xE0\x81\x81" "bc", false}, {"\xF0\x80\x8E\xA9", false}, {"a\xED\xA0\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_event_name(c.name), c.ok) << c.name;

  Harness h;
  for (std::string l : {"pet", "petb", "console"}) ASSERT_TRUE(h.fake.shell.create_window(test::spec_for(l)).ok());
  EXPECT_TRUE(h.app.emit_all("config-changed"));
  // The return value tells the caller that the name was refused. The check after the drain shows
  // that nothing was queued for it either.
  EXPECT_FALSE(h.app.emit_all("bad name"));
  h.fake.shell.drain();
  auto got = h.fake.shell.events_named("config-changed");
  ASSERT_EQ(got.size(), 3u);
  // An event emitted without a payload carries the JSON text null, not an empty string, so a page
  // can always parse it.
  for (auto& e : got) EXPECT_EQ(e.payload, "null");
  EXPECT_TRUE(h.fake.shell.events_named("bad name").empty());
  // Page events go through the same bus and reach the sender too.
  Dispatcher d(h.app, all_commands(), 1);
  d.on_page_message("petb", R"({"kind":"emit","name":"peer-status","payload":{"slot":"b"}})");
  h.fake.shell.drain();
  auto peers = h.fake.shell.events_named("peer-status");
  ASSERT_EQ(peers.size(), 3u);
  // The count of three could not show by itself that petb, which sent the event, is among the
  // receivers.
  bool sender = false;
  for (auto& e : peers) {
    EXPECT_EQ(json::parse(e.payload), (json{{"slot", "b"}}));
    sender = sender || e.label == "petb";
  }
  EXPECT_TRUE(sender);
}

TEST(Dispatch, HostileMessagesAreDroppedOrAnsweredAsFailures) {
  // A parser that recurses once per bracket could use up its stack on a million of them, so the
  // depth has to be limited while the text is being read.
  const std::string deep(1000000, '[');
  const std::string deep_closed = deep + std::string(1000000, ']');
  struct Case {
    std::string text;
    std::optional<std::string> answer_prefix;  // none: dropped without an answer
  };
  // An invoke with a numeric id gets an answer even if the rest is unusable, because the page is
  // waiting on that id. With id 2 and a numeric cmd the call fails with BAD_DATA, while the id "1"
  // as text is dropped. Cases 4 to 7 show that the id is still found when the whole text cannot be
  // parsed. An emit has no id, so a bad one is dropped.
  const std::vector<Case> cases = {
      {R"({"kind":5})", std::nullopt},
      {R"({"kind":["invoke"],"id":1,"cmd":"app_version"})", std::nullopt},
      {R"({"kind":"emit","name":5,"payload":1})", std::nullopt},
      {R"({"kind":"invoke","id":"1","cmd":"app_version"})", std::nullopt},
      {R"({"kind":"invoke","id":2,"cmd":5})", "BAD_DATA|"},
      {R"({"kind":"invoke","id":3,"cmd":{"a":1}})", "BAD_DATA|"},
      // A lone surrogate cannot be read as text: the call still settles.
      {R"({"kind":"invoke","id":4,"cmd":"save_config","args":{"json":"\uD800"}})", "BAD_DATA|JSON 格式錯誤："},
      {R"({"kind":"invoke","id":5,"cmd":"open_url","args":{"url":"x\uDC00"}})", "BAD_DATA|JSON 格式錯誤："},
      {R"({"kind":"invoke","id":6,"cmd":"open_url","args":)" + deep, "BAD_DATA|JSON 格式錯誤：nesting deeper"},
      {R"({"kind":"invoke","id":7,"cmd":"open_url","args":{"a":)" + deep_closed + "}}", "BAD_DATA|JSON 格式錯誤：nesting deeper"},
      {R"({"kind":"emit","name":"peer-status","payload":)" + deep_closed + "}", std::nullopt},
      {R"({"kind":"emit","name":"peer-status","payload":"\uD83D"})", std::nullopt},
      {"[" + deep_closed + "]", std::nullopt},
  };
  Harness h;
  ASSERT_TRUE(h.fake.shell.create_window(test::spec_for("pet")).ok());
  Dispatcher d(h.app, all_commands(), 2);
  for (const auto& c : cases) {
    // All cases share one dispatcher and one window, so the records of the case before are cleared
    // first.
    h.fake.shell.replies.clear();
    h.fake.shell.events.clear();
    d.on_page_message("pet", c.text);
    d.wait_idle();
    h.fake.shell.drain();
    // Some texts are over two million bytes long, so a failure message shows only the first 80.
    const std::string shown = c.text.substr(0, 80);
    EXPECT_TRUE(h.fake.shell.events.empty()) << shown;
    if (!c.answer_prefix) {
      EXPECT_TRUE(h.fake.shell.replies.empty()) << shown;
      continue;
    }
    ASSERT_EQ(h.fake.shell.replies.size(), 1u) << shown;
    json env = json::parse(h.fake.shell.replies[0].second);
    EXPECT_EQ(env["ok"], false) << shown;
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    // The parser's further wording may vary.
    EXPECT_EQ(env["error"].get<std::string>().rfind(*c.answer_prefix, 0), 0u) << shown << " -> " << env["error"];
  }
  // The save_config call and the open_url calls above were refused before their bodies ran, so
  // they left no file and opened no address.
  EXPECT_FALSE(fs::exists(h.home.roaming("config.json")));
  EXPECT_TRUE(h.fake.shell.opened_uris.empty());
}

TEST(Dispatch, PayloadsAndArgumentsUpToTheNestingLimitStillPass) {
  Harness h;
  ASSERT_TRUE(h.fake.shell.create_window(test::spec_for("pet")).ok());
  Dispatcher d(h.app, all_commands(), 1);
  // A payload, and the argument object with what it holds, of exactly the limit.
  std::string nested = "1", in_args = "1";
  // nested gets the full number of brackets and in_args one fewer, because the args object around
  // it is itself the first level. With a limit of 3, that would be [[[1]]] against an object
  // holding [[1]]. The message object outside them does not count towards the limit.
  for (size_t i = 0; i < kJsonDepthLimit; ++i) nested = "[" + nested + "]";
  for (size_t i = 1; i < kJsonDepthLimit; ++i) in_args = "[" + in_args + "]";
  d.on_page_message("pet", R"({"kind":"emit","name":"peer-status","payload":)" + nested + "}");
  d.on_page_message("pet", R"({"kind":"invoke","id":9,"cmd":"open_url","args":{"url":"https://x","extra":)" + in_args + "}}");
  h.fake.shell.drain();
  auto got = h.fake.shell.events_named("peer-status");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, nested);
  ASSERT_EQ(h.fake.shell.replies.size(), 1u);
  // open_url ignores the key it does not know, so extra serves only to carry the depth.
  EXPECT_EQ(json::parse(h.fake.shell.replies[0].second)["ok"], true);
}
