#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The Windows installer under Wine: installed silently (/S), everything in
its place; uninstalled silently, nothing left behind, the start-at-login
value that the program writes included. Run by scripts/test-windows inside
its Wine session."""

import argparse
import os
import subprocess
import sys
import time

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
KEYS = [r"HKLM\Software\Classes\pelkora", r"HKLM\Software\Classes\AppUserModelId\Marlowfen.Pelkora",
        r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pelkora"]


def fail(message):
    print("installer_windows: FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--setup", required=True)
    args = parser.parse_args()
    prefix = os.environ["WINEPREFIX"]

    def wine(*argv, check=True):
        result = subprocess.run([args.wine, *argv], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, timeout=120)
        if check and result.returncode != 0:
            fail("wine %s exited %d" % (" ".join(argv), result.returncode))
        return result

    def key_exists(key, value=None):
        argv = ["reg", "query", key] + (["/v", value] if value else [])
        return wine(*argv, check=False).returncode == 0

    folder = os.path.join(prefix, "drive_c", "Program Files", "Pelkora")
    shortcut = os.path.join(prefix, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                            "Pelkora.lnk")
    files = [os.path.join(folder, name) for name in ("pelkora.exe", "uninstall.exe", "LICENSE.txt")] + [shortcut]

    start = time.monotonic()
    wine(args.setup, "/S")
    for path in files:
        if not os.path.isfile(path):
            fail("not installed: " + path)
    for key in KEYS:
        if not key_exists(key):
            fail("no registry key " + key)
    command = wine("reg", "query", r"HKLM\Software\Classes\pelkora\shell\open\command", "/ve").stdout.decode()
    if '"C:\\Program Files\\Pelkora\\pelkora.exe" "%1"' not in command:
        fail("the pelkora: scheme does not start the program: " + command)
    # The installed program can run: it tells its version.
    version = wine(os.path.join(folder, "pelkora.exe"), "--version").stdout.decode()
    if not version.startswith("pelkora "):
        fail("the installed program printed " + repr(version))
    installed = time.monotonic() - start

    # What the program writes when the user turns start at login on.
    wine("reg", "add", RUN_KEY, "/v", "Pelkora", "/d", '"C:\\Program Files\\Pelkora\\pelkora.exe"', "/f")
    wine(os.path.join(folder, "uninstall.exe"), "/S")
    # The uninstaller runs from a copy of itself and returns at once.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and (os.path.exists(folder) or os.path.exists(shortcut)):
        time.sleep(0.2)
    for path in files + [folder]:
        if os.path.exists(path):
            fail("left behind: " + path)
    for key in KEYS:
        if key_exists(key):
            fail("left behind: " + key)
    if key_exists(RUN_KEY, "Pelkora"):
        fail("left behind: the Run value")
    print("installer_windows: installed in %.1f s, uninstalled, nothing left" % installed)


if __name__ == "__main__":
    main()
