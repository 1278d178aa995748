# SPDX-License-Identifier: Apache-2.0
"""A Wine session of a test's own, for tests that run the Windows service in
a network namespace, and what such tests share.

Winsock's sockets and the ICMP API's probes are made by the wineserver and
by winedevice.exe (Wine's nsiproxy.sys), not by the program that asks, so
a program in a namespace is only as much in it as the Wine session it
talks to. A test that puts the service in a namespace starts a session
there, in a prefix of its own (the server's socket is keyed by the
prefix's folder, so a program of that prefix reaches no other session),
and can prove where the session's processes are (`check_in`)."""
import os
import shutil
import signal
import socket
import subprocess
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def get(url, timeout=60):
    """A page as a browser opens it from its address bar: (status, body);
    an HTTP error is a status too."""
    req = urllib.request.Request(url, headers={"Sec-Fetch-Site": "none"})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def report(failures, log):
    """Prints each failure, and the service's log where there was one;
    the test's exit status."""
    for f in failures:
        print("FAIL: " + f)
    if failures:
        log.seek(0)
        print("service log:\n" + log.read())
    return 1 if failures else 0


def netns(pid="self"):
    """The inode of a process's network namespace."""
    return os.stat("/proc/%s/ns/net" % pid).st_ino


class WineSession:
    """A wineserver and a booted prefix, every descriptor of theirs on
    /dev/null (a session that keeps ctest's pipes keeps ctest waiting), and
    no display: nothing here draws, and no part of the session reaches the
    X server of the machine's session. `wrap` turns an argument vector into
    one that runs it where the session belongs (`ip netns exec NAME ...`);
    none when this process is there already."""

    def __init__(self, wine, prefix, wrap=None):
        self.wine, self.prefix = wine, os.path.abspath(prefix)
        self.wrap = wrap or (lambda argv: list(argv))
        here = os.path.join(os.path.dirname(wine), "wineserver")
        self.wineserver = here if os.access(here, os.X_OK) else shutil.which("wineserver")
        if not self.wineserver:
            raise RuntimeError("no wineserver beside %s or on PATH" % wine)
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEARCH="win64",
                        WINEDLLOVERRIDES="mscoree=;mshtml=")
        for var in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(var, None)
        self.server = None

    def argv(self, *argv):
        """A Windows program's command line in the session."""
        return self.wrap([self.wine, *argv])

    def _quiet(self, argv, timeout):
        return subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode

    def start(self):
        os.makedirs(self.prefix, exist_ok=True)
        self.server = subprocess.Popen(self.wrap([self.wineserver, "-f", "-p"]), env=self.env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self._quiet(self.argv("wineboot", "-i"), 180) != 0:
            raise RuntimeError("wineboot -i failed in " + self.prefix)
        self._quiet(self.argv("reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t",
                              "REG_DWORD", "/d", "0", "/f"), 60)
        if self.server.poll() is not None:
            raise RuntimeError("the prefix's wineserver ended (another one serves %s?)" % self.prefix)
        return self

    def processes(self):
        """The processes started for this prefix: {pid: command line}."""
        found = {}
        marker = b"WINEPREFIX=" + self.prefix.encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if marker not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    found[int(entry)] = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            except OSError:
                continue  # it ended meanwhile
        return found

    def check_in(self, ns):
        """Every process of the session, the server and the devices' host
        (winedevice.exe, which sends the ICMP API's echoes) included, is in
        namespace `ns`; the processes, or RuntimeError."""
        procs = self.processes()
        if self.server is None or self.server.pid not in procs:
            raise RuntimeError("the session's wineserver is not running")
        if not any("winedevice.exe" in cmd for cmd in procs.values()):
            raise RuntimeError("no winedevice.exe in the session: %r" % procs)
        outside = {pid: cmd for pid, cmd in procs.items() if netns(pid) != ns}
        if outside:
            raise RuntimeError("processes of the Wine session outside its namespace: %r" % outside)
        return procs

    def stop(self):
        """Ends the session's programs and its server, by the server's word
        and then by their process ids."""
        if self.server is None:
            return
        self._quiet([self.wineserver, "-k"], 30)
        try:
            self.server.wait(20)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        for pid in self.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
