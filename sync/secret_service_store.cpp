#include <libsecret/secret.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "base/owned_ptr.hpp"
#include "base/xdg_folders.hpp"
#include "sync/credential_store.hpp"

// A SecretService whose prompts fail at once. libsecret asks its service object to run every
// prompt (unlocking a collection, creating the default one); refusing there turns a locked keyring
// into an error text instead of a dialog the caller would wait on.
extern "C" {
struct VantuQuietService {
  SecretService parent;
};
struct VantuQuietServiceClass {
  SecretServiceClass parent_class;
};
}

G_DEFINE_TYPE(VantuQuietService, vantu_quiet_service, SECRET_TYPE_SERVICE)

namespace vantu::sync {
namespace {

constexpr char prompt_refused[] =
    "the password store is locked; unlock the default keyring and try again";

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                             GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, prompt_refused);
  return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
  g_task_report_new_error(self, callback, user_data,
                          reinterpret_cast<gpointer>(refuse_prompt_async), G_IO_ERROR,
                          G_IO_ERROR_PERMISSION_DENIED, "%s", prompt_refused);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

}  // namespace
}  // namespace vantu::sync

static void vantu_quiet_service_init(VantuQuietService*) {}

static void vantu_quiet_service_class_init(VantuQuietServiceClass* klass) {
  klass->parent_class.prompt_sync = vantu::sync::refuse_prompt_sync;
  klass->parent_class.prompt_async = vantu::sync::refuse_prompt_async;
  klass->parent_class.prompt_finish = vantu::sync::refuse_prompt_finish;
}

namespace vantu::sync {
namespace {

const SecretSchema* password_schema() {
  static const SecretSchema schema = {
      "app.vantu.desktop.sync",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"origin", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"email", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}
constexpr char entry_label[] = "Vantu Desktop Drive sync";

// A GLib reference held beyond one scope; within one, g_autoptr.
template <class T, auto Unref>
using GlibPtr = base::OwnedPtr<T, Unref>;
template <class T>
using GObjectPtr = GlibPtr<T, g_object_unref>;

using Attributes = GlibPtr<GHashTable, g_hash_table_unref>;

// A lookup matches entries holding all of these, so the owner's pair keeps other owners' entries
// (and one stored without an owner by an older version) out of reach.
Attributes owner_attributes(const CredentialOwner& owner) {
  return Attributes(secret_attributes_build(password_schema(), "purpose", "drive-sync", "origin",
                                            owner.origin.c_str(), "email", owner.email.c_str(),
                                            nullptr));
}

Attributes every_entry_attributes() {
  return Attributes(secret_attributes_build(password_schema(), "purpose", "drive-sync", nullptr));
}

// Without an address GIO would look for the bus socket and then try to launch a bus of its own
// (which may wait on an X display); when neither address nor socket exists, stop here.
bool session_bus_may_exist() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const auto runtime_dir = base::xdg_runtime_dir();
  if (!runtime_dir) return false;
  const std::filesystem::path socket = *runtime_dir / "bus";
  struct stat info;
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// One blocking call on the Secret Service: the async calls it starts report back on a main
// context of its own, which only this call iterates, until they finish or the deadline passes.
class Call {
 public:
  explicit Call(std::chrono::milliseconds timeout)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()), timeout_(timeout) {
    g_main_context_push_thread_default(context_.get());
    deadline_ = add_timer(timeout, [](gpointer self) {
      auto* call = static_cast<Call*>(self);
      call->expired_ = true;
      g_cancellable_cancel(call->cancellable_.get());
      return G_SOURCE_REMOVE;
    });
    // A cancelled D-Bus call reports back at once; this bounds the wait if one does not.
    give_up_ = add_timer(timeout + std::chrono::seconds(1), [](gpointer self) {
      static_cast<Call*>(self)->given_up_ = true;
      return G_SOURCE_REMOVE;
    });
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    g_source_destroy(deadline_.get());
    g_source_destroy(give_up_.get());
    // GDBus hands the clean-up of dropped signal subscriptions (and a cancelled step's late
    // answer) to this context; run what is pending, or it is lost with the context.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    result_.reset();
    g_main_context_pop_thread_default(context_.get());
  }

  GCancellable* cancellable() const { return cancellable_.get(); }

  // Starts one async step through `start(callback, user_data)` and waits for its result. Null
  // when the call was given up.
  template <class Start>
  GObjectPtr<GAsyncResult> wait(Start start) {
    if (given_up_) return nullptr;
    start(&Call::keep_result, this);
    while (!result_ && !given_up_)
      g_main_context_iteration(context_.get(), TRUE);
    return std::move(result_);
  }

  // The error text for a failed step: the store's own message, or the time-out.
  std::string error_text(GError* error) const {
    if (expired_ || !error) {
      return fmt::format("the password store did not answer within {} seconds",
                         std::chrono::duration<double>(timeout_).count());
    }
    g_dbus_error_strip_remote_error(error);
    return error->message;
  }

 private:
  static void keep_result(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<Call*>(self)->result_.reset(G_ASYNC_RESULT(g_object_ref(result)));
  }

  GlibPtr<GSource, g_source_unref> add_timer(std::chrono::milliseconds after,
                                             GSourceFunc function) {
    GlibPtr<GSource, g_source_unref> source(
        g_timeout_source_new(static_cast<guint>(after.count())));
    g_source_set_callback(source.get(), function, this, nullptr);
    g_source_attach(source.get(), context_.get());
    return source;
  }

  const GlibPtr<GMainContext, g_main_context_unref> context_;
  const GObjectPtr<GCancellable> cancellable_;
  std::chrono::milliseconds timeout_;
  GlibPtr<GSource, g_source_unref> deadline_;
  GlibPtr<GSource, g_source_unref> give_up_;
  GObjectPtr<GAsyncResult> result_;  // the answer of the step under way
  bool expired_ = false;
  bool given_up_ = false;
};

// Connects to the Secret Service (through the prompt-refusing type) and runs `use` with it.
template <class T, class Use>
Result<T> with_service(std::chrono::milliseconds timeout, Use use) {
  if (!session_bus_may_exist())
    return fail(
        "the password store cannot be reached: there is no D-Bus session bus "
        "(DBUS_SESSION_BUS_ADDRESS is not set)");
  Call call(timeout);
  auto opened = call.wait([&](GAsyncReadyCallback callback, gpointer data) {
    secret_service_open(vantu_quiet_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                        call.cancellable(), callback, data);
  });
  if (!opened) return fail(call.error_text(nullptr));
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service = secret_service_open_finish(opened.get(), &error);
  if (service == nullptr) return fail(call.error_text(error));
  return use(call, service);
}

}  // namespace

Result<std::optional<std::string>> SecretServiceStore::read(const CredentialOwner& owner) {
  using Found = std::optional<std::string>;
  return with_service<Found>(timeout_, [&](Call& call, SecretService* service) -> Result<Found> {
    auto attributes = owner_attributes(owner);
    auto done = call.wait([&](GAsyncReadyCallback callback, gpointer data) {
      secret_service_lookup(service, password_schema(), attributes.get(), call.cancellable(),
                            callback, data);
    });
    if (!done) return fail(call.error_text(nullptr));
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretValue) value = secret_service_lookup_finish(service, done.get(), &error);
    if (error != nullptr) return fail(call.error_text(error));
    if (value == nullptr) return Found();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    return Found(std::string(bytes, length));
  });
}

Status SecretServiceStore::write(const CredentialOwner& owner, std::string_view password) {
  return with_service<void>(timeout_, [&](Call& call, SecretService* service) -> Status {
    auto attributes = owner_attributes(owner);
    g_autoptr(SecretValue) value =
        secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    auto done = call.wait([&](GAsyncReadyCallback callback, gpointer data) {
      secret_service_store(service, password_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                           entry_label, value, call.cancellable(), callback, data);
    });
    if (!done) return fail(call.error_text(nullptr));
    g_autoptr(GError) error = nullptr;
    if (!secret_service_store_finish(service, done.get(), &error))
      return fail(call.error_text(error));
    return {};
  });
}

Status SecretServiceStore::remove() {
  return with_service<void>(timeout_, [](Call& call, SecretService* service) -> Status {
    auto attributes = every_entry_attributes();
    auto done = call.wait([&](GAsyncReadyCallback callback, gpointer data) {
      secret_service_clear(service, password_schema(), attributes.get(), call.cancellable(),
                           callback, data);
    });
    if (!done) return fail(call.error_text(nullptr));
    g_autoptr(GError) error = nullptr;
    // False without an error only means there was no entry to delete.
    secret_service_clear_finish(service, done.get(), &error);
    if (error != nullptr) return fail(call.error_text(error));
    return {};
  });
}

}  // namespace vantu::sync
