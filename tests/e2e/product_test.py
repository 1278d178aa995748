#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Pelkora as it ships: the program with its default web base, the service
that sits beside it and the bundled address data, on the Xvfb and private
session bus of tests/support/with-desktop. Nothing stands in for the service.

The program starts its own service on the fixed loopback port; lookups are
answered from the real data; the buttons open the service's pages, and a
real browser (headless Chromium over the DevTools protocol) shows a ping page
live, line by line, while the ping still runs.

  with-desktop /usr/bin/python3 product_test.py --pelkora BIN --base URL
      --workdir DIR --shot PNG
"""

import argparse
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser as chromium  # noqa: E402
import desktop  # noqa: E402
from desktop import log, parent_of, processes_of, wait_until  # noqa: E402

CONFIG = None

NANJING = "114.114.114.114"
CHINA_V6 = "240e::1"  # China Telecom's IPv6 block
PRIVATE_V4 = "10.1.2.3"


def service_binary():
    return os.path.join(os.path.dirname(CONFIG.pelkora), "pelkora-service")


class Product(desktop.SessionCase):
    def setUp(self):
        self.assertEqual(processes_of(service_binary()), [], "a service is left from elsewhere")
        self.start_desktop(CONFIG.workdir)
        self.browser = desktop.Browser(self.home)
        env = desktop.desktop_env(self.home, self.browser.env)
        self.app = desktop.Pelkora(CONFIG.pelkora, self.home, self.bus, env)
        self.addCleanup(self.app.stop)

    def notified(self, title, after, match=lambda n: True):
        return self.notifications.wait_for("a notification %r" % title,
                                           lambda n: n.title == title and match(n), after)

    def live_ping_page(self):
        """Opens the service's ping page for 127.0.0.1 in Chromium and checks
        that echo lines are on screen before the ping has ended."""
        profile = os.path.join(self.home.root, "chromium")
        web = chromium.Browser(CONFIG.chromium, profile, os.path.join(self.home.root, "chromium.log"))
        self.addCleanup(web.close)
        web.open_page()
        web.navigate(CONFIG.base + "ping/127.0.0.1")
        opened = time.monotonic()
        first_echo = finished = None
        while time.monotonic() - opened < 30:
            text = web.text()
            now = time.monotonic() - opened
            if first_echo is None and web.evaluate("document.querySelectorAll('tbody tr.ok').length > 0"):
                first_echo = now
                web.screenshot(CONFIG.shot + ".live.png")
            if "运行结束" in text:
                finished = now
                break
            time.sleep(0.1)
        log("ping page: first echo at %s s, summary at %s s" % (first_echo, finished))
        self.assertIsNotNone(first_echo, "no echo line on the page:\n" + web.text())
        self.assertIsNotNone(finished, "the ping never ended on the page:\n" + web.text())
        # Four echoes a second apart: a page that only shows once the run is
        # over shows the first echo and the summary together.
        self.assertLess(first_echo + 1.5, finished, "the lines did not arrive live")
        time.sleep(0.3)  # let the page's last chunk be painted
        web.screenshot(CONFIG.shot)
        self.assertIn("Ping", web.title() + web.text())

    def test_as_shipped(self):
        app, notes, browser = self.app, self.notifications, self.browser

        log("step: starts with its own service")
        app.start()
        wait_until("the menu", lambda: len(app.menu()) > 0)
        wait_until("the service, a child of the program",
                   lambda: any(parent_of(p) == app.proc.pid for p in processes_of(service_binary())))
        start = desktop.wait_until_watching(self.clipboard, notes)

        log("step: a public IPv4 address in a sentence, located from the bundled data")
        seen = len(notes.received())
        self.clipboard.copy("DNS 服务器是 %s，请检查\n" % NANJING)
        found = self.notified("检测到 IP", seen)
        self.assertTrue(found.body.startswith("IP：114.114.114.114\n国家省份城市：中国 江苏省 南京市\n运营商："),
                        found.body)
        app.wait_for_entry("the item titled with the location",
                           lambda i, e: i == 0 and e.label.startswith(NANJING + " 中国 江苏省 南京市"))

        log("step: Ping on the notification opens the local service's page")
        opened = len(browser.opened())
        notes.answer(found, found.key_for("Ping"))
        browser.wait_for(CONFIG.base + "ping/" + NANJING, opened)

        log("step: an IPv6 address of a Chinese network")
        seen = len(notes.received())
        self.clipboard.copy("route via %s" % CHINA_V6)
        found = self.notified("检测到 IP", seen, lambda n: n.body.startswith("IP：" + CHINA_V6))
        self.assertIn("国家省份城市：中国", found.body)

        log("step: a private address, without a lookup")
        seen = len(notes.received())
        self.clipboard.copy(PRIVATE_V4)
        self.notified("检测到 IP", seen, lambda n: n.body == PRIVATE_V4 + "\n内网地址")

        log("step: the ping page, live in a browser")
        self.live_ping_page()

        log("step: 退出 ends the program and its service")
        services = processes_of(service_binary())
        self.assertEqual(len(services), 1, services)
        app.click("退出")
        clicked = time.monotonic()
        self.assertEqual(app.wait_exit(timeout=1.0), 0, app.stderr())
        log("ended %.3f s after the click" % (time.monotonic() - clicked))
        wait_until("the service to be gone", lambda: processes_of(service_binary()) == [], timeout=2.0)
        self.assertEqual([n.title for n in notes.received()[start:]], ["检测到 IP"] * 3)


def main():
    global CONFIG
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--pelkora", required=True, help="the program, with pelkora-service and data/ beside it")
    ap.add_argument("--base", required=True, help="its web base, e.g. http://127.0.0.1:47815/")
    ap.add_argument("--workdir", required=True, help="where the session's home folder and logs go")
    ap.add_argument("--shot", required=True, help="where the ping page's picture goes")
    ap.add_argument("--chromium", default=chromium.find_chromium())
    CONFIG, rest = ap.parse_known_args()
    CONFIG.pelkora = os.path.abspath(CONFIG.pelkora)
    if not CONFIG.chromium:
        sys.exit("no Chromium found (Debian: apt-get install chromium)")
    desktop.enter_desktop(CONFIG.workdir)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
