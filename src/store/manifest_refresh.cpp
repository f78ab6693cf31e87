#include "store/manifest_refresh.h"

namespace wombi {

void spawn_manifest_refresh(App&) {}

}  // namespace wombi
