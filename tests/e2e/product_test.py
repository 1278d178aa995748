#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Pelkora as it ships: the program with its default web base, the service
that sits beside it and the bundled address data, on the Xvfb and private
session bus of tests/support/with-desktop. Nothing stands in for the service.

The program starts its own service on the fixed loopback port; lookups are
answered from the real data; the buttons open the service's pages with the
key the program handed its service, and a real browser (headless Chromium
over the DevTools protocol) shows such a ping page live, line by line, while
the ping still runs. The same page asked for by a page of another origin
runs nothing; opened without the key it runs after one click.

  with-desktop /usr/bin/python3 product_test.py --pelkora BIN --base URL
      --workdir DIR --shot PNG
"""

import argparse
import http.server
import os
import sys
import threading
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


def children_of(pid):
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit() and parent_of(int(name)) == pid:
            found.append(int(name))
    return found


class OtherSite:
    """A web page of another origin (http://localhost:PORT/, another site
    than 127.0.0.1) that tries to run a tool page of the service in every
    way a page can without the user: an image, a frame and fetches."""

    def __init__(self, urls):
        tags = "".join('<img src="%s"><iframe src="%s"></iframe>' % (u, u) for u in urls)
        fetches = "".join('fetch("%s", {mode: "no-cors"}).catch(() => {});' % u for u in urls)
        body = ("<!DOCTYPE html><title>other site</title>%s<script>%s</script>" % (tags, fetches)).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://localhost:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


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

    def chromium(self):
        profile = os.path.join(self.home.root, "chromium")
        web = chromium.Browser(CONFIG.chromium, profile, os.path.join(self.home.root, "chromium.log"))
        self.addCleanup(web.close)
        web.open_page()
        return web

    def live_ping_page(self, web, url):
        """Opens `url`, a ping page for 127.0.0.1, in Chromium and checks that
        echo lines are on screen before the ping has ended."""
        web.navigate(url)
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

    def nothing_runs_for_another_site(self, web, service, urls):
        """A page of another origin asks for the tool pages in `urls` (the
        button's own URL, key included, among them): no tool starts."""
        site = OtherSite(urls)
        self.addCleanup(site.close)
        web.navigate(site.url)
        wait_until("the other site's page", lambda: web.title() == "other site")
        watched = time.monotonic()
        while time.monotonic() - watched < 4:
            self.assertEqual(children_of(service), [], "a tool ran for another site")
            time.sleep(0.05)

    def one_click_runs(self, web, service, url):
        """Opened without the key, the page asks first; its button runs it."""
        web.navigate(url)
        wait_until("the page that asks to confirm", lambda: "确认运行 Ping 127.0.0.1" in web.text())
        self.assertEqual(children_of(service), [])
        web.call("Runtime.evaluate", {"expression": "document.querySelector('form button').click()"})
        wait_until("the echo after the click",
                   lambda: web.evaluate("document.querySelectorAll('tbody tr.ok').length > 0"), timeout=15)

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

        log("step: Ping on the notification opens the local service's page, with the service's key")
        opened = len(browser.opened())
        notes.answer(found, found.key_for("Ping"))
        page = CONFIG.base + "ping/" + NANJING + "?key="
        wait_until("the browser to open %s... (opened so far: %r)" % (page, browser.opened()),
                   lambda: any(u.startswith(page) for u in browser.opened()[opened:]))
        key = [u for u in browser.opened()[opened:] if u.startswith(page)][0][len(page):]
        self.assertRegex(key, r"^[A-Za-z0-9_-]{43}$")
        [service] = processes_of(service_binary())
        with open("/proc/%d/cmdline" % service, "rb") as f:
            self.assertNotIn(key.encode(), f.read(), "the key is on the command line")

        log("step: an IPv6 address of a Chinese network")
        seen = len(notes.received())
        self.clipboard.copy("route via %s" % CHINA_V6)
        found = self.notified("检测到 IP", seen, lambda n: n.body.startswith("IP：" + CHINA_V6))
        self.assertIn("国家省份城市：中国", found.body)

        log("step: a private address, without a lookup")
        seen = len(notes.received())
        self.clipboard.copy(PRIVATE_V4)
        self.notified("检测到 IP", seen, lambda n: n.body == PRIVATE_V4 + "\n内网地址")

        log("step: Ping on a loopback address's notification: its page runs live in a browser")
        seen = len(notes.received())
        self.clipboard.copy("127.0.0.1")
        found = self.notified("检测到 IP", seen, lambda n: n.body == "127.0.0.1\n内网地址")
        opened = len(browser.opened())
        notes.answer(found, found.key_for("Ping"))
        button_url = CONFIG.base + "ping/127.0.0.1?key=" + key
        browser.wait_for(button_url, opened)
        web = self.chromium()
        self.live_ping_page(web, button_url)

        log("step: the same page asked for by another site's page runs nothing")
        self.nothing_runs_for_another_site(web, service, [button_url, CONFIG.base + "ping/127.0.0.1",
                                                          CONFIG.base + "tcping/127.0.0.1?port=47815&key=" + key])

        log("step: without the key the page asks, and one click runs it")
        self.one_click_runs(web, service, CONFIG.base + "ping/127.0.0.1")

        log("step: 退出 ends the program and its service")
        services = processes_of(service_binary())
        self.assertEqual(len(services), 1, services)
        app.click("退出")
        clicked = time.monotonic()
        self.assertEqual(app.wait_exit(timeout=1.0), 0, app.stderr())
        log("ended %.3f s after the click" % (time.monotonic() - clicked))
        wait_until("the service to be gone", lambda: processes_of(service_binary()) == [], timeout=2.0)
        self.assertEqual([n.title for n in notes.received()[start:]], ["检测到 IP"] * 4)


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
