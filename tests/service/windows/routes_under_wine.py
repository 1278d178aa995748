#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The Windows pelkora-service under Wine in the client namespace of a route
lab (route_lab_run, which makes the lab and runs this inside it): the
traceroute, MTR and ping pages through routers that answer with time
exceeded, to a target that answers or behind a last router that cannot
reach it, and the raw ICMP API statuses behind them.

Wine sends the ICMP API's echoes from its nsiproxy driver in winedevice.exe,
a process of the Wine session, not from the program that asks. A session
started outside the lab would send them from the machine's own namespace,
out to the real network. So this test makes a Wine session of its own in a
fresh prefix from inside the lab, proves that every process of that session
is in the lab's client namespace before anything is probed, and ends the
session by its server's process id."""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from wine_session import WineSession, free_port, get, netns, report, windows_path

# The ICMP API's statuses (ipexport.h).
IP_SUCCESS = 0
IP_DEST_HOST_UNREACHABLE = 11003
IP_REQ_TIMED_OUT = 11010
IP_TTL_EXPIRED_TRANSIT = 11013


class Failed(Exception):
    pass


def check_inside_lab():
    """This process is in the lab's client namespace, which is not the
    machine's, and holds only its loopback and its link into the lab."""
    name = os.environ.get("PELKORA_LAB_NETNS")
    if not name:
        raise Failed("not run by route_lab_run: no PELKORA_LAB_NETNS")
    own = netns()
    if own != os.stat("/run/netns/" + name).st_ino:
        raise Failed("this process is not in the lab's client namespace " + name)
    home = os.environ.get("PELKORA_LAB_HOME_NETNS", "")
    if not home.isdigit() or own == int(home):
        raise Failed("the lab's client namespace is the one it was made from")
    links = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True, check=True).stdout
    names = sorted(re.findall(r"^\d+: ([^:@]+)[@:]", links, re.M))
    if names != ["dn0", "lo"]:
        raise Failed("the client namespace has other links:\n" + links)


def text_block(page):
    m = re.search(r'<pre class="txt">(.*?)</pre>', page, re.S)
    return m.group(1).replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&") if m else ""


def trace_rows(page):
    """The traceroute page's rows: (hop, address, time cell)."""
    return re.findall(r'<tr><td class="n">(\d+)</td><td class="a">([^<]*)</td><td class="t">(.*?)</td>', page)


def mtr_rows(text):
    """The MTR text's rows: (address, loss, sent), and the note under each."""
    rows = []
    for m in re.finditer(r"^\s*\d+\.\|-- (\S+)\s+(\S+)%\s+(\d+)\s.*\n((?:        .*\n)*)", text, re.M):
        rows.append((m.group(1), m.group(2), m.group(3), m.group(4)))
    return rows


def check_statuses(icmp_reply, kind, hops, failures):
    """What the ICMP API itself reports, which the prober reads."""
    target, last_router = hops[-1], hops[-2]
    if kind == "answers":
        for ttl, hop in enumerate(hops[:-1], 1):
            got = icmp_reply(ttl, 2000)
            if got != (IP_TTL_EXPIRED_TRANSIT, hop):
                failures.append("TTL %d: %r, not time exceeded from %s" % (ttl, got, hop))
        got = icmp_reply(64, 2000)
        if got != (IP_SUCCESS, target):
            failures.append("TTL 64: %r, not the target's echo" % (got,))
    else:
        # No route: the last router answers at once. No host: after its
        # ARP requests go unanswered (about 3 s).
        got = icmp_reply(64, 2000 if kind == "noroute" else 6000)
        if got != (IP_DEST_HOST_UNREACHABLE, last_router):
            failures.append("%s: %r, not host unreachable from %s" % (kind, got, last_router))
    if kind == "nohost":
        # Asked to wait less than the router's ARP: no reply, timed out.
        got = icmp_reply(64, 1000)
        if got != (IP_REQ_TIMED_OUT, None):
            failures.append("nohost, waiting 1 s: %r, not timed out" % (got,))


def check_route_pages(base, key, kind, hops, failures):
    """The traceroute page and three rounds of MTR to the lab's target."""
    target, last_router = hops[-1], hops[-2]
    status, page = get(base + "traceroute/%s?key=%s" % (target, key))
    rows = trace_rows(page)
    time_cell = r"[0-9.]+ ms"
    if kind == "answers":
        # Each router's time exceeded, then the target's echo.
        ok = (status == 200 and [(n, addr) for n, addr, _ in rows] == [(str(i), h) for i, h in enumerate(hops, 1)]
              and all(re.fullmatch(time_cell, t) for _, _, t in rows) and "共 %d 跳，到达目标。" % len(hops) in page)
    else:
        # The routers, the last one's host unreachable on its row, and
        # no row beyond it.
        ok = (status == 200
              and [(n, addr) for n, addr, _ in rows] == [(str(i), h) for i, h in enumerate(hops[:-1], 1)]
              and all(re.fullmatch(time_cell, t) for _, _, t in rows[:-1])
              and re.fullmatch(time_cell + r' <span class="bad">!H 主机不可达</span>', rows[-1][2])
              and '共 %d 跳，<span class="bad">未到达目标。</span>' % (len(hops) - 1) in page
              and re.search(r"^  %d\.\|-- %s .*\n.*\n        !H 主机不可达\n" % (len(hops) - 1, re.escape(last_router)),
                            text_block(page), re.M))
    if not ok:
        failures.append("traceroute page (%s): %d\n%s" % (kind, status, page[-4000:]))

    # MTR, three rounds: the same rows, no probe lost.
    status, text = get(base + "mtr/%s?rounds=3&format=text&key=%s" % (target, key))
    rows = mtr_rows(text)
    reached = hops if kind == "answers" else hops[:-1]
    ok = status == 200 and [(r[0], r[1], r[2]) for r in rows] == [(h, "0.0", "3") for h in reached]
    if ok and kind == "noroute":
        ok = rows[-1][3].endswith("        !H 主机不可达\n") and not any("!" in r[3] for r in rows[:-1])
    if not ok:
        failures.append("mtr page (%s): %d\n%s" % (kind, status, text[-4000:]))


def check_ping(base, key, kind, hops, failures, run_mode):
    """The ping page to the lab's target: three echoes 0.2 s apart, or
    behind a missing host two echoes 2 s apart; and, where it answers, the
    mode's own lines with the reply's TTL."""
    target, last_router = hops[-1], hops[-2]
    n, interval = (2, "2") if kind == "nohost" else (3, "0.2")
    status, page = get(base + "ping/%s?count=%d&interval=%s&key=%s" % (target, n, interval, key))
    snap = page[page.rfind('<section class="snap">'):]
    rows = re.findall(r'<tr class="(\w+)"><td class="n">(\d+)</td><td class="t">([^<]*)</td>'
                      r'<td class="bar">(?:<span>([^<]*)</span>)?', snap)
    summary = re.search(r'<div class="sum"><div><b>(\d+)</b><span>发送</span></div>'
                        r'<div><b>(\d+)</b><span>收到</span></div><div><b>([0-9]+)%</b><span>丢失</span>', page)
    text = text_block(page)
    row = r"^  1\.\|-- %s\s+%s%%\s+%d\s" % (re.escape(target), "0.0" if kind == "answers" else "100.0", n)
    numbers = [str(i) for i in range(1, n + 1)]
    if kind == "answers":
        # Every echo answered.
        ok = ([(c, i) for c, i, _, _ in rows] == [("ok", i) for i in numbers]
              and all(re.fullmatch(r"[0-9.]+ ms", t) for _, _, t, _ in rows)
              and summary and summary.groups() == (str(n), str(n), "0"))
    else:
        # Each echo stopped by the last router, and said so with its words.
        # Behind a missing host the router's host unreachable comes once its
        # ARP has given up, about 3 s after the first echo, for both: 1 s
        # after the first one's 2 s wait, which the page first shows as no
        # answer and then as what became of it; within the second one's.
        said = "来自 %s：主机不可达" % last_router
        ok = (rows == [("err", i, "不可达", said) for i in numbers]
              and summary and summary.groups() == (str(n), "0", "100") and "        %s (%d 次)\n" % (said, n) in text)
    if not (status == 200 and ok and re.search(row, text, re.M) and 'class="raw"' not in page):
        failures.append("ping page (%s): %d\n%s" % (kind, status, page[-4000:]))
    if kind == "answers":
        # The target's reply left it with TTL 64, and each router on the way
        # took one off.
        out = run_mode(["--ping", target, "count=2&interval=0.2"])
        lines = out.splitlines()
        ttl = 64 - (len(hops) - 1)
        if not (len(lines) == 7 and lines[0] == "PING %s (%s) 56(84) bytes of data." % (target, target)
                and all(re.fullmatch(r"64 bytes from %s: icmp_seq=%d ttl=%d time=[0-9.]+ ms" %
                                     (re.escape(target), i, ttl), lines[i]) for i in (1, 2))
                and re.fullmatch(r"2 packets transmitted, 2 received, 0% packet loss, time \d+ms", lines[-2])):
            failures.append("ping mode to %s:\n%s" % (target, out))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine", required=True)
    ap.add_argument("--service", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--icmp-reply", required=True, help="icmp_reply.exe")
    ap.add_argument("--work", required=True, help="a folder in the build tree for the lab's Wine prefix")
    a = ap.parse_args()
    # ctest's timeout (SIGTERM) ends the session below like any failure.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    kind = os.environ.get("PELKORA_LAB_TARGET", "")
    hops = os.environ.get("PELKORA_LAB_HOPS_V4", "").split()
    failures = []
    session = None
    prefix = None
    service = None
    os.makedirs(a.work, exist_ok=True)
    log = open(os.path.join(a.work, "service.log"), "w+")
    try:
        check_inside_lab()
        if kind not in ("answers", "noroute", "nohost") or len(hops) < 2:
            raise Failed("the lab's facts are missing: %r %r" % (kind, hops))
        target = hops[-1]
        ns = netns()
        started = time.monotonic()
        prefix = tempfile.mkdtemp(prefix="lab-wineprefix-", dir=os.path.abspath(a.work))
        session = WineSession(a.wine, prefix)
        session.start()
        procs = session.check_in(ns)
        print("Wine session in the lab's namespace (net:[%d]) in %.1f s: %s" %
              (ns, time.monotonic() - started, ", ".join(sorted(set(c.split()[0] for c in procs.values())))))

        def icmp_reply(ttl, wait_ms):
            out = subprocess.run(session.argv(a.icmp_reply, target, str(ttl), str(wait_ms)), env=session.env,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60).stdout.strip()
            # One reply, its status and the address it came from; or none,
            # and the request's error.
            m = re.fullmatch(r"replies=1 status=(\d+) from=(\S+)", out)
            if m:
                return int(m.group(1)), m.group(2)
            m = re.fullmatch(r"replies=0 error=(\d+)", out)
            return (int(m.group(1)), None) if m else out

        port = free_port()
        base = "http://127.0.0.1:%d/" % port
        service = subprocess.Popen(session.argv(a.service, "--listen", "127.0.0.1:%d" % port, "--data",
                                                windows_path(a.data)),
                                   env=session.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        index = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and service.poll() is None:
            try:
                index = get(base + "?q=" + target, timeout=5)[1]
                break
            except OSError:
                time.sleep(0.2)
        if index is None:
            raise Failed("the service did not answer")
        m = re.search(r"key=([A-Za-z0-9_-]+)", index)
        if not m:
            raise Failed("no key on the index page")
        key = m.group(1)
        # The service and anything it started belong to the same session.
        session.check_in(ns)

        def run_mode(args):
            return subprocess.run(session.argv(a.service, *args), env=session.env, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=60).stdout

        if kind == "nohost":
            # Ping first, while the last router knows nothing of the target:
            # its ARP then gives up about 3 s after the first echo, for every
            # echo queued behind it. The traceroute and MTR pages wait 2 s
            # for each probe, so they are not asked.
            check_ping(base, key, kind, hops, failures, run_mode)
            check_statuses(icmp_reply, kind, hops, failures)
        else:
            check_statuses(icmp_reply, kind, hops, failures)
            check_route_pages(base, key, kind, hops, failures)
            if kind == "noroute":
                # The kernel sends an unreachable for a route of that type
                # at most once a second after a burst of five (net.ipv4.
                # route.error_cost and error_burst, not set per namespace):
                # the router's allowance is full again before the echoes
                # ask for it.
                time.sleep(5)
            check_ping(base, key, kind, hops, failures, run_mode)
        session.check_in(ns)
    except (Failed, RuntimeError, OSError, subprocess.SubprocessError) as e:
        failures.append("%s: %s" % (type(e).__name__, e))
    finally:
        if service is not None:
            service.terminate()
            try:
                service.wait(10)
            except subprocess.TimeoutExpired:
                service.kill()
                service.wait()
        if session is not None:
            session.stop()
        if prefix is not None:
            shutil.rmtree(prefix, ignore_errors=True)
    return report(failures, log)


if __name__ == "__main__":
    sys.exit(main())
