#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/desktop_main.h"
#include "platform/linux/gtk_tray.h"
#include "platform/linux/picture_windows.h"
#include "platform/shell.h"

namespace wombi::platform {

class GtkShell final : public Shell {
 public:
  GtkShell(DesktopHooks& hooks, std::string profile_dir);
  ~GtkShell() override;

  void set_application(GtkApplication* app) { app_ = app; }
  int exit_code() const { return exit_code_; }

  Status create_window(const WindowSpec& spec) override;
  bool has_window(const std::string& label) const override;
  std::vector<std::string> window_labels() const override;
  bool window_visible(const std::string& label) const override;
  void show_window(const std::string& label) override;
  void hide_window(const std::string& label) override;
  void focus_window(const std::string& label) override;
  void close_window(const std::string& label) override;
  Status set_ignore_mouse(const std::string& label, bool ignore) override;
  Result<PhysRect> window_rect(const std::string& label) const override;
  Status move_window(const std::string& label, int x, int y) override;
  Status move_resize(const std::string& label, const PhysRect& r) override;
  int scale_factor() const override;
  void send_reply(const std::string& label, long long call_id, const std::string& envelope) override;
  void send_event(const std::string& label, const std::string& name, const std::string& payload) override;
  void post_to_main(std::function<void()> fn) override;
  unsigned add_timer(unsigned ms, std::function<bool()> fn) override;
  void cancel_timer(unsigned id) override;
  Status open_uri(const std::string& uri) override;
  void quit(int code) override;
  void message_box(const std::string& title, const std::string& text) override;
  Status release_single_instance() override;
  Result<bool> reclaim_single_instance() override;
  Result<bool> single_instance_held() override;

  // The native window of a label (for other parts of the platform layer).

  GtkWidget* native_window(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.window;
  }

 private:
  struct Window {
    GtkWidget* window = nullptr;
    GtkWidget* fixed = nullptr;  // pet windows: holds the view at the window's origin
    WebKitWebView* view = nullptr;
    bool pet = false;
    // Where the page last put the window: mapping it again after a hide
    // lets the window manager place it anew, so showing puts it back.
    std::optional<PhysRect> placed;
    int width = 0, height = 0;  // the view's full size, logical pixels
    // What of the window the page's view must cover (pet windows).
    pictures::ViewSize view_asked = pictures::ViewSize::small;
    pictures::ViewBox view_box;
    bool takes_mouse = false;
  };

  // A call whose answer goes back through its message's reply.
  struct PendingCall {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* ctx = nullptr;
  };
  static void release(PendingCall& call);
  static gboolean on_call_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer label);

  void apply_view_size(Window& w);
  Window* window_of(GtkWidget* widget);
  void watch_pointer(Window& w, const pictures::BodyWatch& body, WebKitScriptMessageReply* reply, JSCContext* ctx);
  void watch_ground(Window& w, WebKitScriptMessageReply* reply, JSCContext* ctx);
  void on_pictures(GtkWidget* widget, const std::string& text, WebKitScriptMessageReply* reply, JSCContext* ctx);
  static gboolean on_picture_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer widget);

  void init_context();
  WebKitWebView* first_pet_view() const;
  void deliver(const std::string& label, const char* kind, const std::string& key, const std::string& text);
  void flush_events();
  void forget_window(const std::string& label, GtkWidget* widget);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static void on_script_message(WebKitUserContentManager* ucm, WebKitJavascriptResult* result, gpointer label);

  DesktopHooks& hooks_;
  std::string profile_dir_;
  std::atomic<GtkApplication*> app_{nullptr};
  WebKitWebContext* context_ = nullptr;
  bool inspector_ = false;
  std::map<std::string, Window> windows_;
  std::map<std::pair<std::string, long long>, PendingCall> pending_calls_;
  // Events waiting for their window's next delivery: a JSON array of [name, payload].
  std::map<std::string, std::string> queued_events_;
  guint event_flush_ = 0;
  std::unique_ptr<PictureWindows> pictures_;
  int exit_code_ = 0;
};

}  // namespace wombi::platform
