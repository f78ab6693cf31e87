#include "app/startup.h"
#include "platform/desktop_main.h"

int main() {
  wombi::platform::set_own_environment();
  wombi::platform::end_process(wombi::run());
}
