// The watches a pet page asks the host for through its picture messages:
// the pointer coming onto the pet, and the windows a pet may stand on
// changing. Each is answered once, later, through the message's reply.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/gtk_shell.h"

namespace wombi::platform {

namespace {

// A message's reply kept until its watch has an answer.
class HeldReply {
 public:
  HeldReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply_(webkit_script_message_reply_ref(r)), ctx_(static_cast<JSCContext*>(g_object_ref(c))) {}
  ~HeldReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(ctx_);
  }
  HeldReply(const HeldReply&) = delete;
  HeldReply& operator=(const HeldReply&) = delete;

  void send(const nlohmann::json& answer) {
    std::string out = answer.dump();
    JSCValue* v = jsc_value_new_string(ctx_, out.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

}  // namespace

void GtkShell::watch_pointer(Window& w, const pictures::BodyWatch& body, WebKitScriptMessageReply* reply,
                             JSCContext* ctx) {
  auto held = std::make_shared<HeldReply>(reply, ctx);
  auto done = [held](std::optional<PointerAt> at) {
    held->send({{"on", at ? nlohmann::json::array({at->x, at->y}) : nlohmann::json()}});
  };
  if (!pictures_ || w.takes_mouse) {
    done(std::nullopt);
    return;
  }
  pictures_->watch_pointer(w.window, body, done);
}

void GtkShell::watch_ground(Window& w, WebKitScriptMessageReply* reply, JSCContext* ctx) {
  auto held = std::make_shared<HeldReply>(reply, ctx);
  auto done = [held](bool changed) { held->send({{"ground", changed ? nlohmann::json("changed") : nlohmann::json()}}); };
  if (!pictures_) {
    done(false);
    return;
  }
  pictures_->watch_ground(w.window, done);
}

}  // namespace wombi::platform
