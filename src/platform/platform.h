#pragma once
// Every platform service the host uses, as one plain record of interfaces.
// The real desktop is built in src/platform/linux; tests use a fake.
#include "platform/shell.h"
#include "platform/tray.h"

namespace wombi::platform {

struct Platform {
  Shell* shell = nullptr;
  Tray* tray = nullptr;
};

}  // namespace wombi::platform
