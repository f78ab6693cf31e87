#pragma once
// The character store against our fake web service: a signed-in identity,
// a catalogue of characters on the service, and the characters folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../fake-service/fake_characters.h"
#include "shell/files.h"
#include "vault_harness.h"

namespace wombi::test {

// walk, sleep (with an entry transition whose name has a space) and an
// extra eat, with bytes that carry `tag`. Listed order: eat.webm,
// sleep.webp, "lie down.webp", walk.webp.
inline FakeCharacter owl(int64_t rev, const std::string& tag) {
  FakeCharacter c;
  c.id = "owl";
  c.rev = rev;
  c.files = {
      {"walk", "", "walk.webp", "walk bytes " + tag},
      {"sleep", "", "sleep.webp", "sleep bytes " + tag},
      {"sleep", "enter", "lie down.webp", "lie down bytes " + tag},
      {"eat", "", "eat.webm", "eat bytes " + tag, "extra"},
  };
  return c;
}

struct StoreHarness : VaultHarness {
  FakeCatalogue shop{service};

  StoreHarness() {
    store_identity("tok-store", kFarFuture);
    EXPECT_TRUE(fake.shell.create_window(spec_for("pet")).ok());
  }

  std::filesystem::path chars() const { return home.local("characters"); }

  Answer install(const std::string& id, json redownload = nullptr) {
    json args{{"characterId", id}};
    if (!redownload.is_null()) args["redownload"] = redownload;
    return call("vault_download_character", args);
  }

  // Names in the characters folder, sorted.
  std::set<std::string> entries() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(chars(), ec)) out.insert(e.path().filename().string());
    return out;
  }

  // Every file of a folder with its bytes.
  std::map<std::string, std::string> files_of(const std::string& folder) const {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(chars() / folder, ec)) {
      out[e.path().filename().string()] = read_file(e.path()).value_or("<unreadable>");
    }
    return out;
  }

  // A character folder made by hand.
  void folder(const std::string& name, const std::map<std::string, std::string>& files) const {
    std::filesystem::create_directories(chars() / name);
    for (const auto& [f, bytes] : files) EXPECT_TRUE(write_file_atomic(chars() / name / f, bytes).ok()) << f;
  }

  std::vector<FakeRequest> asset_requests() const {
    std::vector<FakeRequest> out;
    for (const auto& r : service.requests())
      if (r.path().find("/assets/") != std::string::npos) out.push_back(r);
    return out;
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : fake.shell.events) out.push_back(e.name);
    return out;
  }
};

// The manifest file an install writes for a character in one language.
inline std::string manifest_file_text(const FakeCharacter& c, const std::string& lang) {
  return json::parse(fake_manifest(c, lang).dump()).dump(2);
}

}  // namespace wombi::test
