#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "shell/result.h"

namespace wombi {

using json = nlohmann::json;
using Answer = Result<json>;

// One page command as the dispatcher hands it to a command body.
struct Call {
  std::string command;  // command name
  json args;            // the argument object as the page sent it
  std::string window;   // label of the calling window ("pet", "petb", "console", ...)
};

}  // namespace wombi
