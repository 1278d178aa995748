#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The service's pages in a real browser (headless Chromium over the DevTools
protocol), with the real tools and the bundled data: the index's answer, ping,
tcping and traceroute against 127.0.0.1 and ::1 with their rows on screen
while the tool still runs, and a traceroute over several hops through network
namespaces that this test builds and that have no way out of the machine.
MTR against both loopbacks and along that route, one table on screen at
every look. The pictures for the docs are taken here.

  pages_test.py --service BIN --data DIR --out DIR [--chromium PATH]
"""

import argparse
import ctypes
import json
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser as chromium  # noqa: E402

CONFIG = None


def log(text):
    print("pages_test: " + text, flush=True)


class Service:
    """pelkora-service on 127.0.0.1 (of whatever network namespace the
    caller is in), on a free port."""

    def __init__(self, workdir):
        ready_r, ready_w = os.pipe()
        # A personal service runs tools only for URLs with its key, handed
        # over on a pipe as Pelkora does.
        self.key = secrets.token_urlsafe(24)
        key_r, key_w = os.pipe()
        os.write(key_w, self.key.encode())
        os.close(key_w)
        self.log_path = os.path.join(workdir, "service.log")
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            [CONFIG.service, "--listen", "127.0.0.1:0", "--data", CONFIG.data, "--ready-fd", str(ready_w),
             "--key-fd", str(key_r),
             # Names only from a server the test names; this one answers nothing.
             "--dns-server", "127.0.0.1:9"],
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log, pass_fds=[ready_w, key_r])
        os.close(ready_w)
        os.close(key_r)
        self._ready = ready_r
        self.base = None

    def wait_ready(self):
        """Waits until it listens (the data loads first: seconds in a
        sanitizer build, so the browser starts meanwhile)."""
        with os.fdopen(self._ready, "rb") as ready:
            line = ready.readline().decode()
        if not line.startswith("ready "):
            self.stop()
            raise RuntimeError("the service did not get ready: %r\n%s" % (line, open(self.log_path).read()))
        self.base = "http://127.0.0.1:%d/" % int(line.split()[1])
        return self

    def tool(self, path):
        """The URL of a tool page, with the key."""
        return self.base + path + ("&" if "?" in path else "?") + "key=" + self.key

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()


def watch(web, url, first_row_js, done_text, timeout=40):
    """Opens url; returns the seconds until the first row was on screen and
    until done_text was (None for either that never came)."""
    # A mark on the page before: until it is gone, the browser still shows
    # the old one.
    web.evaluate("window.pelkoraOld = true")
    web.navigate(url)
    opened = time.monotonic()
    first = done = None
    while time.monotonic() - opened < timeout:
        now = time.monotonic() - opened
        if web.evaluate("window.pelkoraOld === true"):
            time.sleep(0.02)
            continue
        if first is None and web.evaluate(first_row_js):
            first = now
        if done_text in web.text():
            done = now
            break
        time.sleep(0.05)
    time.sleep(0.3)  # the last chunk painted
    return first, done


def hop_rows(web):
    return web.evaluate("Array.from(document.querySelectorAll('tbody tr')).map("
                        "tr => Array.from(tr.cells).map(td => td.innerText))")


# What an MTR page shows at one look: how many tables are on screen, the
# round line of the snapshot on screen, and whether the run has ended.
MTR_STATE = """(() => {
  if (!document.querySelector('section.snap')) return null;
  const shown = Array.from(document.querySelectorAll('section.snap')).filter(s => s.getClientRects().length > 0);
  return {
    tables: Array.from(document.querySelectorAll('table')).filter(t => t.getClientRects().length > 0).length,
    round: shown.length ? shown[0].querySelector('.round').textContent : '',
    done: document.body.innerText.includes('运行结束'),
  };
})()"""


def watch_mtr(test, web, url, timeout=60, mid_run=None):
    """Opens an MTR page and looks at it until the run ends, failing unless
    exactly one table is on screen at every look. Returns the seconds until
    the first round's snapshot was on screen and until the end, and the
    number of looks. mid_run(round_text) is called at each look before the
    end."""
    web.evaluate("window.pelkoraOld = true")
    web.navigate(url)
    opened = time.monotonic()
    first = done = None
    looks = 0
    while time.monotonic() - opened < timeout:
        now = time.monotonic() - opened
        if web.evaluate("window.pelkoraOld === true"):
            time.sleep(0.02)
            continue
        state = web.evaluate(MTR_STATE)
        if state is None:
            time.sleep(0.02)
            continue
        looks += 1
        test.assertEqual(state["tables"], 1, "%s: %s tables on screen at %.2f s:\n%s" %
                         (url, state["tables"], now, web.text()))
        if first is None and state["round"].startswith("已完成"):
            first = now
        if state["done"]:
            done = now
            break
        if mid_run:
            mid_run(state["round"])
        time.sleep(0.05)
    time.sleep(0.3)  # the last chunk painted
    return first, done, looks


def fetch_text(url):
    """A ?format=text answer: its content type and body."""
    with urllib.request.urlopen(url, timeout=60) as reply:
        return reply.headers.get("Content-Type"), reply.read().decode("utf-8")


def text_block(web):
    """The plain-text block at a finished page's end, and whether one click
    selects it whole."""
    return web.evaluate("(() => { const p = document.querySelector('pre.txt'); return p ? "
                        "[p.innerText, getComputedStyle(p).userSelect] : null; })()")


FIRST_ECHO = "document.querySelectorAll('tbody tr.ok').length > 0"
FIRST_HOP = "document.querySelectorAll('tbody tr td.a').length > 0"


def start_browser(work):
    profile = tempfile.mkdtemp(prefix="chromium-", dir=work)
    web = chromium.Browser(CONFIG.chromium, profile, os.path.join(work, "chromium.log"))
    web.open_page()
    return web


class BrowserCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="pages-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def shot(self, web, name, full_page=True):
        path = os.path.join(CONFIG.out, name)
        web.screenshot(path, full_page=full_page)
        log("picture: " + path)


# What a narrow or dark screen must not do to a page: anything wider than
# the screen, chart text under 11 CSS px, a place name broken inside a word,
# and (MTR) hop, address, loss and average off its first line.
LAYOUT = """(() => {
  const problems = [];
  const width = window.innerWidth;
  if (document.documentElement.scrollWidth > width) problems.push('wider than the screen');
  for (const svg of document.querySelectorAll('svg.chart')) {
    const scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
    for (const t of svg.querySelectorAll('text')) {
      const px = parseFloat(getComputedStyle(t).fontSize) * scale;
      if (px < 11) problems.push('chart text of ' + px.toFixed(1) + ' px: ' + t.textContent);
    }
  }
  const shown = s => s.getClientRects().length > 0;
  for (const cell of document.querySelectorAll('td.l')) {
    if (!shown(cell)) continue;
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let node; (node = walker.nextNode());) {
      const text = node.textContent;
      let top = null;
      for (let i = 0; i < text.length; i++) {
        if (/\\s/.test(text[i])) { top = null; continue; }
        const r = document.createRange();
        r.setStart(node, i);
        r.setEnd(node, i + 1);
        const t = r.getBoundingClientRect().top;
        if (top !== null && Math.abs(t - top) > 2) problems.push('broken inside a word: ' + text);
        top = t;
      }
    }
  }
  for (const table of document.querySelectorAll('table.mtr')) {
    if (!shown(table)) continue;
    for (const tr of table.querySelectorAll('tr')) {
      if (tr.cells.length < 10) continue;
      const first = [0, 1, 3, 6].map(i => tr.cells[i].getBoundingClientRect());
      if (first.some(r => r.right > width + 1 || Math.abs(r.top - first[0].top) > 2)) {
        problems.push('hop, address, loss and average not first: ' + tr.innerText);
      }
    }
  }
  return problems;
})()"""


class LoopbackPages(BrowserCase):
    """One service and one browser for all of these."""

    @classmethod
    def setUpClass(cls):
        cls.class_dir = tempfile.mkdtemp(prefix="pages-loopback-")
        cls.service = Service(cls.class_dir)
        try:
            cls.web = start_browser(cls.class_dir)
            cls.service.wait_ready()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "web", None):
            cls.web.close()
        cls.service.stop()
        shutil.rmtree(cls.class_dir, True)

    def test_index(self):
        web = self.web
        base = self.service.base
        web.navigate(base)
        deadline = time.monotonic() + 10
        while web.evaluate("document.activeElement && document.activeElement.name") != "q":
            self.assertLess(time.monotonic(), deadline, "the search box never had the cursor")
            time.sleep(0.05)
        self.assertEqual(web.evaluate("document.querySelectorAll('dl, .btns').length"), 0)

        web.navigate(base + "?q=223.5.5.5")
        deadline = time.monotonic() + 10
        while "运营商" not in web.text():
            self.assertLess(time.monotonic(), deadline, "no answer on the page:\n" + web.text())
            time.sleep(0.05)
        text = web.text()
        for want in ("中国", "浙江省", "杭州市", "阿里云", "内网地址", "Ping", "Tcping", "Trace", "JSON"):
            self.assertIn(want, text)
        links = web.evaluate("Array.from(document.querySelectorAll('.btns a')).map(a => a.getAttribute('href'))")
        key = "?key=" + self.service.key
        self.assertEqual(links, ["/ping/223.5.5.5" + key, "/tcping/223.5.5.5" + key, "/traceroute/223.5.5.5" + key,
                                 "/mtr/223.5.5.5" + key])
        self.shot(web, "index.png")

        web.navigate(base + "?q=%3Cb%3Enot+an+address")
        deadline = time.monotonic() + 10
        while "不是IP地址" not in web.text():
            self.assertLess(time.monotonic(), deadline, web.text())
            time.sleep(0.05)
        self.assertEqual(web.evaluate("document.querySelectorAll('b').length"), 0)

    def test_every_page_reads_at_360_px_and_on_a_desktop_in_both_themes(self):
        web = self.web
        base = self.service.base
        port = base.rstrip("/").rsplit(":", 1)[1]
        pages = [
            ("index", base + "?q=223.5.5.5", "运营商"),
            ("ping", self.service.tool("ping/127.0.0.1?count=12&interval=0.2"), "运行结束"),
            ("tcping", self.service.tool("tcping/127.0.0.1?port=%s&count=3" % port), "运行结束"),
            ("traceroute", self.service.tool("traceroute_ipv6/::1?probes=3"), "运行结束"),
            ("mtr", self.service.tool("mtr/127.0.0.1?rounds=3&interval=0.2&probes=2"), "运行结束"),
            ("confirm", base + "ping/127.0.0.1?count=5", "确认运行"),
            ("error", base + "ping/::1?count=5", "IPv6"),
        ]
        try:
            for width, height in ((360, 740), (1280, 900)):
                for dark in (False, True):
                    web.emulate(width=width, height=height, dark=dark)
                    for name, url, done_text in pages:
                        what = "%s at %d px%s" % (name, width, ", dark" if dark else "")
                        first, done = watch(web, url, "true", done_text, timeout=30)
                        self.assertIsNotNone(done, what + ":\n" + web.text())
                        self.assertEqual(web.evaluate("matchMedia('(prefers-color-scheme: dark)').matches"), dark)
                        self.assertEqual(web.evaluate(LAYOUT), [], what)
                        self.shot(web, "%s-%s-%d.png" % (name, "dark" if dark else "light", width))
        finally:
            web.emulate()

    def test_the_form_runs_the_page_again_and_the_url_keeps_it(self):
        web = self.web
        first, done = watch(web, self.service.tool("traceroute/127.0.0.1"), FIRST_HOP, "运行结束", timeout=20)
        self.assertIsNotNone(done, web.text())
        # As a user would: other values in the fields, then the button.
        web.evaluate("window.pelkoraOld = true")
        web.evaluate("(() => { const f = document.querySelector('form.opts');"
                     " f.protocol.value = 'icmp'; f.probes.value = '2'; f.querySelector('button').click(); })()")
        deadline = time.monotonic() + 20
        while web.evaluate("window.pelkoraOld === true") or "运行结束" not in web.text():
            self.assertLess(time.monotonic(), deadline, web.text())
            time.sleep(0.05)
        url = web.evaluate("location.href")
        self.assertEqual(url, self.service.base + "traceroute/127.0.0.1?protocol=icmp&port=80&probes=2&key="
                         + self.service.key)
        self.assertIn("每跳 2 个 ICMP 探测", web.text())
        self.assertEqual(web.evaluate("document.querySelector('form.opts').protocol.value"), "icmp")
        self.assertEqual(web.evaluate("document.querySelectorAll('tbody td.t')[0].innerText.split('\\n').length"), 2)
        # The same URL opened again runs the same again.
        first, done = watch(web, url, FIRST_HOP, "运行结束", timeout=20)
        self.assertIn("每跳 2 个 ICMP 探测", web.text())

    def test_ping_and_tcping_rows_come_live(self):
        web = self.web
        base = self.service.base
        port = base.rstrip("/").rsplit(":", 1)[1]
        for path in ("ping/127.0.0.1", "ping_ipv6/::1", "tcping/127.0.0.1?port=" + port,
                     "tcping_ipv6/::1?port=1"):
            first, done = watch(web, self.service.tool(path), FIRST_ECHO if "port=1" not in path else
                                "document.querySelectorAll('tbody tr').length > 0", "运行结束")
            log("%s: first row at %s s, end at %s s" % (path, first, done))
            self.assertIsNotNone(first, path + ": no row:\n" + web.text())
            self.assertIsNotNone(done, path + ": never ended:\n" + web.text())
            # Four tries a second apart: a page shown only at the end shows
            # the first row and the end together.
            self.assertLess(first + 1.5, done, path + ": the rows did not come live")
            rows = web.evaluate("document.querySelectorAll('tbody tr').length")
            self.assertEqual(rows, 4, web.text())
            text = web.text()
            for want in ("发送", "收到", "丢失", "最小", "平均", "最大", "mdev"):
                self.assertIn(want, text)
            block = text_block(web)
            self.assertIsNotNone(block, text)
            tool = "Ping" if path.startswith("ping") else "Tcping"
            self.assertTrue(block[0].startswith("工具: %s\n目标: %s" % (tool, path.split("/")[1].split("?")[0])),
                            block[0])
            self.assertIn("\n时间: ", block[0])
            self.assertIn("Loss%   Snt   Last   Avg  Best  Wrst StDev", block[0])
            self.assertEqual(block[1], "all")
            if path.startswith("ping/"):
                self.assertEqual(web.evaluate("document.querySelectorAll('svg.chart circle').length"), 4)
                self.shot(web, "ping.png")
            if "port=1" in path:
                self.assertIn("连接被拒绝", text)
                self.assertEqual(web.evaluate("document.querySelectorAll('tbody tr.err').length"), 4)

    def test_traceroute_to_loopback_shows_its_one_hop(self):
        web = self.web
        for path, hop in (("traceroute/127.0.0.1", "127.0.0.1"), ("traceroute_ipv6/::1", "::1")):
            first, done = watch(web, self.service.tool(path), FIRST_HOP, "运行结束", timeout=20)
            self.assertIsNotNone(done, web.text())
            cells = web.evaluate("Array.from(document.querySelectorAll('tbody td')).map(td => td.innerText)")
            self.assertEqual(cells[0], "1", cells)
            self.assertEqual(cells[1], hop, cells)
            self.assertEqual(cells[3], "内网", cells)
            self.assertIn("共 1 跳，到达目标。", web.text())
            block = text_block(web)
            self.assertIsNotNone(block, web.text())
            self.assertIn("  1.|-- " + hop, block[0])
            # The page's head and its summary lead on to MTR.
            self.assertEqual(web.evaluate("Array.from(document.querySelectorAll('a')).filter(a => "
                                          "a.textContent.includes('MTR')).map(a => a.getAttribute('href'))"),
                             ["/" + path.replace("traceroute", "mtr") + "?key=" + self.service.key] * 2)
            kind, body = fetch_text(self.service.tool(path + "?format=text"))
            self.assertEqual(kind, "text/plain; charset=utf-8")
            self.assertTrue(body.startswith("工具: Traceroute\n目标: %s\n时间: " % hop), body)
            self.assertIn("  1.|-- " + hop, body)
            self.assertNotIn("<", body)

    def test_mtr_snapshots_come_live_one_table_at_a_time(self):
        web = self.web
        for path, hop, rounds in (("mtr/127.0.0.1", "127.0.0.1", 10), ("mtr_ipv6/::1?rounds=4", "::1", 4)):
            first, done, looks = watch_mtr(self, web, self.service.tool(path))
            log("%s: first snapshot at %s s, end at %s s, %d looks" % (path, first, done, looks))
            self.assertIsNotNone(first, path + ": no snapshot:\n" + web.text())
            self.assertIsNotNone(done, path + ": never ended:\n" + web.text())
            # Rounds a second apart: the first snapshot shows while the
            # rest of the run goes on.
            self.assertLess(first + 1.5, done, path + ": the snapshots did not come live")
            self.assertGreater(looks, 10)
            self.assertEqual(web.evaluate("document.querySelectorAll('script').length"), 0)
            self.assertNotIn("<script", web.evaluate("document.documentElement.outerHTML").lower())
            self.assertEqual(web.evaluate("document.querySelectorAll('section.snap').length"), rounds + 1)
            rows = web.evaluate("Array.from(document.querySelectorAll('section.snap')).filter(s => "
                                "s.getClientRects().length > 0)[0].querySelectorAll('tbody tr').length")
            self.assertEqual(rows, 1)
            cells = web.evaluate("Array.from(Array.from(document.querySelectorAll('section.snap')).filter(s => "
                                 "s.getClientRects().length > 0)[0].querySelectorAll('tbody td')).map(td => "
                                 "td.innerText)")
            self.assertEqual(cells[:5], ["1", hop, "内网", "0%", str(rounds)], cells)
            self.assertIn("已完成 %d / %d 轮" % (rounds, rounds), web.text())
            self.assertIn("共 1 跳，%d 轮，到达目标。" % rounds, web.text())
            block = text_block(web)
            self.assertIsNotNone(block, web.text())
            self.assertTrue(block[0].startswith("工具: MTR\n目标: %s\n" % hop), block[0])
            self.assertRegex(block[0], r"  1\.\|-- %s +0\.0%% +%d " % (hop.replace(".", r"\."), rounds))
            self.assertEqual(block[1], "all")
        kind, body = fetch_text(self.service.tool("mtr/127.0.0.1?rounds=2&format=text"))
        self.assertEqual(kind, "text/plain; charset=utf-8")
        self.assertTrue(body.startswith("工具: MTR\n目标: 127.0.0.1\n时间: "), body)
        self.assertRegex(body, r"  1\.\|-- 127\.0\.0\.1 +0\.0% +2 ")


# ---- a route of several hops, inside network namespaces ------------------

libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNET = 0x40000000


def setns(path):
    fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns " + path)
    finally:
        os.close(fd)


def ip(*args, check=True):
    out = subprocess.run(["ip"] + list(args), stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if check and out.returncode != 0:
        raise RuntimeError("ip %s: %s" % (" ".join(args), out.stderr.strip()))
    return out


class Route:
    """Six namespaces in a row, joined by veth pairs created with both ends
    inside them: the source (where the service and the browser run), four
    routers and the target. The routers' addresses are ones the data
    locates, on backbones the pages name (China Telecom's 163 and CN2, then
    Lumen abroad); nothing here is joined to the machine's own network, and
    only these subnets are routed.

      src 10.18.1.2 -- 10.18.1.1 r1 202.97.12.1 -- 202.97.12.2 r2
      r2 59.43.246.1 -- 59.43.246.2 r3 4.68.1.1 -- 4.68.1.2 r4
      r4 8.8.8.1 -- 8.8.8.8 dst
    """

    ORDER = ["src", "r1", "r2", "r3", "r4", "dst"]
    LINKS = [  # (namespace, address, namespace, address), a /24 each
        ("src", "10.18.1.2", "r1", "10.18.1.1"),
        ("r1", "202.97.12.1", "r2", "202.97.12.2"),
        ("r2", "59.43.246.1", "r3", "59.43.246.2"),
        ("r3", "4.68.1.1", "r4", "4.68.1.2"),
        ("r4", "8.8.8.1", "dst", "8.8.8.8"),
    ]
    TARGET = "8.8.8.8"
    HOPS = ["10.18.1.1", "202.97.12.2", "59.43.246.2", "4.68.1.2", "8.8.8.8"]
    # Routed through r4 to dst, which drops it without a word: the hops
    # after r4 never answer, so the run goes on for seconds after the first
    # rows.
    SILENT = "8.8.4.4"
    SILENT_NET = "8.8.4.0/24"

    def __init__(self):
        tag = "pk18-%d-" % os.getpid()
        self.ns = {name: tag + name for name in self.ORDER}
        self.interfaces = {name: {"lo"} for name in self.ns}
        self.made = []
        try:
            self._build()
        except Exception:
            self.remove()
            raise

    def _build(self):
        for name, ns in self.ns.items():
            ip("netns", "add", ns)
            self.made.append(ns)
            ip("-n", ns, "link", "set", "lo", "up")
        order = self.ORDER
        for i, (a, a_addr, b, b_addr) in enumerate(self.LINKS):
            a_if, b_if = "v%d%s" % (i, b), "v%d%s" % (i, a)
            # Both ends are born inside the namespaces: neither ever exists
            # in the machine's own.
            ip("link", "add", a_if, "netns", self.ns[a], "type", "veth", "peer", "name", b_if, "netns", self.ns[b])
            self.interfaces[a].add(a_if)
            self.interfaces[b].add(b_if)
            for ns, ifname, addr in ((a, a_if, a_addr), (b, b_if, b_addr)):
                ip("-n", self.ns[ns], "addr", "add", addr + "/24", "dev", ifname)
                ip("-n", self.ns[ns], "link", "set", ifname, "up")
        subnets = [l[1].rsplit(".", 1)[0] + ".0/24" for l in self.LINKS]
        # Each namespace reaches the subnets beyond its neighbours through
        # them: towards the target through the next one, back through the
        # one before.
        for pos, name in enumerate(order):
            for link_index, subnet in enumerate(subnets):
                if link_index > pos:  # ahead
                    via = self.LINKS[pos][3]
                elif link_index < pos - 1:  # behind
                    via = self.LINKS[pos - 1][1]
                else:
                    continue  # directly attached
                ip("-n", self.ns[name], "route", "add", subnet, "via", via)
            # Every probe of a run answered, however close the runs: no
            # rate limit on the ICMP errors traceroute reads.
            settings = ["net.ipv4.icmp_ratelimit=0"]
            if name.startswith("r"):
                settings.append("net.ipv4.ip_forward=1")
            subprocess.run(["ip", "netns", "exec", self.ns[name], "sysctl", "-q", "-w"] + settings,
                           check=True, stdin=subprocess.DEVNULL)
        for name in order[:-1]:
            pos = order.index(name)
            ip("-n", self.ns[name], "route", "add", self.SILENT_NET, "via", self.LINKS[pos][3])
        # Dropped at the lookup, before the TTL is looked at.
        ip("-n", self.ns["dst"], "route", "add", "blackhole", self.SILENT_NET)
        self.subnets = subnets + [self.SILENT_NET]

    def icmp_ratelimit(self, name, ms):
        """How often the namespace's kernel sends an ICMP error to one peer
        (0: as often as asked)."""
        subprocess.run(["ip", "netns", "exec", self.ns[name], "sysctl", "-q", "-w",
                        "net.ipv4.icmp_ratelimit=%d" % ms], check=True, stdin=subprocess.DEVNULL)

    def check_closed(self):
        """Fails unless no namespace here has a way out: only its own
        interfaces (both ends of every pair are ours), no default route, and
        only our subnets routed."""
        root = {l["ifname"] for l in json.loads(ip("-j", "link", "show").stdout)}
        for name, ns in self.ns.items():
            links = json.loads(ip("-n", ns, "-j", "-d", "link", "show").stdout)
            names = {l["ifname"] for l in links}
            if names != self.interfaces[name]:
                raise AssertionError("%s has interfaces %s" % (ns, sorted(names)))
            for l in links:
                if l["ifname"] != "lo" and l.get("linkinfo", {}).get("info_kind") != "veth":
                    raise AssertionError("%s: %s is not a veth" % (ns, l["ifname"]))
                if l["ifname"] != "lo" and l["ifname"] in root:
                    raise AssertionError("%s also exists outside: %s" % (l["ifname"], ns))
            for family in ("-4", "-6"):
                for r in json.loads(ip("-n", ns, family, "-j", "route", "show", "table", "all").stdout):
                    dst = r.get("dst", "")
                    if dst == "default" or dst.endswith("/0"):
                        raise AssertionError("%s has a default route: %s" % (ns, r))
                    if family == "-4" and r.get("table", "main") == "main" and dst not in self.subnets:
                        raise AssertionError("%s routes %s" % (ns, dst))
            # Anything else is unreachable from inside.
            if ip("-n", ns, "route", "get", "1.1.1.1", check=False).returncode == 0:
                raise AssertionError(ns + " has a route to 1.1.1.1")
            if ip("-n", ns, "-6", "route", "get", "2400:3200::1", check=False).returncode == 0:
                raise AssertionError(ns + " has a route to 2400:3200::1")

    def remove(self):
        for ns in self.made:
            ip("netns", "del", ns, check=False)
        self.made = []


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("ip"), "network namespaces need root and ip(8)")
class RouteThroughNamespaces(BrowserCase):
    def test_hops_located_live_light_and_dark(self):
        route = Route()
        self.addCleanup(route.remove)
        route.check_closed()
        log("the namespaces have no way out")

        home = os.open("/proc/self/ns/net", os.O_RDONLY | os.O_CLOEXEC)
        setns("/run/netns/" + route.ns["src"])
        try:
            # Both start inside the source namespace; the test comes back at once.
            service = Service(self.work)
            self.addCleanup(service.stop)
            web = start_browser(self.work)
            self.addCleanup(web.close)
        finally:
            if libc.setns(home, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back")
            os.close(home)
        service.wait_ready()

        url = service.tool("traceroute/" + route.TARGET)
        first, done = watch(web, url, FIRST_HOP, "运行结束")
        log("traceroute: first hop at %s s, end at %s s" % (first, done))
        self.assertIsNotNone(done, web.text())
        rows = hop_rows(web)
        self.assertEqual([r[1] for r in rows], route.HOPS, rows)
        self.assertEqual([r[0] for r in rows], ["1", "2", "3", "4", "5"])
        self.assertEqual(rows[0][3], "内网")
        for row, place, backbone in ((rows[1], "中国", "电信 163"), (rows[2], "中国", "电信 CN2"),
                                     (rows[3], "美国", "Lumen")):
            self.assertIn(place, row[3])
            self.assertIn(backbone, row[3])
        labels = web.evaluate("Array.from(document.querySelectorAll('tbody tr')).map(tr => "
                              "Array.from(tr.querySelectorAll('.bb')).map(b => b.textContent).join())")
        self.assertEqual(labels, ["", "电信 163", "电信 CN2", "Lumen", ""])
        text = web.text()
        self.assertIn("共 5 跳，到达目标。", text)
        self.assertIn("中国 → 美国", text)
        self.assertIn("CN2 GT", text)
        self.assertIn("第 3 跳 → 第 4 跳", text)
        self.assertIn("电信 CN2", text_block(web)[0])
        self.shot(web, "traceroute.png")

        web.emulate(width=360, height=740, dark=True)
        first, done = watch(web, url, FIRST_HOP, "运行结束")
        self.assertIsNotNone(done, web.text())
        self.assertEqual([r[1] for r in hop_rows(web)], route.HOPS)
        self.assertEqual(web.evaluate("matchMedia('(prefers-color-scheme: dark)').matches"), True)
        # Nothing wider than the phone's screen, no place name broken.
        self.assertEqual(web.evaluate(LAYOUT), [])
        self.shot(web, "traceroute-dark-360.png")

        # A route that goes silent after four hops: they are on screen
        # while traceroute still waits for the rest.
        web.emulate()
        first, done = watch(web, service.tool("traceroute/" + route.SILENT), FIRST_HOP, "运行结束", timeout=90)
        log("silent route: first hop at %s s, end at %s s" % (first, done))
        self.assertIsNotNone(first, web.text())
        self.assertIsNotNone(done, web.text())
        self.assertLess(first + 1.5, done, "the hops did not come live")
        cells = web.evaluate("Array.from(document.querySelectorAll('tbody td.a')).map(td => td.innerText)")
        self.assertEqual(cells[:4], route.HOPS[:4])
        self.assertEqual(set(cells[4:]), {"*"}, cells)
        self.assertIn("未到达目标", web.text())

        # MTR over the same route: a picture mid-run, and one at the end.
        # r2 now limits the ICMP errors it sends, as many routers do: after
        # its first answer, one a minute to a peer, so hop 2 loses replies
        # that the hops after it do not, clearly enough in ten rounds.
        route.icmp_ratelimit("r2", 60000)
        shots = []

        def mid_run(round_text):
            if not shots and round_text.startswith("已完成 3 /"):
                shots.append(round_text)
                self.shot(web, "mtr-running.png")
        first, done, looks = watch_mtr(self, web, service.tool("mtr/" + route.TARGET), mid_run=mid_run)
        log("mtr: first snapshot at %s s, end at %s s, %d looks" % (first, done, looks))
        self.assertIsNotNone(done, web.text())
        self.assertEqual(shots, ["已完成 3 / 10 轮"])
        shown = ("Array.from(Array.from(document.querySelectorAll('section.snap')).filter(s => "
                 "s.getClientRects().length > 0)[0].querySelectorAll('tbody tr')).map(tr => "
                 "Array.from(tr.cells).map(td => td.innerText))")
        route.icmp_ratelimit("r2", 0)
        rows = web.evaluate(shown)
        self.assertEqual([r[1] for r in rows], route.HOPS, rows)
        self.assertEqual([r[3] for i, r in enumerate(rows) if i != 1], ["0%"] * 4, rows)
        self.assertRegex(rows[1][3], r"^[1-9][0-9]%\n?限速$", rows)
        self.assertEqual([r[4] for r in rows], ["10"] * 5, rows)
        self.assertIn("电信 CN2", rows[2][2])
        self.assertIn("CN2 GT", web.text())
        self.assertIn("  3.|-- 59.43.246.2", text_block(web)[0])
        self.shot(web, "mtr.png")

        # On a phone, dark: hop, address, loss and average first.
        web.emulate(width=360, height=740, dark=True)
        first, done, looks = watch_mtr(self, web, service.tool("mtr/" + route.TARGET + "?rounds=3&interval=0.5"))
        self.assertIsNotNone(done, web.text())
        self.assertEqual(web.evaluate(LAYOUT), [])
        self.shot(web, "mtr-dark-360.png")
        web.emulate()

        # Into the silence: the hops after r4 are one row that answers
        # nobody, not a hop with 100 % loss.
        first, done, looks = watch_mtr(self, web, service.tool("mtr/" + route.SILENT + "?rounds=2"), timeout=90)
        log("silent mtr: first snapshot at %s s, end at %s s" % (first, done))
        self.assertIsNotNone(done, web.text())
        rows = web.evaluate(shown)
        self.assertEqual([r[1] for r in rows], route.HOPS[:4] + ["*"], rows)
        self.assertEqual(rows[4][3], "无响应")
        self.assertNotIn("100%", web.text())
        self.assertIn("未到达目标", web.text())

        # Echoes into the silence: each marked lost as it goes, the summary
        # and the chart say so.
        first, done = watch(web, service.tool("ping/" + route.SILENT),
                            "document.querySelectorAll('tbody tr.lost').length > 0", "运行结束", timeout=30)
        log("silent ping: first loss at %s s, end at %s s" % (first, done))
        self.assertIsNotNone(done, web.text())
        self.assertLess(first + 1.5, done, "the losses did not come live")
        self.assertEqual(web.evaluate("document.querySelectorAll('tbody tr.lost').length"), 4, web.text())
        self.assertIn("100%", web.text())
        self.assertEqual(web.evaluate("document.querySelectorAll('svg.chart .ls').length"), 4)
        self.shot(web, "ping-lost.png")
        self.assertTrue(service.proc.poll() is None)


def main():
    global CONFIG
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--service", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--out", required=True, help="where the pictures go")
    ap.add_argument("--chromium", default=chromium.find_chromium())
    CONFIG, rest = ap.parse_known_args()
    if not CONFIG.chromium:
        print("pages_test: no Chromium found", file=sys.stderr)
        return 1
    os.makedirs(CONFIG.out, exist_ok=True)
    prog = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if prog.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
