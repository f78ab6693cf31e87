#pragma once
// Page messages in, answers out. Synchronous commands run on the main loop
// before the dispatcher returns; asynchronous ones run on the worker pool and
// answer from there through the main loop.
#include <asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "shell/app.h"
#include "shell/commands.h"

namespace wombi {

// {"ok":true,"value":V} or {"ok":false,"error":"text"}: what the page bridge reads.
std::string envelope(const Answer& answer);

// Runs a command body; a stray exception becomes a failure text.
Answer run_body(App& app, const Command& cmd, const Call& call);

class Dispatcher {
 public:
  Dispatcher(App& app, CommandTable table, size_t workers = 16, size_t long_workers = 4);
  ~Dispatcher();

  // One message from the page bridge of window `label` (main loop).
  void on_page_message(const std::string& label, const std::string& text);

  // dispatch_command: runs `call` and answers it with `reply` (on the main loop).
  void dispatch_command(const Call& call, std::function<void(const Answer&)> reply);

  const CommandTable& table() const { return table_; }
  void wait_idle();  // tests: waits for every started task

  // Quitting: no task starts any more, and the running ones get up to
  // `grace` to end. True when none runs; otherwise they are abandoned, and
  // the dispatcher must then outlive them (the process ends instead).
  bool stop(std::chrono::milliseconds grace);

 private:
  App& app_;
  CommandTable table_;
  std::mutex mu_;
  std::condition_variable idle_;
  size_t running_ = 0;
  bool stopping_ = false;

  asio::thread_pool pool_;
  asio::thread_pool long_pool_;  // long transfers only
  asio::thread_pool quick_pool_;  // short calls that must not wait behind the network
  asio::thread_pool local_pool_;  // work on this machine
};

}  // namespace wombi
