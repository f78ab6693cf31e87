#pragma once
#include "shell/commands.h"

namespace wombi {

// open_url {url}: hands an http(s) address to the system's browser.
Answer cmd_open_url(App& app, const Call& call);

}  // namespace wombi
