# SPDX-License-Identifier: Apache-2.0
"""A headless Chromium driven over the DevTools protocol, the way a user's
browser shows a page: it loads the page, and the test reads what is on screen
while the page is still arriving.

The protocol runs over --remote-debugging-pipe (fd 3 in, fd 4 out, messages
ended by NUL), so no port is opened and nothing but the standard library is
needed.
"""

import base64
import fcntl
import json
import os
import select
import shutil
import time


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class BrowserError(Exception):
    pass


class Browser:
    # Flags for a closed network: no background fetches, no first-run pages.
    FLAGS = [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-extensions",
        "--hide-scrollbars",
        "--window-size=900,640",
        "--remote-debugging-pipe",
    ]

    def __init__(self, chromium, profile_dir, log_path):
        # Our ends stay close-on-exec; the child's are moved to 3 and 4 from
        # copies well above them, so that dup2 never meets its own source.
        to_child_r, to_child_w = os.pipe()
        from_child_r, from_child_w = os.pipe()
        hi_r = fcntl.fcntl(to_child_r, fcntl.F_DUPFD_CLOEXEC, 100)
        hi_w = fcntl.fcntl(from_child_w, fcntl.F_DUPFD_CLOEXEC, 100)
        os.close(to_child_r)
        os.close(from_child_w)
        self._log = open(log_path, "wb")
        devnull = os.open(os.devnull, os.O_RDONLY)
        actions = [
            (os.POSIX_SPAWN_DUP2, devnull, 0),
            (os.POSIX_SPAWN_DUP2, self._log.fileno(), 1),
            (os.POSIX_SPAWN_DUP2, self._log.fileno(), 2),
            (os.POSIX_SPAWN_DUP2, hi_r, 3),
            (os.POSIX_SPAWN_DUP2, hi_w, 4),
        ]
        argv = [chromium] + self.FLAGS + ["--user-data-dir=" + profile_dir, "about:blank"]
        try:
            self.pid = os.posix_spawn(chromium, argv, os.environ, file_actions=actions, setsid=True)
        finally:
            os.close(devnull)
            os.close(hi_r)
            os.close(hi_w)
        self._out = to_child_w
        self._in = from_child_r
        self._buf = b""
        self._next_id = 0
        self._session = None
        self._events = []

    # --- the protocol ---------------------------------------------------

    def _send(self, method, params=None, session=True):
        self._next_id += 1
        msg = {"id": self._next_id, "method": method, "params": params or {}}
        if session and self._session:
            msg["sessionId"] = self._session
        data = json.dumps(msg).encode() + b"\0"
        while data:
            n = os.write(self._out, data)
            data = data[n:]
        return self._next_id

    def _read_message(self, deadline):
        while b"\0" not in self._buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserError("no answer from the browser in time")
            ready, _, _ = select.select([self._in], [], [], left)
            if not ready:
                continue
            chunk = os.read(self._in, 1 << 16)
            if not chunk:
                raise BrowserError("the browser closed its end")
            self._buf += chunk
        raw, self._buf = self._buf.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, params=None, session=True, timeout=20.0):
        want = self._send(method, params, session)
        deadline = time.monotonic() + timeout
        while True:
            msg = self._read_message(deadline)
            if msg.get("id") == want:
                if "error" in msg:
                    raise BrowserError("%s: %s" % (method, msg["error"]))
                return msg.get("result", {})
            if "method" in msg:
                self._events.append(msg)

    # --- what a test does -----------------------------------------------

    def open_page(self):
        """Attaches to the first page target; every later call goes to it."""
        deadline = time.monotonic() + 20
        while True:
            targets = self.call("Target.getTargets", session=False)["targetInfos"]
            pages = [t for t in targets if t["type"] == "page"]
            if pages:
                break
            if time.monotonic() > deadline:
                raise BrowserError("the browser shows no page")
            time.sleep(0.1)
        attached = self.call("Target.attachToTarget", {"targetId": pages[0]["targetId"], "flatten": True},
                             session=False)
        self._session = attached["sessionId"]
        self.call("Page.enable")

    def navigate(self, url):
        """Starts loading; does not wait for the load to finish (a live page
        finishes only when its stream ends)."""
        result = self.call("Page.navigate", {"url": url})
        if result.get("errorText"):
            raise BrowserError("navigate: " + result["errorText"])

    def text(self):
        result = self.call("Runtime.evaluate",
                           {"expression": "document.body ? document.body.innerText : ''", "returnByValue": True})
        return result.get("result", {}).get("value", "") or ""

    def title(self):
        result = self.call("Runtime.evaluate", {"expression": "document.title", "returnByValue": True})
        return result.get("result", {}).get("value", "") or ""

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page, as DevTools
        sees it (the page's own policy allows no script; this is the
        test looking at it from outside)."""
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        return result.get("result", {}).get("value")

    def emulate(self, width=None, height=None, dark=False):
        """A screen of this size (a phone's, with its scale, below 500 px),
        and the light or dark colour scheme."""
        if width:
            self.call("Emulation.setDeviceMetricsOverride",
                      {"width": width, "height": height or 640, "deviceScaleFactor": 2 if width < 500 else 1,
                       "mobile": width < 500})
        else:
            self.call("Emulation.clearDeviceMetricsOverride")
        self.call("Emulation.setEmulatedMedia",
                  {"features": [{"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]})

    def screenshot(self, path, full_page=False):
        params = {"format": "png"}
        if full_page:
            size = self.call("Page.getLayoutMetrics")["cssContentSize"]
            params.update({"captureBeyondViewport": True,
                           "clip": {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}})
        data = self.call("Page.captureScreenshot", params)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.call("Browser.close", session=False, timeout=5)
        except (BrowserError, OSError):
            pass
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            pid, _ = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                break
            time.sleep(0.05)
        else:
            try:
                os.killpg(self.pid, 9)
            except ProcessLookupError:
                pass
            os.waitpid(self.pid, 0)
        # Chromium's helpers share its session; none may outlive the test.
        try:
            os.killpg(self.pid, 9)
        except ProcessLookupError:
            pass
        os.close(self._out)
        os.close(self._in)
        self._log.close()
