#include "shell/dispatch.h"

#include <malloc.h>

#include <asio/post.hpp>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "shell/json_depth.h"
#include "shell/json_reason.h"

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

namespace {

// An answer this large was large transient work: a reply read, copied, sent.
constexpr size_t kLargeValues = 20000;
constexpr size_t kLargeTextBytes = 1u << 20;

// Whether the answer holds at least that many values or bytes of text
// (looked at only until it does).
bool large_answer(const Answer& answer) {
  if (!answer.ok()) return false;
  size_t values = 0, bytes = 0;
  std::vector<const ojson*> todo{&answer.value()};
  while (!todo.empty()) {
    const ojson* v = todo.back();
    todo.pop_back();
    if (++values >= kLargeValues || bytes >= kLargeTextBytes) return true;
    if (v->is_string()) bytes += v->get_ref<const std::string&>().size();
    if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        bytes += it.key().size();
        todo.push_back(&*it);
      }
    } else if (v->is_array()) {
      for (const auto& e : *v) todo.push_back(&e);
    }
  }
  return bytes >= kLargeTextBytes;
}

std::atomic<bool> g_trim_pending{false};

// After a large answer has gone to its page. The allocator keeps what the
// reply used in its per-thread arenas; giving it back takes a walk of the
// heap, so it runs off the main loop, once for any number of answers that
// asked meanwhile.
void release_free_memory() {
  if (g_trim_pending.exchange(true)) return;
  std::thread([] {
    g_trim_pending.store(false);
    malloc_trim(0);
  }).detach();
}

}  // namespace

Dispatcher::Dispatcher(App& app, CommandTable table, size_t workers, size_t long_workers)
    : app_(app), table_(std::move(table)), pool_(workers), long_pool_(long_workers), quick_pool_(2), local_pool_(2) {}

Dispatcher::~Dispatcher() {
  for (auto* p : {&pool_, &long_pool_, &quick_pool_, &local_pool_}) p->stop();
  for (auto* p : {&pool_, &long_pool_, &quick_pool_, &local_pool_}) p->join();
}

bool Dispatcher::stop(std::chrono::milliseconds grace) {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  for (auto* p : {&pool_, &long_pool_, &quick_pool_, &local_pool_}) p->stop();
  std::unique_lock lk(mu_);
  return idle_.wait_for(lk, grace, [this] { return running_ == 0; });
}

void Dispatcher::wait_idle() {
  for (auto* p : {&pool_, &long_pool_, &quick_pool_, &local_pool_}) p->wait();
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
  asio::thread_pool& pool = cmd->long_running ? long_pool_ : cmd->quick ? quick_pool_ : cmd->local ? local_pool_ : pool_;
  asio::post(pool, [this, cmd, call, reply = std::move(reply)] {
    {
      std::lock_guard lk(mu_);
      if (stopping_) return;  // quitting: nobody is left to answer
      ++running_;
    }
    auto answer = std::make_shared<Answer>(run_body(app_, *cmd, call));
    bool large = large_answer(*answer);
    // The answer is freed on the main loop once it has gone, then the trim.
    app_.post_main([reply, answer = std::move(answer), large]() mutable {
      reply(*answer);
      answer.reset();
      if (large) release_free_memory();
    });
    std::lock_guard lk(mu_);
    --running_;
    idle_.notify_all();
  });
}

namespace {

// A page message may nest one level around its arguments or payload.
constexpr size_t kMessageDepth = kJsonDepthLimit + 1;

// The top-level "kind" and "id" of a message that cannot be read whole (a
// lone surrogate in its arguments, nesting past the limit), read up to the
// first fault, so that the call can still be answered.
class HeaderReader : public nlohmann::json_sax<json> {
 public:
  std::optional<std::string> kind;
  std::optional<long long> id;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t v) override {
    if (top_key("id")) id = v;
    return scalar();
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (top_key("id") && v <= static_cast<number_unsigned_t>(INT64_MAX)) id = static_cast<long long>(v);
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& v) override {
    if (top_key("kind")) kind = v;
    return scalar();
  }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  size_t depth_ = 0;
  std::string key_;
  bool top_key(const char* k) const { return depth_ == 1 && key_ == k; }
  bool scalar() {
    if (depth_ == 1) key_.clear();
    return true;
  }
  bool open() {
    if (depth_ == 1) key_.clear();
    return ++depth_ <= kMessageDepth;
  }
  bool close() {
    --depth_;
    return true;
  }
};

// The message as JSON, or why it cannot be read.
Result<json> read_message(const std::string& text) {
  if (json_nests_deeper_than(text, kMessageDepth)) return Failure{json_too_deep_reason(kMessageDepth)};
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return Failure{json_parse_reason(e)};
  }
}

const json* member(const json& msg, const char* key) {
  auto it = msg.find(key);
  return it == msg.end() ? nullptr : &*it;
}

}  // namespace

void Dispatcher::on_page_message(const std::string& label, const std::string& text) {
  platform::Shell* shell = app_.platform().shell;
  // respond_json: an answer for a window that has closed meanwhile is dropped.
  auto reply_to = [shell, label](long long id) {
    return [shell, label, id](const Answer& a) {
      if (shell->has_window(label)) shell->send_reply(label, id, envelope(a));
    };
  };
  auto msg = read_message(text);
  if (!msg) {
    // Nothing of it runs; a call that can still be told apart is answered.
    HeaderReader header;
    (void)json::sax_parse(text, &header, json::input_format_t::json, false);
    if (header.kind == "invoke" && header.id) {
      reply_to(*header.id)(Answer(fail("BAD_DATA", "JSON 格式錯誤：" + msg.error())));
    }
    return;
  }
  if (!msg->is_object()) return;
  const json* kind = member(*msg, "kind");
  if (!kind || !kind->is_string()) return;
  if (*kind == "emit") {
    const json* name = member(*msg, "name");
    if (!name || !name->is_string()) return;
    const json* payload = member(*msg, "payload");
    app_.emit_all(name->get<std::string>(), payload ? *payload : json(nullptr));
    return;
  }
  const json* id = member(*msg, "id");
  if (*kind != "invoke" || !id || !id->is_number_integer()) return;
  auto reply = reply_to(id->get<long long>());
  const json* cmd = member(*msg, "cmd");
  if (cmd && !cmd->is_string()) {
    reply(Answer(fail("BAD_DATA", "指令名稱不是文字")));
    return;
  }
  const json* args = member(*msg, "args");
  dispatch_command(Call{cmd ? cmd->get<std::string>() : "", args ? *args : json::object(), label}, reply);
}

}  // namespace wombi
