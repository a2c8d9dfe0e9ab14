#include "shell/gtk/bridge_invoke.hpp"

#include <fmt/format.h>

#include <memory>

#include "base/json.hpp"
#include "base/log.hpp"
#include "shell/core/bridge_documents.hpp"
#include "shell/core/invoke.hpp"
#include "shell/gtk/bridge_protocol.hpp"
#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/local_page_guard.hpp"
#include "shell/gtk/local_scheme.hpp"

namespace vantu::shell {
namespace {

static_assert(bridge::max_args_bytes == max_args_bytes);

struct BridgeTarget {
  GtkShared* shared;
  std::string label;
  BridgeDocuments documents;
};

// Shared by the copies of the answer callback; the last one lets the message go.
using MessageRef = std::shared_ptr<WebKitUserMessage>;

void send_reply(const MessageRef& message, const InvokeResponse& response) {
  const std::string text = base::compact_json(response.value);
  // Both are floating: the message takes the parameters and the reply takes the message.
  GVariant* parameters = g_variant_new(bridge::reply_signature.data(), response.ok, text.c_str());
  WebKitUserMessage* reply = webkit_user_message_new(bridge::reply_message.data(), parameters);
  // A page that has gone away in the meantime simply never sees the reply.
  webkit_user_message_send_reply(message.get(), reply);
}

void refuse(const MessageRef& message, std::string text) {
  send_reply(message, InvokeResponse{false, Json(std::move(text))});
}

bool has_signature(GVariant* parameters, std::string_view signature) {
  return parameters != nullptr &&
         g_variant_is_of_type(parameters, G_VARIANT_TYPE(signature.data()));
}

void note_document(BridgeTarget& target, GVariant* parameters) {
  if (!has_signature(parameters, bridge::document_signature)) {
    base::log_line("malformed document message for the view of window \"" + target.label + "\"");
    return;
  }
  const char* token = nullptr;
  guint64 frame = 0;
  const char* origin = nullptr;
  gboolean main_frame = FALSE;
  g_variant_get(parameters, "(&st&sb)", &token, &frame, &origin, &main_frame);
  target.documents.opened(
      token, BridgeDocument{.frame = frame, .origin = origin, .main_frame = main_frame != FALSE});
}

// The local page is a main-frame document of the local origin in a view whose last committed
// load is a local page; both must hold, so neither a document that took its creator's origin nor
// a load that never committed makes one.
bool is_local_document(WebKitWebView* view, const BridgeDocument& document) {
  return document.main_frame && document.origin == local_origin() &&
         shows_committed_local_page(view);
}

void invoke(BridgeTarget& target, WebKitWebView* view, const MessageRef& message,
            GVariant* parameters) {
  if (!has_signature(parameters, bridge::invoke_signature)) {
    refuse(message, "malformed call");
    return;
  }
  const char* token = nullptr;
  const char* command = nullptr;
  const char* args_text = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &token, &command, &args_text);

  // A transport outlives its document only as a dead handle: what its frame shows now never
  // lends it rights.
  const BridgeDocument* document = target.documents.find(token);
  if (document == nullptr) {
    refuse(message, fmt::format("Command {} refused: the calling document is gone", command));
    return;
  }
  auto host = target.shared->host.lock();
  if (!host || !target.shared->windows.contains(target.label)) {
    refuse(message, fmt::format("Command {} not allowed by ACL", command));
    return;
  }
  // The arguments stay text until the core has judged the caller.
  PageCall call{.command = command,
                .args_json = args_text,
                .window = target.label,
                .webview = target.label,
                .page_url = document->origin,
                .local_page = is_local_document(view, *document),
                .main_frame = document->main_frame};
  host->invoke(std::move(call),
               [message](InvokeResponse response) { send_reply(message, response); });
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* raw, gpointer data) {
  auto& target = *static_cast<BridgeTarget*>(data);
  const std::string_view name = webkit_user_message_get_name(raw);
  GVariant* parameters = webkit_user_message_get_parameters(raw);
  if (name == bridge::document_message) {
    note_document(target, parameters);
    return TRUE;
  }
  if (name != bridge::invoke_message) return FALSE;
  invoke(target, view, MessageRef(gobject_ref(raw)), parameters);
  return TRUE;
}

}  // namespace

void connect_command_bridge(WebKitWebView* view, GtkShared& shared, std::string label) {
  g_signal_connect_data(
      view, "user-message-received", G_CALLBACK(on_user_message),
      new BridgeTarget{&shared, std::move(label), {}},
      [](gpointer data, GClosure*) { delete static_cast<BridgeTarget*>(data); }, GConnectFlags{});
}

}  // namespace vantu::shell
