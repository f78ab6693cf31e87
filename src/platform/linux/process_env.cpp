#include "platform/linux/process_env.h"

#include <errno.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace wombi::platform {

namespace {

// The names this program set, for the programs it starts for the desktop;
// kept in the environment so that it outlives the start anew.
constexpr const char* kOwnList = "WOMBI_OWN_ENVIRONMENT";

struct Setting {
  const char* name;
  const char* value;
  bool before_load;  // read once as the libraries load: main() is too late
};

constexpr Setting kSettings[] = {
    // Pets are small: painting them on the CPU beats a software GL
    // rasteriser, and Mesa's software rasteriser spends more on its worker
    // threads than on the few pixels that change.
    {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", false},
    {"LP_NUM_THREADS", "0", false},
    // Pages copy video frames into a canvas painted on the CPU: decoded
    // frames are best left in memory, not uploaded to GL textures and read back.
    {"WEBKIT_GST_DISABLE_GL_SINK", "1", false},
    // The pages run small scripts a few times a second: the optimising
    // compilers cost more memory and compile time than they save.
    {"JSC_useDFGJIT", "false", false},
    // WebKit's own allocator wakes ten times a second in every process to
    // hand memory back; with the pets mostly idle that was a fifth of the
    // program's CPU, for some 20 MB the system's allocator holds more
    // (measured). Its hardening is against hostile pages, and every page
    // here is our own.
    {"Malloc", "1", true},
    // With the system's allocator, every process (the web process above
    // all) keeps one arena per thread, and after the first large block is
    // freed it raises its mmap threshold and takes later large blocks from
    // those arenas: a pet view resized at every step of a letter's visitor
    // left each size's frame buffers behind, some 5 MB a visit (measured).
    // Two arenas, and large blocks always mapped, so they go back when freed.
    {"MALLOC_ARENA_MAX", "2", true},
    {"MALLOC_MMAP_THRESHOLD_", "131072", true},
};

}  // namespace

void set_own_environment() {
  const char* listed = std::getenv(kOwnList);
  std::string own = listed ? listed : "";
  bool again = false;
  for (const auto& s : kSettings) {
    if (std::getenv(s.name)) continue;
    setenv(s.name, s.value, 0);
    own += own.empty() ? "" : ",";
    own += s.name;
    again = again || s.before_load;
  }
  setenv(kOwnList, own.c_str(), 1);
  if (!again) return;
  // The same program, with no arguments but its name, as it was started;
  // by its file's own path, so that it keeps its process name.
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = 0;
  char* const argv[] = {program_invocation_name, nullptr};
  execv(self, argv);
  // Could not start anew: it runs as it is, only a little less frugal.
}

void end_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

void strip_own_environment(GAppLaunchContext* ctx) {
  const char* listed = std::getenv(kOwnList);
  if (!ctx || !listed) return;
  std::string own = listed;
  for (size_t at = 0; at <= own.size();) {
    size_t end = own.find(',', at);
    if (end == std::string::npos) end = own.size();
    if (end > at) g_app_launch_context_unsetenv(ctx, own.substr(at, end - at).c_str());
    at = end + 1;
  }
  g_app_launch_context_unsetenv(ctx, kOwnList);
}

bool open_x11_display() {
  // The desktop code reads X11 windows, work areas and the pointer: GDK's
  // Wayland backend would leave it blind. A GDK_BACKEND without x11 (set for
  // a Wayland session's own programs) would leave GDK no backend at all.
  gdk_set_allowed_backends("x11");
  if (const char* b = std::getenv("GDK_BACKEND"); b && !std::strstr(b, "x11")) unsetenv("GDK_BACKEND");
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::cerr << "wombi 啟動失敗: no X display (DISPLAY is not set); Perchling runs on X11, or on XWayland in a Wayland session\n";
    return false;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "wombi 啟動失敗: cannot open the X display " << display << "\n";
    return false;
  }
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
    std::cerr << "wombi: a Wayland session: running through XWayland on " << display
              << "; pets see and stand on X11 windows only\n";
  return true;
}

}  // namespace wombi::platform
