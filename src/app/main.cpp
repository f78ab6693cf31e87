#include <malloc.h>

#include "app/startup.h"
#include "platform/desktop_main.h"

int main() {
  wombi::platform::set_own_environment();
  // Two allocator arenas, not one per thread: with sixteen workers each
  // keeping what its last large reply used, the host held some 470 MB more
  // after 64 replies of 3.4 MB; with two arenas and the trim after large
  // answers (the dispatcher's) some 50 MB more (measured).
  mallopt(M_ARENA_MAX, 2);
  wombi::platform::end_process(wombi::run());
}
