#pragma once
// After a change of the interface language: the installed characters'
// manifests in the new language, fetched once and stored beside their files
// as "manifest.<language>.json", so the library shows their texts in it.
#include <chrono>
#include <functional>

#include "shell/app.h"

namespace wombi {

// Fetches the missing localised manifest of every downloaded character, one
// after another, keeping only those of the installed revision; then
// "characters-changed", whatever happened. Reports nothing.
void refresh_localized_manifests(App& app);

// Runs refresh_localized_manifests in the background and returns at once;
// `then` runs after it on the same thread (the app rebuilds the tray there).
void spawn_manifest_refresh(App& app, std::function<void()> then = {});

// Waits until every refresh started has ended (tests).
void wait_manifest_refreshes();
// The same, at most until `until` (quitting); true when none runs.
bool wait_manifest_refreshes_until(std::chrono::steady_clock::time_point until);

}  // namespace wombi
