#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "shell/result.h"

namespace wombi {

// Documents the host writes with ascending keys.
using json = nlohmann::json;
// Records whose key order is fixed (answers, MonitorRecord, PetEntry, ...).
using ojson = nlohmann::ordered_json;
// A command's answer keeps the key order it was built in.
using Answer = Result<ojson>;

// One page command as the dispatcher hands it to a command body.
struct Call {
  std::string command;  // command name
  json args;            // the argument object as the page sent it
  std::string window;   // label of the calling window ("pet", "petb", "console", ...)
};

}  // namespace wombi
