#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The Windows pelkora-service under Wine, reached from Linux over loopback:
a lookup answered from its data, a tcping page whose tool runs in a job
object and streams back through an overlapped pipe, the ping, traceroute
and MTR pages probing loopback through the ICMP API, a second service on a
port already held ending with status 3, and a bad ready handle refused."""
import argparse
import json
import re
import socket
import subprocess
import sys
import time

from wine_session import free_port, get, report, windows_path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine", required=True)
    ap.add_argument("--service", required=True)
    ap.add_argument("--data", required=True)
    a = ap.parse_args()

    port = free_port()
    base = "http://127.0.0.1:%d/" % port
    log = open("service_under_wine.log", "w+")
    proc = subprocess.Popen([a.wine, a.service, "--listen", "127.0.0.1:%d" % port, "--data", windows_path(a.data)],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    failures = []
    try:
        # The data loads before it listens.
        deadline = time.monotonic() + 60
        reply = None
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                break
            try:
                reply = get(base + "api/ip/8.8.8.8", timeout=5)
                break
            except OSError:
                time.sleep(0.2)
        if reply is None:
            log.seek(0)
            print("the service did not answer:\n" + log.read())
            return 1
        status, body = reply
        data = json.loads(body)
        if status != 200 or data.get("ret") != 0 or data["data"].get("country") != "美国":
            failures.append("lookup: %d %s" % (status, body))

        # A private address is told as such, with nothing looked up.
        status, body = get(base + "api/ip/192.168.1.1")
        if status != 200 or json.loads(body).get("ret") != 0:
            failures.append("private lookup: %d %s" % (status, body))

        # The index page carries the key of this personal service.
        status, index = get(base + "?q=8.8.8.8")
        m = re.search(r"key=([A-Za-z0-9_-]+)", index)
        if not m:
            failures.append("no key on the index page")
        else:
            with socket.socket() as listener:
                listener.bind(("127.0.0.1", 0))
                listener.listen(16)
                target = listener.getsockname()[1]
                url = base + "tcping/127.0.0.1?port=%d&key=%s" % (target, m.group(1))
                status, page = get(url)
            # Four connections made, none lost, in the text result's row.
            if status != 200 or not re.search(r"127\.0\.0\.1\s+0\.0%\s+4\s", page):
                failures.append("tcping page: %d\n%s" % (status, page[-3000:]))
            # A closed port: refused, and said so.
            closed = free_port()
            url = base + "tcping/127.0.0.1?port=%d&key=%s" % (closed, m.group(1))
            status, page = get(url)
            if status != 200 or "连接被拒绝" not in page:
                failures.append("tcping to a closed port: %d\n%s" % (status, page[-3000:]))
            key = m.group(1)
            # Traceroute (UDP by default): one hop, the target, answered by
            # the ICMP echo that stood in for UDP, and the page says so.
            status, page = get(base + "traceroute/127.0.0.1?key=" + key)
            if (status != 200 or not re.search(r'<td class="n">1</td><td class="a">127\.0\.0\.1</td>'
                                               r'<td class="t">[0-9.]+ ms</td>', page)
                    or "共 1 跳，到达目标" not in page or "探测: ICMP（本机上本服务只能发送 ICMP，未用所选的 UDP）" not in page):
                failures.append("traceroute page: %d\n%s" % (status, page[-3000:]))
            # Ping through the ICMP API: four echoes, each its own reply row
            # numbered from 1, none lost, in the summary and the text result;
            # and no raw line the reader did not know. Wine's reply is the
            # Linux kernel's, so its TTL is the kernel's default, 64.
            status, page = get(base + "ping/127.0.0.1?count=4&interval=0.2&key=" + key)
            replies = re.findall(r'<tr class="ok"><td class="n">(\d+)</td><td class="t">[0-9.]+ ms</td>', page)
            summary = re.search(r'<div class="sum"><div><b>(\d+)</b><span>发送</span></div>'
                                r'<div><b>(\d+)</b><span>收到</span></div><div><b>([0-9]+)%</b><span>丢失</span>', page)
            if (status != 200 or replies != ["1", "2", "3", "4"] or not summary
                    or summary.groups() != ("4", "4", "0") or not re.search(r"127\.0\.0\.1\s+0\.0%\s+4\s", page)
                    or 'class="raw"' in page):
                failures.append("ping page: %d\n%s" % (status, page[-3000:]))
            # The mode's own lines: the TTL, the payload size, the statistics.
            run = subprocess.run([a.wine, a.service, "--ping", "127.0.0.1", "count=2&interval=0.2&size=1000"],
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
            lines = run.stdout.splitlines()
            if (run.returncode != 0 or lines[0] != "PING 127.0.0.1 (127.0.0.1) 1000(1028) bytes of data."
                    or not all(re.fullmatch(r"1008 bytes from 127\.0\.0\.1: icmp_seq=%d ttl=64 time=[0-9.]+ ms" % i,
                                            lines[i]) for i in (1, 2))
                    or not re.fullmatch(r"2 packets transmitted, 2 received, 0% packet loss, time \d+ms", lines[-2])
                    or not lines[-1].startswith("rtt min/avg/max/mdev = ")):
                failures.append("ping mode: %d\n%s%s" % (run.returncode, run.stdout, run.stderr))
            # MTR, three rounds with the default UDP, and two asked as ICMP:
            # one row, the target, every probe answered.
            for query, sent, note in (("rounds=3", 3, "探测: ICMP（本机上本服务只能发送 ICMP，未用所选的 UDP）"),
                                      ("rounds=2&protocol=icmp", 2, "探测: ICMP\n")):
                status, text = get(base + "mtr/127.0.0.1?%s&format=text&key=%s" % (query, key))
                rows = re.findall(r"^\s*\d+\.\|-- (\S+)\s+(\S+)%\s+(\d+)\s", text, re.M)
                if status != 200 or rows != [("127.0.0.1", "0.0", str(sent))] or note not in text:
                    failures.append("mtr %s: %d\n%s" % (query, status, text[-3000:]))
        # A second service on the port this one holds ends at once with
        # status 3, which its owner reads as "in use by another program".
        second = subprocess.run([a.wine, a.service, "--listen", "127.0.0.1:%d" % port, "--data", windows_path(a.data)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        if second.returncode != 3 or b"is in use" not in second.stderr:
            failures.append("a second service on the port: %d %s" % (second.returncode, second.stderr[-500:]))
        # A ready handle that is no pipe it inherited is refused before it
        # starts.
        bad = subprocess.run([a.wine, a.service, "--listen", "127.0.0.1:%d" % free_port(), "--data",
                              windows_path(a.data), "--ready-handle", "4242"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        if bad.returncode != 2 or b"--ready-handle 4242 is not a pipe handle we inherited" not in bad.stderr:
            failures.append("a bad ready handle: %d %s" % (bad.returncode, bad.stderr[-500:]))
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return report(failures, log)


if __name__ == "__main__":
    sys.exit(main())
