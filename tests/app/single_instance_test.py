#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""One Pelkora per session: a second start of the real program, beside a
first one with its real pelkora-service, ends at once with status 0 and a
line on stderr, and the first keeps its menu and its service. On the Xvfb
and private session bus of tests/support/with-desktop.

  with-desktop /usr/bin/python3 single_instance_test.py --pelkora BIN
      --service BIN --data DIR --source DIR --workdir DIR
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import desktop  # noqa: E402
from desktop import log, parent_of, processes_of, wait_until  # noqa: E402

CONFIG = None
PORT = 47815  # of the default web base, which this build has


def install(folder):
    """The program with pelkora-service and data/ beside it, where it looks."""
    os.makedirs(folder, exist_ok=True)
    for name, source in (("pelkora", CONFIG.pelkora), ("pelkora-service", CONFIG.service)):
        target = os.path.join(folder, name)
        try:
            os.link(source, target)
        except OSError:
            shutil.copy2(source, target)
    os.symlink(CONFIG.data, os.path.join(folder, "data"))
    return os.path.join(folder, "pelkora")


class SingleInstance(desktop.SessionCase):
    def setUp(self):
        self.start_desktop(CONFIG.workdir)
        self.program = install(os.path.join(self.home.root, "bin"))
        self.service_binary = os.path.join(os.path.dirname(self.program), "pelkora-service")
        self.env = desktop.desktop_env(self.home, desktop.sanitizer_env(CONFIG.source))
        self.app = desktop.Pelkora(self.program, self.home, self.bus, self.env)
        self.addCleanup(self.app.stop)

    def service(self):
        children = [p for p in processes_of(self.service_binary) if parent_of(p) == self.app.proc.pid]
        return children[0] if children else None

    def service_listens(self):
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
            return True
        except OSError:
            return False

    def test_a_second_start_ends_at_once_and_the_first_keeps_its_service(self):
        self.app.start()
        first_service = wait_until("the service, a child of the program", self.service)
        wait_until("the service to take connections", self.service_listens, timeout=60)

        log("step: a second start, as session restore or the login item would make it")
        second = subprocess.run([self.program], env=self.env, cwd=self.home.home, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=30)
        err = second.stderr.decode("utf-8", "replace")
        self.assertEqual(second.returncode, 0, err)
        self.assertIn("already runs", err)
        self.assertTrue(all(m not in err for m in desktop.SANITIZER_MARKS), err)

        self.assertIsNone(self.app.proc.poll(), self.app.stderr())
        self.assertEqual(self.service(), first_service)
        self.assertEqual(processes_of(self.service_binary), [first_service])
        self.assertTrue(self.service_listens())
        self.assertIsNotNone(self.app.entry("退出"))

        self.app.click("退出")
        self.assertEqual(self.app.wait_exit(timeout=5), 0, self.app.stderr())
        self.assertEqual(self.app.sanitizer_reports(), [], self.app.stderr())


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
