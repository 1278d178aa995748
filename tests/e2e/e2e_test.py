#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Pelkora end to end, the way a user meets it.

The real program, built with its web base pointed at a loopback HTTPS service
of this test (whose CA the build trusts), runs on the Xvfb and private session
bus of tests/support/with-desktop, next to a notification server, a browser
that only records what it is asked to open, and a home folder of its own. The
test copies text with xsel, presses notification buttons as the server's
signals, and clicks the tray menu over dbusmenu, as a panel does.

  with-desktop /usr/bin/python3 e2e_test.py --pelkora BIN --port N --tls DIR
"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import log, wait_until  # noqa: E402

SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CONFIG = None  # the command line, parsed in main()

WAITING = "等待检测 IP..."
AUTOSTART = "开机启动"
QUIT = "退出"
MENU_AT_START = [WAITING, None, "Ping", "Tcping", "Trace", None, AUTOSTART, None, QUIT]

PUBLIC_V4 = "8.8.8.8"
PRIVATE_V6 = "fd00::1"
FAILING = "203.0.113.7"  # the service answers garbage
HANGING = "198.51.100.23"  # the service never answers

SERVICE_SCRIPT = {"replies": {
    FAILING: {"status": 502, "body": "<html><body>Bad gateway</body></html>"},
    HANGING: {"hang": True},
}}


class Steps:
    """Names each step of a story on stderr, with its time, and keeps a
    summary for the end."""

    def __init__(self):
        self.done = []

    def __call__(self, name):
        steps = self

        class Step:
            def __enter__(self):
                self.start = time.monotonic()
                log("step %d: %s" % (len(steps.done) + 1, name))

            def __exit__(self, kind, value, tb):
                seconds = time.monotonic() - self.start
                steps.done.append((name, "ok" if kind is None else "FAILED", seconds))
                return False

        return Step()

    def summary(self, title):
        lines = ["%s:" % title]
        for i, (name, outcome, seconds) in enumerate(self.done, 1):
            lines.append("  %2d. %-6s %6.2f s  %s" % (i, outcome, seconds, name))
        return "\n".join(lines)


class Session(desktop.SessionCase):
    """One user session: a desktop's services, a home folder and Pelkora."""

    def setUp(self):
        self.steps = Steps()
        self.start_session(CONFIG, SERVICE_SCRIPT)
        self.browser = desktop.Browser(self.home)
        env = desktop.desktop_env(self.home, dict(self.browser.env,
                                                  **desktop.sanitizer_env(SOURCE_DIR)))
        self.app = desktop.Pelkora(CONFIG.pelkora, self.home, self.bus, env)
        self.addCleanup(self.app.stop)
        self.addCleanup(lambda: sys.stderr.write(self.steps.summary(self.id()) + "\n"))

    def url(self, tool, address):
        return "https://127.0.0.1:%d/%s/%s" % (CONFIG.port, tool, address)

    def labels(self):
        return [None if e.type == "separator" else e.label for e in self.app.menu()]

    def notified(self, title, after, body=None):
        return self.notifications.wait_for(
            "a notification %r%s" % (title, "" if body is None else " reading %r" % body),
            lambda n: n.title == title and (body is None or n.body == body), after)

    def toggle_autostart(self, on):
        """Clicks 开机启动 and waits for its success report and check mark."""
        seen = len(self.notifications.received())
        self.app.click(AUTOSTART)
        self.notified("成功", seen, body="已设置开机启动" if on else "已关闭开机启动")
        self.app.wait_for_entry("the check mark %s" % ("set" if on else "cleared"),
                                lambda i, e: e.label == AUTOSTART and e.toggle_state == int(on))
        self.assertEqual(os.path.exists(self.home.autostart_entry()), on)

    def quit_within_a_second(self):
        self.app.click(QUIT)
        clicked = time.monotonic()
        rc = self.app.wait_exit(timeout=1.0)
        log("ended %.3f s after the click on %s" % (time.monotonic() - clicked, QUIT))
        self.assertEqual(rc, 0, self.app.stderr())
        self.assertEqual(self.app.sanitizer_reports(), [], self.app.stderr())

    def test_a_user_session(self):
        app, notes, browser, step = self.app, self.notifications, self.browser, self.steps
        autostart_entry = self.home.autostart_entry()

        with step("starts with its menu, nothing detected yet"):
            app.start()
            wait_until("the whole menu", lambda: self.labels() == MENU_AT_START)
            menu = app.menu()
            self.assertFalse(menu[0].enabled, "the address item waits, disabled")
            self.assertEqual((menu[6].toggle_type, menu[6].toggle_state), ("checkmark", 0))
            self.assertEqual(app.indicator_property("Title"), "IP 信息工具")
            self.assertFalse(os.path.exists(autostart_entry))

        with step("watches the clipboard"):
            start = desktop.wait_until_watching(self.clipboard, notes)

        with step("a copied public IPv4 address is looked up and reported"):
            seen = len(notes.received())
            self.clipboard.copy("  please ping %s for me\n" % PUBLIC_V4)
            found = self.notified("检测到 IP", seen)
            self.assertEqual(found.body, "IP：8.8.8.8\n国家省份城市：中国 浙江 杭州\n运营商：电信")
            self.assertEqual(found.button_labels(), ["Ping", "Tcping", "Trace"])
            self.assertIn("default", found.action_keys)
            first = app.wait_for_entry("the address item retitled",
                                       lambda i, e: i == 0 and e.label == "8.8.8.8 中国 浙江 杭州 电信")
            self.assertTrue(first.enabled)

        with step("Tcping on the notification opens the tcping page"):
            opened = len(browser.opened())
            notes.answer(found, found.key_for("Tcping"))
            browser.wait_for(self.url("tcping", PUBLIC_V4), opened)
            # A click on the notification itself opens nothing.
            notes.answer(found, "default")

        with step("a copied private IPv6 address is reported without a lookup"):
            seen = len(notes.received())
            # Copied with other text, so that the address item's own copy of
            # the bare address later is a change the program sees.
            self.clipboard.copy("gateway %s\n" % PRIVATE_V6)
            found = self.notified("检测到 IPv6", seen, body="fd00::1\n内网地址")
            self.assertEqual(found.button_labels(), ["Ping", "Tcping", "Trace"])
            app.wait_for_entry("the private title",
                               lambda i, e: i == 0 and e.label == "📍 fd00::1 (内网)" and e.enabled)

        with step("Trace in the menu opens the IPv6 traceroute page"):
            opened = len(browser.opened())
            app.click("Trace")
            browser.wait_for(self.url("traceroute_ipv6", PRIVATE_V6), opened)

        with step("the address item copies the address, and its own copy is no detection"):
            seen = len(notes.received())
            app.click("📍 fd00::1 (内网)")
            wait_until("the address on the clipboard", lambda: self.clipboard.paste() == PRIVATE_V6)
            self.notified("已复制", seen, body="IP 地址已复制到剪贴板\nfd00::1")
            # Nothing can be awaited for an absence: give the watcher three of
            # its ticks to see its own copy, then check that it reported none.
            time.sleep(1.5)
            self.assertEqual([n.title for n in notes.received()[seen:]], ["已复制"])
            self.assertEqual(notes.received()[-1].button_labels(), [])

        with step("a failed lookup says so; the tools act on its address"):
            seen = len(notes.received())
            self.clipboard.copy("from %s:443" % FAILING)
            failed = self.notified("查询失败", seen, body="203.0.113.7\n网络错误")
            self.assertEqual(failed.button_labels(), [])
            # Without a location the item shows the address that it copies.
            app.wait_for_entry("the bare address as the title",
                               lambda i, e: i == 0 and e.label == FAILING and e.enabled)
            opened = len(browser.opened())
            app.click("Ping")
            browser.wait_for(self.url("ping", FAILING), opened)

        with step("开机启动 writes the autostart entry"):
            self.toggle_autostart(True)
            self.assertTrue(os.path.isfile(autostart_entry))
            check = subprocess.run(["desktop-file-validate", autostart_entry],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
            self.assertEqual(check.returncode, 0, check.stdout.decode())
            with open(autostart_entry, encoding="utf-8") as f:
                entry = f.read()
            self.assertIn(os.path.realpath(CONFIG.pelkora), entry)

        with step("开机启动 again removes it"):
            self.toggle_autostart(False)

        with step("退出 ends the program within a second, a lookup still under way"):
            self.clipboard.copy(HANGING)
            wait_until("the lookup of %s to reach the service" % HANGING,
                       lambda: "/api/ip/" + HANGING in self.service.requested_paths())
            self.quit_within_a_second()

        with step("everything the session did, and nothing else"):
            self.assertEqual(browser.opened(), [self.url("tcping", PUBLIC_V4),
                                                self.url("traceroute_ipv6", PRIVATE_V6),
                                                self.url("ping", FAILING)])
            self.assertEqual([n.title for n in notes.received()[start:]],
                             ["检测到 IP", "检测到 IPv6", "已复制", "查询失败", "成功", "成功"])
            self.assertEqual([p for p in self.service.requested_paths() if p.startswith("/api/")],
                             ["/api/ip/" + a for a in (PUBLIC_V4, FAILING, HANGING)])
            out = app.stdout()
            self.assertIn("通知按钮点击: ip-8.8.8.8|button:Tcping\n", out)
            self.assertIn("通知按钮点击: ip-8.8.8.8|button:default\n", out)
            self.assertNotIn("Failed to initialize notifier", out)

    def test_starts_checked_when_the_autostart_entry_exists(self):
        app, notes, step = self.app, self.notifications, self.steps
        entry = self.home.autostart_entry()
        os.makedirs(os.path.dirname(entry))
        with open(entry, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Pelkora\nExec=pelkora\n")

        with step("the check mark is there at start"):
            app.start()
            app.wait_for_entry("the checked 开机启动", lambda i, e: e.label == AUTOSTART
                               and e.toggle_state == 1)

        with step("a copied private IPv4 address is reported at once"):
            seen = desktop.wait_until_watching(self.clipboard, notes)
            self.clipboard.copy("192.168.1.1")
            found = self.notified("检测到 IP", seen, body="192.168.1.1\n内网地址")
            self.assertEqual(found.button_labels(), ["Ping", "Tcping", "Trace"])
            app.wait_for_entry("the private title", lambda i, e: i == 0
                               and e.label == "📍 192.168.1.1 (内网)" and e.enabled)

        with step("开机启动 removes the entry"):
            self.toggle_autostart(False)

        with step("退出 ends the program"):
            self.quit_within_a_second()


def main():
    global CONFIG
    CONFIG, rest = desktop.test_command_line(__doc__)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
