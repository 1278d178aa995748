#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Pelkora on Wayland desktops, end to end.

A tray program never has keyboard focus, and a Wayland compositor sends the
clipboard only to the client that has it. Pelkora therefore watches the
clipboard through a data-control protocol where the compositor offers one
(Sway here), through XWayland where it does not (weston here), and says
plainly when neither can work. Each story runs the real program against a
headless compositor beside with-desktop's Xvfb and session bus; notifications
and the tray are D-Bus matters and stay as on X11.

  with-desktop /usr/bin/python3 wayland_test.py --pelkora BIN --port N --tls DIR --owner BIN
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compositors  # noqa: E402
import desktop  # noqa: E402
from desktop import log, wait_until  # noqa: E402

SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CONFIG = None  # the command line, parsed in main()

QUIT = "退出"
CANNOT_SEE = "copies cannot be seen on this session"


class WaylandCase(desktop.SessionCase):

    def start_app(self, settings, unset=()):
        """Starts Pelkora in a session whose environment differs from an X11
        one by `settings`, without the variables in `unset`. GDK_BACKEND is
        never set: the program picks the toolkit's backend itself."""
        env = desktop.desktop_env(self.home, desktop.sanitizer_env(SOURCE_DIR))
        for name in ("GDK_BACKEND",) + tuple(unset):
            env.pop(name, None)
        env.update(settings)
        self.app = desktop.Pelkora(CONFIG.pelkora, self.home, self.bus, env)
        self.addCleanup(self.app.stop)
        started = time.monotonic()
        self.app.start()
        self.app.wait_for_entry("the whole menu", lambda i, e: e.label == QUIT)
        log("menu up %.2f s after start" % (time.monotonic() - started))
        return self.app

    def notified(self, title, after, body=None):
        return self.notifications.wait_for(
            "a notification %r%s" % (title, "" if body is None else " reading %r" % body),
            lambda n: n.title == title and (body is None or n.body == body), after)

    def reports_and_copies(self, clipboard):
        """What every route must do: report a copied address, and copy the
        address item's address without reporting that copy."""
        app, notes = self.app, self.notifications
        desktop.wait_until_watching(clipboard, notes)

        seen = len(notes.received())
        clipboard.copy("ping 8.8.8.8 please")
        found = self.notified("检测到 IP", seen)
        self.assertEqual(found.body, "IP：8.8.8.8\n国家省份城市：中国 浙江 杭州\n运营商：电信")

        seen = len(notes.received())
        clipboard.copy("gateway 192.168.7.1\n")
        self.notified("检测到 IP", seen, body="192.168.7.1\n内网地址")
        item = "📍 192.168.7.1 (内网)"
        app.wait_for_entry("the private title", lambda i, e: i == 0 and e.label == item)
        seen = len(notes.received())
        app.click(item)
        wait_until("the address on the clipboard", lambda: clipboard.paste() == "192.168.7.1")
        self.notified("已复制", seen, body="IP 地址已复制到剪贴板\n192.168.7.1")
        # Nothing can be awaited for an absence: three of the watcher's ticks
        # to see its own copy, then none of it must have been reported.
        time.sleep(1.5)
        self.assertEqual([n.title for n in notes.received()[seen:]], ["已复制"])

    def quits(self):
        self.app.click(QUIT)
        self.assertEqual(self.app.wait_exit(), 0, self.app.stderr())
        self.assertEqual(self.app.sanitizer_reports(), [], self.app.stderr())


class SwayTest(WaylandCase):
    """wlroots' zwlr-data-control: copies are seen without focus and without
    XWayland; GTK runs on its Wayland backend."""

    def setUp(self):
        self.start_session(CONFIG)
        started = time.monotonic()
        self.sway = compositors.Sway(self.home.root).start()
        self.addCleanup(self.sway.stop)
        log("sway up in %.2f s" % (time.monotonic() - started))
        self.clipboard = compositors.WaylandClipboard(self.sway, CONFIG.owner)
        self.addCleanup(self.clipboard.close)

    def test_data_control(self):
        self.start_app(self.sway.client_env(), unset=("DISPLAY",))
        self.reports_and_copies(self.clipboard)

        # A password manager's copy: the program asks for the hint, and never
        # for the text. A copy with another hint is read and reported.
        seen = len(self.notifications.received())
        hint = "x-kde-passwordManagerHint"
        secret_reads = self.clipboard.copy_with("10.66.0.1", {hint: "secret"})
        wait_until("the program to read the secret copy's hint", lambda: hint in secret_reads())
        public_reads = self.clipboard.copy_with("10.66.0.2", {hint: "public"})
        self.notified("检测到 IP", seen, body="10.66.0.2\n内网地址")
        self.assertEqual(public_reads(), [hint, "text/plain;charset=utf-8"])
        # The watcher reads one copy at a time: whatever it read of the first
        # it read before the second.
        self.assertEqual(secret_reads(), [hint])
        self.assertEqual([n.body for n in self.notifications.received()[seen:]],
                         ["10.66.0.2\n内网地址"])

        self.assertNotIn(CANNOT_SEE, self.app.stderr())
        self.quits()


class WestonTest(WaylandCase):
    """No data control: Pelkora puts GTK on XWayland, where weston hands an X
    client every copy. The copies are made by X clients: weston 10 bridges a
    Wayland client's copy to X only after some other X traffic, so a copy
    from wl-copy would reach Pelkora late or not at all."""

    def setUp(self):
        self.start_session(CONFIG)
        started = time.monotonic()
        self.weston = compositors.Weston(self.home.root).start()
        self.addCleanup(self.weston.stop)
        log("weston up in %.2f s" % (time.monotonic() - started))

    def test_xwayland(self):
        clipboard = desktop.Clipboard(env=self.weston.x_env())
        self.addCleanup(clipboard.close)
        self.start_app(dict(self.weston.client_env(), DISPLAY=self.weston.x_display))
        self.reports_and_copies(clipboard)
        self.assertNotIn(CANNOT_SEE, self.app.stderr())
        self.quits()

    def test_says_when_copies_cannot_be_seen(self):
        # No data control and no X display: the tray still comes up.
        app = self.start_app(self.weston.client_env(), unset=("DISPLAY",))
        wait_until("the warning on stderr", lambda: CANNOT_SEE in app.stderr())
        self.quits()


def main():
    global CONFIG
    CONFIG, rest = desktop.test_command_line(
        __doc__, [("--owner", "the tests' data-control clipboard owner")])
    CONFIG.owner = os.path.abspath(CONFIG.owner)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
