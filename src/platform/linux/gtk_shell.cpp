// The GTK 3 + WebKitGTK desktop shell.
#include "platform/linux/gtk_shell.h"


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/linux/bridge_js.h"
#include "platform/linux/paint_clip.h"
#include "platform/linux/pet_view.h"
#include "platform/linux/page_view.h"
#include "platform/linux/process_env.h"
#include "platform/linux/secret_store.h"
#include "platform/linux/x11_desktop.h"
#include "shell/executable.h"

namespace wombi::platform {

namespace {

// kOrigin below is built on this scheme name, and the allow list in create_window repeats that
// address, so the three have to change together.
constexpr const char* kScheme = "wombi";
constexpr const char* kOrigin = "wombi://app/";
// The message handler calls are posted to, answered through its reply.
constexpr const char* kCallHandler = "wombiCall";
// The message handler a pet page posts its pictures' state to.
constexpr const char* kPictureHandler = "wombiPicture";
// Decoded pet pictures kept for reuse (only their drawn parts): the usual
// actions of four pets, with room for a few more.
constexpr size_t kPictureCacheBytes = 32u * 1024u * 1024u;
// In megabytes; init_context sets its two thresholds as fractions of this number.
constexpr guint kWebMemoryLimitMb = 200;

// A null string matches no prefix, so on_decide_policy can pass a request's address without
// checking it first.
bool starts_with(const char* s, const char* prefix) {
  return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Path of a wombi://app/ address without query or fragment.
std::string asset_path_of(const char* uri) {
  std::string u = uri ? uri : "";
  // An address of another origin, or a null one, gives an empty path, which on_scheme_request
  // answers with 404.
  if (u.rfind(kOrigin, 0) != 0) return {};
  std::string path = u.substr(std::strlen(kOrigin));
  auto cut = path.find_first_of("?#");
  if (cut != std::string::npos) path.resize(cut);
  // GLib returns null for an escape it cannot decode; that counts as an empty path and, like the
  // bare origin, ends up as index.html.
  char* unescaped = g_uri_unescape_string(path.c_str(), nullptr);
  std::string out = unescaped ? unescaped : "";
  g_free(unescaped);
  if (out.empty()) out = "index.html";
  return out;
}

// The folder of the web process extension (web_process/extension.c): lib/wombi
// beside the program in a build tree, ../lib/wombi where it is installed.
// Empty when neither has it: the pages run without it.
std::string web_process_extension_dir() {
  std::filesystem::path bin = current_exe().parent_path();
  if (bin.empty()) return {};
  // For a program at /usr/bin/wombi this tries /usr/bin/lib/wombi and then /usr/lib/wombi; the
  // first folder holding the library wins.
  for (const auto& dir : {bin / "lib/wombi", bin.parent_path() / "lib/wombi"}) {
    // With an error code, a folder that is missing or cannot be read counts as "not here" instead
    // of throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir / "libwombi-web-process.so", ec)) return dir.string();
  }
  return {};
}

}  // namespace

// The picture reader keeps a reference to the hooks, not a copy, so the hooks object has to
// outlive the shell. In run_desktop it does: it is the function's own parameter, and the shell is
// a local.
GtkShell::GtkShell(DesktopHooks& hooks, std::string profile_dir)
    : hooks_(hooks),
      profile_dir_(std::move(profile_dir)),
      pictures_(std::make_unique<PictureWindows>(
          [&hooks](const pictures::PictureSource& src) -> std::optional<std::string> {
            if (!hooks.picture_bytes) return std::nullopt;
            return hooks.picture_bytes(src);
          },
          kPictureCacheBytes)) {}

GtkShell::~GtkShell() {
  // The batch timer's callback holds a bare pointer to this shell, so a timer still waiting has to
  // go before the shell does.
  if (event_flush_) g_source_remove(event_flush_);
}

// Every window carries the coin as its icon (the window manager's switcher
// and task lists show it); it is set once as the default for all windows.
static void set_default_window_icon(const std::optional<ServedFile>& png) {
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->bytes.data()), png->bytes.size(), nullptr);
  // The loader has to be closed even after a failed write, which is why the close stands on the
  // left of the && and is not skipped. The icon is used only if both steps worked.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  if (GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) gtk_window_set_default_icon(icon);
  // The picture belongs to the loader, and GTK takes its own reference to the default icon, so the
  // loader can go only after the icon is set.
  g_object_unref(loader);
}

// Runs its body once, at the first create_window; later calls return at once because context_ is
// set. What the web processes start with (storage, memory limit, extension folder, scheme) has to
// be settled here, before the first view loads anything.
void GtkShell::init_context() {
  if (context_) return;
  if (hooks_.serve) set_default_window_icon(hooks_.serve("assets/ui/window-icon.png"));
  WebKitWebsiteDataManager* data = nullptr;
  if (!profile_dir_.empty()) {
    std::string base = profile_dir_ + "/data";
    std::string cache = profile_dir_ + "/cache";
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    // Without a profile folder, cookies, storage and cache stay in memory and are gone when the
    // program ends.
    data = webkit_website_data_manager_new_ephemeral();
  }
  // The pages' web process is told its budget: above it, it collects its
  // heaps and drops decoded pictures every few seconds instead of growing
  // for as long as the pets run. Never killed for it.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
  // The strict threshold first: the conservative one must stay below it.
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
  // Of the 200 MB limit, the milder clean-up starts at 100 MB and the strict one at 150 MB; the
  // next line has the process check its use every 5 seconds.
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 5);
  // The pressure settings can be given to a context only while it is being constructed, hence
  // g_object_new with properties. The context keeps what it needs of both objects, so they are let
  // go right after.
  context_ = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // With the memory cache off (the document-viewer model) every new use of an
  // animated picture decodes it again and the old frames are never freed: a
  // walking pet grew by megabytes a minute. This model keeps one copy per address.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  std::string extension_dir = web_process_extension_dir();
  // WebKit reads this folder when it starts a web process, so setting it after the first load
  // would have no effect on that process.
  if (!extension_dir.empty()) webkit_web_context_set_web_extensions_directory(context_, extension_dir.c_str());
  // The shell is handed over as a bare pointer and comes back as self_ptr, so it has to exist for
  // as long as pages can ask for files.
  webkit_web_context_register_uri_scheme(context_, kScheme, &GtkShell::on_scheme_request, this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
  // Only the variable's presence counts, not its value. The result is kept, and create_window
  // passes it to page_settings for each new view.
  inspector_ = std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER") != nullptr;

  GdkScreen* screen = gdk_screen_get_default();
  if (screen && !gdk_screen_is_composited(screen)) {
    std::cerr << "wombi: the screen has no compositing manager; transparent windows will show black\n";
  }
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  std::string path = asset_path_of(webkit_uri_scheme_request_get_uri(request));
  std::optional<ServedFile> file;
  if (!path.empty() && self->hooks_.serve) file = self->hooks_.serve(path);
  if (!file) {
    static const char kNotFound[] = "not found";
    // The stream reads the static array in place, so no free function is given. The length leaves
    // out the closing zero byte: 9 bytes are sent.
    GInputStream* stream = g_memory_input_stream_new_from_data(kNotFound, sizeof(kNotFound) - 1, nullptr);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, sizeof(kNotFound) - 1);
    webkit_uri_scheme_response_set_status(resp, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(resp, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    return;
  }
  // The file's bytes move into a string on the heap and the stream reads them there without a
  // copy. WebKit may still be reading after this function returns, so the string is deleted when
  // the last reference to the GBytes goes, not here.
  auto* bytes = new std::string(std::move(file->bytes));
  gsize len = bytes->size();
  GBytes* gb = g_bytes_new_with_free_func(bytes->data(), len, [](gpointer p) { delete static_cast<std::string*>(p); },
                                          bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
  g_bytes_unref(gb);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(len));
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  webkit_uri_scheme_response_set_content_type(resp, file->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// Finds a view for a new pet window to be related to, and so share a web process with. The window
// labelled "pet" is preferred, then the first pet window in the map's order; null means there is
// none yet.
WebKitWebView* GtkShell::first_pet_view() const {
  auto it = windows_.find("pet");
  if (it != windows_.end()) return it->second.view;
  for (const auto& [label, w] : windows_) {
    if (w.pet) return w.view;
  }
  return nullptr;
}

// Builds a window and its page, and records it in windows_. Handlers and the bridge script are
// attached first and the address is loaded near the end, so that the page's first script already
// finds everything in place. A label in use is refused before anything is created.
Status GtkShell::create_window(const WindowSpec& spec) {
  if (windows_.count(spec.label)) return Failure{"a window labelled `" + spec.label + "` already exists"};
  init_context();

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Each handler gets its own copy of the label, since spec may be gone when a message arrives;
  // the copy is deleted together with the connection.
  auto* label_copy = new std::string(spec.label);
  g_signal_connect_data(ucm, "script-message-received::wombi", G_CALLBACK(&GtkShell::on_script_message),
                        label_copy, [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); },
                        GConnectFlags(0));
  // Messages must know which shell they belong to.
  g_object_set_data(G_OBJECT(ucm), "wombi-shell", this);
  // Connected first and registered after, so no message can arrive before someone listens.
  // Messages to this handler get no direct answer; those to kCallHandler carry a reply object,
  // which on_call_message keeps.
  webkit_user_content_manager_register_script_message_handler(ucm, "wombi");
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kCallHandler, nullptr);
  auto* call_label = new std::string(spec.label);
  std::string call_signal = std::string("script-message-with-reply-received::") + kCallHandler;
  g_signal_connect_data(ucm, call_signal.c_str(), G_CALLBACK(&GtkShell::on_call_message), call_label,
                        [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
  // The bridge goes into top-level pages of our own origin only, and at document start, so it is
  // there before the page's own scripts run. The list has to end with a null.
  const char* allow[] = {"wombi://app/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeJs, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = page_settings(inspector_);

  // The first pet window finds no other and starts from context_; later ones are tied to an
  // existing pet view, so the pets run in one web process under one memory limit. Other windows
  // are created from context_ directly.
  WebKitWebView* related = spec.pet_window ? first_pet_view() : nullptr;
  GObject* obj = nullptr;
  if (related) {
    obj = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm,
                                "settings", settings, nullptr));
  } else {
    obj = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                "settings", settings, nullptr));
  }
  // The view holds its own references to both objects from here on; the pet branch below fetches
  // the content manager back from the view.
  g_object_unref(settings);
  g_object_unref(ucm);
  WebKitWebView* view = WEBKIT_WEB_VIEW(obj);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Belonging to the application is what lets an open window keep the main loop running. Before
  // set_application there is none to join.
  if (app_) gtk_window_set_application(GTK_WINDOW(win), app_);
  gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
  // The role carries the label, so window managers and their rules can tell the windows apart even
  // when titles change.
  gtk_window_set_role(GTK_WINDOW(win), spec.label.c_str());
  gtk_window_set_resizable(GTK_WINDOW(win), spec.resizable);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), spec.focus);
  gtk_window_set_accept_focus(GTK_WINDOW(win), TRUE);
  if (spec.pet_window) {
    gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(win), TRUE);
    make_see_through(win, view);
    install_paint_clip(win, webkit_web_view_get_user_content_manager(view));
    WebKitUserContentManager* pet_ucm = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler_with_reply(pet_ucm, kPictureHandler, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + kPictureHandler;
    // The window itself is the handler's data here, not its label, and the connection ends with
    // the window, so on_picture_message is not called with a dead widget.
    g_signal_connect_object(pet_ucm, signal.c_str(), G_CALLBACK(&GtkShell::on_picture_message), win, GConnectFlags(0));
    // A press on the window outside the view reaches no page by itself, so it is sent as an event:
    // button 1 arrives as "view-press" with {"button":1}.
    on_press_beside_view(win, [this, label = spec.label](unsigned button) {
      send_event(label, "view-press", nlohmann::json{{"button", button}}.dump());
    });
  } else {
    gtk_window_set_default_size(GTK_WINDOW(win), spec.width, spec.height);
    // One minimum is enough to set the hint; the other is then passed as given.
    if (spec.min_width > 0 || spec.min_height > 0) {
      GdkGeometry g{};
      g.min_width = spec.min_width;
      g.min_height = spec.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
  }
  // Position and size in spec go to GTK undivided, unlike those of move_window and move_resize,
  // which are in device pixels and are divided by the scale.
  gtk_window_move(GTK_WINDOW(win), spec.x, spec.y);
  GtkWidget* fixed = nullptr;
  if (spec.pet_window) {
    // A pet's view sits in a fixed container, so it can be smaller than the window or moved within
    // it. A non-null `fixed` is how the other methods recognise such a window.
    fixed = hold_view(win, view, spec.width, spec.height);
  } else {
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    // The title follows the page's, which its dictionaries rewrite when the
    // language changes; an empty one (before they load) keeps the host's.
    g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer w) {
                       const gchar* title = webkit_web_view_get_title(v);
                       if (title && *title) gtk_window_set_title(GTK_WINDOW(w), title);
                     }),
                     win);
  }
  // A new size drops the window's input shape: put the mouse setting back.
  g_signal_connect(win, "size-allocate", G_CALLBACK(+[](GtkWidget* w, GdkRectangle*, gpointer) {
                     apply_shapes(w);
                   }),
                   nullptr);
  // Dropped files reach no page.
  gtk_drag_dest_unset(GTK_WIDGET(view));

  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), nullptr);
  // Returning no widget means window.open and links to new windows open nothing; on_decide_policy
  // also turns such requests down.
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  std::string uri = std::string(kOrigin) + spec.page;
  load_again_when_process_ends(view, uri);
  // However the window comes to be destroyed, also by its close button, forget_window gets the
  // label and the widget and drops what is stored for it.
  auto* destroy_label = new std::string(spec.label);
  g_object_set_data(G_OBJECT(win), "wombi-shell", this);
  g_signal_connect_data(win, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer p) {
                          auto* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(w), "wombi-shell"));
                          if (shell) shell->forget_window(*static_cast<std::string*>(p), w);
                        }),
                        destroy_label, [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); },
                        GConnectFlags(0));

  Window entry;
  entry.window = win;
  entry.fixed = fixed;
  entry.view = view;
  entry.pet = spec.pet_window;
  entry.width = spec.width;
  entry.height = spec.height;
  // Recorded before the load and the first show, because page messages, events and picture
  // requests look the window up here. `placed` stays unset until the first move_resize.
  windows_[spec.label] = entry;
  if (spec.pet_window) pictures_->track(win);

  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  // The view is always marked visible but the window only on request, so a window created hidden
  // still loads its page and show_window has only the outer window to show.
  if (spec.visible) gtk_widget_show(win);
  return {};
}

// Returning TRUE means the decision was made here. FALSE leaves it to WebKit's default, which is
// how our own pages and decisions about responses go on.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    // Our own origin only; about:blank is what a fresh view starts from.
    if (!starts_with(uri, kOrigin) && !starts_with(uri, "about:blank")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Takes messages that expect no direct answer and passes them to the page_message hook with the
// window's label. Anything but a string is dropped silently.
void GtkShell::on_script_message(WebKitUserContentManager* ucm, WebKitJavascriptResult* result, gpointer label_ptr) {
  auto* self = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(ucm), "wombi-shell"));
  if (!self) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string label = *static_cast<std::string*>(label_ptr);
  std::string msg = text ? text : "";
  g_free(text);
  if (self->hooks_.page_message) self->hooks_.page_message(label, msg);
}

// Drops both references and empties the entry, so releasing an empty or already released one does
// nothing.
void GtkShell::release(PendingCall& call) {
  if (call.reply) webkit_script_message_reply_unref(call.reply);
  if (call.ctx) g_object_unref(call.ctx);
  call = {};
}

// Keeps the reply under (label, id), hands the text to the page_message hook, and leaves the
// answer to send_reply, which may come much later. Each path returns TRUE, which tells WebKit that
// the reply is taken care of.
gboolean GtkShell::on_call_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer label_ptr) {
  auto* self = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(ucm), "wombi-shell"));
  if (!self || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "a call is text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string msg = text ? text : "";
  g_free(text);
  const std::string& label = *static_cast<std::string*>(label_ptr);
  // The bridge writes the id first, so it is read even from a call the
  // dispatcher cannot read whole (and answers all the same).
  static constexpr std::string_view kHead = R"({"kind":"invoke","id":)";
  long long id = -1;
  if (msg.compare(0, kHead.size(), kHead) == 0) {
    // Reads the digits after the head, at most 15, so the number fits a long long and stoll cannot
    // overflow. {"kind":"invoke","id":42,... gives 42; with no digit, a 16th digit, or no comma
    // after them, the id stays -1.
    size_t end = kHead.size();
    while (end < msg.size() && end < kHead.size() + 15 && msg[end] >= '0' && msg[end] <= '9') ++end;
    if (end > kHead.size() && end < msg.size() && msg[end] == ',') id = std::stoll(msg.substr(kHead.size(), end - kHead.size()));
  }
  if (id < 0) {
    webkit_script_message_reply_return_error_message(reply, "not a call");
    return TRUE;
  }
  {
    // Held until the dispatcher answers; an older one under the same id is let go.
    auto& slot = self->pending_calls_[{label, id}];
    release(slot);
    // Both are needed after this callback returns: the reply to answer through, and the context to
    // build the answer's string in.
    slot.reply = webkit_script_message_reply_ref(reply);
    slot.ctx = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)));
  }
  // Called only after the reply is stored, since the hook may answer at once and send_reply has to
  // find the entry.
  if (self->hooks_.page_message) self->hooks_.page_message(label, msg);
  return TRUE;
}

void GtkShell::forget_window(const std::string& label, GtkWidget* widget) {
  auto it = windows_.find(label);
  // The widget is compared as well as the label, so a late destroy of an old window leaves a newer
  // one with the same label alone.
  if (it == windows_.end() || it->second.window != widget) return;
  windows_.erase(it);
  queued_events_.erase(label);
  // Calls still waiting are rejected as their replies go.
  for (auto p = pending_calls_.begin(); p != pending_calls_.end();) {
    if (p->first.first != label) { ++p; continue; }
    release(p->second);
    p = pending_calls_.erase(p);
  }
}

bool GtkShell::has_window(const std::string& label) const {
  return windows_.count(label) > 0;
}

std::vector<std::string> GtkShell::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

bool GtkShell::window_visible(const std::string& label) const {
  auto it = windows_.find(label);
  // This is GTK's own flag: a window that is minimised or covered by others still counts as
  // visible. An unknown label is reported as not visible.
  return it != windows_.end() && gtk_widget_get_visible(it->second.window);
}

void GtkShell::show_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // The window manager may choose a new spot for a window that was hidden, so its last rectangle
  // is applied again after showing. A window already on screen is not moved, nor is one that
  // move_resize has not placed yet.
  bool was_hidden = !gtk_widget_get_visible(it->second.window);
  gtk_widget_show(it->second.window);
  if (was_hidden && it->second.placed) (void)move_resize(label, *it->second.placed);
}

void GtkShell::hide_window(const std::string& label) {
  if (auto it = windows_.find(label); it != windows_.end()) gtk_widget_hide(it->second.window);
}

void GtkShell::focus_window(const std::string& label) {
  // Presenting also shows a hidden window, but without the re-placing that show_window does.
  if (auto it = windows_.find(label); it != windows_.end()) gtk_window_present(GTK_WINDOW(it->second.window));
}

void GtkShell::close_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  GtkWidget* w = it->second.window;
  windows_.erase(it);
  gtk_widget_destroy(w);
}

Status GtkShell::set_ignore_mouse(const std::string& label, bool ignore) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return Failure{"window not found"};
  // A stored 0 is a null pointer, so only 1 reads as ignoring. The old value is read before it is
  // overwritten, because the pointer is looked up again only on the change from ignoring to taking
  // the mouse.
  bool was_ignoring = g_object_get_data(G_OBJECT(it->second.window), "wombi-ignore-mouse") != nullptr;
  g_object_set_data(G_OBJECT(it->second.window), "wombi-ignore-mouse", GINT_TO_POINTER(ignore ? 1 : 0));
  // The mouse reaches the page only where its view is.
  it->second.takes_mouse = !ignore;
  // A page that has the mouse hears the pointer itself.
  if (!ignore && pictures_) pictures_->end_watch(it->second.window);
  // takes_mouse is one of the inputs of the view's place, so the place is worked out again before
  // the shapes are applied.
  apply_view_size(it->second);
  apply_shapes(it->second.window);
  // The pointer already rests on the pet when the page asks for the mouse.
  if (was_ignoring && !ignore) repick_pointer_window();
  return {};
}

// The factor between device pixels, used by the callers of this class, and GTK's logical ones. It
// comes from the first monitor and is used for all windows; without a display or monitor it is 1,
// so dividing by it is possible in each case.
int GtkShell::scale_factor() const {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return 1;
  GdkMonitor* m = gdk_display_get_monitor(d, 0);
  return m ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1;
}

// Gives the content's rectangle in device pixels. At scale 2, a content of 300 by 200 at (100, 50)
// in GTK's units is reported as 600 by 400 at (200, 100).
Result<PhysRect> GtkShell::window_rect(const std::string& label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return Failure{"window not found"};
  int s = scale_factor();
  PhysRect r;
  // A window not realised yet has no GdkWindow; then the position GTK remembers for it is used.
  GdkWindow* gw = gtk_widget_get_window(it->second.window);
  if (gw) {
    gdk_window_get_origin(gw, &r.x, &r.y);
  } else {
    gtk_window_get_position(GTK_WINDOW(it->second.window), &r.x, &r.y);
  }
  // For a pet the container is measured and not the view, which apply_view_size may have made
  // smaller than the window.
  GtkWidget* content = it->second.fixed ? it->second.fixed : GTK_WIDGET(it->second.view);
  r.width = gtk_widget_get_allocated_width(content);
  r.height = gtk_widget_get_allocated_height(content);
  r.x *= s;
  r.y *= s;
  r.width *= s;
  r.height *= s;
  return r;
}

Status GtkShell::move_window(const std::string& label, int x, int y) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return Failure{"window not found"};
  int s = scale_factor();
  // Whole-number division: at scale 2, x = 101 moves the window to 50, which window_rect reads
  // back as 100.
  gtk_window_move(GTK_WINDOW(it->second.window), x / s, y / s);
  // The stored rectangle follows the move, in the undivided values and with its size kept, so that
  // hiding and showing the window does not bring it back to the old spot.
  if (it->second.placed) {
    it->second.placed->x = x;
    it->second.placed->y = y;
  }
  return {};
}

Status GtkShell::move_resize(const std::string& label, const PhysRect& r) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return Failure{"window not found"};
  int s = scale_factor();
  GtkWindow* w = GTK_WINDOW(it->second.window);
  // Size first, then move: window managers refuse a jump from the small
  // creation size straight to a rectangle that starts above the screen.
  it->second.width = r.width / s;
  it->second.height = r.height / s;
  // The size request is also the least size the window can take, so it has to change along with it
  // or the window could not shrink. A pet's container takes the full size, and its view gets its
  // own share through apply_view_size.
  if (it->second.fixed) {
    gtk_widget_set_size_request(it->second.fixed, it->second.width, it->second.height);
    apply_view_size(it->second);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(it->second.view), it->second.width, it->second.height);
  }
  gtk_window_resize(w, r.width / s, r.height / s);
  gtk_window_move(w, r.x / s, r.y / s);
  apply_shapes(it->second.window);
  // Kept in device pixels, as it came in, so show_window can pass it back here without rounding
  // twice.
  it->second.placed = r;
  return {};
}

// The pointer leads into windows_ and is good only while that entry stays, so it should not be
// kept across calls that may close a window.
GtkShell::Window* GtkShell::window_of(GtkWidget* widget) {
  for (auto& [label, w] : windows_) {
    if (w.window == widget) return &w;
  }
  return nullptr;
}

// Works out the view's place from what the page asked for, the window's size and whether it takes
// the mouse. It has to be called after a change to any of these; windows without a container are
// left alone.
void GtkShell::apply_view_size(Window& w) {
  if (!w.fixed) return;
  ViewPlace place = view_place(w.view_asked, w.view_box, w.width, w.height, w.takes_mouse);
  place_view(w.window, w.fixed, w.view, place);
}

// The shell is found through the window, where create_window stored it. As with calls, each path
// returns TRUE because the reply is answered or handed on here.
gboolean GtkShell::on_picture_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer widget) {
  auto* self = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(widget), "wombi-shell"));
  if (!self || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "a picture message is text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  std::string msg = text ? text : "";
  g_free(text);
  self->on_pictures(GTK_WIDGET(widget), msg, reply, jsc_value_get_context(value));
  return TRUE;
}

// Handles one message of a pet page. A requested view is applied first, whatever else the message
// holds; then a watch or a ground request takes over the reply and ends the handling, and only
// without either are the pictures and masks looked at.
void GtkShell::on_pictures(GtkWidget* widget, const std::string& text, WebKitScriptMessageReply* reply,
                           JSCContext* ctx) {
  auto parsed = pictures::parse_picture_message(text);
  Window* w = window_of(widget);
  if (!parsed || !w) {
    webkit_script_message_reply_return_error_message(reply, parsed ? "no such window" : parsed.error().c_str());
    return;
  }
  if (parsed->view) {
    w->view_asked = *parsed->view;
    w->view_box = parsed->view_box;
    apply_view_size(*w);
  }
  if (parsed->watch) {
    watch_pointer(*w, *parsed->watch, reply, ctx);
    return;
  }
  if (parsed->ground) {
    watch_ground(*w, reply, ctx);
    return;
  }
  // The answer, once every picture of the message is shown or known not to
  // be: {"<name>": {"is": "shown" | "hidden" | "replaced" | "failed: ...",
  // "ms": clip length, "plays": rounds, 0 without end}}.
  struct Answer {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* ctx = nullptr;
    nlohmann::json outcomes = nlohmann::json::object();
    size_t left = 0;
    ~Answer() {
      if (reply) webkit_script_message_reply_unref(reply);
      if (ctx) g_object_unref(ctx);
    }
  };
  auto answer = std::make_shared<Answer>();
  answer->reply = webkit_script_message_reply_ref(reply);
  answer->ctx = static_cast<JSCContext*>(g_object_ref(ctx));
  // One more than there are pictures, for this function itself. With two pictures the count starts
  // at 3, so even if both report at once inside set(), the answer waits for the last line below;
  // with no pictures that line alone sends it.
  answer->left = parsed->pictures.size() + 1;
  auto one_done = [answer](const std::string& name, const PictureOutcome& outcome) {
    // The empty name is this function's own turn, which counts down but adds no outcome.
    if (!name.empty()) {
      nlohmann::json o = {{"is", outcome.is}};
      if (outcome.is == "shown") {
        o["ms"] = outcome.clip_ms;
        o["plays"] = outcome.plays;
      }
      answer->outcomes[name] = std::move(o);
    }
    // Whichever call brings the count to zero sends the answer. A picture that did not report
    // would leave the page waiting.
    if (--answer->left > 0) return;
    std::string out = answer->outcomes.dump();
    JSCValue* v = jsc_value_new_string(answer->ctx, out.c_str());
    webkit_script_message_reply_return_value(answer->reply, v);
    g_object_unref(v);
  };
  for (const auto& [name, state] : parsed->pictures) {
    pictures_->set(widget, name, state, [one_done, name = name](const PictureOutcome& outcome) { one_done(name, outcome); });
  }
  // Each mask is moved out of the message, which is not used for them again. Masks are not
  // counted, so the answer does not wait for them.
  for (auto& [name, mask] : parsed->masks) pictures_->set_mask(widget, name, std::move(mask));
  one_done("", {});
}

// Answers a page's call. If on_call_message kept a reply for this label and id, it goes through
// that; otherwise, as for a message that came without a reply object, it is delivered by script
// under the same id.
void GtkShell::send_reply(const std::string& label, long long call_id, const std::string& envelope) {
  auto pending = pending_calls_.find({label, call_id});
  if (pending != pending_calls_.end()) {
    // The copy takes over the two references and the entry is removed before answering, so the
    // same reply cannot be found and used twice; release then drops the references once.
    PendingCall call = pending->second;
    pending_calls_.erase(pending);
    JSCValue* v = jsc_value_new_string(call.ctx, envelope.c_str());
    webkit_script_message_reply_return_value(call.reply, v);
    g_object_unref(v);
    release(call);
    return;
  }
  deliver(label, "reply", std::to_string(call_id), envelope);
}

// Events reach each window a batch at a time. The pet windows beat
// together, and one delivery to a window (a script call the page compiles)
// for all that came at about the same time costs a fraction of one each.
constexpr guint kEventBatchMs = 30;

// The payload has to be JSON text already, as it is put in unchanged; only the name is quoted
// here. Events "a" with 1 and "b" with {"x":2} make the batch [["a",1],["b",{"x":2}] and
// flush_events adds the closing bracket. Events for an unknown window are dropped.
void GtkShell::send_event(const std::string& label, const std::string& name, const std::string& payload) {
  if (!windows_.count(label)) return;
  std::string& batch = queued_events_[label];
  batch += batch.empty() ? "[[" : ",[";
  batch += nlohmann::json(name).dump();
  batch += ',';
  batch += payload;
  batch += ']';
  // One timer serves all windows and later events do not push it back, so an event waits for about
  // 30 ms at most while the loop is free.
  if (event_flush_) return;
  event_flush_ = g_timeout_add(
      kEventBatchMs,
      [](gpointer p) -> gboolean {
        static_cast<GtkShell*>(p)->flush_events();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::flush_events() {
  // The timer ends with this call, so its id is cleared first; otherwise send_event would take it
  // for a waiting one and start no other.
  event_flush_ = 0;
  std::map<std::string, std::string> batches;
  // The batches are taken out before delivery, so an event queued meanwhile starts a new batch
  // with its own timer.
  batches.swap(queued_events_);
  for (auto& [label, batch] : batches) deliver(label, "events", "", batch + "]");
}

// Hands text to the page's receiving function. The three values travel as named arguments and are
// not written into the script, so they need no escaping and the script stays the same; they have
// to be valid UTF-8. A page that has not defined the function yet misses the delivery.
void GtkShell::deliver(const std::string& label, const char* kind, const std::string& key, const std::string& text) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "kind", g_variant_new_string(kind));
  g_variant_builder_add(&b, "{sv}", "key", g_variant_new_string(key.c_str()));
  g_variant_builder_add(&b, "{sv}", "text", g_variant_new_string(text.c_str()));
  static const char kBody[] =
      "if (typeof window.__WOMBI_DELIVER__ === 'function') window.__WOMBI_DELIVER__(kind, key, text);";
  // The length -1 means the body ends at its zero byte, and the null world is the page's own,
  // where the function is defined. With no callback, a failed delivery goes unnoticed.
  webkit_web_view_call_async_javascript_function(it->second.view, kBody, -1, g_variant_builder_end(&b), nullptr,
                                                 kOrigin, nullptr, nullptr, nullptr);
}

void GtkShell::post_to_main(std::function<void()> fn) {
  // GLib carries only a pointer, so the function lives on the heap; `drop` deletes it after it has
  // run, and also if its source is removed without running.
  auto* heap = new std::function<void()>(std::move(fn));
  auto run = [](gpointer p) -> gboolean {
    (*static_cast<std::function<void()>*>(p))();
    return G_SOURCE_REMOVE;
  };
  auto drop = [](gpointer p) { delete static_cast<std::function<void()>*>(p); };
  // On the main loop it runs at once. From any other thread it waits for the
  // loop, always: g_main_context_invoke would run it on the calling thread
  // whenever nobody holds the context, as after the loop has returned.
  if (g_main_context_is_owner(g_main_context_default())) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run, heap, drop);
    return;
  }
  GSource* source = g_idle_source_new();
  // Idle sources normally come after timers and window events; at the default priority the
  // function takes its turn among them.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run, heap, drop);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// Runs fn on the main loop every ms milliseconds until it returns false or the timer is cancelled;
// the stored copy is deleted in both cases. The returned id is for cancel_timer.
unsigned GtkShell::add_timer(unsigned ms, std::function<bool()> fn) {
  auto* heap = new std::function<bool()>(std::move(fn));
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer p) -> gboolean { return (*static_cast<std::function<bool()>*>(p))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; },
      heap, [](gpointer p) { delete static_cast<std::function<bool()>*>(p); });
}

void GtkShell::cancel_timer(unsigned id) {
  // 0 stands for no timer. An id whose function has already returned false should not be passed:
  // GLib complains about an unknown source.
  if (id) g_source_remove(id);
}

Status GtkShell::open_uri(const std::string& uri) {
  GError* err = nullptr;
  // The address is handed over as one argument; no command interpreter is involved.
  GAppLaunchContext* ctx = g_app_launch_context_new();
  strip_own_environment(ctx);
  bool launched = g_app_info_launch_default_for_uri(uri.c_str(), ctx, &err);
  g_object_unref(ctx);
  if (!launched) {
    // The message is copied before the error that owns it is freed.
    std::string why = err ? err->message : "cannot open the address";
    if (err) g_error_free(err);
    return Failure{why};
  }
  return {};
}

void GtkShell::quit(int code) {
  // Stored before the loop is told to stop, since run_desktop reads it once the loop has returned.
  // Before set_application there is no loop to stop and only the code is kept.
  exit_code_ = code;
  if (GtkApplication* app = app_.load()) g_application_quit(G_APPLICATION(app));
}

void GtkShell::message_box(const std::string& title, const std::string& text) {
  // The text goes in through "%s", so percent signs in it are shown as they are.
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_window_set_role(GTK_WINDOW(box), "message");
  // Waits for the user in a nested main loop: timers, page messages and posted functions go on
  // running meanwhile, and may call into the shell before this returns.
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

// ---- the running application ----

namespace {

// What on_activate needs, as bare pointers to run_desktop's parameters and locals; they hold
// because run_desktop does not return before the application's loop does.
struct RunState {
  const DesktopOptions* options;
  DesktopHooks* hooks;
  GtkShell* shell;
  GtkTray* tray;
  Platform platform;
  bool started = false;
  int failed = 0;
};

void on_activate(GtkApplication* app, gpointer p) {
  auto* st = static_cast<RunState*>(p);
  // Starting the program again with the same application id activates this running one, so from
  // the second activation on only the hook is told.
  if (st->started) {
    if (st->hooks->second_instance) st->hooks->second_instance();
    return;
  }
  st->started = true;
  // The program's windows keep it alive, not this hold; it only bridges setup.
  g_application_hold(G_APPLICATION(app));
  // Has to come before create_window, which attaches a window to the application only if it is
  // already known.
  st->shell->set_application(app);
  // A first window that fails is only reported and setup still runs; a failed setup, below, ends
  // the program.
  if (auto s = st->shell->create_window(st->options->first_window); !s) {
    std::cerr << "wombi: cannot create window `" << st->options->first_window.label << "`: " << s.error() << "\n";
  }
  if (st->hooks->setup) {
    Status s = st->hooks->setup(st->platform);
    if (!s) {
      std::cerr << "Failed to setup app: " << s.error() << "\n";
      // Quitting this way leaves the loop's own status at 0, so the failure is noted here for
      // run_desktop to turn into exit code 1.
      st->failed = 1;
      g_application_release(G_APPLICATION(app));
      g_application_quit(G_APPLICATION(app));
      return;
    }
  }
  // From here only the windows hold the application; if none was created, the loop ends.
  g_application_release(G_APPLICATION(app));
}

}  // namespace

// Runs the whole program: it builds the parts, blocks in the main loop and returns the exit code.
// Without an X11 display it returns 1 before any hook is called.
int run_desktop(const DesktopOptions& options, DesktopHooks hooks) {
  if (!open_x11_display()) return 1;
  GtkApplication* app = gtk_application_new(options.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GtkShell shell(hooks, options.profile_dir);
  GtkTray tray;
  RunState st{&options, &hooks, &shell, &tray, Platform{}, false, 0};
  st.platform.shell = &shell;
  st.platform.tray = &tray;
  // Declared after the shell, which its function refers to, and so destroyed before it.
  X11Desktop desktop([&shell] { return shell_window_ids(shell); });
  st.platform.desktop = &desktop;
  static SecretStore secrets;  // outlives the worker pool, which may still be reading it
  st.platform.secrets = &secrets;
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &st);
  // GTK gets a made-up command line holding just the program's name, so the real arguments do not
  // reach it.
  char prog[] = "wombi";
  char* argv[] = {prog, nullptr};
  int status = g_application_run(G_APPLICATION(app), 1, argv);
  // A failed setup comes first, then an error of the loop itself, then the code given to quit:
  // after quit(3) the status is 0 and 3 is returned.
  int code = st.failed ? 1 : status != 0 ? status : shell.exit_code();
  // The shell, the tray and the desktop still exist during this hook, but the loop has ended: what
  // other threads post now is queued and not run.
  if (hooks.loop_ended) hooks.loop_ended(code);
  g_object_unref(app);
  return code;
}

}  // namespace wombi::platform
