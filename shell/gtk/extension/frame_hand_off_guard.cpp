#include "frame_hand_off_guard.hpp"

#include <string>

#include "base/log.hpp"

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
  const formElements = getter(HTMLFormElement, 'elements');
  const controlGetters = (type) => ({
    form: getter(type, 'form'),
    type: getter(type, 'type'),
    formaction: getter(type, 'formAction'),
    formmethod: getter(type, 'formMethod'),
  });
  const buttonGetters = controlGetters(HTMLButtonElement);
  const inputGetters = controlGetters(HTMLInputElement);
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
  const gettersOf = (control) => control instanceof HTMLButtonElement  ? buttonGetters
                                 : control instanceof HTMLInputElement ? inputGetters
                                                                       : null;
  // The form that a click on the control sends, or null.
  const submittedForm = (control) => {
    const getters = gettersOf(control);
    if (getters === null) return null;
    const type = getters.type.call(control);
    return type === 'submit' || type === 'image' ? getters.form.call(control) : null;
  };
  // What the button that submits a form says in place of the form, if it says so.
  const submitterValue = (submitter, attribute) => {
    const getters = gettersOf(submitter);
    return getters && submitter.hasAttribute(attribute) ? getters[attribute].call(submitter) : null;
  };
  const submissionLeavesTheWeb = (form, submitter) => {
    const method = submitterValue(submitter, 'formmethod') ?? formMethod.call(form);
    if (method === 'dialog') return false;
    const address = submitterValue(submitter, 'formaction') ?? formAction.call(form);
    return leavesTheWeb(address, form.baseURI);
  };
  // A click reaches the window with its path into open shadow trees, where a form's submit event
  // never comes out: the link or submit button nearest to the target decides.
  const onActivation = (event) => {
    for (const node of event.composedPath()) {
      const address = linkTarget(node);
      if (address !== null) {
        if (leavesTheWeb(address, node.baseURI)) event.preventDefault();
        return;
      }
      const form = submittedForm(node);
      if (form !== null) {
        if (submissionLeavesTheWeb(form, node)) event.preventDefault();
        return;
      }
    }
  };
  // Enter in a text field sends its form as its first submit button would, or as the form alone.
  const onKeyPress = (event) => {
    if (event.key !== 'Enter' && event.charCode !== 13) return;
    const field = event.composedPath()[0];
    if (!(field instanceof HTMLInputElement)) return;
    const form = inputGetters.form.call(field);
    if (form === null) return;
    const first = Array.prototype.find.call(formElements.call(form),
                                            (control) => submittedForm(control) === form);
    if (submissionLeavesTheWeb(form, first ?? null)) event.preventDefault();
  };
  const onSubmit = (event) => {
    const form = event.target;
    if (!(form instanceof HTMLFormElement)) return;
    if (submissionLeavesTheWeb(form, event.submitter)) event.preventDefault();
  };
  for (const type of ['click', 'auxclick']) window.addEventListener(type, onActivation, true);
  window.addEventListener('keypress', onKeyPress, true);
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
    const char* uri = webkit_frame_get_uri(frame);
    vantu::base::log_line(std::string("no hand-off guard for the frame of ") +
                          (uri ? uri : "(no address)") + ": " +
                          jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
}

}  // namespace vantu::shell::extension
