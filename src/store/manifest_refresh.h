#pragma once
#include "shell/app.h"

namespace wombi {

// Starts the background re-fetch of localised character manifests after a
// language change.
void spawn_manifest_refresh(App& app);

}  // namespace wombi
