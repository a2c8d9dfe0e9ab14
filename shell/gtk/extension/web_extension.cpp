// Loaded into every web process. Gives each document a native transport on
// `__SHELL_INTERNALS__` bound to a token of that document alone. The view learns the document's
// security origin and frame when the document is created, and judges every call by its token: a
// transport kept after its frame moved on still names the old, dead document.

#include <sys/random.h>
#include <webkit2/webkit-web-extension.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "frame_hand_off_guard.hpp"
#include "shell/gtk/bridge_protocol.hpp"
#include "shell/gtk/glib_ptr.hpp"

namespace {

namespace bridge = vantu::shell::bridge;
using vantu::shell::GObjectPtr;

struct Transport {
  WebKitWebExtension* extension;
  guint64 page_id;
  std::string token;
};

void free_transport(gpointer data) {
  delete static_cast<Transport*>(data);
}

std::optional<std::string> new_token() {
  std::array<unsigned char, bridge::token_bytes> bytes{};
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    return std::nullopt;
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : bytes) {
    token += digits[byte >> 4];
    token += digits[byte & 0xF];
  }
  return token;
}

struct PendingCall {
  GObjectPtr<JSCValue> resolve;
  GObjectPtr<JSCValue> reject;
};

void settle(JSCValue* callback, const char* json_text) {
  JSCContext* context = jsc_value_get_context(callback);
  g_autoptr(JSCValue) value = jsc_value_new_from_json(context, json_text);
  if (value == nullptr) value = jsc_value_new_string(context, json_text);
  g_autoptr(JSCValue) result =
      jsc_value_function_call(callback, JSC_TYPE_VALUE, value, G_TYPE_NONE);
}

void reject_with_text(JSCValue* reject, const char* text) {
  g_autoptr(JSCValue) result = jsc_value_function_call(reject, G_TYPE_STRING, text, G_TYPE_NONE);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (reply == nullptr) {
    reject_with_text(call->reject.get(), error ? error->message : "no answer from the shell");
  } else if (parameters == nullptr ||
             !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::reply_signature.data()))) {
    reject_with_text(call->reject.get(), "malformed answer from the shell");
  } else {
    gboolean ok = FALSE;
    const char* json_text = nullptr;
    g_variant_get(parameters, "(b&s)", &ok, &json_text);
    settle(ok ? call->resolve.get() : call->reject.get(), json_text);
  }
}

void transport_call(const char* command, const char* args_json, JSCValue* resolve, JSCValue* reject,
                    gpointer data) {
  auto* transport = static_cast<Transport*>(data);
  if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
  const std::string_view args = args_json ? args_json : "";
  if (args.size() > bridge::max_args_bytes) {
    const std::string text = "invalid args for command " + std::string(command ? command : "") +
                             ": " + std::to_string(args.size()) + " bytes, more than the " +
                             std::to_string(bridge::max_args_bytes) + " a call may carry";
    reject_with_text(reject, text.c_str());
    return;
  }
  WebKitWebPage* page = webkit_web_extension_get_page(transport->extension, transport->page_id);
  if (page == nullptr) {
    reject_with_text(reject, "the calling page is gone");
    return;
  }
  GVariant* parameters = g_variant_new(bridge::invoke_signature.data(), transport->token.c_str(),
                                       command ? command : "", args_json ? args_json : "");
  // The floating message and its parameters are taken by the call.
  WebKitUserMessage* message = webkit_user_message_new(bridge::invoke_message.data(), parameters);
  auto call = std::make_unique<PendingCall>(vantu::shell::gobject_ref(resolve),
                                            vantu::shell::gobject_ref(reject));
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call.release());
}

WebKitScriptWorld* origin_world() {
  static WebKitScriptWorld* const world = webkit_script_world_new();
  return world;
}

// The document's own security origin, read in a world of its own so that nothing of the page
// stands in between. The frame's URI is no witness: it keeps the address of a load that never
// committed, and a javascript: or document.write document has its creator's origin.
std::string document_origin(WebKitFrame* frame) {
  g_autoptr(JSCContext) context =
      webkit_frame_get_js_context_for_script_world(frame, origin_world());
  g_autoptr(JSCValue) origin = jsc_context_evaluate(context, "self.origin", -1);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    const char* uri = webkit_frame_get_uri(frame);
    vantu::base::log_line(std::string("no origin for the document of ") +
                          (uri ? uri : "(no address)") + ": " +
                          jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
    return "null";
  }
  if (!jsc_value_is_string(origin)) return "null";
  g_autofree char* text = jsc_value_to_string(origin);
  return text;
}

void announce_document(WebKitWebPage* page, WebKitFrame* frame, const std::string& token) {
  const std::string origin = document_origin(frame);
  GVariant* parameters =
      g_variant_new(bridge::document_signature.data(), token.c_str(), webkit_frame_get_id(frame),
                    origin.c_str(), webkit_frame_is_main_frame(frame));
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(bridge::document_message.data(), parameters), nullptr, nullptr,
      nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) {
  if (!webkit_frame_is_main_frame(frame)) vantu::shell::extension::guard_frame_hand_offs(frame);
  auto token = new_token();
  if (!token) {
    const char* uri = webkit_frame_get_uri(frame);
    vantu::base::log_line(std::string("no random token for the document of ") +
                          (uri ? uri : "(no address)") + "; it gets no transport");
    return;
  }
  // Every new document announces itself, so a transport of the frame's previous document dies
  // in the view even where the engine keeps the old global object.
  announce_document(page, frame, *token);
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, world);
  // The function owns the transport from here on and frees it with itself.
  auto* transport = new Transport{static_cast<WebKitWebExtension*>(data),
                                  webkit_web_page_get_id(page), std::move(*token)};
  g_autoptr(JSCValue) function = jsc_value_new_function(
      context, std::string(bridge::transport_name).c_str(), G_CALLBACK(transport_call), transport,
      free_transport, G_TYPE_NONE, 4, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) internals = jsc_value_new_object(context, nullptr, nullptr);
  // Read-only so that a page's own scripts cannot swap the transport for the shell's scripts.
  jsc_value_object_define_property_data(internals, std::string(bridge::transport_name).c_str(),
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, function);
  g_autoptr(JSCValue) global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, "__SHELL_INTERNALS__",
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, internals);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), extension);
}
