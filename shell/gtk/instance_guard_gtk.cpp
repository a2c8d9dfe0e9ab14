#include "shell/gtk/instance_guard_gtk.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "base/xdg_folders.hpp"
#include "shell/gtk/glib_ptr.hpp"

namespace vantu::shell {
namespace {

namespace fs = std::filesystem;
using Receiver = std::function<void(std::vector<std::string>, std::filesystem::path)>;

struct CommandLine {
  std::vector<std::string> args;
  fs::path cwd;
};

std::unexpected<std::string> os_failure(std::string_view what, int error) {
  return std::unexpected(fmt::format("{}: {}", what, base::os_error_text(error)));
}

// The path apart from the text, so that errno is read before formatting could change it.
std::unexpected<std::string> os_failure(std::string_view what, const fs::path& path, int error) {
  return os_failure(fmt::format("{} {}", what, path.native()), error);
}

std::unexpected<std::string> glib_failure(std::string_view what, const GError* error) {
  return std::unexpected(fmt::format("{}: {}", what, error->message));
}

// Runs on the event loop after the current dispatch, so that a second launch is answered, and
// ends, without waiting for what the program does with its command line.
void deliver_later(const Receiver& receiver, CommandLine command_line) {
  struct Delivery {
    Receiver receiver;
    CommandLine command_line;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) {
        auto* delivery = static_cast<Delivery*>(data);
        delivery->receiver(std::move(delivery->command_line.args),
                           std::move(delivery->command_line.cwd));
        return G_SOURCE_REMOVE;
      },
      new Delivery{receiver, std::move(command_line)},
      +[](gpointer data) { delete static_cast<Delivery*>(data); });
}

// How long a later launch waits for the running instance to take its command line; a first
// instance that hangs must not keep every later launch waiting with it.
constexpr int hand_over_seconds = 10;
constexpr const char* hand_over_timed_out =
    "the running instance did not take the command line within 10 seconds";

// A cancellable that is cancelled when the hand-over's time is up, by a thread of its own, since
// the calls it bounds block this one.
class HandOverDeadline {
 public:
  HandOverDeadline() : watcher_([this] { watch(); }) {}
  ~HandOverDeadline() {
    {
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    changed_.notify_all();
    watcher_.join();
  }
  HandOverDeadline(const HandOverDeadline&) = delete;
  HandOverDeadline& operator=(const HandOverDeadline&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }
  bool expired() const { return g_cancellable_is_cancelled(cancellable_.get()); }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(hand_over_seconds), [this] { return over_; }))
      g_cancellable_cancel(cancellable_.get());
  }

  const GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool over_ = false;
  std::thread watcher_;
};

// --- The session bus ---------------------------------------------------------------------------

// The object path GApplication gives the application of `id`.
std::string application_object_path(const std::string& id) {
  std::string path = "/" + id;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  int count = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &count);
  CommandLine received;
  received.args.assign(argv, argv + count);
  if (const gchar* cwd = g_application_command_line_get_cwd(command_line)) received.cwd = cwd;
  deliver_later(*static_cast<Receiver*>(data), std::move(received));
  return 0;
}

// The CommandLine call of the application's D-Bus interface, made directly: the option parsing
// of g_application_run would drop or act on some arguments ("--", "--gapplication-service")
// and would send this process's directory instead of `cwd`.
std::expected<bool, std::string> hand_over_on_bus(GDBusConnection* bus, const std::string& id,
                                                  const std::vector<std::string>& args,
                                                  const fs::path& cwd,
                                                  const HandOverDeadline& deadline) {
  std::vector<const gchar*> argv;
  for (const auto& arg : args)
    argv.push_back(arg.c_str());
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&platform, "{sv}", "cwd", g_variant_new_bytestring(cwd.c_str()));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, id.c_str(), application_object_path(id).c_str(), "org.gtk.Application", "CommandLine",
      g_variant_new("(o@aaya{sv})", "/org/gtk/Application/CommandLine",
                    g_variant_new_bytestring_array(argv.data(), static_cast<gssize>(argv.size())),
                    &platform),
      G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NONE, hand_over_seconds * 1000,
      deadline.cancellable(), &error);
  if (reply == nullptr &&
      (deadline.expired() || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)))
    return std::unexpected(hand_over_timed_out);
  if (reply == nullptr)
    return glib_failure("cannot hand the command line to the running instance", error);
  gint32 status = 0;
  g_variant_get(reply, "(i)", &status);
  if (status != 0)
    return std::unexpected(
        fmt::format("the running instance refused the command line (status {})", status));
  return false;
}

// --- The per-user socket -----------------------------------------------------------------------

constexpr std::uint8_t accepted = 1;
// Far above any command line a launcher passes; a connection may not make the first instance
// hold more than this, nor for longer than the deadline.
constexpr std::uint32_t max_message = 1u << 20;
constexpr guint message_deadline_ms = 2000;
constexpr std::size_t read_chunk = 64 * 1024;

// The folder for the socket, refused unless only this user can change what is in it.
std::expected<fs::path, std::string> private_folder(const std::string& id) {
  const std::optional<fs::path> runtime = base::xdg_runtime_dir();
  const bool own = !runtime;
  const fs::path folder = own ? fs::path(fmt::format("/tmp/{}-{}", id, ::geteuid())) : *runtime;
  if (own && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return os_failure("cannot create", folder, errno);
  struct stat status {};
  // A folder in /tmp could be anyone's link; the runtime folder is the user's own setting.
  const int read = own ? ::lstat(folder.c_str(), &status) : ::stat(folder.c_str(), &status);
  if (read != 0) return os_failure("cannot read", folder, errno);
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 022) != 0)
    return std::unexpected(
        fmt::format("{} is not a folder that only this user can change; no instance socket there",
                    folder.native()));
  return folder;
}

void append_number(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::uint32_t read_number(const std::uint8_t* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// A message is its body's length and the body: the argument count, each argument and then the
// working directory, every text after its length.
std::expected<std::string, std::string> encode(const std::vector<std::string>& args,
                                               const fs::path& cwd) {
  std::string body;
  append_number(body, static_cast<std::uint32_t>(args.size()));
  std::uint64_t size = 8;
  for (const auto& text : args)
    size += 4 + text.size();
  size += cwd.native().size();
  if (size > max_message) return std::unexpected("the command line is too long to hand over");
  for (const auto& text : args) {
    append_number(body, static_cast<std::uint32_t>(text.size()));
    body += text;
  }
  append_number(body, static_cast<std::uint32_t>(cwd.native().size()));
  body += cwd.native();
  std::string message;
  append_number(message, static_cast<std::uint32_t>(body.size()));
  return message + body;
}

std::optional<CommandLine> decode(const std::string& body) {
  std::size_t at = 0;
  auto number = [&]() -> std::optional<std::uint32_t> {
    if (body.size() - at < 4) return std::nullopt;
    auto value = read_number(reinterpret_cast<const std::uint8_t*>(body.data() + at));
    at += 4;
    return value;
  };
  auto text = [&]() -> std::optional<std::string> {
    auto length = number();
    if (!length || body.size() - at < *length) return std::nullopt;
    std::string value = body.substr(at, *length);
    at += *length;
    return value;
  };
  auto count = number();
  if (!count) return std::nullopt;
  CommandLine command_line;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto arg = text();
    if (!arg) return std::nullopt;
    command_line.args.push_back(std::move(*arg));
  }
  auto cwd = text();
  if (!cwd || at != body.size()) return std::nullopt;
  command_line.cwd = std::move(*cwd);
  return command_line;
}

std::expected<bool, std::string> hand_over_on_socket(const base::UniqueFd& connection,
                                                     const std::vector<std::string>& args,
                                                     const fs::path& cwd) {
  auto message = encode(args, cwd);
  if (!message) return std::unexpected(message.error());
  if (auto sent = base::send_all(connection.get(), *message); !sent) {
    if (sent.error() == EAGAIN || sent.error() == EWOULDBLOCK)
      return std::unexpected(hand_over_timed_out);
    return os_failure("cannot hand the command line to the running instance", sent.error());
  }
  std::uint8_t answer = 0;
  ssize_t got = 0;
  do {
    got = ::recv(connection.get(), &answer, 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return std::unexpected(hand_over_timed_out);
  if (got != 1 || answer != accepted)
    return std::unexpected("the running instance did not take the command line");
  return false;
}

// One connection of a later launch, read without blocking the event loop. Its buffer grows only
// with what arrives; the server's cancellable ends it with the server, the deadline by itself.
class Reader {
 public:
  static void start(GSocketConnection* connection, GCancellable* server, Receiver receiver) {
    auto* reader = new Reader(connection, server, std::move(receiver));
    reader->read_next();
  }

  ~Reader() {
    g_source_destroy(deadline_.get());
    g_cancellable_disconnect(server_.get(), server_link_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

 private:
  Reader(GSocketConnection* connection, GCancellable* server, Receiver receiver)
      : connection_(gobject_ref(connection)),
        server_(gobject_ref(server)),
        cancellable_(g_cancellable_new()),
        receiver_(std::move(receiver)),
        deadline_(g_timeout_source_new(message_deadline_ms)) {
    server_link_ =
        g_cancellable_connect(server_.get(), G_CALLBACK(cancel), cancellable_.get(), nullptr);
    g_source_set_callback(
        deadline_.get(),
        +[](gpointer cancellable) {
          g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
          return G_SOURCE_REMOVE;
        },
        cancellable_.get(), nullptr);
    g_autoptr(GMainContext) context = g_main_context_ref_thread_default();
    g_source_attach(deadline_.get(), context);
  }

  static void cancel(GCancellable*, gpointer cancellable) {
    g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  }

  GInputStream* input() const {
    return g_io_stream_get_input_stream(G_IO_STREAM(connection_.get()));
  }

  // The header first, then the body, each to its full length.
  std::size_t wanted() const {
    return message_.size() < 4 ? 4 : 4 + std::size_t{read_number(header())};
  }
  const std::uint8_t* header() const {
    return reinterpret_cast<const std::uint8_t*>(message_.data());
  }

  void read_next() {
    const std::size_t size = std::min(read_chunk, wanted() - message_.size());
    chunk_.resize(size);
    g_input_stream_read_async(input(), chunk_.data(), size, G_PRIORITY_DEFAULT, cancellable_.get(),
                              on_read, this);
  }

  static void on_read(GObject*, GAsyncResult* result, gpointer data) {
    auto* reader = static_cast<Reader*>(data);
    const gssize read = g_input_stream_read_finish(reader->input(), result, nullptr);
    // An error, the deadline, the server's end or the end of the connection: dropped.
    if (read <= 0) {
      delete reader;
      return;
    }
    reader->message_.append(reader->chunk_.data(), static_cast<std::size_t>(read));
    if (reader->message_.size() == 4) {
      const std::uint32_t length = read_number(reader->header());
      if (length < 8 || length > max_message) {
        delete reader;
        return;
      }
    }
    if (reader->message_.size() < reader->wanted()) {
      reader->read_next();
      return;
    }
    reader->finish();
  }

  void finish() {
    if (auto command_line = decode(message_.substr(4))) {
      GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection_.get()));
      g_output_stream_write_all(output, &accepted, 1, nullptr, nullptr, nullptr);
      deliver_later(receiver_, std::move(*command_line));
    }
    delete this;
  }

  const GObjectPtr<GSocketConnection> connection_;
  const GObjectPtr<GCancellable> server_;
  const GObjectPtr<GCancellable> cancellable_;
  Receiver receiver_;
  const GlibPtr<GSource, g_source_unref> deadline_;
  gulong server_link_ = 0;
  std::string message_;
  std::string chunk_;
};

class SocketServer {
 public:
  // Takes the listening socket; later launches are accepted on this thread's main context.
  static std::expected<std::unique_ptr<SocketServer>, std::string> start(base::UniqueFd listening,
                                                                         Receiver receiver) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GSocket) socket = g_socket_new_from_fd(listening.get(), &error);
    if (socket == nullptr) return glib_failure("cannot serve the instance socket", error);
    listening.release();
    auto server = std::unique_ptr<SocketServer>(new SocketServer(std::move(receiver)));
    if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(server->service_.get()), socket, nullptr,
                                      &error))
      return glib_failure("cannot serve the instance socket", error);
    g_signal_connect(server->service_.get(), "incoming", G_CALLBACK(on_incoming), server.get());
    g_socket_service_start(server->service_.get());
    return server;
  }

  ~SocketServer() {
    g_signal_handlers_disconnect_by_data(service_.get(), this);
    g_cancellable_cancel(cancellable_.get());
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  }

  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

 private:
  explicit SocketServer(Receiver receiver)
      : service_(g_socket_service_new()),
        cancellable_(g_cancellable_new()),
        receiver_(std::move(receiver)) {}

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer data) {
    auto* self = static_cast<SocketServer*>(data);
    Reader::start(connection, self->cancellable_.get(), self->receiver_);
    return TRUE;
  }

  const GObjectPtr<GSocketService> service_;
  const GObjectPtr<GCancellable> cancellable_;
  Receiver receiver_;
};

class GtkInstanceGuard : public InstanceGuard {
 public:
  GtkInstanceGuard() = default;
  ~GtkInstanceGuard() override {
    if (application_) g_signal_handlers_disconnect_by_data(application_.get(), receiver_.get());
  }
  GtkInstanceGuard(const GtkInstanceGuard&) = delete;
  GtkInstanceGuard& operator=(const GtkInstanceGuard&) = delete;

  std::expected<bool, std::string> claim(const std::string& instance_id,
                                         const std::vector<std::string>& args,
                                         const std::filesystem::path& cwd,
                                         Receiver on_second) override {
    if (claimed_) return std::unexpected("the instance has been claimed already");
    if (!g_application_id_is_valid(instance_id.c_str()))
      return std::unexpected(fmt::format("{} is not a valid application id", instance_id));
    // GApplication itself would run as an instance of its own without a bus; the socket keeps
    // the instance single then.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return claim_socket(instance_id, args, cwd, std::move(on_second));
    return claim_bus(bus, instance_id, args, cwd, std::move(on_second));
  }

 private:
  std::expected<bool, std::string> claim_bus(GDBusConnection* bus, const std::string& id,
                                             const std::vector<std::string>& args,
                                             const fs::path& cwd, Receiver on_second) {
    // Never run: the registration alone receives later launches on this thread's main context,
    // which the backend's loop runs.
    // Made before the application, so that it outlives the application's last reference here.
    auto receiver = std::make_unique<Receiver>(std::move(on_second));
    GObjectPtr<GApplication> application(
        g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
    g_signal_connect(application.get(), "command-line", G_CALLBACK(on_command_line),
                     receiver.get());
    // A later launch's registration asks the running instance for its actions and waits for
    // the answer; the deadline covers that as well as the hand-over itself.
    HandOverDeadline deadline;
    g_autoptr(GError) error = nullptr;
    if (!g_application_register(application.get(), deadline.cancellable(), &error)) {
      application.reset();
      if (deadline.expired()) return std::unexpected(hand_over_timed_out);
      return glib_failure(fmt::format("cannot register {} on the session bus", id), error);
    }
    if (!g_application_get_is_remote(application.get())) {
      application_ = std::move(application);
      receiver_ = std::move(receiver);
      claimed_ = true;
      return true;
    }
    application.reset();
    return hand_over_on_bus(bus, id, args, cwd, deadline);
  }

  std::expected<bool, std::string> claim_socket(const std::string& id,
                                                const std::vector<std::string>& args,
                                                const fs::path& cwd, Receiver on_second) {
    auto folder = private_folder(id);
    if (!folder) return std::unexpected(folder.error());
    const fs::path socket_path = *folder / (id + ".sock");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.native().size() >= sizeof address.sun_path)
      return std::unexpected(fmt::format("the socket path {} is too long", socket_path.native()));
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.native().size());
    const auto* endpoint = reinterpret_cast<const sockaddr*>(&address);

    // One launch at a time looks for a running instance and, finding none, takes its place; a
    // crashed holder's lock goes with its process.
    const fs::path lock_path = *folder / (id + ".lock");
    base::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return os_failure("cannot open", lock_path, errno);
    while (::flock(lock.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return os_failure("cannot lock", lock_path, errno);
    }

    base::UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection.get() < 0) return os_failure("cannot create a socket", errno);
    // Bounds the connect, each send and the wait for the answer.
    const timeval limit{hand_over_seconds, 0};
    if (::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
      return os_failure("cannot set the time-out of the instance socket", errno);
    if (::connect(connection.get(), endpoint, sizeof address) == 0)
      return hand_over_on_socket(connection, args, cwd);
    if (errno == EAGAIN) return std::unexpected(hand_over_timed_out);
    if (errno != ECONNREFUSED && errno != ENOENT)
      return os_failure("cannot reach", socket_path, errno);

    // Nobody listens: what is there was left by an instance that ended without removing it.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
      return os_failure("cannot remove the stale", socket_path, errno);
    base::UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listening.get() < 0) return os_failure("cannot create a socket", errno);
    // The socket file takes this mode when it is bound.
    if (::fchmod(listening.get(), 0600) != 0 ||
        ::bind(listening.get(), endpoint, sizeof address) != 0 ||
        ::listen(listening.get(), SOMAXCONN) != 0)
      return os_failure("cannot listen on", socket_path, errno);
    auto server = SocketServer::start(std::move(listening), std::move(on_second));
    if (!server) return std::unexpected(server.error());
    server_ = std::move(*server);
    claimed_ = true;
    return true;
  }

  bool claimed_ = false;
  // After the receiver its handler holds, so that it goes first.
  std::unique_ptr<Receiver> receiver_;
  GObjectPtr<GApplication> application_;
  std::unique_ptr<SocketServer> server_;
};

}  // namespace

std::shared_ptr<InstanceGuard> make_gtk_instance_guard() {
  return std::make_shared<GtkInstanceGuard>();
}

}  // namespace vantu::shell
