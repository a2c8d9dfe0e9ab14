#include "frame_hand_off_guard.hpp"

namespace vantu::shell::extension {
namespace {

// Runs in a script world of its own: the page's scripts neither see these listeners nor reach
// the prototypes they read, so they cannot remove them or change what they find. Added before
// any of the page's scripts run, they are the first to see every event on the window.
constexpr char guard_script[] = R"JS((() => {
  const webSchemes = new Set(['http:', 'https:', 'data:', 'blob:', 'about:', 'javascript:']);
  const xlinkNamespace = 'http://www.w3.org/1999/xlink';
  const getter = (type, name) => Object.getOwnPropertyDescriptor(type.prototype, name).get;
  const anchorHref = getter(HTMLAnchorElement, 'href');
  const areaHref = getter(HTMLAreaElement, 'href');
  const formAction = getter(HTMLFormElement, 'action');
  const formMethod = getter(HTMLFormElement, 'method');
  const submitterGetters = (type) => ({
    formaction: getter(type, 'formAction'),
    formmethod: getter(type, 'formMethod'),
  });
  const buttonGetters = submitterGetters(HTMLButtonElement);
  const inputGetters = submitterGetters(HTMLInputElement);
  const leavesTheWeb = (address, base) => {
    let url;
    try {
      url = new URL(address, base);
    } catch (error) {
      return false;  // the engine navigates nowhere on an address it cannot parse either
    }
    return !webSchemes.has(url.protocol);
  };
  const linkTarget = (node) => {
    if (node instanceof HTMLAnchorElement && node.hasAttribute('href')) return anchorHref.call(node);
    if (node instanceof HTMLAreaElement && node.hasAttribute('href')) return areaHref.call(node);
    if (node instanceof SVGAElement)
      return node.getAttribute('href') ?? node.getAttributeNS(xlinkNamespace, 'href');
    return null;
  };
  const onActivation = (event) => {
    for (const node of event.composedPath()) {
      const address = linkTarget(node);
      if (address === null) continue;
      if (leavesTheWeb(address, node.baseURI)) event.preventDefault();
      return;
    }
  };
  // What the button that submits a form says in place of the form, if it says so.
  const submitterValue = (submitter, attribute) => {
    const getters = submitter instanceof HTMLButtonElement  ? buttonGetters
                    : submitter instanceof HTMLInputElement ? inputGetters
                                                            : null;
    return getters && submitter.hasAttribute(attribute) ? getters[attribute].call(submitter) : null;
  };
  const onSubmit = (event) => {
    const form = event.target;
    if (!(form instanceof HTMLFormElement)) return;
    const method = submitterValue(event.submitter, 'formmethod') ?? formMethod.call(form);
    if (method === 'dialog') return;
    const address = submitterValue(event.submitter, 'formaction') ?? formAction.call(form);
    if (leavesTheWeb(address, form.baseURI)) event.preventDefault();
  };
  for (const type of ['click', 'auxclick']) window.addEventListener(type, onActivation, true);
  window.addEventListener('submit', onSubmit, true);
})();
)JS";

WebKitScriptWorld* guard_world() {
  static WebKitScriptWorld* const world = webkit_script_world_new();
  return world;
}

}  // namespace

void guard_frame_hand_offs(WebKitFrame* frame) {
  g_autoptr(JSCContext) context =
      webkit_frame_get_js_context_for_script_world(frame, guard_world());
  g_autoptr(JSCValue) result = jsc_context_evaluate(context, guard_script, -1);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("no hand-off guard for the frame of %s: %s", webkit_frame_get_uri(frame),
              jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
}

}  // namespace vantu::shell::extension
