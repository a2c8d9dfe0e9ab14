// Loaded into every web process. Gives each frame a native transport on `__SHELL_INTERNALS__`
// that knows the frame it belongs to, so the UI process learns the calling frame's URI and
// whether it is the main frame from the engine rather than from the page.

#include <webkit2/webkit-web-extension.h>

#include <string>

#include "../bridge_protocol.hpp"

namespace {

namespace bridge = vantu::shell::bridge;

struct Transport {
  WebKitWebExtension* extension;
  guint64 page_id;
  GWeakRef frame;
};

void free_transport(gpointer data) {
  auto* transport = static_cast<Transport*>(data);
  g_weak_ref_clear(&transport->frame);
  delete transport;
}

struct PendingCall {
  JSCValue* resolve;
  JSCValue* reject;
};

void settle(JSCValue* callback, const char* json_text) {
  JSCContext* context = jsc_value_get_context(callback);
  JSCValue* value = jsc_value_new_from_json(context, json_text);
  if (value == nullptr) value = jsc_value_new_string(context, json_text);
  JSCValue* result = jsc_value_function_call(callback, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  g_clear_object(&result);
  g_object_unref(value);
}

void reject_with_text(JSCValue* reject, const char* text) {
  JSCValue* result = jsc_value_function_call(reject, G_TYPE_STRING, text, G_TYPE_NONE);
  g_clear_object(&result);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  GVariant* parameters = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (reply == nullptr) {
    reject_with_text(call->reject, error ? error->message : "no answer from the shell");
  } else if (parameters == nullptr ||
             !g_variant_is_of_type(parameters, G_VARIANT_TYPE(bridge::reply_signature.data()))) {
    reject_with_text(call->reject, "malformed answer from the shell");
  } else {
    gboolean ok = FALSE;
    const char* json_text = nullptr;
    g_variant_get(parameters, "(b&s)", &ok, &json_text);
    settle(ok ? call->resolve : call->reject, json_text);
  }
  g_clear_error(&error);
  g_clear_object(&reply);
  g_object_unref(call->resolve);
  g_object_unref(call->reject);
  delete call;
}

void transport_call(const char* command, const char* args_json, JSCValue* resolve, JSCValue* reject,
                    gpointer data) {
  auto* transport = static_cast<Transport*>(data);
  if (!jsc_value_is_function(resolve) || !jsc_value_is_function(reject)) return;
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&transport->frame));
  WebKitWebPage* page = webkit_web_extension_get_page(transport->extension, transport->page_id);
  if (frame == nullptr || page == nullptr) {
    reject_with_text(reject, "the calling page is gone");
    g_clear_object(&frame);
    return;
  }
  const char* uri = webkit_frame_get_uri(frame);
  GVariant* parameters =
      g_variant_new(bridge::invoke_signature.data(), command ? command : "",
                    args_json ? args_json : "", uri ? uri : "", webkit_frame_is_main_frame(frame));
  WebKitUserMessage* message = webkit_user_message_new(bridge::invoke_message.data(), parameters);
  auto* call = new PendingCall{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call);
  g_object_unref(frame);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* transport =
      new Transport{static_cast<WebKitWebExtension*>(data), webkit_web_page_get_id(page), {}};
  g_weak_ref_init(&transport->frame, frame);
  JSCValue* function = jsc_value_new_function(
      context, bridge::transport_name.data(), G_CALLBACK(transport_call), transport, free_transport,
      G_TYPE_NONE, 4, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* internals = jsc_value_new_object(context, nullptr, nullptr);
  // Read-only so that a page's own scripts cannot swap the transport for the shell's scripts.
  jsc_value_object_define_property_data(internals, bridge::transport_name.data(),
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, function);
  JSCValue* global = jsc_context_get_global_object(context);
  jsc_value_object_define_property_data(global, "__SHELL_INTERNALS__",
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, internals);
  g_object_unref(global);
  g_object_unref(internals);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), extension);
}
