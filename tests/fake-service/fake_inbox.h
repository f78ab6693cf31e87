/*
 * Keeps notifications and replies in memory as JSON and serves them through handlers registered on
 * a FakeService. A request arrives on the service's io thread: the route wrapper locks the inbox,
 * checks the bearer token and then calls the member handler, which edits items_ or replies_ and
 * wraps the outcome in a success or error envelope. The test thread reads and replaces the same
 * state through accessors that take the same mutex and return copies. Routes hold weak references,
 * so the inbox answers only while the test keeps the pointer that install returned; after that
 * they reply 503.
 */
#pragma once
// A notification inbox on a FakeService, for tests: the list (unread, or
// everything with ?include=all), acknowledge, delete and reply, behind one
// bearer token, and the device registration that grants it. The same inbox
// as notifications.js.
//
//   wombi::test::FakeService svc;
//   auto inbox = wombi::test::FakeInbox::install(svc);
//   ... vault_device_register, then vault_notifications ...
//   inbox->notifications(), inbox->replies()
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fake_service.h"

namespace wombi::test {

class FakeInbox {
 public:
  using ojson = nlohmann::ordered_json;
  static constexpr size_t kMaxIds = 50;

  // Read at request time, so changing it makes requests with a token granted earlier fail with
  // 401.
  std::string token = "inbox-SECRET-3";
  // Milliseconds since the Unix epoch. Registration only reports it; no route compares it with the
  // clock.
  int64_t exp = 4102444800000;  // 2100-01-01

  // Adds the inbox routes to `svc` (and the device registration unless
  // `with_register` is false); the inbox lives as long as its routes.
  static std::shared_ptr<FakeInbox> install(FakeService& svc, bool with_register = true) {
    auto inbox = std::make_shared<FakeInbox>();
    std::weak_ptr<FakeInbox> weak = inbox;
    auto route = [&svc, weak](const std::string& method, const std::string& path,
                              FakeReply (FakeInbox::*handler)(const FakeRequest&)) {
      svc.on(method, path, [weak, handler](const FakeRequest& r) {
        auto in = weak.lock();
        if (!in) return FakeReply::json(503, R"({"success":false,"error":"inbox closed"})");
        // Declared after `in`, so the mutex is released before the inbox can be destroyed, even if
        // the test drops its pointer during the request.
        std::lock_guard lk(in->mu_);
        // header() gives an optional, and an absent one is unequal to the string, so a request
        // without the header gets 401 too.
        if (r.header("authorization") != "Bearer " + in->token)
          return FakeReply::json(401, R"({"success":false,"error":"unauthorized"})");
        // Handlers run with mu_ held and must not call the public accessors: the mutex is not
        // recursive.
        return (in.get()->*handler)(r);
      });
    };
    // Registered without a query: FakeService falls back to the bare path, so ?include=all lands
    // here as well.
    route("GET", "/api/v1/notifications", &FakeInbox::list);
    route("POST", "/api/v1/notifications/ack", &FakeInbox::ack);
    route("POST", "/api/v1/notifications/delete", &FakeInbox::remove);
    route("POST", "/api/v1/notifications/reply", &FakeInbox::reply);
    if (with_register) {
      // Skips the token check, since this route is where a client gets its token.
      svc.on("POST", "/api/v1/device/register", [weak](const FakeRequest&) {
        auto in = weak.lock();
        if (!in) return FakeReply::json(503, R"({"success":false,"error":"inbox closed"})");
        return ok({{"token", in->token}, {"exp", in->exp}});
      });
    }
    return inbox;
  }

  ojson notifications() const {
    std::lock_guard lk(mu_);
    return items_;
  }
  // Each item needs an "id", which the handlers look up unchecked, and the order given is the
  // order listed.
  void set_notifications(ojson items) {
    std::lock_guard lk(mu_);
    items_ = std::move(items);
  }
  ojson replies() const {
    std::lock_guard lk(mu_);
    return replies_;
  }

 private:
  mutable std::mutex mu_;
  // Newest first, as the service lists them.
  ojson items_ = ojson::array({
      {{"id", 103}, {"kind", "task"}, {"title", "幫小橘換新名牌"}, {"body", "完成後回報一聲"},
       {"created_at", "2026-12-15 09:30:00"}, {"read_at", nullptr},
       {"meta", {{"source", "helper-bot"}, {"task", "rename"}}}, {"replied", false}},
      {{"id", 102}, {"kind", "news"}, {"title", "冬季角色上架"}, {"body", "雪貂與企鵝已經可以下載"},
       {"url", "https://perchling.invalid/winter"}, {"created_at", "2026-12-14 12:00:00"}, {"read_at", nullptr}},
      {{"id", 101}, {"kind", "system"}, {"title", "歡迎使用 Perchling"}, {"body", ""},
       {"created_at", "2026-12-01 08:00:00"}, {"read_at", "2026-12-01 09:00:00"}},
  });
  ojson replies_ = ojson::array();

  static FakeReply ok(const ojson& data) { return FakeReply::json(200, ojson{{"success", true}, {"data", data}}.dump()); }
  static FakeReply refuse(int status, const std::string& why) {
    return FakeReply::json(status, ojson{{"success", false}, {"error", why}}.dump());
  }
  // Parsing without exceptions turns bad JSON into a discarded value, which fails the callers'
  // is_object() test and ends as a 400.
  static ojson body_of(const FakeRequest& r) { return ojson::parse(r.body, nullptr, false); }
  static bool unread(const ojson& n) { return !n.contains("read_at") || n["read_at"].is_null(); }

  // The ids of an acknowledge or delete body, or null when they are not a list of integers.
  static ojson ids_of(const FakeRequest& r) {
    ojson b = body_of(r);
    if (!b.is_object() || !b.contains("ids") || !b["ids"].is_array()) return nullptr;
    for (const auto& id : b["ids"])
      if (!id.is_number_integer()) return nullptr;
    return b["ids"];
  }
  // Compares by value: parsed ids are unsigned and the built-in ones signed, yet 103 still equals
  // 103.
  static bool listed(const ojson& ids, const ojson& id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

  FakeReply list(const FakeRequest& r) {
    bool all = r.target.find("include=all") != std::string::npos;
    ojson out = ojson::array();
    // Stops adding at 50 matches, so with the newest first it is the oldest that are left out.
    for (const auto& n : items_)
      if ((all || unread(n)) && out.size() < 50) out.push_back(n);
    return ok({{"notifications", out}});
  }
  FakeReply ack(const FakeRequest& r) {
    ojson ids = ids_of(r);
    if (ids.is_null()) return refuse(400, "ids 必須是整數陣列");
    if (ids.size() > kMaxIds) return refuse(400, "一次最多 50 筆");
    int updated = 0;
    for (auto& n : items_) {
      // Walks the items, not the ids, so duplicates, unknown ids and items already read add
      // nothing: [103, 103, 101] on the initial list gives updated = 1.
      if (listed(ids, n["id"]) && unread(n)) {
        n["read_at"] = "2026-12-16 10:00:00";
        ++updated;
      }
    }
    return ok({{"updated", updated}});
  }
  FakeReply remove(const FakeRequest& r) {
    ojson ids = ids_of(r);
    if (ids.is_null()) return refuse(400, "ids 必須是整數陣列");
    if (ids.size() > kMaxIds) return refuse(400, "一次最多 50 筆");
    ojson kept = ojson::array();
    for (const auto& n : items_)
      if (!listed(ids, n["id"])) kept.push_back(n);
    // Must be computed before the move empties items_. Unknown ids do not count: [103, 999] on the
    // initial three gives 3 - 2 = 1.
    int deleted = static_cast<int>(items_.size() - kept.size());
    items_ = std::move(kept);
    return ok({{"deleted", deleted}});
  }
  FakeReply reply(const FakeRequest& r) {
    ojson b = body_of(r);
    if (!b.is_object() || !b.contains("id") || !b["id"].is_number_integer() || !b.contains("note") ||
        !b["note"].is_string())
      return refuse(400, "回覆格式錯誤");
    // On the initial list, 103 is accepted once and then gives 409, 102 has no meta and gives 400,
    // and an unknown id falls through to 404.
    for (auto& n : items_) {
      if (n["id"] != b["id"]) continue;
      if (!n.contains("meta")) return refuse(400, "這則通知不能回覆");
      if (n.value("replied", false)) return refuse(409, "已經回覆過了");
      n["replied"] = true;
      replies_.push_back({{"id", b["id"]}, {"note", b["note"]}});
      return ok({{"replied", true}});
    }
    return refuse(404, "找不到這則通知");
  }
};

}  // namespace wombi::test
