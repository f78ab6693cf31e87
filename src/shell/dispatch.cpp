#include "shell/dispatch.h"

#include <asio/post.hpp>
#include <exception>

namespace wombi {

std::string envelope(const Answer& answer) {
  ojson env;
  if (answer.ok()) {
    env["ok"] = true;
    env["value"] = answer.value();
  } else {
    env["ok"] = false;
    env["error"] = answer.error();
  }
  return env.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

Answer run_body(App& app, const Command& cmd, const Call& call) {
  try {
    return cmd.body(app, call);
  } catch (const std::exception& e) {
    return Failure{std::string("指令執行失敗：") + e.what()};
  } catch (...) {
    return Failure{"指令執行失敗"};
  }
}

Dispatcher::Dispatcher(App& app, CommandTable table, size_t workers, size_t long_workers)
    : app_(app), table_(std::move(table)), pool_(workers), long_pool_(long_workers) {}

Dispatcher::~Dispatcher() {
  pool_.stop();
  long_pool_.stop();
  pool_.join();
  long_pool_.join();
}

void Dispatcher::wait_idle() {
  pool_.wait();
  long_pool_.wait();
}

void Dispatcher::dispatch_command(const Call& call, std::function<void(const Answer&)> reply) {
  const Command* cmd = table_.find(call.command);
  if (!cmd) {
    reply(Answer(Failure{"Command " + call.command + " not found"}));
    return;
  }
  if (!cmd->async) {
    reply(run_body(app_, *cmd, call));
    return;
  }
  asio::post(cmd->long_running ? long_pool_ : pool_, [this, cmd, call, reply = std::move(reply)] {
    Answer answer = run_body(app_, *cmd, call);
    app_.post_main([reply, answer = std::move(answer)] { reply(answer); });
  });
}

void Dispatcher::on_page_message(const std::string& label, const std::string& text) {
  json msg = json::parse(text, nullptr, false);
  if (!msg.is_object()) return;
  std::string kind = msg.value("kind", "");
  if (kind == "emit") {
    if (!msg.contains("name") || !msg["name"].is_string()) return;
    app_.emit_all(msg["name"].get<std::string>(), msg.value("payload", json(nullptr)));
    return;
  }
  if (kind != "invoke" || !msg.contains("id") || !msg["id"].is_number_integer()) return;
  long long id = msg["id"].get<long long>();
  Call call{msg.value("cmd", ""), msg.value("args", json::object()), label};
  platform::Shell* shell = app_.platform().shell;
  // respond_json: an answer for a window that has closed meanwhile is dropped.
  dispatch_command(call, [shell, label, id](const Answer& a) {
    if (shell->has_window(label)) shell->send_reply(label, id, envelope(a));
  });
}

}  // namespace wombi
