/*
 * Implements the platform interfaces in memory, so that host code can run without a desktop and
 * tests can read back what it asked for. Calls change public fields that tests inspect or preset,
 * and a non-empty fail text makes the matching call return that text as its failure. Work for the
 * main loop waits in a queue until a test drains it, and timers run when a test fires them, which
 * keeps timing in the test's hands. FakePlatform owns the four services and hands out pointers to
 * them.
 */
#pragma once
// A platform that records what the host asks of it, for host tests.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shell/app.h"

namespace wombi::test {

// Keeps the spec as it was requested beside the live state; moving, hiding or focusing changes the
// state and leaves the spec alone.
struct FakeWindow {
  platform::WindowSpec spec;
  bool visible = true;
  bool focused = false;
  bool ignore_mouse = false;
  platform::PhysRect rect;
};

struct SentEvent {
  std::string label, name, payload;
};

class FakeShell : public platform::Shell {
 public:
  std::map<std::string, FakeWindow> windows;
  // Closing a window does not take its label out, so the list also tells whether a window was
  // created again.
  std::vector<std::string> created;  // labels in creation order
  std::vector<std::string> opened_uris;
  std::vector<SentEvent> events;
  std::vector<std::pair<std::string, std::string>> replies;  // label, envelope
  std::deque<std::function<void()>> main_queue;
  std::string fail_open_uri;       // when set, open_uri fails with this text
  std::string fail_create_window;  // when set, create_window fails with this text
  // Stays -1 until quit is called; quit just records the code and the test runs on.
  int quit_code = -1;
  int scale = 1;
  // While this is false, posted work waits for drain(), and a thread that waits for its result
  // blocks until then.
  bool inline_main = false;  // run posted work at once, on the posting thread
  struct Timer {
    unsigned id;
    unsigned ms;
    std::function<bool()> fn;
  };
  std::vector<Timer> timers;
  // Counts up before use, so ids start at 1 and a cancelled id is not given out again.
  unsigned last_timer = 0;
  std::mutex queue_mutex;
  std::mutex events_mutex;

  Status create_window(const platform::WindowSpec& spec) override {
    if (!fail_create_window.empty()) return Failure{fail_create_window};
    // Labels are unique: a second creation fails and leaves the first window as it was.
    if (windows.count(spec.label)) return Failure{"exists"};
    FakeWindow w;
    w.spec = spec;
    w.visible = spec.visible;
    // The spec is in logical units and the rect in physical ones: at scale 2, a width of 1180
    // becomes 2360. move_window and move_resize take physical values and store them unscaled.
    w.rect = {spec.x * scale, spec.y * scale, spec.width * scale, spec.height * scale};
    windows[spec.label] = w;
    created.push_back(spec.label);
    return {};
  }
  bool has_window(const std::string& l) const override { return windows.count(l) > 0; }
  std::vector<std::string> window_labels() const override {
    std::vector<std::string> out;
    for (auto& [l, w] : windows) out.push_back(l);
    return out;
  }
  bool window_visible(const std::string& l) const override {
    auto it = windows.find(l);
    return it != windows.end() && it->second.visible;
  }
  void show_window(const std::string& l) override {
    // The count check keeps operator[] from inserting a window for an unknown label; such a call
    // does nothing.
    if (windows.count(l)) windows[l].visible = true;
  }
  void hide_window(const std::string& l) override {
    if (windows.count(l)) windows[l].visible = false;
  }
  void focus_window(const std::string& l) override {
    // Other windows keep their flag, and hiding does not clear it either, so a test that expects a
    // new focus resets the flag first.
    if (windows.count(l)) windows[l].focused = true;
  }
  void close_window(const std::string& l) override { windows.erase(l); }
  Status set_ignore_mouse(const std::string& l, bool ignore) override {
    if (!windows.count(l)) return Failure{"window not found"};
    windows[l].ignore_mouse = ignore;
    return {};
  }
  Result<platform::PhysRect> window_rect(const std::string& l) const override {
    auto it = windows.find(l);
    if (it == windows.end()) return Failure{"window not found"};
    return it->second.rect;
  }
  Status move_window(const std::string& l, int x, int y) override {
    if (!windows.count(l)) return Failure{"window not found"};
    windows[l].rect.x = x;
    windows[l].rect.y = y;
    return {};
  }
  Status move_resize(const std::string& l, const platform::PhysRect& r) override {
    if (!windows.count(l)) return Failure{"window not found"};
    windows[l].rect = r;
    return {};
  }
  int scale_factor() const override { return scale; }
  void send_reply(const std::string& l, long long, const std::string& env) override { replies.emplace_back(l, env); }
  void send_event(const std::string& l, const std::string& n, const std::string& p) override {
    // Workers and background tasks send too; tests read once they have ended.
    std::lock_guard lk(events_mutex);
    events.push_back({l, n, p});
  }
  void post_to_main(std::function<void()> fn) override {
    // The queue lock is not taken on this path, so work that posts more work simply nests.
    if (inline_main) {
      fn();
      return;
    }
    std::lock_guard lk(queue_mutex);
    main_queue.push_back(std::move(fn));
  }
  unsigned add_timer(unsigned ms, std::function<bool()> fn) override {
    timers.push_back({++last_timer, ms, std::move(fn)});
    return last_timer;
  }
  void cancel_timer(unsigned id) override {
    std::erase_if(timers, [id](const Timer& t) { return t.id == id; });
  }
  // Fires every live timer once; those that answer false stop.
  void fire_timers() {
    // The list is moved out first so that a callback may add timers while the loop runs. With A
    // and B live, if A adds C and both answer true, the list ends as C, A, B, and C has not fired
    // in this round.
    auto now = std::move(timers);
    timers.clear();
    for (auto& t : now) {
      if (t.fn()) timers.push_back(std::move(t));
    }
  }
  Status open_uri(const std::string& uri) override {
    if (!fail_open_uri.empty()) return Failure{fail_open_uri};
    opened_uris.push_back(uri);
    return {};
  }
  void quit(int code) override { quit_code = code; }
  std::vector<std::pair<std::string, std::string>> message_boxes;  // title, text
  void message_box(const std::string& title, const std::string& text) override { message_boxes.emplace_back(title, text); }
  std::atomic<int> name_releases{0};
  std::atomic<int> name_reclaims{0};
  // When true, reclaim answers false and single_instance_held answers true; both calls still
  // succeed.
  std::atomic<bool> name_held_elsewhere{false};  // what a reclaim finds
  Status release_single_instance() override {
    ++name_releases;
    return {};
  }
  Result<bool> reclaim_single_instance() override {
    ++name_reclaims;
    return !name_held_elsewhere.load();
  }
  Result<bool> single_instance_held() override { return name_held_elsewhere.load(); }

  // Runs everything posted to the main loop so far (and what that posts).
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        // The lock covers just the removal and ends before fn runs. The mutex is not recursive, so
        // work that posts again would deadlock if it were still held.
        std::lock_guard lk(queue_mutex);
        if (main_queue.empty()) return;
        fn = std::move(main_queue.front());
        main_queue.pop_front();
      }
      // Runs on the thread that called drain(), which thereby plays the main loop. Work that keeps
      // posting itself would keep this loop from ending.
      fn();
    }
  }
  // Events of one name, in order.
  std::vector<SentEvent> events_named(const std::string& name) const {
    // Returns copies and takes no lock, so senders on other threads must have finished.
    std::vector<SentEvent> out;
    for (auto& e : events) if (e.name == name) out.push_back(e);
    return out;
  }
};

class FakeTray : public platform::Tray {
 public:
  std::string id, icon_dir, icon, tooltip;
  std::vector<std::string> icon_history;  // every icon set after creation
  std::vector<platform::MenuItem> menu;
  // Kept so that a test can call it with an item id, as a menu choice would.
  std::function<void(const std::string&)> on_select;
  std::string fail;  // when set, create fails
  int menu_sets = 0;

  Status create(const std::string& i, const std::string& dir, const std::string& ic, const std::string& tt,
                const std::vector<platform::MenuItem>& m, std::function<void(const std::string&)> sel) override {
    // A failed create leaves the earlier fields and the callback untouched.
    if (!fail.empty()) return Failure{fail};
    id = i;
    icon_dir = dir;
    icon = ic;
    tooltip = tt;
    menu = m;
    on_select = std::move(sel);
    return {};
  }
  Status set_menu(const std::vector<platform::MenuItem>& m) override {
    menu = m;
    ++menu_sets;
    return {};
  }
  Status set_icon(const std::string& ic) override {
    icon = ic;
    icon_history.push_back(ic);
    return {};
  }
};

class FakeDesktop : public platform::Desktop {
 public:
  std::vector<platform::Monitor> monitor_list;
  std::vector<platform::DesktopWindow> stack;  // frontmost first
  std::vector<uint64_t> own;
  platform::Point pointer;
  std::string fail_monitors;  // when set, monitors() fails with this text
  std::string fail_cursor;    // when set, cursor() fails with this text

  Result<std::vector<platform::Monitor>> monitors() override {
    if (!fail_monitors.empty()) return Failure{fail_monitors};
    return monitor_list;
  }
  Result<platform::Point> cursor() override {
    if (!fail_cursor.empty()) return Failure{fail_cursor};
    return pointer;
  }
  std::vector<platform::DesktopWindow> windows_front_to_back() override { return stack; }
  std::optional<platform::DesktopWindow> window(int64_t id) override {
    // The cast gives both sides the signed type of the argument. With equal ids in the list, the
    // frontmost window wins.
    for (auto& w : stack) if (static_cast<int64_t>(w.id) == id) return w;
    return std::nullopt;
  }
  std::vector<uint64_t> own_windows() override { return own; }
};

// A credential store in memory; each fail_* text, when set, makes that call fail with it.
class FakeSecrets : public platform::Secrets {
 public:
  std::map<std::string, std::string> entries;
  // fail_open also fails read, write and remove, and is looked at before their own texts, so its
  // message wins when both are set.
  std::string fail_open, fail_read, fail_write, fail_remove;
  // Counts writes that succeeded; a failed one changes neither this nor the entries.
  int writes = 0;

  Status open() override {
    if (!fail_open.empty()) return Failure{fail_open};
    return {};
  }
  Result<std::optional<std::string>> read(const std::string& entry) override {
    if (!fail_open.empty()) return Failure{fail_open};
    if (!fail_read.empty()) return Failure{fail_read};
    auto it = entries.find(entry);
    // A missing entry is a success holding no value, which callers can tell apart from a store
    // that failed.
    if (it == entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  Status write(const std::string& entry, const std::string& text) override {
    if (!fail_open.empty()) return Failure{fail_open};
    if (!fail_write.empty()) return Failure{fail_write};
    entries[entry] = text;
    ++writes;
    return {};
  }
  Status remove(const std::string& entry) override {
    if (!fail_open.empty()) return Failure{fail_open};
    if (!fail_remove.empty()) return Failure{fail_remove};
    // Removing an entry that does not exist succeeds too.
    entries.erase(entry);
    return {};
  }
};

// A window spec with defaults and the given label.
inline platform::WindowSpec spec_for(const std::string& label) {
  platform::WindowSpec s;
  s.label = label;
  return s;
}

// A fake desktop with every service, and an App over it.
struct FakePlatform {
  FakeShell shell;
  FakeTray tray;
  FakeDesktop desktop;
  FakeSecrets secrets;
  // The result points into this object, so this object must stay in place and outlive whatever
  // uses the result, such as an App built from it.
  platform::Platform platform() {
    platform::Platform p;
    p.shell = &shell;
    p.tray = &tray;
    p.desktop = &desktop;
    p.secrets = &secrets;
    return p;
  }
};

}  // namespace wombi::test
