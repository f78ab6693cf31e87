#include "platform/linux/secret_store.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace wombi::platform {

namespace {

// Items carry {service, account}; the store adds its own "xdg:schema". Lookups
// do not match on that name, so entries written by other tools are found too.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = "com.ferrow.wombi.Credential";
    x.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  return &s;
}

constexpr const char* kLocked = "the keyring is locked";
constexpr const char* kStalled = "the keyring did not answer in time";

// A keyring that stops answering must not hold the main loop (and every pet
// with it) for the bus's own 25 s per call.
constexpr std::chrono::milliseconds kMainLoopLimit{1500};

// After a call that ran out of time, main-loop calls give up at once for a
// while rather than freezing the pets again on every read.
constexpr std::chrono::seconds kStalledQuiet{30};

// A cancellable that cancels itself once the limit has passed; inactive (no
// cancellable, no limit) off the main loop, where the user may be asked to
// unlock and the wait is nobody else's. A call cut short sets `quiet_until`.
class Deadline {
 public:
  Deadline(bool active, std::chrono::steady_clock::time_point& quiet_until) : quiet_until_(quiet_until) {
    if (!active) return;
    cancel_ = g_cancellable_new();
    watcher_ = std::thread([this] {
      std::unique_lock lk(m_);
      if (!cv_.wait_for(lk, kMainLoopLimit, [this] { return done_; })) g_cancellable_cancel(cancel_);
    });
  }
  ~Deadline() {
    if (!cancel_) return;
    {
      std::lock_guard lk(m_);
      done_ = true;
    }
    cv_.notify_one();
    watcher_.join();
    if (g_cancellable_is_cancelled(cancel_)) quiet_until_ = std::chrono::steady_clock::now() + kStalledQuiet;
    g_object_unref(cancel_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* get() const { return cancel_; }

 private:
  std::chrono::steady_clock::time_point& quiet_until_;
  GCancellable* cancel_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watcher_;
};

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using ServicePtr = std::unique_ptr<SecretService, Unref>;

// The GError's message without the D-Bus error name in front; frees the error.
std::string reason_of(GError* err, const char* fallback) {
  if (!err) return fallback;
  if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(err);
    return kStalled;
  }
  g_dbus_error_strip_remote_error(err);
  std::string why = err->message ? err->message : fallback;
  g_error_free(err);
  return why;
}

Result<ServicePtr> service(GCancellable* cancel) {
  GError* err = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &err);
  if (!svc) return Failure{reason_of(err, "the Secret Service is not available")};
  return ServicePtr(svc);
}

struct Attributes {
  GHashTable* table;
  Attributes(const std::string& service, const std::string& account)
      : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
};

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

}  // namespace

SecretStore::SecretStore(std::string service) : service_(std::move(service)), main_thread_(std::this_thread::get_id()) {}

bool SecretStore::stalled_lately() const {
  return !may_prompt() && std::chrono::steady_clock::now() < quiet_until_;
}

Status SecretStore::open() {
  if (stalled_lately()) return Failure{kStalled};
  Deadline limit(!may_prompt(), quiet_until_);
  auto svc = service(limit.get());
  if (!svc) return svc.failure();
  // Entries live in the default keyring: without one nothing can be kept, and
  // asking would raise a "create a keyring" prompt.
  GError* err = nullptr;
  SecretCollection* c =
      secret_collection_for_alias_sync(svc->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, limit.get(), &err);
  if (!c) return Failure{err ? reason_of(err, "no default keyring") : "no default keyring"};
  bool locked = secret_collection_get_locked(c);
  if (locked && may_prompt()) {
    // Off the main loop the user may be asked to unlock it now, before anything is spent.
    GList* objects = g_list_append(nullptr, c);
    GList* unlocked = nullptr;
    secret_service_unlock_sync(svc->get(), objects, nullptr, &unlocked, &err);
    g_list_free(objects);
    locked = g_list_length(unlocked) == 0;
    g_list_free_full(unlocked, g_object_unref);
    if (err) g_error_free(err);
  }
  g_object_unref(c);
  // On the main loop a locked keyring is left locked: reads then find nothing, writes are refused.
  if (locked && may_prompt()) return Failure{kLocked};
  return {};
}

Result<std::optional<std::string>> SecretStore::read(const std::string& entry) {
  if (stalled_lately()) return Failure{kStalled};
  Deadline limit(!may_prompt(), quiet_until_);
  auto svc = service(limit.get());
  if (!svc) return svc.failure();
  Attributes attrs(service_, entry);
  // Without SECRET_SEARCH_UNLOCK a locked item comes back locked instead of raising a prompt.
  int flags = SECRET_SEARCH_LOAD_SECRETS | (may_prompt() ? SECRET_SEARCH_UNLOCK : 0);
  GError* err = nullptr;
  ItemList found;
  found.items = secret_service_search_sync(svc->get(), schema(), attrs.table, static_cast<SecretSearchFlags>(flags),
                                           limit.get(), &err);
  if (err) return Failure{reason_of(err, "search failed")};
  if (!found.items) return std::optional<std::string>{};
  for (GList* l = found.items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) continue;
    SecretValue* value = secret_item_get_secret(item);
    if (!value) {
      if (!secret_item_load_secret_sync(item, limit.get(), &err)) return Failure{reason_of(err, "cannot read the secret")};
      value = secret_item_get_secret(item);
      if (!value) return Failure{"cannot read the secret"};
    }
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    std::string text(bytes ? bytes : "", bytes ? len : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(text));
  }
  return Failure{kLocked};
}

Status SecretStore::write(const std::string& entry, const std::string& text) {
  if (stalled_lately()) return Failure{kStalled};
  Deadline limit(!may_prompt(), quiet_until_);
  auto svc = service(limit.get());
  if (!svc) return svc.failure();
  GError* err = nullptr;
  if (!may_prompt()) {
    // Storing into a missing or locked keyring would raise a prompt; refuse instead.
    SecretCollection* c =
        secret_collection_for_alias_sync(svc->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, limit.get(), &err);
    if (!c) return Failure{err ? reason_of(err, "no default keyring") : "no default keyring"};
    bool locked = secret_collection_get_locked(c);
    g_object_unref(c);
    if (locked) return Failure{kLocked};
  }
  Attributes attrs(service_, entry);
  std::string label = service_ + ": " + entry;
  SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  gboolean ok = secret_service_store_sync(svc->get(), schema(), attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                          value, limit.get(), &err);
  secret_value_unref(value);
  if (!ok) return Failure{reason_of(err, "cannot store the secret")};
  return {};
}

Status SecretStore::remove(const std::string& entry) {
  if (stalled_lately()) return Failure{kStalled};
  Deadline limit(!may_prompt(), quiet_until_);
  auto svc = service(limit.get());
  if (!svc) return svc.failure();
  Attributes attrs(service_, entry);
  GError* err = nullptr;
  ItemList found;
  found.items = secret_service_search_sync(svc->get(), schema(), attrs.table, SECRET_SEARCH_ALL, limit.get(), &err);
  if (err) return Failure{reason_of(err, "search failed")};
  for (GList* l = found.items; l; l = l->next) {
    if (may_prompt()) {
      // Off the main loop the store may ask the user to unlock or confirm.
      if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), limit.get(), &err))
        return Failure{reason_of(err, "cannot delete the secret")};
      continue;
    }
    auto* proxy = G_DBUS_PROXY(l->data);
    GVariant* ret = g_dbus_proxy_call_sync(proxy, "Delete", g_variant_new("()"), G_DBUS_CALL_FLAGS_NONE, -1,
                                           limit.get(), &err);
    if (!ret) return Failure{reason_of(err, "cannot delete the secret")};
    const gchar* prompt = nullptr;
    g_variant_get(ret, "(&o)", &prompt);
    std::string prompt_path = prompt ? prompt : "/";
    g_variant_unref(ret);
    if (prompt_path == "/") continue;
    // The store wants the user to confirm; the main loop must not wait for that.
    GVariant* dismissed = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), prompt_path.c_str(),
        "org.freedesktop.Secret.Prompt", "Dismiss", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, limit.get(), nullptr);
    if (dismissed) g_variant_unref(dismissed);
    return Failure{"the keyring asks for a confirmation"};
  }
  return {};
}

}  // namespace wombi::platform
