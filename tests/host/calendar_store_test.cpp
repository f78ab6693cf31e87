// calendar.json and reminders.json through the real command table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/commands.h"
#include "calendar/calendar_store.h"
#include "fake_app.h"
#include "fake_platform.h"
#include "shell/dispatch.h"
#include "shell/files.h"
#include "temp_home.h"

using namespace wombi;
using wombi::test::FakePlatform;
using wombi::test::TempHome;
namespace fs = std::filesystem;

namespace {

// Each test builds its own harness, so files and recorded events do not carry over from one test
// to the next. Commands go through the dispatcher, which is why argument errors can be checked
// beside the store's own refusals.
struct Harness : test::FakeApp {
  // Takes app from the base class, which C++ constructs before this member.
  Dispatcher d{app, all_commands(), 1};

  Harness() {
    // Both windows must exist before the first call: an announcement is recorded once for each
    // window, so one successful save adds 2 to changes().
    for (std::string l : {"pet", "console"}) EXPECT_TRUE(fake.shell.create_window(test::spec_for(l)).ok());
  }
  Answer call(const std::string& cmd, json args = json::object()) {
    return test::answer_of(d, fake, Call{cmd, std::move(args), "console"}, true);
  }
  fs::path cal() const { return home.roaming("calendar.json"); }
  fs::path tmp() const { return home.roaming("calendar.json.tmp"); }
  // A missing file reads as "<missing>", which is not valid JSON, so a test that expected a file
  // fails instead of comparing empty text.
  std::string cal_bytes() const { return read_file(cal()).value_or("<missing>"); }
  // Runs as a total since the harness was built, so tests compare it with an earlier reading or
  // with the sum of the saves so far.
  size_t changes() const { return fake.shell.events_named("calendar-changed").size(); }
  // Writes past the store, so a test can plant broken or foreign content. Binary mode keeps the
  // bytes as given, and the stream closes at the end of the statement, before the next command
  // reads the file.
  void put(const fs::path& p, const std::string& text) const {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
};

// An answer as a document with ascending keys, whatever JSON type answers use.
json value(const Answer& a) { return json(a.value()); }

// Builds an event the store accepts. Keys in extra replace or add to the defaults, so event("x",
// {{"date", "soon"}}) is wrong in its date only. A key cannot be removed this way, so cases that
// lack one spell out the whole object.
json event(const std::string& id, json extra = json::object()) {
  json e = {{"id", id}, {"date", "2026-05-12"}, {"title", "Dentist"}, {"time", "09:00"}, {"repeat", "none"}};
  for (auto& [k, v] : extra.items()) e[k] = v;
  return e;
}

// Repeats whole strings, where the std::string constructor repeats a single char; the CJK
// characters used here take three bytes each.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A calendar file holding n events e0 .. e<n-1>.
std::string calendar_of(size_t n) {
  // The number in each id equals its array index, so a test can expect e5 at position 5.
  json doc = {{"version", 1}, {"settings", json::object()}, {"events", json::array()}};
  for (size_t i = 0; i < n; ++i) doc["events"].push_back(event("e" + std::to_string(i)));
  return doc.dump();
}

}  // namespace

// An empty folder gives a path relative to the current directory. With both folders set, the two
// files go under the first, /r, and not under /l.
TEST(CalendarStore, PathsFallBackToTheCurrentFolder) {
  EXPECT_EQ(calendar_path(Folders{}), fs::path("./calendar.json"));
  EXPECT_EQ(reminders_path(Folders{}), fs::path("./reminders.json"));
  Folders f{"/r", "/l"};
  EXPECT_EQ(calendar_path(f), fs::path("/r/calendar.json"));
  EXPECT_EQ(reminders_path(f), fs::path("/r/reminders.json"));
}

// Loading repairs the answer, not the file: version becomes 1, events that are not an array become
// [], and settings that are not an object become {}. Other top-level keys are kept, and so are odd
// entries inside a real events array, such as the 5 below.
TEST(CalendarStore, LoadGivesASoundDocumentWhateverTheFileHolds) {
  const json empty = {{"version", 1}, {"events", json::array()}, {"settings", json::object()}};
  struct Case {
    std::optional<std::string> file;
    json want;
  };
  // No file (nullopt) and an empty file ("") are separate cases with the same answer. The version
  // 7 row loses its object-shaped events and array-shaped settings but keeps "extra" untouched.
  const std::vector<Case> cases = {
      {std::nullopt, empty},
      {"", empty},
      {"[]", empty},
      {"{\"events\":[", empty},
      {"\"text\"", empty},
      {R"({"version":7,"events":{"a":1},"settings":[true],"extra":{"kept":[1,2]}})",
       {{"version", 1}, {"events", json::array()}, {"settings", json::object()}, {"extra", {{"kept", {1, 2}}}}}},
      {R"({"events":[{"id":"a"},5],"settings":{"showHolidays":false}})",
       {{"version", 1}, {"events", json::array({json{{"id", "a"}}, 5})}, {"settings", {{"showHolidays", false}}}}},
      // Nested far too deep to write back safely.
      {"{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}", empty},
  };
  for (const auto& c : cases) {
    Harness h;
    if (c.file) h.put(h.cal(), *c.file);
    Answer a = h.call("calendar_load");
    ASSERT_TRUE(a.ok()) << a.error();
    // The label is cut to 80 bytes because the deeply nested case is over 200,000 characters long.
    EXPECT_EQ(value(a), c.want) << c.file.value_or("<no file>").substr(0, 80);
    // Reading must not announce a change, even when the answer differs from what the file holds.
    EXPECT_EQ(h.changes(), 0u);
  }
}

TEST(CalendarStore, RefusalsAnswerTheirTextAndLeaveTheFileByteForByte) {
  struct Case {
    std::string cmd;
    json args;
    std::string want;
  };
  // Wraps "x" in 3000 arrays. As compact text that is 6003 bytes, so the note alone is already
  // over the 4096 bytes an event may take.
  json deep = "x";
  for (int i = 0; i < 3000; ++i) deep = json::array({deep});
  // Texts starting with BAD_INPUT come from the command's own checks, those starting with "invalid
  // args" from argument decoding. A null event counts as sent and gets the missing-id text, while
  // absent args get the missing-key text. The id limit counts bytes (22 characters of 3 bytes make
  // 66, over 64), but the title limit counts characters.
  const std::vector<Case> cases = {
      {"calendar_upsert", {{"event", json::array({1})}}, "BAD_INPUT|行程缺 id"},
      {"calendar_upsert", {{"event", nullptr}}, "BAD_INPUT|行程缺 id"},
      {"calendar_upsert", {{"event", {{"date", "2026-05-12"}, {"title", "x"}}}}, "BAD_INPUT|行程缺 id"},
      {"calendar_upsert", {{"event", event("")}}, "BAD_INPUT|行程缺 id"},
      {"calendar_upsert", {{"event", event("x", {{"id", 7}})}}, "BAD_INPUT|行程缺 id"},
      {"calendar_upsert", {{"event", event(std::string(65, 'a'))}}, "BAD_INPUT|行程缺 id"},
      {"calendar_upsert", {{"event", event(repeat("行", 22))}}, "BAD_INPUT|行程缺 id"},  // 66 bytes
      {"calendar_upsert", {{"event", event("x", {{"date", "2026-1-5"}})}}, "BAD_INPUT|行程日期格式不對"},
      {"calendar_upsert", {{"event", event("x", {{"date", "2026/01/05"}})}}, "BAD_INPUT|行程日期格式不對"},
      {"calendar_upsert", {{"event", event("x", {{"date", "2026-01-0a"}})}}, "BAD_INPUT|行程日期格式不對"},
      {"calendar_upsert", {{"event", event("x", {{"date", "2026-01-05 "}})}}, "BAD_INPUT|行程日期格式不對"},
      {"calendar_upsert", {{"event", event("x", {{"date", 20260105}})}}, "BAD_INPUT|行程日期格式不對"},
      {"calendar_upsert", {{"event", {{"id", "x"}, {"title", "t"}}}}, "BAD_INPUT|行程日期格式不對"},
      {"calendar_upsert", {{"event", event("x", {{"title", "   "}})}}, "BAD_INPUT|行程標題不能空白"},
      {"calendar_upsert", {{"event", event("x", {{"title", "\u3000\t\u00a0"}})}}, "BAD_INPUT|行程標題不能空白"},
      {"calendar_upsert", {{"event", event("x", {{"title", 12}})}}, "BAD_INPUT|行程標題不能空白"},
      {"calendar_upsert", {{"event", {{"id", "x"}, {"date", "2026-05-12"}}}}, "BAD_INPUT|行程標題不能空白"},
      {"calendar_upsert", {{"event", event("x", {{"title", repeat("字", 201)}})}}, "BAD_INPUT|行程標題太長（最多 200 字）"},
      {"calendar_upsert", {{"event", event("x", {{"note", std::string(5000, 'n')}})}}, "BAD_INPUT|行程內容太長"},
      {"calendar_upsert", {{"event", event("x", {{"note", deep}})}}, "BAD_INPUT|行程內容太長"},
      {"calendar_upsert", json::object(),
       "invalid args `event` for command `calendar_upsert`: command calendar_upsert missing required key event"},
      {"calendar_set", {{"key", "desktopNotify"}, {"value", "false"}}, "BAD_INPUT|不支援的行事曆設定：desktopNotify"},
      {"calendar_set", {{"key", "showHolidays"}, {"value", nullptr}}, "BAD_INPUT|不支援的行事曆設定：showHolidays"},
      {"calendar_set", {{"key", "theme"}, {"value", true}}, "BAD_INPUT|不支援的行事曆設定：theme"},
      {"calendar_set", {{"key", "desktopNotify"}},
       "invalid args `value` for command `calendar_set`: command calendar_set missing required key value"},
      {"calendar_delete", {{"id", 3}}, "invalid args `id` for command `calendar_delete`: invalid type: integer `3`, expected a string"},
      {"calendar_import", {{"events", "x"}},
       "invalid args `events` for command `calendar_import`: invalid type: string \"x\", expected a sequence"},
  };
  Harness h;
  // Gives the refusals a real file to leave alone. The baseline is read after this save, so its
  // own two announcements are not counted against them.
  ASSERT_TRUE(h.call("calendar_upsert", {{"event", event("keep")}}).ok());
  const std::string before = h.cal_bytes();
  const size_t changes = h.changes();
  for (const auto& c : cases) {
    Answer a = h.call(c.cmd, c.args);
    ASSERT_FALSE(a.ok()) << c.cmd << " " << c.args.dump().substr(0, 120);
    EXPECT_EQ(a.error(), c.want) << c.cmd << " " << c.args.dump().substr(0, 120);
  }
  // Checked once after the loop: a write or announcement by any one of the refused calls would
  // show here.
  EXPECT_EQ(h.cal_bytes(), before);
  EXPECT_FALSE(fs::exists(h.tmp()));
  EXPECT_EQ(h.changes(), changes);
}

TEST(CalendarStore, AcceptsEventsRightAtEachLimit) {
  // Pads the note so that the compact event is exactly `bytes` long.
  auto sized = [](const std::string& id, size_t bytes) {
    // Measures the event with an empty note, then fills the rest with 'n', which needs no escaping
    // and so adds one byte each. For "x4096" the empty form is 93 bytes, so the note gets 4003.
    // The requested size must not be below the empty form, since the subtraction is unsigned.
    json e = event(id, {{"note", ""}});
    e["note"] = std::string(bytes - e.dump().size(), 'n');
    return e;
  };
  // Month 13 and day 45 pass because only the shape of the date is checked, not whether the day
  // exists. The 200-character title takes 600 bytes, and the padded title is expected back with
  // its spaces.
  const std::vector<json> ok = {
      event(std::string(64, 'a')),
      event("x13", {{"date", "2026-13-45"}}),
      event("x200", {{"title", repeat("字", 200)}}),
      event("xsp", {{"title", "  padded  "}}),
      sized("x4096", 4096),
  };
  Harness h;
  for (const auto& e : ok) {
    Answer a = h.call("calendar_upsert", {{"event", e}});
    ASSERT_TRUE(a.ok()) << e.dump().substr(0, 80) << " " << a.error();
  }
  // The id is as long as "x4096", so the one extra byte in the note is what tips the event over
  // the limit.
  Answer over = h.call("calendar_upsert", {{"event", sized("x4097", 4097)}});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "BAD_INPUT|行程內容太長");
  // Stored as sent, in the order added, keys sorted, no white space.
  json doc = json::parse(h.cal_bytes());
  ASSERT_EQ(doc["events"].size(), ok.size());
  for (size_t i = 0; i < ok.size(); ++i) EXPECT_EQ(doc["events"][i], ok[i]);
  // Parsing and dumping again must give the same bytes, which shows both the key order and the
  // lack of white space.
  EXPECT_EQ(h.cal_bytes(), doc.dump());
  EXPECT_EQ(h.changes(), 2 * ok.size());  // one per save, to both windows
}

TEST(CalendarStore, ReplacingKeepsThePositionAndTheLimitOnlyStopsNewEvents) {
  Harness h;
  // Starts exactly at the limit of 2000, where a replacement must still work because it does not
  // add to the count.
  h.put(h.cal(), calendar_of(2000));
  json changed = event("e5", {{"title", "Moved"}, {"extra", {{"k", 1}}}});
  Answer a = h.call("calendar_upsert", {{"event", changed}});
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(value(a)["events"][5], changed);
  EXPECT_EQ(value(a)["events"].size(), 2000u);
  // The answer to an upsert is the whole document as saved, not just the event.
  EXPECT_EQ(json::parse(h.cal_bytes()), value(a));

  const std::string before = h.cal_bytes();
  Answer full = h.call("calendar_upsert", {{"event", event("new")}});
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), "BAD_INPUT|行程已達上限 2000 筆");
  EXPECT_EQ(h.cal_bytes(), before);
  // Both announcements belong to the replacement; the refused new event added none.
  EXPECT_EQ(h.changes(), 2u);
}

TEST(CalendarStore, SettingOnAnEmptyArrayFileWritesTheCompactDocument) {
  Harness h;
  // A top-level array is loaded as the empty document, so the setting is added to that and not
  // refused.
  h.put(h.cal(), "[]");
  Answer a = h.call("calendar_set", {{"key", "desktopNotify"}, {"value", false}});
  ASSERT_TRUE(a.ok()) << a.error();
  // Compared as text, so added white space, a final newline or another key order would fail.
  EXPECT_EQ(h.cal_bytes(), R"({"events":[],"settings":{"desktopNotify":false},"version":1})");
  EXPECT_EQ(value(a), json::parse(h.cal_bytes()));
  EXPECT_EQ(h.changes(), 2u);
  // The event only says that something changed. Its payload is the text "null", so a window gets
  // no calendar data from it.
  for (const auto& e : h.fake.shell.events_named("calendar-changed")) EXPECT_EQ(e.payload, "null");
}

TEST(CalendarStore, DeleteRemovesEveryMatchAndSavesOnlyWhenSomethingWent) {
  Harness h;
  // A file that holds one id twice (written by hand) loses both.
  h.put(h.cal(), R"({"events":[{"id":"a"},{"id":"b"},{"id":"a"},"junk"],"settings":{},"version":1})");
  Answer a = h.call("calendar_delete", {{"id", "a"}});
  ASSERT_TRUE(a.ok()) << a.error();
  // The entry "junk" has no id to match and stays where it was, so a delete does not tidy the rest
  // of the array.
  EXPECT_EQ(value(a)["events"], json::parse(R"([{"id":"b"},"junk"])"));
  EXPECT_EQ(h.changes(), 2u);

  const std::string before = h.cal_bytes();
  // An unknown id is not an error: the call answers with the current document and skips the save.
  Answer none = h.call("calendar_delete", {{"id", "zzz"}});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(value(none), json::parse(before));
  EXPECT_EQ(h.cal_bytes(), before);
  EXPECT_EQ(h.changes(), 2u);

  Harness fresh;
  ASSERT_TRUE(fresh.call("calendar_delete", {{"id", "a"}}).ok());
  EXPECT_FALSE(fs::exists(fresh.cal()));  // nothing to delete, nothing written
}

TEST(CalendarStore, ImportSkipsInvalidAndKnownEventsAndStopsAtTheLimit) {
  Harness h;
  ASSERT_TRUE(h.call("calendar_upsert", {{"event", event("old")}}).ok());
  // Only n1 and n2 go in. "bad" has an invalid date, "old" is already stored, the second n1
  // repeats one added earlier in this batch, and 42 is not an event. The duplicates do not
  // overwrite, so the "dup" titles must not appear.
  json batch = json::array({event("n1"), event("bad", {{"date", "soon"}}), event("old", {{"title", "dup"}}),
                            event("n2"), event("n1", {{"title", "dup in batch"}}), 42});
  Answer a = h.call("calendar_import", {{"events", batch}});
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(value(a), json(2));
  json events = json::parse(h.cal_bytes())["events"];
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], event("old"));
  EXPECT_EQ(events[1], event("n1"));
  EXPECT_EQ(events[2], event("n2"));
  // Two from the upsert and two from the import: the batch is saved once, not once for each event
  // added.
  EXPECT_EQ(h.changes(), 4u);

  // Nothing new: no save, no event.
  Answer again = h.call("calendar_import", {{"events", batch}});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(value(again), json(0));
  EXPECT_EQ(h.changes(), 4u);

  Harness nearly;
  // Leaves room for one event. The invalid first entry must not use it up, so x1 becomes number
  // 2000 while x2 and x3 are dropped without an error; the answer of 1 is the only sign of it.
  nearly.put(nearly.cal(), calendar_of(1999));
  Answer b = nearly.call("calendar_import", {{"events", json::array({event("bad", {{"title", ""}}), event("x1"),
                                                                      event("x2"), event("x3")})}});
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(value(b), json(1));
  json full = json::parse(nearly.cal_bytes())["events"];
  ASSERT_EQ(full.size(), 2000u);
  EXPECT_EQ(full[1999]["id"], "x1");
}

TEST(CalendarStore, ACrashBeforeTheRenameLeavesTheOldFileWhole) {
  Harness h;
  ASSERT_TRUE(h.call("calendar_upsert", {{"event", event("a")}}).ok());
  const std::string before = h.cal_bytes();
  // What a crash between writing the temporary file and renaming it leaves.
  h.put(h.tmp(), R"({"events":[{"id":"a","title":"half)");
  Answer loaded = h.call("calendar_load");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(value(loaded), json::parse(before));
  EXPECT_EQ(h.cal_bytes(), before);

  // The next save writes over the stale temporary file and commits.
  ASSERT_TRUE(h.call("calendar_upsert", {{"event", event("b")}}).ok());
  // The temporary file is gone because the save renamed it over calendar.json.
  EXPECT_FALSE(fs::exists(h.tmp()));
  EXPECT_EQ(json::parse(h.cal_bytes())["events"].size(), 2u);
}

TEST(CalendarStore, AFailedWriteAnswersTheSystemTextAndSendsNothing) {
  Harness h;
  ASSERT_TRUE(h.call("calendar_upsert", {{"event", event("a")}}).ok());
  const std::string before = h.cal_bytes();
  const size_t changes = h.changes();
  // A directory in the way makes opening for writing fail even for a user whom file permissions
  // would not stop.
  fs::create_directories(h.tmp());  // the temporary file cannot be created
  Answer a = h.call("calendar_upsert", {{"event", event("b")}});
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error(), "Is a directory");  // no code: pages read it as UNKNOWN
  EXPECT_EQ(h.cal_bytes(), before);
  EXPECT_EQ(h.changes(), changes);
}

TEST(CalendarStore, AnUnreadableFileIsCopiedAsideBeforeItIsReplaced) {
  Harness h;
  const fs::path bak = h.home.roaming("calendar.unreadable.bak");
  const std::string broken = "{\"events\":[{\"id\":\"precious\",";
  // The text breaks off inside an event, so it does not parse and nothing in it can be merged into
  // the new document.
  h.put(h.cal(), broken);
  ASSERT_TRUE(h.call("calendar_upsert", {{"event", event("a")}}).ok());
  EXPECT_EQ(read_file(bak).value_or("<missing>"), broken);
  // Only the new event is in the replaced file; the old content survives in the copy alone.
  EXPECT_EQ(json::parse(h.cal_bytes())["events"], json::array({event("a")}));
  // Once the file is sound again, later saves leave the copy alone.
  fs::remove(bak);
  ASSERT_TRUE(h.call("calendar_upsert", {{"event", event("b")}}).ok());
  EXPECT_FALSE(fs::exists(bak));

  Harness fresh;  // no file at all: nothing to keep
  ASSERT_TRUE(fresh.call("calendar_upsert", {{"event", event("a")}}).ok());
  EXPECT_FALSE(fs::exists(fresh.home.roaming("calendar.unreadable.bak")));
}

TEST(CalendarStore, AFileOfAnotherShapeOrANewerVersionIsCopiedAsideBeforeItIsReplaced) {
  // Each of these is valid JSON that the store would not write itself: events as an object,
  // version 2, version as a string, settings as an array, and a top-level array. Loading would
  // replace or reset part of them, so the next save must first keep the original bytes.
  const std::vector<std::string> olds = {
      R"({"version":1,"events":{"precious":{"id":"precious","date":"2026-01-01","title":"x"}}})",
      R"({"version":2,"events":[{"id":"precious","date":"2026-01-01","title":"x"}],"settings":{}})",
      R"({"version":"1","events":[]})",
      R"({"version":1,"events":[],"settings":[true]})",
      "[]",
  };
  for (const auto& old : olds) {
    SCOPED_TRACE(old);
    Harness h;
    h.put(h.cal(), old);
    ASSERT_TRUE(h.call("calendar_upsert", {{"event", event("a")}}).ok());
    EXPECT_EQ(read_file(h.home.roaming("calendar.unreadable.bak")).value_or("<missing>"), old);
  }
  // A sound file, with or without its optional keys, is not copied.
  for (std::string sound : {calendar_of(2), std::string(R"({"events":[]})"), std::string("{}")}) {
    Harness h;
    h.put(h.cal(), sound);
    ASSERT_TRUE(h.call("calendar_upsert", {{"event", event("a")}}).ok());
    EXPECT_FALSE(fs::exists(h.home.roaming("calendar.unreadable.bak"))) << sound;
  }
}

TEST(Reminders, AnUnreadableFileIsCopiedAsideAndOutOfRangeNumbersAreBadData) {
  Harness h;
  const fs::path file = h.home.roaming("reminders.json");
  const fs::path bak = h.home.roaming("reminders.unreadable.bak");
  h.put(file, "{\"fired\": {\"k\": 1");
  // The text being saved is sound here; it is the old file, cut off in the middle, that causes the
  // copy.
  ASSERT_TRUE(h.call("reminders_save", {{"json", "{}"}}).ok());
  EXPECT_EQ(read_file(bak).value_or("<missing>"), "{\"fired\": {\"k\": 1");
  EXPECT_EQ(read_file(file).value_or(""), "{}");
  fs::remove(bak);
  ASSERT_TRUE(h.call("reminders_save", {{"json", "{\"a\":1}"}}).ok());
  EXPECT_FALSE(fs::exists(bak));  // a sound file is simply replaced

  // These follow the JSON grammar, but the numbers are too large for a double, so the save must be
  // refused.
  for (std::string big : {"1e999", "{\"at\": -1e400}", "[1E+99999]"}) {
    Answer a = h.call("reminders_save", {{"json", big}});
    ASSERT_FALSE(a.ok()) << big;
    // rfind with position 0 is a "starts with" test; the parser's reason after the prefix is left
    // open.
    EXPECT_EQ(a.error().rfind("BAD_DATA|JSON 格式錯誤：", 0), 0u) << a.error();
  }
  EXPECT_EQ(read_file(file).value_or(""), "{\"a\":1}");
}

TEST(Reminders, StoredExactlyAsSentAndRefusedWhenNotJson) {
  Harness h;
  const fs::path file = h.home.roaming("reminders.json");
  Answer none = h.call("reminders_load");
  ASSERT_TRUE(none.ok());
  // Without a file the answer is the string "{}", not an object, because reminders travel as text
  // in both directions.
  EXPECT_EQ(value(none), json("{}"));

  // The uneven spacing and the final newline would be lost if the text were parsed and written out
  // again.
  const std::string text = "{ \"version\": 2,\n  \"fired\": {\"k\": 1} }\n";
  ASSERT_TRUE(h.call("reminders_save", {{"json", text}}).ok());
  EXPECT_EQ(read_file(file).value_or(""), text);
  EXPECT_FALSE(fs::exists(h.home.roaming("reminders.json.tmp")));
  EXPECT_EQ(value(h.call("reminders_load")), json(text));

  // Empty text is refused although a missing file loads as "{}", and so is anything left over
  // after a complete value, as in "{} x".
  for (std::string bad : {"{", "", "{} x", "{'a':1}"}) {
    Answer a = h.call("reminders_save", {{"json", bad}});
    ASSERT_FALSE(a.ok()) << bad;
    EXPECT_EQ(a.error().rfind("BAD_DATA|JSON 格式錯誤：", 0), 0u) << a.error();
    EXPECT_GT(a.error().size(), std::string("BAD_DATA|JSON 格式錯誤：").size()) << "a reason follows";
  }
  EXPECT_EQ(read_file(file).value_or(""), text);

  // An object in place of text fails while the arguments are decoded, so the error has no BAD_DATA
  // code.
  Answer typed = h.call("reminders_save", {{"json", json::object()}});
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error(), "invalid args `json` for command `reminders_save`: invalid type: map, expected a string");
  EXPECT_EQ(h.changes(), 0u);  // reminders never announce a calendar change
}
