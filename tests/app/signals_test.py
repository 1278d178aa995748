#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Pelkora and its real pelkora-service, ended by signals and with its
service stopped and continued, on the Xvfb and private session bus of
tests/support/with-desktop.

  with-desktop /usr/bin/python3 signals_test.py --pelkora BIN --service BIN
      --data DIR --workdir DIR
"""

import argparse
import os
import shutil
import signal
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import desktop  # noqa: E402
from desktop import log, parent_of, processes_of, wait_until  # noqa: E402

CONFIG = None
NANJING = "114.114.114.114"
PORT = 47815  # of the default web base, which this build has


def install(folder):
    """The program as installed: pelkora-service and data/ beside it. The
    service is found beside the program's real file, so the two binaries
    are linked (or copied) here rather than symlinked."""
    os.makedirs(folder, exist_ok=True)
    for name, source in (("pelkora", CONFIG.pelkora), ("pelkora-service", CONFIG.service)):
        target = os.path.join(folder, name)
        try:
            os.link(source, target)
        except OSError:
            shutil.copy2(source, target)
    os.symlink(CONFIG.data, os.path.join(folder, "data"))
    return os.path.join(folder, "pelkora")


class Signals(desktop.SessionCase):
    def setUp(self):
        self.start_desktop(CONFIG.workdir)
        program = install(os.path.join(self.home.root, "bin"))
        self.service_binary = os.path.join(os.path.dirname(program), "pelkora-service")
        env = desktop.desktop_env(self.home, desktop.sanitizer_env(CONFIG.source))
        self.app = desktop.Pelkora(program, self.home, self.bus, env)
        self.addCleanup(self.app.stop)

    def start(self):
        self.app.start()
        return wait_until("the service, a child of the program", self.service)

    def service(self):
        children = [p for p in processes_of(self.service_binary) if parent_of(p) == self.app.proc.pid]
        return children[0] if children else None

    def service_listens(self):
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
            return True
        except OSError:
            return False

    def assert_ended_cleanly(self, within):
        began = time.monotonic()
        self.assertEqual(self.app.wait_exit(timeout=within), 0, self.app.stderr())
        log("ended %.3f s later" % (time.monotonic() - began))
        wait_until("the service to be gone", lambda: processes_of(self.service_binary) == [], timeout=2.0)
        self.assertEqual(self.app.sanitizer_reports(), [], self.app.stderr())

    def test_each_termination_signal_ends_it_as_quit_does(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                self.start()
                log("step: %s" % sig.name)
                self.app.proc.send_signal(sig)
                self.assert_ended_cleanly(within=2.0)

    def test_a_stopped_service_is_not_taken_for_ended(self):
        stopped = self.start()
        wait_until("the service to take connections", self.service_listens, timeout=60)
        start = desktop.wait_until_watching(self.clipboard, self.notifications)
        for _ in range(2):
            os.kill(stopped, signal.SIGSTOP)
            time.sleep(0.5)
            os.kill(stopped, signal.SIGCONT)
        time.sleep(0.2)

        log("step: a lookup after SIGCONT")
        seen = len(self.notifications.received())
        self.clipboard.copy(NANJING)
        found = self.notifications.wait_for("a located notification",
                                            lambda n: n.title == "检测到 IP", seen)
        self.assertIn("南京市", found.body)
        self.assertEqual(self.service(), stopped, "the service was restarted")
        self.assertNotIn("lookups are off", self.app.stderr())

        log("step: 退出 while the service is stopped")
        os.kill(stopped, signal.SIGSTOP)
        time.sleep(0.2)
        self.app.click("退出")
        self.assert_ended_cleanly(within=1.0)
        self.assertGreater(len(self.notifications.received()), start)


def main():
    global CONFIG
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--pelkora", required=True)
    ap.add_argument("--service", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--source", required=True, help="the source tree (for the sanitizers' suppressions)")
    ap.add_argument("--workdir", required=True)
    CONFIG, rest = ap.parse_known_args()
    for name in ("pelkora", "service", "data", "source", "workdir"):
        setattr(CONFIG, name, os.path.abspath(getattr(CONFIG, name)))
    desktop.enter_desktop(CONFIG.workdir)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
