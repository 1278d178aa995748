#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The installed Pelkora, started the way the applications menu starts it.

Under tests/support/with-desktop, after the package was installed: the
menu entry's Exec line is the command; the program must start the installed
pelkora-service, answer a copied public address from the installed data,
write an autostart entry that names the installed program, and quit.

  with-desktop /usr/bin/python3 installed_test.py --workdir DIR [--service]
"""

import argparse
import http.client
import json
import os
import shlex
import shutil
import socket
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import desktop  # noqa: E402
from desktop import log, parent_of, processes_of, wait_until  # noqa: E402

MENU_ENTRY = "/usr/share/applications/com.marlowfen.pelkora.desktop"
SERVICE = "/usr/bin/pelkora-service"
SERVICE_PORT = 47815  # the web base the release build is made with
PUBLIC_V4 = "8.8.8.8"
AUTOSTART = "开机启动"
QUIT = "退出"
CONFIG = None


def desktop_entry(path):
    """The [Desktop Entry] group's keys."""
    keys, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                keys[key.strip()] = value.strip()
    return keys


def exec_argv(entry):
    """The Exec key as an argument vector (no field codes are expected in
    ours), its program found on PATH as a desktop would find it."""
    argv = shlex.split(entry["Exec"])
    assert argv and not any(a.startswith("%") for a in argv), entry["Exec"]
    program = shutil.which(argv[0], path=os.environ.get("PATH", "/usr/bin:/bin"))
    assert program, "%s is not on PATH" % argv[0]
    return [os.path.realpath(program)] + argv[1:]


def port_taken(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def service_lookup(address):
    conn = http.client.HTTPConnection("127.0.0.1", SERVICE_PORT, timeout=10)
    try:
        conn.request("GET", "/api/ip/" + address)
        return json.loads(conn.getresponse().read())
    finally:
        conn.close()


class Installed(desktop.SessionCase):
    def test_from_the_menu_entry_to_quit(self):
        entry = desktop_entry(MENU_ENTRY)
        argv = exec_argv(entry)
        log("the menu entry runs %r" % argv)
        self.assertEqual(argv, ["/usr/bin/pelkora"])
        icons = [os.path.join(root, f) for root, _, files in os.walk("/usr/share/icons/hicolor")
                 for f in files if os.path.splitext(f)[0] == entry["Icon"]]
        self.assertTrue(icons, "no icon %r in the hicolor theme" % entry["Icon"])

        if CONFIG.service:
            self.assertFalse(port_taken(SERVICE_PORT),
                             "something listens on 127.0.0.1:%d already" % SERVICE_PORT)
        self.start_desktop(CONFIG.workdir)
        app = desktop.Pelkora(argv[0], self.home, self.bus, desktop.desktop_env(self.home))
        self.addCleanup(app.stop)
        notes = self.notifications

        app.start()
        desktop.wait_until_watching(self.clipboard, notes)

        if CONFIG.service:
            service = wait_until("the installed pelkora-service, started by pelkora",
                                 lambda: [p for p in processes_of(SERVICE) if parent_of(p) == app.proc.pid])
            wait_until("the service on 127.0.0.1:%d" % SERVICE_PORT, lambda: port_taken(SERVICE_PORT))
            answer = service_lookup(PUBLIC_V4)
            log("the service answers %s: %r" % (PUBLIC_V4, answer))
            self.assertEqual(answer["ret"], 0, answer)
            data = answer["data"]
            self.assertTrue(data["country"], answer)
            seen = len(notes.received())
            self.clipboard.copy(PUBLIC_V4)
            found = notes.wait_for("the lookup's notification",
                                   lambda n: n.title in ("检测到 IP", "查询失败"), seen)
            self.assertEqual(found.title, "检测到 IP", found)
            self.assertEqual(found.body, "IP：%s\n国家省份城市：%s %s %s\n运营商：%s" % (
                PUBLIC_V4, data["country"], data["province"], data["city"], data["isp"]))

        seen = len(notes.received())
        app.click(AUTOSTART)
        notes.wait_for("the autostart report", lambda n: n.body == "已设置开机启动", seen)
        written = desktop_entry(self.home.autostart_entry())
        self.assertEqual(shlex.split(written["Exec"]), ["/usr/bin/pelkora"], written)
        seen = len(notes.received())
        app.click(AUTOSTART)
        notes.wait_for("the autostart removal", lambda n: n.body == "已关闭开机启动", seen)
        self.assertFalse(os.path.exists(self.home.autostart_entry()))

        app.click(QUIT)
        self.assertEqual(app.wait_exit(), 0, app.stderr())
        if CONFIG.service:
            wait_until("the service to end with pelkora",
                       lambda: not any(os.path.exists("/proc/%d" % p) for p in service))
            self.assertFalse(port_taken(SERVICE_PORT))


def main():
    global CONFIG
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--workdir", required=True, help="the session's home folder and logs (emptied first)")
    ap.add_argument("--service", action="store_true", help="the package holds pelkora-service")
    CONFIG, rest = ap.parse_known_args()
    desktop.enter_desktop(CONFIG.workdir)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
