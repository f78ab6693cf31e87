#pragma once
// Geometry commands of the pet windows: monitors, work areas, covering a
// rectangle, the cursor, click-through and hiding. Each acts on the calling
// window.
#include <optional>

#include "shell/commands.h"

namespace wombi {

Answer cmd_list_monitors(App& app, const Call& call);
Answer cmd_work_area(App& app, const Call& call);
Answer cmd_cover_work_area(App& app, const Call& call);
Answer cmd_cover_rect(App& app, const Call& call);
Answer cmd_move_window(App& app, const Call& call);
Answer cmd_cursor_pos(App& app, const Call& call);
Answer cmd_set_click_through(App& app, const Call& call);
Answer cmd_screen_info(App& app, const Call& call);
Answer cmd_pet_hide(App& app, const Call& call);

// The work area of the monitor holding most of the window (or nearest to it).
Result<platform::PhysRect> work_area_of_window(App& app, const std::string& label);

// An unsigned 32-bit argument, refused with the shell's argument texts.
Result<uint32_t> u32_arg(const Call& call, std::string_view key);

// Largest window side the geometry commands accept.
inline constexpr uint32_t kMaxWindowSide = 32767;
// The band a pet window may cover above the work area, in CSS px (the pages'
// HEADROOM_CSS).
inline constexpr int kHeadroomCss = 480;
// Largest side cover_rect accepts while the monitors cannot be listed.
inline constexpr int kUnknownDesktopSide = 8192;

void register_window_commands(CommandTable& table);

}  // namespace wombi
