// The reader of service replies: key order as sent, a key named twice, the
// limits, and a wide object read in linear time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "shell/json_read.h"

using namespace wombi;

TEST(JsonRead, KeepsTheOrderAndTakesTheLastOfAKeyNamedTwice) {
  struct Case {
    std::string text, read;
  };
  const std::vector<Case> cases = {
      {R"({"z":1,"a":{"y":[2,{"c":3,"b":4}]}})", R"({"z":1,"a":{"y":[2,{"c":3,"b":4}]}})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      // Past the width an object is searched in without an index.
      {R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k1":"again","k10":10})",
       R"({"k0":0,"k1":"again","k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10})"},
      {R"([1,"x",null,true,-2,1.5,18446744073709551615])", R"([1,"x",null,true,-2,1.5,18446744073709551615])"},
      {R"("text")", R"("text")"},
  };
  for (const auto& c : cases) {
    auto v = read_reply_json(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ(v->dump(), c.read) << c.text;
  }
}

TEST(JsonRead, RefusalsSayWhyWithoutQuotingTheText) {
  struct Case {
    std::string text;
    ReplyReading rules;
    std::string why;  // the whole reason, or "" for any reason without the text's excerpt
  };
  const std::vector<Case> cases = {
      {std::string(129, '[') + std::string(129, ']'), {}, "nesting deeper than 128 levels"},
      {std::string(20, '[') + std::string(20, ']'), {10, false}, "nesting deeper than 10 levels"},
      {R"({"token":"a","token":"b"})", {kJsonDepthLimit, true}, "duplicate field `token`"},
      {R"({"token":"secret-part)", {}, ""},
      {"", {}, ""},
      {R"({"a":1} x)", {}, ""},
  };
  for (const auto& c : cases) {
    auto v = read_reply_json(c.text, c.rules);
    ASSERT_FALSE(v.ok()) << c.text;
    if (!c.why.empty()) {
      EXPECT_EQ(v.error(), c.why) << c.text;
    }
    EXPECT_EQ(v.error().find("last read"), std::string::npos) << v.error();
    EXPECT_EQ(v.error().find("secret"), std::string::npos) << v.error();
    EXPECT_FALSE(v.error().empty());
  }
  // Only the top level must name each key once.
  EXPECT_TRUE(read_reply_json(R"({"a":{"b":1,"b":2}})", {kJsonDepthLimit, true}).ok());
}

TEST(JsonRead, AWideObjectIsReadInLinearTime) {
  // 200,000 keys (3.4 MB): the insertion-ordered type's own reader needed
  // about 40 s of CPU for this, looking every key up from the start.
  std::string text = "{";
  const int n = 200000;
  for (int i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(n - i) + "\":" + std::to_string(i);
  text += "}";
  auto start = std::chrono::steady_clock::now();
  auto v = read_reply_json(text);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_EQ(v->size(), static_cast<size_t>(n));
  EXPECT_EQ(v->begin().key(), "k200000") << "the order as sent";
  EXPECT_EQ((*v)["k1"], n - 1);
  EXPECT_LT(took, 8.0) << "a generous bound: a linear read takes a fraction of a second";
}
