// The picture windows' own records, shared by the files that make them up:
// picture_windows.cpp (drawing, stacking, decoding) and picture_watches.cpp
// (the pointer watch).
#pragma once

#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pictures/body_hit.h"
#include "pictures/picture_player.h"
#include "platform/linux/picture_windows.h"

namespace wombi::platform {

namespace pw {

using pictures::Frames;
using pictures::FramesWanted;
using pictures::Placement;
using pictures::PicturePlayer;
using pictures::PictureState;

// A shared-memory segment the X server reads frames from.
struct ShmBuffer {
  xcb_shm_seg_t seg = 0;
  uint8_t* addr = nullptr;
  size_t size = 0;
};

struct Pic {
  std::string name;
  PicturePlayer player;
  std::vector<PictureDone> waiting;  // changes that wait for frames
  xcb_window_t win = 0;
  xcb_render_picture_t wpict = 0;
  xcb_gcontext_t gc = 0;
  xcb_pixmap_t src = 0;  // the frame, for turned or faded drawing
  xcb_render_picture_t spict = 0;
  pictures::Size src_size;
  // Two, used in turn: the server may still be reading the last frame when
  // the next one is written.
  ShmBuffer shm[2];
  int next_shm = 0;
  bool mapped = false;
  pictures::Rect geom;  // on the screen, as last configured
  std::optional<Placement> drawn;
  const Frames* drawn_frames = nullptr;
  bool synced = false;  // the server has drawn it once
  // The page's mask of the body, for the pointer watch; none: the box.
  std::optional<pictures::BodyMask> mask;
};

struct Page {
  GtkWidget* widget = nullptr;
  uint64_t serial = 0;
  xcb_window_t xid = 0;
  int ox = 0, oy = 0;  // the window's origin on the screen
  bool mapped = false;
  std::vector<std::unique_ptr<Pic>> pics;  // lowest first
};

struct Job {
  uint64_t page = 0;
  std::string name;
  FramesWanted want;
};

}  // namespace pw

struct PictureWindows::Impl : std::enable_shared_from_this<Impl> {
  using Frames = pictures::Frames;
  using Placement = pictures::Placement;
  using PictureState = pictures::PictureState;
  using Page = pw::Page;
  using Pic = pw::Pic;
  using Job = pw::Job;
  using ShmBuffer = pw::ShmBuffer;

  Impl(Loader l, size_t cache_bytes) : load(std::move(l)), cache(cache_bytes) {}
  ~Impl();

  bool connect();
  void drain();
  void drain_soon();
  void run_later(guint Impl::*slot, void (Impl::*fn)(), int priority, int ms = -1);
  void on_event(xcb_generic_event_t* ev);

  Page* page_of(GtkWidget* w);
  Page* page_by_serial(uint64_t serial);
  Pic* pic_of(Page& page, const std::string& name);
  void page_moved(Page& page);
  void page_mapped(Page& page, bool mapped);
  void page_gone(GtkWidget* w);

  void set(GtkWidget* w, const std::string& name, const std::optional<PictureState>& state, PictureDone done);
  void frames_done(const Job& job, Result<std::shared_ptr<const Frames>> frames);

  void render(Page& page, Pic& pic, int64_t now);
  void keep_size(const Pic& pic, Placement& pl);
  void draw(Pic& pic, const Placement& pl, const Frames& fr);
  void create_window(Page& page, Pic& pic, const pictures::Rect& g);
  void destroy_window(Pic& pic);
  bool ensure_shm(ShmBuffer& b, size_t size);
  void free_shm(ShmBuffer& b);
  void sync();

  xcb_window_t frame_of(const Page& page);
  void stack(Page& page);
  void schedule_restack();
  void restack_all();

  void schedule();
  void tick();

  void enqueue(Job job);
  void work();

  struct Watch {
    pictures::BodyWatch body;
    PointerOn done;
  };
  void watch_pointer(GtkWidget* w, const pictures::BodyWatch& body, PointerOn done);
  bool pointer_on(const Page& page, const Watch& watch, int64_t now) const;
  void end_watch(GtkWidget* w);
  void follow_pointer(bool on);
  void read_pointer_soon();
  void read_pointer_at(int64_t due);
  void read_pointer();
  void check_watches();
  std::map<GtkWidget*, Watch> watches;

  void watch_ground(GtkWidget* w, GroundChanged done);
  void end_ground(GtkWidget* w);
  void ground_event(xcb_window_t win);
  void answer_ground();
  std::map<GtkWidget*, GroundChanged> ground_watches;
  std::map<GtkWidget*, uint64_t> ground_seen;  // the change each window heard of last
  uint64_t ground_serial = 0;                  // changes of other windows so far
  bool ground_followed = false;
  guint ground_idle = 0;
  guint drain_idle = 0;
  guint read_timer = 0;
  int64_t read_due = 0;                  // when read_timer reads it
  int64_t read_at = INT64_MIN / 2;       // when the pointer was last read
  std::optional<PointerAt> pointer;      // where it was then
  uint8_t xi_opcode = 0;                 // XInput 2's events, when the server has it
  bool xi_ok = false;

  Loader load;
  pictures::FrameCache cache;

  xcb_connection_t* c = nullptr;
  bool broken = false;
  xcb_screen_t* screen = nullptr;
  xcb_visualid_t visual = 0;
  xcb_colormap_t cmap = 0;
  xcb_render_pictformat_t format = 0;
  bool shm_ok = false;
  xcb_atom_t a_stacking = 0, a_net_name = 0, a_utf8 = 0, a_pid = 0, a_role = 0;
  guint fd_watch = 0, timer = 0, restack_idle = 0;
  int64_t timer_at = 0;
  bool draining = false;

  std::map<GtkWidget*, std::unique_ptr<Page>> pages;
  uint64_t next_serial = 1;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job> jobs;
  bool stopping = false;
  std::thread worker;
};

// Signal data: the layer, if it still exists.
struct PictureLink {
  std::weak_ptr<PictureWindows::Impl> impl;
};

int64_t picture_now_ms();

}  // namespace wombi::platform
