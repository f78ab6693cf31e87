/*
 * Checks the sampler that turns /proc and /sys text into cpu, ram and gpu percentages, mostly on a
 * temporary directory tree with a clock moved by hand. A typical test writes the input files,
 * steps the clock past the cache time and compares the next sample. CPU load and cached answers
 * depend on earlier samples, so the order of calls on one Machine is part of what is tested. A
 * figure that cannot be read shows as 0 for cpu and ram but as null for gpu. The last test runs
 * the registered command against the host's own figures instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "fake_app.h"
#include "shell/dispatch.h"
#include "stats/system_stats.h"
#include "temp_home.h"

using namespace wombi;
using stats::Sampler;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kSecond = 1'000'000'000;

// A fixture machine: /proc and /sys under a temporary root, and a clock the
// test moves.
struct Machine {
  test::TempHome dir;
  int64_t now = 5 * kSecond;
  // Declared last because it takes dir's root while being built and its clock reads now. The
  // lambda holds this, so a Machine has to stay where it was built.
  Sampler sampler{dir.root(), [this] { return now; }};

  void put(const std::string& rel, const std::string& text) {
    fs::path p = dir.root() / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream replaces any earlier content and closes at the end of the statement, so
    // the next sample sees the whole text.
    std::ofstream(p) << text;
  }
  void drop(const std::string& rel) { fs::remove_all(dir.root() / rel); }
  // A "cpu" line with these jiffies: user nice system idle iowait irq softirq steal.
  void cpu(const std::string& jiffies) { put("proc/stat", "cpu  " + jiffies + "\nintr 1 2 3\n"); }
  void card(const std::string& name, const std::string& busy) { put("sys/class/drm/" + name + "/device/gpu_busy_percent", busy + "\n"); }
  // Samples after the cache time has passed.
  stats::SystemStats next() {
    // Works only while stats::kCacheNs is no more than one second; with a longer cache time the
    // callers would get the previous answer back.
    now += kSecond;
    return sampler.sample();
  }
};

}  // namespace

TEST(SystemStats, RecordKeepsKeyOrderAndNullGpu) {
  // The dumped text is compared, not the parsed values, because key order and an explicit null are
  // part of the expected output.
  EXPECT_EQ(stats::stats_record({0, 75, std::nullopt}).dump(), R"({"cpu":0,"ram":75,"gpu":null})");
  EXPECT_EQ(stats::stats_record({12, 3, 100}).dump(), R"({"cpu":12,"ram":3,"gpu":100})");
}

TEST(SystemStats, CpuIsTheLoadSinceThePreviousSample) {
  struct Step {
    std::optional<std::string> stat;  // the whole file; none: it is gone
    int want;
    const char* why;
  };
  auto line = [](const std::string& jiffies) { return "cpu  " + jiffies + "\ncpu0 " + jiffies + "\nintr 1 2 3\n"; };
  // The steps run in order on one Machine, each measured against the ones before. Step two: the
  // total goes from 1000 to 1200 and idle from 800 to 900, so 100 of 200 is 50. The step after the
  // missing file is measured from a total of 1300: 150 more jiffies, 100 of them idle, gives
  // 50/150, or 33.
  const std::vector<Step> steps = {
      {line("100 0 100 800 0 0 0 0"), 0, "first sample: nothing to compare with"},
      {line("150 0 150 900 0 0 0 0"), 50, "100 busy of 200"},
      {line("150 0 150 900 0 0 0 0"), 0, "no progress"},
      {line("100 0 100 800 0 0 0 0"), 0, "a falling total"},
      {line("100 0 100 900 100 0 0 0"), 0, "iowait counts as idle"},
      {line("120 10 100 900 100 20 20 30"), 100, "nice, irq, softirq and steal are busy"},
      {std::nullopt, 0, "unreadable: 0, and the sample is kept"},
      {line("170 10 100 1000 100 20 20 30"), 33, "measured from the sample before the unreadable one"},
      {"cpu\nintr 1\n", 0, "a cpu line without figures"},
  };
  Machine m;
  for (const auto& s : steps) {
    if (s.stat) m.put("proc/stat", *s.stat);
    else m.drop("proc/stat");
    EXPECT_EQ(m.next().cpu, s.want) << s.why;
  }
}

TEST(SystemStats, MemoryFromMeminfo) {
  struct Case {
    std::optional<std::string> meminfo;
    std::optional<int> want;
  };
  // Used memory is MemTotal less MemAvailable: (1000 - 250) / 1000 is 75. Without MemAvailable,
  // free, buffers and cached add up to 300, giving 70; SwapCached must not count. 2 of 3 kB rounds
  // up to 67, and more available than total gives 0. A missing or zero total gives no figure.
  const std::vector<Case> cases = {
      {"MemTotal:        1000 kB\nMemAvailable:     250 kB\n", 75},
      {"MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 150 kB\nSwapCached: 999 kB\n", 70},
      {"MemTotal: 3 kB\nMemAvailable: 1 kB\n", 67},
      {"MemTotal: 1000 kB\nMemAvailable: 2000 kB\n", 0},
      {"MemTotal: 0 kB\nMemAvailable: 0 kB\n", std::nullopt},
      {"MemAvailable: 250 kB\n", std::nullopt},
      {"MemTotal: 1000 kB\n", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Machine m;
    if (c.meminfo) m.put("proc/meminfo", *c.meminfo);
    EXPECT_EQ(stats::read_ram_percent(m.dir.root()), c.want) << c.meminfo.value_or("(no file)");
    // The sampler has no null for ram, so a reading that failed above becomes 0 here.
    EXPECT_EQ(m.next().ram, c.want.value_or(0)) << c.meminfo.value_or("(no file)");
  }
}

TEST(SystemStats, AnswerIsReusedForLessThanTheCacheTime) {
  Machine m;
  m.cpu("100 0 100 800 0 0 0 0");
  m.put("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 250 kB\n");
  m.card("card0", "10");
  std::string first = stats::stats_record(m.sampler.sample()).dump();

  // Everything changes, but a call within the cache time answers the same bytes.
  m.cpu("200 0 200 800 0 0 0 0");
  m.put("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 900 kB\n");
  m.card("card0", "90");
  m.now += 500'000'000;
  EXPECT_EQ(stats::stats_record(m.sampler.sample()).dump(), first);
  // Brings the age to one nanosecond under kCacheNs, counted from the first sample. It also shows
  // that the cached answer half-way did not restart the period.
  m.now += stats::kCacheNs - 500'000'000 - 1;
  EXPECT_EQ(stats::stats_record(m.sampler.sample()).dump(), first);
  m.now += 1;
  // At exactly kCacheNs the files are read again. CPU is measured from the first sample: the total
  // rises from 1000 to 1200 with idle unchanged, so all 200 are busy.
  EXPECT_EQ(stats::stats_record(m.sampler.sample()).dump(), R"({"cpu":100,"ram":10,"gpu":90})");
}

TEST(SystemStats, GpuFromTheCardsThatReportIt) {
  using Setup = std::function<void(Machine&)>;
  struct Case {
    const char* name;
    Setup before;                      // the machine at the first call
    Setup between;                     // changed before the second call
    std::optional<int> first, second;  // gpu of the two calls
  };
  const Setup nothing = [](Machine&) {};
  // The first case shows that finding no card is remembered: one that appears later still gives
  // null. A card that was found but could not be read is tried again on the next call.
  const std::vector<Case> cases = {
      {"no card: null for good", nothing, [](Machine& m) { m.card("card0", "40"); }, std::nullopt, std::nullopt},
      {"a card without the file is no reading", [](Machine& m) { m.put("sys/class/drm/card0/device/vendor", "0x8086\n"); },
       nothing, std::nullopt, std::nullopt},
      {"two cards: the larger", [](Machine& m) { m.card("card0", "30"); m.card("card1", "70"); },
       [](Machine& m) { m.card("card0", "80"); }, 70, 80},
      {"above 100 and below 0 are clamped", [](Machine& m) { m.card("card0", "150"); },
       [](Machine& m) { m.card("card0", "-5"); }, 100, 0},
      {"a text that is no number is unreadable", [](Machine& m) { m.card("card0", "busy"); },
       [](Machine& m) { m.card("card0", "12"); }, std::nullopt, 12},
      {"one unreadable card leaves the other's figure", [](Machine& m) { m.card("card0", "25"); m.card("card1", "x"); },
       nothing, 25, 25},
      {"connectors and render nodes are not cards",
       [](Machine& m) { m.card("card0", "20"); m.card("card0-DP-1", "99"); m.card("renderD128", "98"); m.card("card", "97"); },
       nothing, 20, 20},
      {"a suspended card is idle and is not read",
       [](Machine& m) {
         m.put("sys/class/drm/card0/device/power/runtime_status", "suspended\n");
         // An unreadable figure on purpose: had the file been read the result would be null, so
         // the expected 0 can only come from the power state.
         m.card("card0", "x");
       },
       [](Machine& m) { m.put("sys/class/drm/card0/device/power/runtime_status", "active\n"); m.card("card0", "60"); },
       0, 60},
  };
  for (const auto& c : cases) {
    Machine m;
    c.before(m);
    EXPECT_EQ(m.next().gpu, c.first) << c.name;
    c.between(m);
    EXPECT_EQ(m.next().gpu, c.second) << c.name;
  }
}

TEST(SystemStats, UnreadableGpuRecoversOnTheNextCall) {
  Machine m;
  m.card("card0", "25");
  EXPECT_EQ(m.next().gpu, 25);
  m.drop("sys/class/drm/card0/device/gpu_busy_percent");
  EXPECT_EQ(m.next().gpu, std::nullopt);
  m.card("card0", "35");
  EXPECT_EQ(m.next().gpu, 35);
}

TEST(SystemStats, CommandAnswersTheMachinesFigures) {
  test::FakeApp h;
  CommandTable table = all_commands();
  const Command* c = table.find("system_stats");
  // Stops the test here if the command is not registered, since c is dereferenced next.
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->async);
  Answer a = run_body(h.app, *c, Call{"system_stats", json::object(), "pet"});
  ASSERT_TRUE(a.ok()) << a.error();
  std::vector<std::string> keys;
  for (auto it = a->begin(); it != a->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu", "ram", "gpu"}));
  for (const char* k : {"cpu", "ram"}) {
    ASSERT_TRUE((*a)[k].is_number_integer()) << k;
    EXPECT_GE((*a)[k].get<int>(), 0) << k;
    EXPECT_LE((*a)[k].get<int>(), 100) << k;
  }
  // Zero would also be the answer for unreadable memory, so the range check above is not enough.
  EXPECT_GT((*a)["ram"].get<int>(), 0);  // this machine has a /proc/meminfo
  EXPECT_TRUE((*a)["gpu"].is_null() || (*a)["gpu"].is_number_integer());
}
