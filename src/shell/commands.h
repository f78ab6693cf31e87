#pragma once
// The table of page commands, filled by each area's register_<area>_commands
// (the whole table is put together in src/app/).
#include <functional>
#include <map>
#include <string>

#include "shell/app.h"
#include "shell/call.h"

namespace wombi {

using CommandBody = std::function<Answer(App&, const Call&)>;

struct Command {
  bool async = false;  // runs on the worker pool instead of the main loop
  bool long_running = false;  // async, on a pool of its own so short calls never wait behind it
  bool quick = false;  // async but short (tray actions): never waits behind network calls
  bool local = false;  // async work on this machine: never waits behind a slow service
  CommandBody body;
};

class CommandTable {
 public:
  void sync(const std::string& name, CommandBody body) { table_[name] = Command{false, false, false, false, std::move(body)}; }
  void async(const std::string& name, CommandBody body) { table_[name] = Command{true, false, false, false, std::move(body)}; }
  // Long transfers (character downloads).
  void async_long(const std::string& name, CommandBody body) {
    table_[name] = Command{true, true, false, false, std::move(body)};
  }
  // Short work that must leave the main loop (it waits for it) but must not
  // wait behind slow service calls either.
  void async_quick(const std::string& name, CommandBody body) {
    table_[name] = Command{true, false, true, false, std::move(body)};
  }
  // Work that waits on the disk (or, now and then, one request with a short
  // limit of its own), which a slow service must not hold up.
  void async_local(const std::string& name, CommandBody body) {
    table_[name] = Command{true, false, false, true, std::move(body)};
  }
  // Replaces a command's body with `with(old body)`, keeping how it runs; a
  // name not in the table is left alone. The app layer adds after-effects
  // that belong to other areas this way.
  void wrap(const std::string& name, const std::function<CommandBody(CommandBody)>& with) {
    auto it = table_.find(name);
    if (it != table_.end()) it->second.body = with(std::move(it->second.body));
  }
  const Command* find(const std::string& name) const {
    auto it = table_.find(name);
    return it == table_.end() ? nullptr : &it->second;
  }
  size_t size() const { return table_.size(); }

 private:
  std::map<std::string, Command> table_;
};

// open_url, on the main loop.
void register_shell_commands(CommandTable& table);

}  // namespace wombi
