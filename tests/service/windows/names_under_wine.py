#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Names on Windows, under Wine, from real DNS servers that nothing leaves:
the resolver's test program, then pelkora-service's pages with names.

It makes a network namespace of its own (root only) with nothing but its
loopback, which also holds 10.77.0.1, checked first to route nothing out,
and runs in it: dnsmasq on 127.0.0.1:53 (the system's server, through the
namespace's resolv.conf), another on 127.0.0.3:53 that answers
differently, a socket on 127.0.0.2:53 that never answers, and a Wine
session of its own in a prefix of its own (Winsock's sockets and the ICMP
API's probes are made by the wineserver and winedevice.exe, not by the
program, so they must run in the namespace too; Wine's DnsQuery_W asks
from the calling process). The script enters the namespace as well, to
reach the service.

The namespace's resolv.conf asks for EDNS0: Wine 8 reads a name-valued
record (PTR, CNAME) that ends the message as a broken answer, and the OPT
record dnsmasq then adds after it keeps it from being the last."""
import argparse
import ctypes
import os
import re
import shutil
import socket
import subprocess
import sys
import time

from wine_session import WineSession, free_port, get, windows_path

RECORDS = [
    "--address=/www.lab.test/203.0.113.9", "--address=/www.lab.test/2001:db8::9",
    "--address=/v4only.lab.test/198.51.100.1", "--host-record=cdn.lab.test,203.0.113.7",
    "--cname=alias.lab.test,cdn.lab.test",
    "--address=/loop.lab.test/127.0.0.1", "--address=/edge.lab.test/10.77.0.1",
    "--ptr-record=1.0.0.127.in-addr.arpa,lo.lab.test", "--ptr-record=1.0.77.10.in-addr.arpa,edge-1.lab.test",
    "--ptr-record=9.113.0.203.in-addr.arpa,edge-1.lab.test",
    "--ptr-record=9.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa,v6.lab.test",
]
OTHER_RECORDS = ["--address=/www.lab.test/198.51.100.3", "--ptr-record=9.113.0.203.in-addr.arpa,other-1.lab.test"]

# Sends one question to a server in the namespace until it answers.
ASK = r"""
import socket, sys, time
server = sys.argv[1]
q = b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x03www\x03lab\x04test\x00\x00\x01\x00\x01"
until = time.monotonic() + 10
while time.monotonic() < until:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.2)
        try:
            s.sendto(q, (server, 53))
            if s.recv(512)[:2] == q[:2]:
                sys.exit(0)
        except OSError:
            time.sleep(0.1)
sys.exit(1)
"""

# Holds 127.0.0.2:53 and reads nothing, until its standard input closes.
SILENT = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.2", 53))
print("ready", flush=True)
sys.stdin.read()
"""


def run(*argv, check=True):
    return subprocess.run(list(argv), check=check, stdin=subprocess.DEVNULL, capture_output=True, text=True)


class Namespace:
    def __init__(self):
        self.name = "pelkora-names-%d" % os.getpid()
        self.etc = "/etc/netns/" + self.name
        self.procs = []

    def __enter__(self):
        run("ip", "netns", "add", self.name)
        os.makedirs(self.etc, exist_ok=True)
        with open(self.etc + "/resolv.conf", "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:3 attempts:1 edns0\n")
        run("ip", "-n", self.name, "link", "set", "lo", "up")
        # Not a loopback address: a hop that is named.
        run("ip", "-n", self.name, "addr", "add", "10.77.0.1/32", "dev", "lo")
        return self

    def enter(self):
        libc = ctypes.CDLL(None, use_errno=True)
        fd = os.open("/run/netns/" + self.name, os.O_RDONLY)
        try:
            if libc.setns(fd, 0x40000000) != 0:  # CLONE_NEWNET
                raise OSError(ctypes.get_errno(), "setns")
        finally:
            os.close(fd)

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        run("ip", "netns", "del", self.name, check=False)
        shutil.rmtree(self.etc, ignore_errors=True)

    def argv(self, *argv):
        return ["ip", "netns", "exec", self.name, *argv]

    def start(self, *argv, **kw):
        p = subprocess.Popen(self.argv(*argv), **kw)
        self.procs.append(p)
        return p

    def why_not_closed(self):
        """What could leave the namespace, or None."""
        links = run("ip", "-n", self.name, "-o", "link").stdout.splitlines()
        if len(links) != 1 or ": lo:" not in links[0]:
            return "links besides lo: %s" % links
        for family, target in (("-4", "192.0.2.1"), ("-6", "2001:db8::1")):
            r = run("ip", "-n", self.name, family, "route", "get", target, check=False)
            if r.returncode == 0:
                return "a route out: " + r.stdout
        return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine", required=True)
    ap.add_argument("--test", required=True, help="dns_windows_test.exe")
    ap.add_argument("--service", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--prefix", required=True, help="the Wine prefix of this test's own session")
    a = ap.parse_args()
    if os.geteuid() != 0:
        print("FAIL: this test makes a network namespace, and needs root")
        return 1
    dnsmasq = shutil.which("dnsmasq") or shutil.which("dnsmasq", path="/usr/sbin:/sbin")
    if not dnsmasq:
        print("FAIL: dnsmasq not found (scripts/install-deps installs dnsmasq-base)")
        return 1
    with Namespace() as ns:
        why = ns.why_not_closed()
        if why:
            print("FAIL: the namespace is not closed: " + why)
            return 1
        ns.enter()
        with WineSession(a.wine, a.prefix, wrap=lambda argv: ns.argv(*argv)) as wine:
            return checks(a, ns, wine, dnsmasq)


def checks(a, ns, wine, dnsmasq):
    log = open("names_under_wine.log", "w+")
    common = [dnsmasq, "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
              "--no-negcache", "--bind-interfaces", "--port=53", "--pid-file=", "--user=root",
              "--local=/lab.test/", "--local=/in-addr.arpa/", "--local=/ip6.arpa/"]
    quiet = dict(stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    ns.start(*common, "--listen-address=127.0.0.1", *RECORDS, **quiet)
    ns.start(*common, "--listen-address=127.0.0.3", *OTHER_RECORDS, **quiet)
    silent = ns.start(sys.executable, "-c", SILENT, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if silent.stdout.readline().strip() != "ready":
        print("FAIL: the silent server did not start")
        return 1
    for server in ("127.0.0.1", "127.0.0.3"):
        if run(*ns.argv(sys.executable, "-c", ASK, server), check=False).returncode != 0:
            log.seek(0)
            print("FAIL: dnsmasq on %s does not answer\n%s" % (server, log.read()))
            return 1

    failures = []
    # The resolver itself.
    r = subprocess.run(wine.argv(a.test), env=wine.env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=120)
    print(r.stdout[-6000:])
    if r.returncode != 0:
        failures.append("dns_windows_test exited %d\n%s" % (r.returncode, r.stderr[-3000:]))

    # An IPv6 server is refused at start, saying why.
    service = [a.service, "--listen", "127.0.0.1:%d" % free_port(), "--data", windows_path(a.data)]
    r = subprocess.run(wine.argv(*service, "--dns-server", "[::1]:53"), env=wine.env, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=120)
    if r.returncode == 0 or "IPv4 servers on port 53 only" not in r.stderr:
        failures.append("--dns-server [::1]:53: exited %d\n%s" % (r.returncode, r.stderr))

    # The service with the system's server: names as targets, and a hop's
    # name.
    port = free_port()
    base = "http://127.0.0.1:%d/" % port
    service[2] = "127.0.0.1:%d" % port
    proc = subprocess.Popen(wine.argv(*service), env=wine.env, **quiet)
    ns.procs.append(proc)
    index = None
    until = time.monotonic() + 60
    while time.monotonic() < until and proc.poll() is None:
        try:
            index = get(base + "?q=8.8.8.8", timeout=5)[1]
            break
        except OSError:
            time.sleep(0.2)
    m = re.search(r"key=([A-Za-z0-9_-]+)", index or "")
    if not m:
        log.seek(0)
        print("FAIL: the service did not answer with its key\n" + log.read())
        return 1
    key = m.group(1)
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        target = listener.getsockname()[1]
        status, page = get(base + "tcping/loop.lab.test?port=%d&key=%s" % (target, key))
    if (status != 200 or "目标: loop.lab.test (127.0.0.1) 端口 %d\n" % target not in page
            or not re.search(r"127\.0\.0\.1\s+0\.0%\s+4\s", page)):
        failures.append("tcping to a name: %d\n%s" % (status, page[-3000:]))
    # Ping to a name: its address looked up, then echoed through the ICMP API.
    status, page = get(base + "ping/loop.lab.test?count=2&interval=0.2&key=" + key)
    if (status != 200 or "<h1>Ping loop.lab.test (127.0.0.1)</h1>" not in page
            or not re.search(r"127\.0\.0\.1\s+0\.0%\s+2\s", page)):
        failures.append("ping to a name: %d\n%s" % (status, page[-3000:]))
    status, page = get(base + "tcping/missing.lab.test?port=%d&key=%s" % (target, key))
    if status != 422 or "主机名 missing.lab.test 没有IPv4地址（A 记录），或者这个名字不存在。" not in page:
        failures.append("tcping to a name that does not exist: %d\n%s" % (status, page[-3000:]))
    status, page = get(base + "traceroute/edge.lab.test?protocol=icmp&key=" + key)
    if (status != 200 or "<h1>Traceroute edge.lab.test (10.77.0.1)</h1>" not in page
            or '<td class="a">edge-1.lab.test (10.77.0.1)</td>' not in page
            or "1.|-- edge-1.lab.test (10.77.0.1)" not in page):
        failures.append("traceroute to a name, its hop named: %d\n%s" % (status, page[-3000:]))
    for f in failures:
        print("FAIL: " + f)
    if failures:
        log.seek(0)
        print("log:\n" + log.read()[-6000:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
