#pragma once
// Every platform service the host uses, as one plain record of interfaces.
// The real desktop is built in src/platform/linux; tests use a fake.
#include "platform/desktop.h"
#include "platform/secrets.h"
#include "platform/shell.h"
#include "platform/tray.h"

namespace wombi::platform {

struct Platform {
  Shell* shell = nullptr;
  Tray* tray = nullptr;
  Desktop* desktop = nullptr;
  Secrets* secrets = nullptr;
};

}  // namespace wombi::platform
