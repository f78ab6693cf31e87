#pragma once
// Characters on our fake web service, for tests: the manifest in both
// languages with digests computed from the file bytes, the files themselves
// and the character list.
//
//   FakeCatalogue shop(svc);
//   FakeCharacter c{"owl", 3};
//   c.files = {{"walk", "", "walk.webp", "walk bytes"}};
//   shop.publish(c);
#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service.h"

namespace wombi::test {

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// Percent-encoding of one path segment, as the service expects file names.
inline std::string url_segment(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

struct FakeFile {
  std::string action;
  std::string transition;  // "" for the action's own file, else "enter" or "exit"
  std::string file;
  std::string bytes;
  std::string tier = "base";
};

struct FakeCharacter {
  std::string id;
  int64_t rev = 1;
  std::vector<FakeFile> files;
  std::string name_zh = "貓頭鷹";
  std::string name_en = "Owl";
  std::string emoji = "🦉";
  // The English manifest's revision when it differs (the service has moved on).
  std::optional<int64_t> en_rev;
  // Leave `rev` out of the manifest.
  bool without_rev = false;
};

// The manifest of a character in one language ("en" or "zh-Hant").
inline nlohmann::ordered_json fake_manifest(const FakeCharacter& c, const std::string& lang) {
  using oj = nlohmann::ordered_json;
  oj m = oj::object();
  m["manifest_version"] = 2;
  m["character_id"] = c.id;
  m["display_name"] = lang == "en" ? c.name_en : c.name_zh;
  m["emoji"] = c.emoji;
  if (!c.without_rev) m["rev"] = lang == "en" && c.en_rev ? *c.en_rev : c.rev;
  m["canvas"] = {{"w", 64}, {"h", 64}};
  oj actions = oj::object();
  for (const auto& f : c.files) {
    oj entry = {{"file", f.file}, {"sha256", sha256_hex(f.bytes)}, {"n", 4}, {"fps", 8}};
    oj& action = actions[f.action];
    if (f.transition.empty()) {
      if (!action.is_object()) action = oj::object();
      action["asset_id"] = c.id + "." + f.action;
      action["tier"] = f.tier;
      action["loop"] = true;
      action["label"] = lang == "en" ? f.action : f.action + "（中）";
      for (auto& [k, v] : entry.items()) action[k] = v;
    } else {
      action["transitions"][f.transition] = entry;
    }
  }
  m["actions"] = actions;
  return m;
}

// The list record the service keeps for a character.
inline nlohmann::ordered_json fake_list_record(const FakeCharacter& c) {
  using oj = nlohmann::ordered_json;
  oj base = oj::array(), extra = oj::array();
  for (const auto& f : c.files) {
    if (!f.transition.empty()) continue;
    (f.tier == "extra" ? extra : base).push_back(f.action);
  }
  return {{"character_id", c.id}, {"display_name", c.name_zh}, {"emoji", c.emoji}, {"rev", c.rev},
          {"actions", {{"base", base}, {"extra", extra}}}};
}

class FakeCatalogue {
 public:
  explicit FakeCatalogue(FakeService& svc) : svc_(svc), state_(std::make_shared<State>()) {
    auto state = state_;
    svc_.on("GET", "/api/v1/characters", [state](const FakeRequest&) {
      std::lock_guard lk(state->mu);
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const auto& id : state->order) list.push_back(fake_list_record(state->latest.at(id)));
      return FakeReply::json(200, nlohmann::ordered_json{{"success", true}, {"data", list}}.dump());
    });
  }

  static std::string manifest_path(const std::string& id) { return "/api/v1/characters/" + id + "/manifest"; }
  static std::string asset_target(const std::string& id, const std::string& file, int64_t rev) {
    return "/api/v1/characters/" + id + "/assets/" + url_segment(file) + "?rev=" + std::to_string(rev);
  }

  // The manifest in both languages (by Accept-Language), every file under
  // its revision, and the list record.
  void publish(const FakeCharacter& c) {
    {
      std::lock_guard lk(state_->mu);
      if (!state_->latest.count(c.id)) state_->order.push_back(c.id);
      state_->latest[c.id] = c;
    }
    std::string zh = envelope(fake_manifest(c, "zh-Hant")), en = envelope(fake_manifest(c, "en"));
    svc_.on("GET", manifest_path(c.id), [zh, en](const FakeRequest& r) {
      return FakeReply::json(200, r.header("accept-language") == std::optional<std::string>("en") ? en : zh);
    });
    for (const auto& f : c.files) {
      svc_.on("GET", asset_target(c.id, f.file, c.rev), FakeReply::text(200, f.bytes, "application/octet-stream"));
    }
  }

  static std::string envelope(const nlohmann::ordered_json& data) {
    return nlohmann::ordered_json{{"success", true}, {"data", data}}.dump();
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<std::string> order;
    std::map<std::string, FakeCharacter> latest;
  };
  FakeService& svc_;
  std::shared_ptr<State> state_;
};

}  // namespace wombi::test
