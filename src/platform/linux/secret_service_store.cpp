/*
 * Stores, reads and deletes credentials in the Secret Service through libsecret, turning its
 * asynchronous calls into blocking ones. Each operation takes the store's mutex, opens a
 * CallScope, connects, and then runs its steps one after another through CallScope::await(), which
 * drives a private main context until the reply comes or the wait is given up. One timer covers
 * all steps of an operation. Failures come back as text, and small holder types release the GLib
 * objects on every return path.
 */
#include "platform/linux/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <functional>
#include <mutex>
#include <string>

#include "core/text.hpp"

namespace vm::platform::linux_secret {
namespace {

// Static because libsecret gets a pointer to it with each call. With SECRET_SCHEMA_NONE the schema
// name takes part in matching too, so changing it would hide the entries already stored. The null
// name ends the attribute list.
const SecretSchema* vault_schema() {
  static const SecretSchema schema = {"net.vornmarch.Launcher.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &schema;
}

// Counts from lead bytes alone: a two-byte "é" gives 1, a four-byte emoji (lead byte 0xF0) gives
// 2. The count is meaningful only for valid UTF-8, which write() checks separately.
std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += (c >= 0xF0) ? 2 : 1;      // four-byte sequences need a surrogate pair
  }
  return units;
}

// One call to the Secret Service: a private main context pushed as this
// thread's default (so the asynchronous replies are dispatched here, whatever
// loop the calling thread belongs to), a cancellable, and a timer that
// cancels the call when it takes too long (a locked keyring may raise a
// prompt that nobody answers).
class CallScope {
 public:
  // The context must be the thread's default before an operation starts, because GIO delivers a
  // reply to the context that was the default at that moment. The timer starts here, not in
  // await(), so connecting, searching and loading share one timeout.
  explicit CallScope(std::chrono::milliseconds timeout) : timeout_(timeout) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    cancellable_ = g_cancellable_new();
    timer_ = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(timer_, &CallScope::on_timeout, this, nullptr);
    g_source_attach(timer_, context_);
  }

  ~CallScope() {
    // The timers go first, so that emptying the context below cannot run their callbacks again.
    // The loop dispatches only what is ready and does not block. The scope has to end on the
    // thread that created it, since the context is popped from that thread's stack.
    g_source_destroy(timer_);
    g_source_unref(timer_);
    if (grace_) {
      g_source_destroy(grace_);
      g_source_unref(grace_);
    }
    g_object_unref(cancellable_);
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

  // Starts an operation with (callback, user data) and waits for its result.
  // The caller owns the returned reference. None when the operation still has
  // not ended a while after it was cancelled: libsecret's prompt handling can
  // drop a call's completion (it logs a critical), and the caller must not
  // wait for it for ever. Its late reply, if any, is never dispatched: this
  // context is not run again.
  GAsyncResult* await(const std::function<void(GAsyncReadyCallback, gpointer)>& start) {
    result_ = nullptr;
    // Each blocking iteration wakes for a reply, the timeout or the end of the grace period. Those
    // callbacks run on this thread inside the iteration, so the plain members they set need no
    // lock.
    start(&CallScope::on_ready, this);
    while (!result_ && !gave_up_) g_main_context_iteration(context_, TRUE);
    GAsyncResult* out = result_;
    result_ = nullptr;
    return out;
  }

  std::string timeout_text() const {
    return fmt::format("the Secret Service did not answer within {} ms", timeout_.count());
  }

  // The text of a failed step.
  std::string describe(GError* error, std::string_view what) const {
    // Takes ownership of `error`, which may be null. The timeout text replaces only a
    // cancellation: a step that failed for another reason keeps its own message even if the timer
    // has fired.
    std::string text;
    if (timed_out_ && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      text = timeout_text();
    } else {
      text = fmt::format("{}: {}", what, error && error->message ? error->message : "unknown error");
    }
    if (error) g_error_free(error);
    return text;
  }

 private:
  static void on_ready(GObject*, GAsyncResult* result, gpointer self) {
    // The reference keeps the result alive after the callback returns; await() passes it on to its
    // caller.
    static_cast<CallScope*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
  }
  static gboolean on_timeout(gpointer self) {
    auto* scope = static_cast<CallScope*>(self);
    // Set before the cancel, so describe() can tell the cancellation as a timeout. With a timeout
    // of 5000 ms, the wait is given up about 7000 ms after the scope was made, counting the 2000
    // ms of grace. Both timers fire once, and the scope's own references to them are dropped in
    // the destructor.
    scope->timed_out_ = true;
    g_cancellable_cancel(scope->cancellable_);
    scope->grace_ = g_timeout_source_new(kCancelGraceMs);
    g_source_set_callback(scope->grace_, &CallScope::on_grace_over, scope, nullptr);
    g_source_attach(scope->grace_, scope->context_);
    return G_SOURCE_REMOVE;
  }
  static gboolean on_grace_over(gpointer self) {
    static_cast<CallScope*>(self)->gave_up_ = true;
    return G_SOURCE_REMOVE;
  }

  // How long a cancelled call may take to end.
  static constexpr guint kCancelGraceMs = 2000;

  std::chrono::milliseconds timeout_;
  GMainContext* context_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  GSource* timer_ = nullptr;
  GSource* grace_ = nullptr;
  GAsyncResult* result_ = nullptr;
  bool timed_out_ = false;
  bool gave_up_ = false;
};

// The table owns copies of its keys and values and frees them with itself. The account is a view
// that need not end in a null byte, so it is copied by length.
struct Attributes {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  Attributes(const std::string& service, std::string_view account) {
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(table, g_strdup("account"), g_strndup(account.data(), account.size()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Owns the list and one reference to each item in it; a null list is an empty one and needs no
// special case.
struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct ServiceRef {
  SecretService* service = nullptr;
  ~ServiceRef() {
    if (service) g_object_unref(service);
  }
};

constexpr const char* kLockedText = "the keyring that holds this entry is locked";

// Keeps no connection between calls: each one connects anew in its own scope. The mutex is held
// for the whole call, so a second caller may wait out the first one's timeout and grace before its
// own timer starts.
class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(SecretStoreOptions options) : options_(options) {}

  Result<std::optional<std::string>> read(std::string_view account) override {
    std::lock_guard lock(mu_);
    // Declared before the service and the items, so it is destroyed after them and they are
    // released while its context still exists.
    CallScope scope(options_.timeout);
    ServiceRef service;
    ItemList found;
    // SECRET_SEARCH_ALL asks for every match instead of just one. Without the unlock flag, locked
    // entries are listed as they are, and the loop below has to pass over them.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
    if (auto err = find_entries(scope, service, account, flags, found)) return fail_text(std::move(*err));
    // No match is a success with an empty optional, which callers can tell from a failure.
    if (!found.items) return std::optional<std::string>();
    for (GList* l = found.items; l; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      if (secret_item_get_locked(item)) continue;
      SecretValue* value = secret_item_get_secret(item);
      // The search can return an unlocked item without its secret, so it is loaded singly here,
      // still under the same timer.
      if (!value) {
        GAsyncResult* res = scope.await([&](GAsyncReadyCallback cb, gpointer ud) {
          secret_item_load_secret(item, scope.cancellable(), cb, ud);
        });
        if (!res) return fail_text(scope.timeout_text());
        GError* error = nullptr;
        gboolean loaded = secret_item_load_secret_finish(item, res, &error);
        g_object_unref(res);
        if (!loaded) return fail_text(scope.describe(error, "Secret Service error"));
        value = secret_item_get_secret(item);
        if (!value) continue;
      }
      const gchar* text = secret_value_get_text(value);
      // The text belongs to `value`, so it is copied before the reference is dropped. Null means
      // the value is not text; that ends the read with an error instead of trying the next entry.
      std::optional<std::string> secret;
      if (text) secret = std::string(text);
      secret_value_unref(value);
      if (!secret) return fail_text("the stored secret is not text");
      return secret;
    }
    // Entries exist, but none can be read: report the lock, never "no entry".
    return fail_text(kLockedText);
  }

  Status write(std::string_view account, std::string_view secret) override {
    // Both checks run before the lock, so unsuitable input fails without waiting for another call
    // or reaching the service.
    if (utf16_units(secret) > kMaxSecretUtf16Units)
      return fail("the secret is longer than {} UTF-16 code units", kMaxSecretUtf16Units);
    if (!is_valid_utf8(secret)) return fail_text("the secret is not valid UTF-8 text");
    std::lock_guard lock(mu_);
    CallScope scope(options_.timeout);
    ServiceRef service;
    if (auto err = connect(scope, service)) return fail_text(std::move(*err));
    Attributes attributes(options_.service, account);
    const std::string label = fmt::format("{}: {}", options_.service, account);
    // The size is passed because the view need not end in a null byte. The "text/plain" type is
    // what lets read() get the value back as text.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GAsyncResult* res = scope.await([&](GAsyncReadyCallback cb, gpointer ud) {
      // An item with the same attributes in the default collection is updated, not doubled. The
      // lambda may use locals by reference because await() calls it before returning.
      secret_service_store(service.service, vault_schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                           label.c_str(), value, scope.cancellable(), cb, ud);
    });
    // Released before the result is looked at, so every return below is covered.
    secret_value_unref(value);
    if (!res) return fail_text(scope.timeout_text());
    GError* error = nullptr;
    gboolean stored = secret_service_store_finish(service.service, res, &error);
    g_object_unref(res);
    if (!stored) return fail_text(scope.describe(error, "Secret Service error"));
    return {};
  }

  Result<bool> remove(std::string_view account) override {
    std::lock_guard lock(mu_);
    CallScope scope(options_.timeout);
    ServiceRef service;
    ItemList found;
    if (auto err = find_entries(scope, service, account, SECRET_SEARCH_ALL, found)) return fail_text(std::move(*err));
    if (!found.items) return false;
    // Looks for a locked entry before deleting any, so a lock found here leaves all of them in
    // place. A deletion that fails in the second loop does not bring back those already deleted.
    for (GList* l = found.items; l; l = l->next)
      if (secret_item_get_locked(SECRET_ITEM(l->data))) return fail_text(kLockedText);
    for (GList* l = found.items; l; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      GAsyncResult* res = scope.await(
          [&](GAsyncReadyCallback cb, gpointer ud) { secret_item_delete(item, scope.cancellable(), cb, ud); });
      if (!res) return fail_text(scope.timeout_text());
      GError* error = nullptr;
      gboolean deleted = secret_item_delete_finish(item, res, &error);
      g_object_unref(res);
      if (!deleted) return fail_text(scope.describe(error, "Secret Service error"));
    }
    return true;
  }

 private:
  // Connects and lists the entries of `account`; the failing step's text.
  std::optional<std::string> find_entries(CallScope& scope, ServiceRef& service, std::string_view account,
                                          SecretSearchFlags flags, ItemList& found) const {
    // The service is handed back through the caller's holder, since the later steps on the found
    // items happen after this returns.
    if (auto err = connect(scope, service)) return err;
    Attributes attributes(options_.service, account);
    return search(scope, service.service, attributes, flags, found);
  }

  static std::optional<std::string> connect(CallScope& scope, ServiceRef& out) {
    GAsyncResult* res = scope.await([&](GAsyncReadyCallback cb, gpointer ud) {
      // Opens the session along with the connection, as secrets are transferred through one.
      secret_service_get(SECRET_SERVICE_OPEN_SESSION, scope.cancellable(), cb, ud);
    });
    if (!res) return scope.timeout_text();
    GError* error = nullptr;
    out.service = secret_service_get_finish(res, &error);
    g_object_unref(res);
    if (!out.service) return scope.describe(error, "the Secret Service is not reachable");
    return std::nullopt;
  }

  static std::optional<std::string> search(CallScope& scope, SecretService* service, const Attributes& attributes,
                                           SecretSearchFlags flags, ItemList& out) {
    GAsyncResult* res = scope.await([&](GAsyncReadyCallback cb, gpointer ud) {
      secret_service_search(service, vault_schema(), attributes.table, flags, scope.cancellable(), cb, ud);
    });
    if (!res) return scope.timeout_text();
    GError* error = nullptr;
    // Goes straight into the caller's holder, which frees it on every path.
    out.items = secret_service_search_finish(service, res, &error);
    g_object_unref(res);
    // Judged by the error and not by the list, because a null list is also the answer when nothing
    // matches.
    if (error) return scope.describe(error, "Secret Service error");
    return std::nullopt;
  }

  SecretStoreOptions options_;
  std::mutex mu_;
};

}  // namespace

// Only stores the options; an unreachable service shows at the first read, write or remove.
std::unique_ptr<CredentialStore> make_secret_service_store(SecretStoreOptions options) {
  return std::make_unique<SecretServiceStore>(options);
}

}  // namespace vm::platform::linux_secret
