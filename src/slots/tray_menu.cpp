/*
 * Builds the tray menu from the picks, the offered characters and the autostart state, and carries
 * out the action behind a menu id. The ids link the two halves: tray_menu_model writes strings
 * such as "setpet:b:@line" and on_tray_menu takes them apart, so a prefix must change in both
 * places. Changing a pick or autostart ends in a rebuild, which reads the picks again under their
 * lock. The badge blinks through a timer and two atomics, apart from the menu, and uses the icons
 * that write_tray_icons puts on disk.
 */
#include "slots/tray_menu.h"

#include <atomic>
#include <filesystem>
#include <memory>

#include "autostart/autostart.h"
#include "shell/executable.h"
#include "console/console.h"
#include "shell/args.h"
#include "shell/assets.h"
#include "shell/files.h"
#include "slots/picks.h"
#include "slots/tray_sources.h"

namespace wombi {

using platform::MenuItem;

namespace {

MenuItem item(std::string id, std::string label) {
  MenuItem m;
  m.id = std::move(id);
  m.label = std::move(label);
  return m;
}

MenuItem check(std::string id, std::string label, bool checked) {
  MenuItem m = item(std::move(id), std::move(label));
  m.kind = MenuItem::Kind::Check;
  m.checked = checked;
  return m;
}

// The settings value at /pets/<id>/enabled when it is a boolean.
std::optional<bool> enabled_flag(const json& settings, const std::string& id) {
  // Each level is checked before it is indexed, because operator[] on a const json must not be
  // given a missing key. Null settings therefore give no value, which differs from false.
  if (!settings.is_object() || !settings.contains("pets") || !settings["pets"].is_object()) return std::nullopt;
  const json& pets = settings["pets"];
  if (!pets.contains(id) || !pets[id].is_object() || !pets[id].contains("enabled")) return std::nullopt;
  const json& v = pets[id]["enabled"];
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// A missing flag counts as on for a library character and off for a legacy one. With empty
// settings, library {x} and legacy {y} offer only x.
std::vector<OfferedPet> offered_pets(const json& settings, const std::vector<PetChoice>& library,
                                     const std::vector<PetChoice>& legacy, const LabelFn& label) {
  std::vector<OfferedPet> out;
  for (const auto& p : library) {
    if (enabled_flag(settings, p.id) == std::optional<bool>(false)) continue;
    out.push_back({p.id, label(settings, p)});
  }
  for (const auto& p : legacy) {
    if (enabled_flag(settings, p.id) != std::optional<bool>(true)) continue;
    out.push_back({p.id, label(settings, p)});
  }
  return out;
}

std::vector<MenuItem> tray_menu_model(const std::map<std::string, std::optional<std::string>>& picks,
                                      const std::vector<OfferedPet>& offered, bool autostart, const TextFn& tr) {
  auto pick_of = [&](const std::string& slot) -> std::optional<std::string> {
    auto it = picks.find(slot);
    return it == picks.end() ? std::nullopt : it->second;
  };
  // Keeps one character out of two slots. With a = "cat_orange" and b = "@line", the menu of b
  // leaves out cat_orange, and the menus of a, c and d leave out "@line". An empty slot never
  // matches, since no value differs from any id.
  auto held_elsewhere = [&](const std::string& slot, const std::string& id) {
    for (const char* other : SLOTS) {
      if (slot != other && pick_of(other) == std::optional<std::string>(id)) return true;
    }
    return false;
  };

  std::vector<MenuItem> menu;
  for (const char* s : SLOTS) {
    std::string slot = s;
    MenuItem sub;
    sub.kind = MenuItem::Kind::Submenu;
    sub.id = "switchpet" + slot;
    if (slot == "a") {
      sub.label = tr("tray.petA");
    } else {
      sub.label = tr("tray.petSlot");
      // The 6 is the length of "{slot}". Only the first placeholder is replaced, and a text
      // without one is used as it is.
      if (auto at = sub.label.find("{slot}"); at != std::string::npos) sub.label.replace(at, 6, upper(slot));
    }
    auto mine = pick_of(slot);
    // The id ends in a colon, so slot_action finds an empty pick and empties the slot. Slot a gets
    // no such entry because it must hold a pick.
    if (slot != "a") sub.children.push_back(check("setpet:" + slot + ":", tr("tray.none"), !mine.has_value()));
    if (!held_elsewhere(slot, "@line")) {
      sub.children.push_back(check("setpet:" + slot + ":@line", tr("tray.linePet"), mine == std::optional<std::string>("@line")));
    }
    for (const auto& pet : offered) {
      if (held_elsewhere(slot, pet.id)) continue;
      sub.children.push_back(check("setpet:" + slot + ":" + pet.id, pet.label, mine == std::optional<std::string>(pet.id)));
    }
    menu.push_back(std::move(sub));
  }
  MenuItem size;
  size.kind = MenuItem::Kind::Submenu;
  size.id = "petsize";
  size.label = tr("tray.size");
  // The part after "setsize:" is sent to the windows as text, so these ids carry the value itself.
  size.children.push_back(item("setsize:1", tr("tray.size.big")));
  size.children.push_back(item("setsize:0.7", tr("tray.size.small")));
  menu.push_back(std::move(size));
  menu.push_back(item("console", tr("tray.console")));
  MenuItem sep;
  sep.kind = MenuItem::Kind::Separator;
  menu.push_back(sep);
  menu.push_back(check("autostart", tr("tray.autostart"), autostart));
  menu.push_back(item("toggle", tr("tray.toggle")));
  menu.push_back(item("quit", tr("tray.quit")));
  return menu;
}

// The picks are copied under the lock, which is released before settings and character lists are
// loaded, so other users of the picks do not wait for that work.
Result<std::vector<MenuItem>> build_tray_menu(App& app) {
  std::map<std::string, std::optional<std::string>> picks;
  {
    auto& p = pet_picks();
    std::lock_guard lk(p.mutex);
    for (const char* s : SLOTS) picks[s] = picks_get(p, s);
  }
  TraySources src = tray_sources(app);
  auto offered = offered_pets(src.settings, src.library, src.legacy, src.label);
  return tray_menu_model(picks, offered, autostart_enabled(), src.tr);
}

// Callers must have released the picks mutex, since build_tray_menu takes it. Without a tray there
// is nothing to set, and that counts as success.
Status refresh_tray(App& app) {
  if (!app.platform().tray) return {};
  auto menu = build_tray_menu(app);
  if (!menu) return menu.failure();
  return app.platform().tray->set_menu(*menu);
}

namespace {

// "setpet:" + slot + ":" + pick.
Status slot_action(App& app, const std::string& rest) {
  // The "setpet:" prefix is already cut off: "b:cat_orange" splits into slot b and pick
  // cat_orange. A missing colon or unknown slot is ignored and answered as success.
  auto colon = rest.find(':');
  if (colon == std::string::npos) return {};
  std::string slot = rest.substr(0, colon);
  std::string pick = rest.substr(colon + 1);
  if (!is_slot(slot)) return {};
  if (pick.empty()) return empty_slot(app, slot);
  if (!valid_pick(pick)) return fail("BAD_INPUT", "character_id 不合法");
  auto& picks = pet_picks();
  std::unique_lock lk(picks.mutex);
  // The id may come from a menu older than the current picks, or from menu_action, so the clash is
  // tested again here, under the same lock as the change that follows.
  for (const char* other : SLOTS) {
    if (slot != other && picks_get(picks, other) == std::optional<std::string>(pick)) {
      lk.unlock();
      (void)refresh_tray(app);  // the check marks show the unchanged picks again
      return {};
    }
  }
  // The save result is held back until the windows and menu have been updated, because the pick in
  // memory has changed even when the file could not be written.
  Status saved;
  // Slot a is only announced by an event; no window is created for it here. The other slots may
  // have been empty, so open_pet_window creates their window when needed.
  if (slot == "a") {
    picks.main = pick;
    saved = save_picks(app.folders(), picks);
    lk.unlock();
    app.emit_all("set-pet", json{{"slot", "a"}, {"pet", pick}});
  } else {
    picks.others[slot] = pick;
    saved = save_picks(app.folders(), picks);
    lk.unlock();
    open_pet_window(app, slot, pick);
  }
  (void)refresh_tray(app);
  return saved;
}

void toggle_pets(App& app) {
  auto& shell = app.shell();
  // Read once before the loop, because hiding "pet", the first slot, would change the answer for
  // the rest. Its state decides for all: if it is hidden or absent, every open pet window is
  // shown, even when others were visible.
  bool visible = shell.has_window("pet") && shell.window_visible("pet");
  for (const char* s : SLOTS) {
    std::string label = pet_label(s);
    if (!shell.has_window(label)) continue;
    if (visible) shell.hide_window(label);
    else shell.show_window(label);
  }
}

}  // namespace

// Prefixes are tested with rfind(..., 0) == 0, and the offsets 8 and 7 are the lengths of
// "setsize:" and "setpet:". "setsize:0.7" thus emits "0.7". An unknown id does nothing and is a
// success; only slot_action can answer a failure.
Status on_tray_menu(App& app, const std::string& id) {
  if (id == "quit") {
    app.shell().quit(0);
  } else if (id == "toggle") {
    toggle_pets(app);
  } else if (id == "console") {
    open_console_at(app, std::nullopt);
  } else if (id == "autostart") {
    switch_autostart(app, current_exe());
    (void)refresh_tray(app);
  } else if (id.rfind("setsize:", 0) == 0) {
    app.emit_all("set-size", id.substr(8));
  } else if (id.rfind("setpet:", 0) == 0) {
    return slot_action(app, id.substr(7));
  }
  return {};
}

Answer cmd_menu_action(App& app, const Call& call) {
  auto id = arg<std::string>(call, "id");
  if (!id) return id.failure();
  // Windows and the tray are touched only on the main loop: run the action
  // there and answer once it has run.
  // The answer is shared with the task: a loop that ends before running it
  // must not leave it writing into this frame later.
  auto done = std::make_shared<Status>();
  // The id is copied into the task for the same reason that the answer is shared. *done is read
  // only once run_on_main reports success.
  if (!app.run_on_main([&app, chosen = *id, done] { *done = on_tray_menu(app, chosen); }))
    return Failure{"the program is quitting"};
  if (!*done) return done->failure();
  return json(nullptr);
}

// ---- the badge ----

namespace {
// BADGE_ON is the wanted state; BADGE_BLINKING says that a timer exists. The command sets both,
// but only the timer clears the second.
std::atomic<bool> BADGE_ON{false};
std::atomic<bool> BADGE_BLINKING{false};

void set_tray_icon(App& app, const char* name) {
  if (app.platform().tray) (void)app.platform().tray->set_icon(name);
}
}  // namespace

Answer cmd_tray_update_badge(App& app, const Call& call) {
  auto on = arg<bool>(call, "on");
  if (!on) return on.failure();
  BADGE_ON.store(*on);
  // The plain icon returns at once, while the timer notices at its next tick and ends itself. If
  // the badge is switched on again before that tick, the same timer simply carries on.
  if (!*on) {
    set_tray_icon(app, kTrayIcon);
    return json(nullptr);
  }
  if (BADGE_BLINKING.exchange(true)) return json(nullptr);  // one blinker at a time
  // A main-loop timer, not a thread: the tray is touched only on the main loop.
  set_tray_icon(app, kTrayBadgeIcon);
  // Starts at 1 because the badge icon is already showing: the first tick sets the plain icon, the
  // second the badge. Shared ownership lets it outlive this call.
  auto phase = std::make_shared<int>(1);
  App* appp = &app;
  app.shell().add_timer(850, [appp, phase] {
    if (!BADGE_ON.load()) {
      set_tray_icon(*appp, kTrayIcon);
      // Cleared as the timer ends, so the next "on" can start a new one.
      BADGE_BLINKING.store(false, std::memory_order_release);
      return false;
    }
    set_tray_icon(*appp, *phase == 0 ? kTrayBadgeIcon : kTrayIcon);
    *phase = 1 - *phase;
    return true;
  });
  return json(nullptr);
}

Answer cmd_refresh_tray(App& app, const Call&) {
  (void)refresh_tray(app);
  return json(nullptr);
}

std::string tray_icon_dir(const App& app) {
  const auto& local = app.folders().local;
  // Without a local folder the answer is empty, and write_tray_icons then writes nothing.
  if (local.empty()) return {};
  return (local / "tray").string();
}

void write_tray_icons(const App& app) {
  std::string dir = tray_icon_dir(app);
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  for (auto [name, asset] : {std::pair{kTrayIcon, "assets/ui/tray-icon.png"}, std::pair{kTrayBadgeIcon, "assets/ui/tray-badge.png"}}) {
    if (auto bytes = asset_bytes(asset)) {
      auto path = std::filesystem::path(dir) / (std::string(name) + ".png");
      auto old = read_file(path);
      // An identical file is left alone; a missing or changed one is replaced. Failures are
      // dropped, so start-up work does not depend on the icons.
      if (!old || *old != *bytes) (void)write_file_atomic(path, *bytes);
    }
  }
}

}  // namespace wombi
