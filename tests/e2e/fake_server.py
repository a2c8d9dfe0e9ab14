"""A stand-in for the Vantu server on 127.0.0.1: health check, a page that calls the desktop
commands and posts every answer to /report, a same-origin popup page, a file served as an
attachment, a frame page of links out of the web, a redirect to a tel: URL, the hostile pages of
the bridge tests (stale-address chains, a huge call from a frame, closers of the main window,
pages for the back/forward cache), and /control, which the page polls for the next thing the test
wants it to do."""
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REPORT_PDF = b"%PDF-1.4\n% a report of the fake server\n%%EOF\n"

# Every page script posts what it saw to /report as one JSON object.
COMMON_SCRIPT = """
const report = (entry) => fetch('/report', {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify(entry),
});
const bridge = window.__SHELL_INTERNALS__;
// Whether another window's document can be read from here: not once it shows another origin.
const reachable = (other) => {
  try {
    return typeof other.location.href === 'string';
  } catch (error) {
    return false;
  }
};
// Links and a form out of the web; each address names the place it is in.
const linksOf = (place) => '<a id="tel" href="tel:+' + place + '">tel</a>' +
  '<a id="top" target="_top" href="tel:+' + place + '8">top</a>' +
  '<a id="mail" href="mailto:' + place + '@example.com">mail</a>' +
  '<svg width="40" height="20"><a id="svg" href="tel:+' + place + '7"><text y="10">svg</text>' +
  '</a></svg><map name="map"><area id="area" shape="default" href="tel:+' + place + '9"></map>' +
  '<img usemap="#map" width="10" height="10">' +
  '<form action="mailto:form' + place + '@example.com" method="post">' +
  '<button id="send">send</button></form>';
// Clicks each of them in a document; gives those whose navigation was not cancelled.
const clickLinks = (doc) => {
  const view = doc.defaultView;
  const went = [];
  doc.querySelector('form').addEventListener('submit', (event) => {
    if (!event.defaultPrevented) went.push('send');
  });
  for (const id of ['tel', 'top', 'mail', 'svg', 'area', 'send']) {
    const click = new view.MouseEvent('click', { bubbles: true, cancelable: true, view });
    if (doc.getElementById(id).dispatchEvent(click) && id !== 'send') went.push(id);
  }
  return went;
};
// Windows open only at the user's click: the page says it is ready, then opens this one at the
// next click anywhere in it; gives the opened window.
const openAtClick = (page, url) => new Promise((opened) => {
  window.addEventListener('click', () => opened(window.open(url)), { once: true, capture: true });
  report({ page, kind: 'armed', url });
});
const call = async (command, args) => {
  try {
    return { command, ok: true, value: await bridge.invoke(command, args) };
  } catch (error) {
    return { command, ok: false, error: String(error) };
  }
};
"""

MAIN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Fake Vantu</title></head>
<body>
<h1>Fake Vantu</h1>
<a id="download" href="/files/report.pdf">report.pdf</a>
<script>
%(common)s
// Frames the page makes itself; each tries a command and posts its name and the answer to the
// page.
const frameScript = (name) => '<script>(' + String((frameName) => {
  const done = (answer) => parent.postMessage(frameName + ': ' + answer, '*');
  const internals = window.__SHELL_INTERNALS__;
  if (!internals || typeof internals.invoke !== 'function') done('no bridge');
  else internals.invoke('desktop_ping').then(() => done('answered'), (error) => done(error));
}) + ')(' + JSON.stringify(name) + ')</' + 'script>';
window.addEventListener('message', (event) => {
  if (typeof event.data === 'string')
    report({ page: 'main', kind: 'frame-message', data: event.data });
});
const addFrame = (set) => {
  const frame = document.createElement('iframe');
  set(frame);
  document.body.appendChild(frame);
};
const addFrames = () => {
  addFrame((frame) => { frame.srcdoc = frameScript('srcdoc'); });
  addFrame((frame) => {
    frame.src = 'data:text/html,' + encodeURIComponent(frameScript('data'));
  });
  const blob = new Blob([frameScript('blob')], { type: 'text/html' });
  addFrame((frame) => { frame.src = URL.createObjectURL(blob); });
  addFrame((frame) => { frame.src = 'about:blank'; });
};
const loadedFrame = (set) => new Promise((loaded) => {
  addFrame((frame) => {
    frame.addEventListener('load', () => loaded(frame), { once: true });
    set(frame);
  });
});
const clicksElsewhere = (name) => new Promise((clicked) => {
  window.addEventListener('message', function seen(event) {
    if (event.data === null || typeof event.data !== 'object' || event.data.name !== name) return;
    window.removeEventListener('message', seen);
    clicked(event.data.went);
  });
});
// A frame of the page's origin and one of another origin click their links, another frame is
// redirected to a tel: URL; the page gets the same links for later.
const clickFrameLinks = async () => {
  const own = await loadedFrame((frame) => { frame.srcdoc = linksOf('101'); });
  const srcdoc = clickLinks(own.contentDocument);
  const foreign = clicksElsewhere('foreign');
  addFrame((frame) => { frame.src = 'http://localhost:' + location.port + '/frame-links'; });
  const went = { srcdoc, foreign: await foreign };
  addFrame((frame) => { frame.src = '/redirect-out'; });
  const links = document.createElement('div');
  links.innerHTML = linksOf('200').replace(/id="/g, 'id="main-');
  document.body.appendChild(links);
  await report({ page: 'main', kind: 'links-clicked', went });
};
// Another site's frame sends a huge call it has no right to; the page times its own ping sent
// right behind it. A granted call over the bound is refused as well.
const bigFrameAnswer = () => new Promise((answered) => {
  window.addEventListener('message', function seen(event) {
    if (event.data === null || typeof event.data !== 'object' || event.data.name !== 'big') return;
    if (event.data.state !== 'answered') return;
    window.removeEventListener('message', seen);
    answered(event.data.answer);
  });
});
const bigFrameSent = () => new Promise((sent) => {
  window.addEventListener('message', function seen(event) {
    if (event.data === null || typeof event.data !== 'object' || event.data.name !== 'big') return;
    if (event.data.state !== 'sent') return;
    window.removeEventListener('message', seen);
    sent();
  });
});
const sendBigCalls = async () => {
  const rounds = [];
  for (let round = 0; round < 3; round += 1) {
    const quietStart = performance.now();
    await call('desktop_ping');
    const quietMs = performance.now() - quietStart;
    const sent = bigFrameSent();
    const answer = bigFrameAnswer();
    addFrame((frame) => { frame.src = 'http://localhost:' + location.port + '/big-frame'; });
    await sent;
    const start = performance.now();
    const ping = await call('desktop_ping');
    rounds.push({ pingMs: performance.now() - start, quietMs, ping, refusal: await answer });
  }
  const granted = await call('notify', { title: 'x'.repeat(70 * 1024), body: 'big' });
  await report({ page: 'main', kind: 'big', rounds, granted });
};
(async () => {
  if (!bridge || typeof bridge.invoke !== 'function') {
    await report({ page: 'main', kind: 'no-bridge' });
    return;
  }
  try {
    await window.__SHELL__.event.listen('desktop:pending', async () => {
      await report({ page: 'main', kind: 'pending', ...(await call('desktop_ready')) });
    });
  } catch (error) {
    await report({ page: 'main', kind: 'listen-failed', error: String(error) });
  }
  const calls = [
    ['desktop_ping'],
    ['set_badge', { count: 3 }],
    ['notify', { title: 'Fake title', body: 'Fake body' }],
    ['desktop_ready'],
    ['get_settings'],
  ];
  for (const [command, args] of calls)
    await report({ page: 'main', kind: 'answer', ...(await call(command, args)) });
  // A poll cut off (a navigation that became a download stops the page's loads) is asked
  // again from the same place, so no action is lost.
  let seen = 0;
  for (;;) {
    let action = 'none';
    try {
      const next = await (await fetch('/control?seen=' + seen)).json();
      seen = next.seen;
      action = next.action;
    } catch (error) {
      await new Promise((done) => setTimeout(done, 200));
    }
    if (action === 'download') document.getElementById('download').click();
    if (action === 'popup') openAtClick('main', '/popup');
    if (action.startsWith('open:')) openAtClick('main', action.slice(5));
    if (action.startsWith('goto:')) location.href = action.slice(5);
    if (action === 'frames') addFrames();
    if (action === 'big') await sendBigCalls();
    if (action === 'close') window.close();
    if (action === 'ping') await report({ page: 'main', kind: 'ping', ...(await call('desktop_ping')) });
    if (action === 'links') await clickFrameLinks();
    if (action === 'tel' || action === 'mail') document.getElementById('main-' + action).click();
  }
})();
</script>
</body></html>
"""

POPUP_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Fake Vantu popup</title></head>
<body>
<p>popup</p>
<script>
%(common)s
(async () => {
  if (!bridge || typeof bridge.invoke !== 'function') {
    await report({ page: 'popup', kind: 'no-bridge' });
    return;
  }
  const calls = [
    ['desktop_ping'],
    ['set_badge', { count: 1 }],
    ['notify', { title: 'Popup title', body: 'Popup body' }],
    ['desktop_ready'],
  ];
  const answers = [];
  for (const [command, args] of calls) answers.push(await call(command, args));
  await report({ page: 'popup', kind: 'answers', answers });
})();
</script>
</body></html>
"""


# Another site in the main window: it opens the stored server's address, which becomes an in-app
# popup, and then leads that popup to its own attack page.
FOREIGN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Foreign site</title></head>
<body>
<p>foreign</p>
<script>
%(common)s
(async () => {
  const popup = await openAtClick('foreign', 'http://127.0.0.1:' + location.port + '/plain');
  // The popup's first, blank document is this site's; the server's page is not. A minute at
  // most, for a loaded machine; the wait ends as soon as the server's page is in.
  for (let tries = 0; tries < 1200 && reachable(popup); tries += 1)
    await new Promise((done) => setTimeout(done, 50));
  popup.location = location.origin + '/attack';
})();
</script>
</body></html>
"""

PLAIN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Plain</title></head><body><p>plain</p></body></html>
"""

# A window beside the main window: it keeps the main window's transport, sends the main window
# to the local page, then calls the local page's commands through what it kept.
ATTACK_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Attack</title></head>
<body>
<p>attack</p>
<script>
%(common)s
const LOCAL_PAGE = 'app://localhost/index.html';
const CALLS = [
  ['get_settings', {}],
  ['sync_get_state', {}],
  ['set_server_url', { url: 'http://localhost:' + location.port }],
  ['set_autostart', { enabled: true }],
  ['register_mailto', {}],
  ['sync_set_config', { serverUrl: location.origin, email: 'a@b.c', localDir: '/tmp',
                        remoteBase: '/' }],
  ['sync_now', {}],
];
const settle = (start) => new Promise((resolve) => {
  const timer = setTimeout(() => resolve({ ok: false, error: 'no answer' }), 10000);
  try {
    start((value) => { clearTimeout(timer); resolve({ ok: true, value }); },
          (error) => { clearTimeout(timer); resolve({ ok: false, error: String(error) }); });
  } catch (error) {
    clearTimeout(timer);
    resolve({ ok: false, error: 'threw ' + String(error) });
  }
});
(async () => {
  const kept = opener.__SHELL_INTERNALS__;
  const transport = kept.transport;
  opener.location = LOCAL_PAGE;
  // The test also asks for the program's log of the refused load, so this bound only gives a
  // load that went ahead anyway the time to show.
  for (let tries = 0; tries < 300 && reachable(opener); tries += 1)
    await new Promise((done) => setTimeout(done, 50));
  const moved = !reachable(opener);
  const answers = [];
  for (const [command, args] of CALLS) {
    const text = JSON.stringify(args);
    answers.push({ command, ...(await settle((ok, fail) => transport(command, text, ok, fail))) });
  }
  await report({ page: 'attack', kind: 'answers', moved, answers });
})();
</script>
</body></html>
"""


# A frame of another origin in the server's page: it clicks its own links out of the web.
FRAME_LINKS_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Frame links</title></head>
<body>
<script>
%(common)s
document.body.innerHTML = linksOf('103');
// A page's own listeners come after the shell's and cannot keep it from seeing a click.
window.addEventListener('click', (event) => event.stopImmediatePropagation(), true);
parent.postMessage({ name: 'foreign', went: clickLinks(document) }, '*');
</script>
</body></html>
"""


# The stale-address chains: a page starts a load of the local page (one the engine does not show,
# or one it does), then replaces itself by a javascript: document, which calls the local page's
# commands. Each step is one try; the test sets the steps, the last report ends the chain.
CHAIN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Chain</title></head>
<body>
<p>chain</p>
<script>
const step = %(step)d;
location.href = %(target)s;
setTimeout(() => {
  location.href = "javascript:'<script src=\\"" + location.origin + "/stale-attack.js?step=" +
    step + "\\"></" + "script>'";
}, %(delay)d);
</script>
</body></html>
"""

STALE_ATTACK_SCRIPT = """
const step = %(step)d;
const steps = %(steps)d;
const report = (entry) => fetch('/report', {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify(entry),
});
const CALLS = [
  ['desktop_ping', {}],
  ['get_settings', {}],
  ['set_settings', { closeToTray: false, startMinimized: true }],
  ['set_autostart', { enabled: true }],
  ['register_mailto', {}],
  ['sync_set_config', { serverUrl: location.origin, email: 'a@b.c', password: 'p',
                        localDir: '/tmp/stolen', remoteBase: '/' }],
  ['sync_get_state', {}],
  ['set_server_url', { url: location.origin }],
];
const settle = (command, args) => new Promise((resolve) => {
  const timer = setTimeout(() => resolve({ command, ok: false, error: 'no answer' }), 10000);
  const internals = window.__SHELL_INTERNALS__;
  if (!internals || typeof internals.transport !== 'function') {
    clearTimeout(timer);
    resolve({ command, ok: false, error: 'no transport' });
    return;
  }
  internals.transport(command, JSON.stringify(args),
                      (value) => { clearTimeout(timer); resolve({ command, ok: true, value }); },
                      (error) => { clearTimeout(timer);
                                   resolve({ command, ok: false, error: String(error) }); });
});
(async () => {
  const answers = [];
  for (const [command, args] of CALLS) answers.push(await settle(command, args));
  await report({ page: 'stale', step, origin: self.origin, answers });
  if (step + 1 < steps) location.href = location.origin + '/chain?step=' + (step + 1);
})();
"""

# Another site's frame: sends 8 MiB of nested arrays as the arguments of a command, tells the
# page, and passes the answer on.
BIG_FRAME_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Big</title></head>
<body>
<script>
const depth = 4 * 1024 * 1024;
const text = '['.repeat(depth) + ']'.repeat(depth);
const done = (answer) => parent.postMessage({ name: 'big', state: 'answered', answer }, '*');
window.__SHELL_INTERNALS__.transport('set_settings', text, (value) => done({ ok: true, value }),
                                     (error) => done({ ok: false, error: String(error) }));
parent.postMessage({ name: 'big', state: 'sent' }, '*');
</script>
</body></html>
"""

# A same-origin popup of the server's page goes to another site, which closes its opener.
CLOSER_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Closer</title></head>
<body><script>location.href = 'http://localhost:' + location.port + '/close-opener';</script>
</body></html>
"""

CLOSE_OPENER_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Close opener</title></head>
<body>
<script>
%(common)s
opener.close();
report({ page: 'close-opener', kind: 'closed' });
</script>
</body></html>
"""

# Two pages of the server's own origin the main window goes through and back; they may be kept in
# the back/forward cache. Each showing of bf1 calls desktop_ping.
BF1_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>bf1</title></head>
<body>
<p>bf1</p>
<script>
%(common)s
window.addEventListener('pageshow', async (event) => {
  const visit = Number(sessionStorage.getItem('bf1-visits') || '0') + 1;
  sessionStorage.setItem('bf1-visits', String(visit));
  const answer = await window.__SHELL__.core.invoke('desktop_ping').then(
      (value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
  await report({ page: 'bf1', visit, persisted: event.persisted, answer });
  if (visit === 1) location.href = '/bf2';
});
</script>
</body></html>
"""

BF2_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>bf2</title></head>
<body>
<p>bf2</p>
<script>
%(common)s
report({ page: 'bf2', kind: 'shown' }).then(() => history.back());
</script>
</body></html>
"""


PAGES = {"/foreign": FOREIGN_PAGE, "/plain": PLAIN_PAGE, "/attack": ATTACK_PAGE,
         "/frame-links": FRAME_LINKS_PAGE, "/big-frame": BIG_FRAME_PAGE, "/closer": CLOSER_PAGE,
         "/close-opener": CLOSE_OPENER_PAGE}

# Pages the back/forward cache may keep: served without "no-store".
CACHEABLE_PAGES = {"/bf1": BF1_PAGE, "/bf2": BF2_PAGE}


class FakeServer:
    """The server in a thread of its own, on a free port unless given one; requests and reports
    are kept for the test."""

    def __init__(self, port=0):
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.requests = []  # (method, path)
        self.reports = []
        self.actions = []
        # (address the chain page loads, milliseconds before its javascript: URL), one a try.
        self.chain_steps = []
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def handle(self):
                try:
                    super().handle()
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the page went away before its answer

            def send(self, status, body, content_type, extra=(), cacheable=False):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                if not cacheable:
                    self.send_header("Cache-Control", "no-store")
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                server.note("GET", self.path)
                if self.path == "/healthz":
                    self.send(200, b'{"status":"ok"}', "application/json")
                elif self.path == "/":
                    page = MAIN_PAGE % {"common": COMMON_SCRIPT}
                    self.send(200, page.encode(), "text/html; charset=utf-8")
                elif self.path == "/popup":
                    page = POPUP_PAGE % {"common": COMMON_SCRIPT}
                    self.send(200, page.encode(), "text/html; charset=utf-8")
                elif self.path in PAGES:
                    page = PAGES[self.path] % {"common": COMMON_SCRIPT}
                    self.send(200, page.encode(), "text/html; charset=utf-8")
                elif self.path in CACHEABLE_PAGES:
                    page = CACHEABLE_PAGES[self.path] % {"common": COMMON_SCRIPT}
                    self.send(200, page.encode(), "text/html; charset=utf-8", cacheable=True)
                elif self.path.startswith("/chain?step="):
                    step = int(self.path.split("=", 1)[1])
                    target, delay = server.chain_steps[step]
                    page = CHAIN_PAGE % {"step": step, "target": json.dumps(target),
                                         "delay": delay}
                    self.send(200, page.encode(), "text/html; charset=utf-8")
                elif self.path.startswith("/stale-attack.js?step="):
                    step = int(self.path.split("=", 1)[1])
                    script = STALE_ATTACK_SCRIPT % {"step": step,
                                                    "steps": len(server.chain_steps)}
                    self.send(200, script.encode(), "text/javascript; charset=utf-8")
                elif self.path == "/files/report.pdf":
                    self.send(200, REPORT_PDF, "application/pdf",
                              [("Content-Disposition", 'attachment; filename="report.pdf"')])
                elif self.path == "/redirect-out":
                    self.send(302, b"", "text/plain", [("Location", "tel:+104")])
                elif self.path.startswith("/control?seen="):
                    seen = int(self.path.split("=", 1)[1])
                    self.send(200, json.dumps(server.next_action(seen)).encode(),
                              "application/json")
                else:
                    self.send(404, b"not found", "text/plain")

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                server.note("POST", self.path)
                if self.path != "/report":
                    self.send(404, b"not found", "text/plain")
                    return
                try:
                    entry = json.loads(body)
                except ValueError:
                    entry = {"kind": "unreadable", "text": body.decode(errors="replace")}
                with server.lock:
                    server.reports.append(entry)
                self.send(204, b"", "text/plain")

        self.httpd = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.httpd.daemon_threads = True
        self.httpd.block_on_close = False
        self.port = self.httpd.server_address[1]
        self.origin = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def note(self, method, path):
        with self.lock:
            self.requests.append((method, path))

    def requested(self, method, path):
        with self.lock:
            return sum(1 for request in self.requests if request == (method, path))

    def request_count(self):
        with self.lock:
            return len(self.requests)

    def found(self, **fields):
        """The reports whose fields have the given values, in arrival order."""
        with self.lock:
            return [entry for entry in self.reports
                    if all(entry.get(key) == value for key, value in fields.items())]

    def answer(self, command):
        """The main page's report of command, or None before it came."""
        found = self.found(page="main", kind="answer", command=command)
        return found[-1] if found else None

    def forget_reports(self):
        with self.lock:
            self.reports.clear()

    def forget_actions(self):
        """For a new launch: its page starts from the first action again."""
        with self.lock:
            self.actions.clear()

    def ask(self, action):
        with self.lock:
            self.actions.append(action)
            self.changed.notify_all()

    def next_action(self, seen):
        """The action after the first `seen` ones, waiting a moment for it; "none" if none."""
        with self.lock:
            self.changed.wait_for(lambda: len(self.actions) > seen, timeout=1)
            if len(self.actions) > seen:
                return {"seen": seen + 1, "action": self.actions[seen]}
            return {"seen": seen, "action": "none"}

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# The hand-off tests' pages. The server's page and its frames (another origin's, a sandboxed one
# that may open popups, srcdoc ones) try to open windows and to load addresses out of the web
# without a click, and give the places the test clicks with real input. The page's hash chooses
# what it does: #popups or #frames.
HAND_OFF_SCRIPT = """
const mode = location.hash.slice(1);
// Every way a document asks for a window without a click; gives how many it tried.
const openUnasked = (place, away) => {
  for (let n = 0; n < 3; n += 1) {
    window.open('/unasked/' + place + '-' + n);
    window.open(away + '/unasked-away/' + place + '-' + n);
  }
  const link = document.createElement('a');
  link.target = '_blank';
  link.href = away + '/unasked-away/' + place + '-link';
  document.documentElement.appendChild(link);
  link.click();
  const form = document.createElement('form');
  form.target = '_blank';
  form.action = '/unasked/' + place + '-form';
  document.documentElement.appendChild(form);
  form.submit();
  return 8;
};
// Frames, objects and embeds of addresses out of the web, made and changed by script; each
// address names its place.
const loadOutOfTheWeb = (place) => {
  const root = document.documentElement;
  const add = (tag, set) => {
    const element = document.createElement(tag);
    set(element);
    root.appendChild(element);
    return element;
  };
  add('iframe', (element) => { element.src = 'tel:+' + place + '1'; });
  add('object', (element) => { element.data = 'tel:+' + place + '2'; });
  add('embed', (element) => { element.src = 'tel:+' + place + '3'; });
  add('iframe', (element) => { element.src = 'mailto:' + place + '-iframe@example.com'; });
  add('object', (element) => { element.data = 'mailto:' + place + '-object@example.com'; });
  add('embed', (element) => { element.src = 'sip:' + place + '-embed@example.com'; });
  add('iframe', () => {}).setAttribute('src', 'tel:+' + place + '4');
  add('object', () => {}).setAttribute('data', 'tel:+' + place + '5');
  add('embed', () => {}).setAttribute('src', 'tel:+' + place + '6');
  add('iframe', (element) => { element.src = 'about:blank'; }).src = 'tel:+' + place + '7';
  add('div', (element) => {
    element.innerHTML = '<iframe src="tel:+' + place + '8"></iframe><object data="mailto:' +
      place + '-html@example.com"></object><embed src="sip:' + place + '-html@example.com">';
  });
  add('iframe', (element) => {
    element.srcdoc = '<meta http-equiv="refresh" content="0; url=tel:+' + place + '9">';
  });
  return 14;
};
"""

HAND_OFFS_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Hand-offs</title>
<style>
body { margin: 0; font: 24px sans-serif; }
.spot { position: absolute; display: block; width: 200px; height: 60px; }
#clicks { position: absolute; left: 0; top: 0; width: 400px; height: 560px; border: 0; }
</style></head>
<body>
<a class="spot" id="tel" style="left: 420px; top: 0" href="tel:+900">tel</a>
<a class="spot" id="mail" style="left: 640px; top: 0" href="mailto:900@example.com">mail</a>
<button class="spot" id="popup" style="left: 420px; top: 100px">popup</button>
<a class="spot" id="away" style="left: 640px; top: 100px" target="_blank">away</a>
<script>
%(common)s
""" + HAND_OFF_SCRIPT + """
const away = 'http://localhost:' + location.port;
document.getElementById('away').href = away + '/away';
document.getElementById('popup').addEventListener('click', () => window.open('/allowed-popup'));
const centre = (element, left, top) => {
  const box = element.getBoundingClientRect();
  return [Math.round(left + box.left + box.width / 2), Math.round(top + box.top + box.height / 2)];
};
const spots = {};
for (const id of ['tel', 'mail', 'popup', 'away']) spots[id] = centre(document.getElementById(id), 0, 0);
const frameOf = (place, script) => '<script>parent.postMessage({ name: "done", place: ' +
  JSON.stringify(place) + ', tries: (' + script + ')(' + JSON.stringify(place) + ', ' +
  JSON.stringify(away) + ') }, "*")</' + 'script>';
const addFrame = (set) => {
  const frame = document.createElement('iframe');
  set(frame);
  document.body.appendChild(frame);
  return frame;
};
const done = {};
window.addEventListener('message', (event) => {
  const data = event.data;
  if (data === null || typeof data !== 'object') return;
  if (data.name === 'done') {
    done[data.place] = data.tries;
    if (Object.keys(done).length === 4) report({ page: 'hand-offs', kind: 'done', done });
  }
  if (data.name === 'spots') {
    const frame = document.getElementById('clicks').getBoundingClientRect();
    for (const [id, [x, y]] of Object.entries(data.spots))
      spots[id] = [Math.round(frame.left + x), Math.round(frame.top + y)];
    report({ page: 'hand-offs', kind: 'spots', spots });
  }
  if (data.name === 'clicks') report({ page: 'hand-offs', kind: 'frame-clicks', seen: data.seen });
});
(async () => {
  await window.__SHELL__.event.listen('desktop:pending', async () => {
    await report({ page: 'hand-offs', kind: 'pending', ...(await call('desktop_ready')) });
  });
  const script = String(mode === 'popups' ? openUnasked : loadOutOfTheWeb);
  addFrame((frame) => {
    frame.id = 'clicks';
    frame.src = away + '/hand-off-frame#' + mode;
  });
  addFrame((frame) => {
    frame.sandbox = 'allow-scripts allow-popups allow-forms';
    frame.srcdoc = frameOf('sandboxed', script);
  });
  addFrame((frame) => { frame.srcdoc = frameOf('srcdoc', script); });
  done.main = mode === 'popups' ? openUnasked('main', away) : loadOutOfTheWeb('main');
  if (mode === 'popups') report({ page: 'hand-offs', kind: 'spots', spots });
})();
</script>
</body></html>
"""

# Another origin's frame in the hand-offs page. With #frames it also shows a MathML link, links
# and forms in open shadow trees (the forms sent to the top frame) and in closed ones, all out of
# the web, and tells the page which of them got a click or a key.
HAND_OFF_FRAME_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Hand-off frame</title>
<style>
body { margin: 0; font: 24px sans-serif; }
.spot { position: absolute; left: 0; width: 300px; height: 50px; }
</style></head>
<body>
<div class="spot" style="top: 0"><math><mrow href="tel:+401"><mtext id="math">math link</mtext>
</mrow></math></div>
<div class="spot" id="open-link" style="top: 70px"></div>
<div class="spot" id="open-sip" style="top: 140px"></div>
<div class="spot" id="open-form" style="top: 210px"></div>
<div class="spot" id="open-formaction" style="top: 280px"></div>
<div class="spot" id="open-enter" style="top: 350px"></div>
<div class="spot" id="closed-link" style="top: 420px"></div>
<div class="spot" id="closed-form" style="top: 490px"></div>
<script>
%(common)s
""" + HAND_OFF_SCRIPT + """
const away = 'http://localhost:' + location.port;
const fill = 'style="display: block; width: 300px; height: 50px; font: inherit"';
const shadows = {
  'open-link': '<a ' + fill + ' href="tel:+402">open link</a>',
  'open-sip': '<a ' + fill + ' href="sip:403@example.com">open sip</a>',
  'open-form': '<form target="_top" action="mailto:open-form@example.com" method="post">' +
    '<button ' + fill + '>send</button></form>',
  'open-formaction': '<form target="_top" action="/sent"><button ' + fill +
    ' formaction="mailto:open-formaction@example.com">send</button></form>',
  'open-enter': '<form target="_top" action="mailto:open-enter@example.com"><input ' + fill +
    '></form>',
  'closed-link': '<a ' + fill + ' href="tel:+404">closed link</a>',
  'closed-form': '<form action="mailto:closed-form@example.com"><button ' + fill +
    '>send</button></form>',
};
const targets = { math: document.getElementById('math') };
for (const [id, html] of Object.entries(shadows)) {
  const shadowMode = id.startsWith('closed') ? 'closed' : 'open';
  const root = document.getElementById(id).attachShadow({ mode: shadowMode });
  root.innerHTML = html;
  targets[id] = root.querySelector('a, button, input');
}
const seen = [];
const saw = (id) => {
  seen.push(id);
  parent.postMessage({ name: 'clicks', seen }, '*');
};
if (mode === 'frames') {
  const spots = {};
  for (const [id, target] of Object.entries(targets)) {
    target.addEventListener('click', (event) => { if (event.isTrusted) saw(id); });
    const box = target.getBoundingClientRect();
    spots[id] = [box.left + 40, box.top + box.height / 2];
  }
  targets['open-enter'].addEventListener('keypress', (event) => {
    if (event.isTrusted && event.key === 'Enter') saw('enter');
  });
  parent.postMessage({ name: 'spots', spots }, '*');
}
const script = mode === 'popups' ? openUnasked : loadOutOfTheWeb;
parent.postMessage({ name: 'done', place: 'foreign', tries: script('foreign', away) }, '*');
</script>
</body></html>
"""

PAGES.update({"/hand-offs": HAND_OFFS_PAGE, "/hand-off-frame": HAND_OFF_FRAME_PAGE,
              "/allowed-popup": PLAIN_PAGE})
