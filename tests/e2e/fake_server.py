"""A stand-in for the Vantu server on 127.0.0.1: health check, a page that calls the desktop
commands and posts every answer to /report, a same-origin popup page, a file served as an
attachment, a frame page of links out of the web, a redirect to a tel: URL, and /control, which
the page polls for the next thing the test wants it to do."""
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
    if (action === 'popup') window.open('/popup');
    if (action.startsWith('open:')) window.open(action.slice(5));
    if (action.startsWith('goto:')) location.href = action.slice(5);
    if (action === 'frames') addFrames();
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
  const popup = window.open('http://127.0.0.1:' + location.port + '/plain');
  // The popup's first, blank document is this site's; the server's page is not.
  for (let tries = 0; tries < 300 && reachable(popup); tries += 1)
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


PAGES = {"/foreign": FOREIGN_PAGE, "/plain": PLAIN_PAGE, "/attack": ATTACK_PAGE,
         "/frame-links": FRAME_LINKS_PAGE}


class FakeServer:
    """The server in a thread of its own, on a free port unless given one; requests and reports
    are kept for the test."""

    def __init__(self, port=0):
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.requests = []  # (method, path)
        self.reports = []
        self.actions = []
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def handle(self):
                try:
                    super().handle()
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the page went away before its answer

            def send(self, status, body, content_type, extra=()):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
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
