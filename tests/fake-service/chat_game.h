/*
 * Plays the server side of a chat game in memory: install() registers routes on a FakeService, and
 * a request that passes the checks ends in a private handler that reads or changes one pet, its
 * mail and the link state. The wrapper around the handlers takes the mutex and checks the bearer
 * token, so they do neither themselves. A client first redeems the code for the token, then sends
 * it with the other calls. The routes hold the game weakly, so the caller must keep the returned
 * pointer.
 */
#pragma once
// A small chat game on a FakeService, for tests: one pairing code that links
// once, the token it grants, and one pet that eats, trains and gets mail.
//
//   wombi::test::FakeService svc;
//   auto game = wombi::test::FakeChatGame::install(svc);
//   ... pet_link {code: game->code} ... game->pet()["satiety"] ...
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fake_service.h"

namespace wombi::test {

class FakeChatGame {
 public:
  using ojson = nlohmann::ordered_json;

  // Handlers read these public fields under the mutex, but a test reaches them without it, so
  // change them before requests come in.
  std::string code = "MOCHI-7Q";
  std::string token = "game-SECRET-7";
  int64_t exp = 4102444800000;  // 2100-01-01
  std::string display_name = "小米";

  // Adds the chat-game routes to `svc`; the game lives as long as its routes.
  static std::shared_ptr<FakeChatGame> install(FakeService& svc) {
    auto game = std::make_shared<FakeChatGame>();
    std::weak_ptr<FakeChatGame> weak = game;
    auto route = [&svc, weak](const std::string& method, const std::string& path,
                              FakeReply (FakeChatGame::*handler)(const FakeRequest&)) {
      svc.on(method, path, [weak, handler](const FakeRequest& r) {
        auto g = weak.lock();
        // Once the last shared pointer is gone the routes remain and answer 503; during a request
        // `g` keeps the game alive.
        if (!g) return FakeReply::json(503, R"({"error":"game over"})");
        std::lock_guard lk(g->mu_);
        // Redeeming is the one call let through without the token, since that is where a client
        // gets it.
        if (handler != &FakeChatGame::redeem && r.header("authorization") != "Bearer " + g->token)
          return FakeReply::json(401, R"({"error":"unauthorized"})");
        return (g.get()->*handler)(r);
      });
    };
    route("POST", "/api/pets/link/redeem", &FakeChatGame::redeem);
    route("GET", "/api/pets/me", &FakeChatGame::me);
    route("GET", "/api/pets/roster", &FakeChatGame::roster);
    route("GET", "/api/pets/fortune", &FakeChatGame::fortune);
    route("GET", "/api/pets/friends", &FakeChatGame::friends);
    route("POST", "/api/pets/feed", &FakeChatGame::feed);
    route("POST", "/api/pets/interact", &FakeChatGame::interact);
    route("POST", "/api/pets/train", &FakeChatGame::train);
    route("POST", "/api/pets/friend/message", &FakeChatGame::send_mail);
    route("POST", "/api/pets/friend/messages/read", &FakeChatGame::read_all);
    route("POST", "/api/pets/friend/message/delete", &FakeChatGame::delete_mail);
    return game;
  }

  ojson pet() const {
    std::lock_guard lk(mu_);
    return pet_;
  }
  ojson mail() const {
    std::lock_guard lk(mu_);
    return messages_;
  }
  ojson sent() const {
    std::lock_guard lk(mu_);
    return sent_;
  }

 private:
  // Not recursive, and held while a handler runs: a handler calling pet(), mail() or sent() would
  // deadlock.
  mutable std::mutex mu_;
  bool redeemed_ = false;
  ojson pet_ = {{"species", "cat_orange"}, {"name", "小米"}, {"speciesName", "橘貓"}, {"emoji", "🐱"},
                {"level", 3},              {"exp", 40},     {"expToNext", 100},       {"satiety", 60},
                {"energy", 80},            {"gold", 120},   {"evoStage", 0},          {"cooldowns", {{"train", 0}}}};
  ojson messages_ = ojson::array({{{"id", "m1"}, {"from", "U2"}, {"name", "阿布"}, {"text", "早安"},
                                   {"species", "arowana_silver"}, {"at", 1800000000000}, {"read", false}}});
  ojson sent_ = ojson::array();

  static FakeReply reply(int status, const ojson& body) { return FakeReply::json(status, body.dump()); }
  static FakeReply refuse(int status, const std::string& why) { return reply(status, {{"error", why}}); }
  // Bad JSON gives a discarded value instead of an exception, so handlers test is_object() before
  // value(), which throws on other types.
  static ojson body_of(const FakeRequest& r) { return ojson::parse(r.body, nullptr, false); }

  FakeReply redeem(const FakeRequest& r) {
    ojson b = body_of(r);
    // A wrong code leaves redeemed_ false, so the right one still works afterwards, but only once.
    if (redeemed_ || !b.is_object() || b.value("code", "") != code) return refuse(400, "配對碼無效或已過期");
    redeemed_ = true;
    return reply(200, {{"token", token}, {"exp", exp}, {"displayName", display_name}});
  }
  FakeReply me(const FakeRequest&) { return reply(200, {{"pet", pet_}}); }
  FakeReply roster(const FakeRequest&) { return reply(200, {{"pets", ojson::array({{{"species", pet_["species"]}}})}}); }
  FakeReply fortune(const FakeRequest&) { return reply(200, {{"hasBirth", false}}); }
  FakeReply friends(const FakeRequest&) {
    return reply(200, {{"friends", ojson::array({{{"id", "U2"}, {"name", "阿布"}}})}, {"messages", messages_}});
  }
  FakeReply feed(const FakeRequest&) {
    int satiety = pet_["satiety"].get<int>();
    // From 60, two feeds give 85 and 100 while gold goes 120, 115, 110; the third is refused
    // before anything changes.
    if (satiety >= 100) return refuse(409, "牠已經吃飽了");
    pet_["satiety"] = std::min(100, satiety + 25);
    pet_["gold"] = pet_["gold"].get<int>() - 5;
    return reply(200, {{"pet", pet_}});
  }
  FakeReply interact(const FakeRequest&) {
    pet_["energy"] = std::max(0, pet_["energy"].get<int>() - 5);
    return reply(200, {{"pet", pet_}});
  }
  FakeReply train(const FakeRequest& r) {
    ojson b = body_of(r);
    std::string kind = b.is_object() ? b.value("kind", "") : "";
    if (kind != "dummy" && kind != "spar") return refuse(400, "沒有這種訓練");
    if (pet_["cooldowns"]["train"].get<int64_t>() != 0) return refuse(409, "訓練冷卻中");
    // `exp` is the token's expiry, far ahead and never 0 by default, so one training blocks the
    // later ones. pet_["exp"] is a separate number, here going from 40 to 50.
    pet_["cooldowns"]["train"] = exp;
    pet_["exp"] = pet_["exp"].get<int>() + 10;
    return reply(200, {{"pet", pet_}});
  }
  FakeReply send_mail(const FakeRequest& r) {
    // Kept apart from messages_, so friends() does not list what was sent.
    sent_.push_back(body_of(r));
    return reply(200, {{"ok", true}});
  }
  FakeReply read_all(const FakeRequest&) {
    for (auto& m : messages_) m["read"] = true;
    return reply(200, {{"ok", true}});
  }
  FakeReply delete_mail(const FakeRequest& r) {
    ojson b = body_of(r);
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
      if (b.is_object() && (*it)["id"] == b.value("id", "")) {
        // Erasing invalidates the iterator, so the method returns at once.
        messages_.erase(it);
        return reply(200, {{"ok", true}});
      }
    }
    return refuse(404, "找不到這封信");
  }
};

}  // namespace wombi::test
