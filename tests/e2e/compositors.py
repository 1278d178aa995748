# SPDX-License-Identifier: Apache-2.0
"""Headless Wayland compositors for the end-to-end tests, each with a runtime
folder of its own in /tmp (a Wayland socket's path must stay short).

  Sway    wlroots' headless backend; offers zwlr-data-control. Sway will not
          run as root, so under root it runs as the unprivileged user nobody
          (its runtime folder is handed to that user); root's clients reach
          its socket all the same.
  Weston  its X11 backend, as a window on with-desktop's Xvfb, with XWayland;
          offers no data control. (Its headless backend has no seat.)

Clients find a compositor through client_env(): WAYLAND_DISPLAY as the
socket's absolute path.
"""

import os
import pwd
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

from desktop import PATIENCE, stop_process, wait_until


def require(program):
    """Skips the test when `program` is not installed."""
    if shutil.which(program) is None:
        raise unittest.SkipTest("%s is not installed (scripts/deps-debian.txt lists it)" % program)


class Compositor:
    name = None

    def __init__(self, logdir):
        self.logdir = logdir
        self.runtime = None
        self.proc = None
        self.socket = None
        self.log_path = os.path.join(logdir, "%s.log" % self.name)

    def _spawn(self, argv, env):
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(argv, env=env, cwd=self.runtime, stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=subprocess.STDOUT)
        self.socket = wait_until("%s's Wayland socket" % self.name, self._find_socket)

    def _find_socket(self):
        if self.proc.poll() is not None:
            raise AssertionError("%s ended at start (%d):\n%s"
                                 % (self.name, self.proc.returncode, self.log()))
        for entry in sorted(os.listdir(self.runtime)):
            path = os.path.join(self.runtime, entry)
            if entry.startswith("wayland-") and stat.S_ISSOCK(os.stat(path).st_mode):
                return path
        return None

    def client_env(self):
        return {"WAYLAND_DISPLAY": self.socket}

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        stop_process(self.proc)
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)


class Sway(Compositor):
    name = "sway"

    def start(self):
        require("sway")
        self.runtime = tempfile.mkdtemp(prefix="pelkora-sway-")
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as f:
            f.write("xwayland disable\n")  # no bar, no background, no X server: a bare seat
        argv = ["sway", "-c", config]
        if os.geteuid() == 0:
            # "Unable to drop root": sway refuses root. setpriv runs it as nobody
            # in place (no child process between us and sway).
            user = pwd.getpwnam("nobody")
            for path in (self.runtime, config):
                os.chown(path, user.pw_uid, user.pw_gid)
            argv = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid,
                    "--clear-groups", "--"] + argv
        self._spawn(argv, {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.runtime,
            "XDG_RUNTIME_DIR": self.runtime,
            "WLR_BACKENDS": "headless",
            "WLR_LIBINPUT_NO_DEVICES": "1",
        })
        return self


class Weston(Compositor):
    name = "weston"

    def __init__(self, logdir):
        super().__init__(logdir)
        self.x_display = None

    def start(self):
        require("weston")
        require("Xwayland")
        self.runtime = tempfile.mkdtemp(prefix="pelkora-weston-")
        self._spawn(["weston", "--no-config", "--backend=x11-backend.so", "--xwayland",
                     "--socket=wayland-pelkora", "--idle-time=0", "--width=640", "--height=480",
                     "--log=" + self.log_path + ".weston"], {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.runtime,
            "XDG_RUNTIME_DIR": self.runtime,
            "DISPLAY": os.environ["DISPLAY"],  # with-desktop's Xvfb hosts its window
        })
        self.x_display = wait_until("weston's XWayland display", self._find_x_display)
        return self

    def _find_x_display(self):
        try:
            with open(self.log_path + ".weston", encoding="utf-8", errors="replace") as f:
                found = re.search(r"xserver listening on display (:\d+)", f.read())
        except FileNotFoundError:
            found = None
        if found is None and self.proc.poll() is not None:
            raise AssertionError("weston ended at start:\n%s" % self.log())
        return found.group(1) if found else None

    def x_env(self):
        """What an X client of its XWayland server needs."""
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.x_display}


class WaylandClipboard:
    """The clipboard as a Wayland program sees it: wl-copy and wl-paste, and
    an owner of the tests' own that offers extra types (a password manager)."""

    def __init__(self, compositor, owner_program):
        self.env = dict(compositor.client_env(), PATH=os.environ.get("PATH", "/usr/bin:/bin"),
                        # the tests' owner is built with the sanitizers; its
                        # objects live until it ends
                        ASAN_OPTIONS="detect_leaks=0")
        self.owner_program = owner_program
        self.owners = []
        self.outputs = []

    def copy(self, text):
        """Copies `text` with wl-copy, which serves it until another program
        takes the clipboard; returns once the clipboard holds it."""
        owner = subprocess.Popen(["wl-copy", "--foreground"], env=self.env, stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        owner.stdin.write(text.encode("utf-8"))
        owner.stdin.close()
        self.owners.append(owner)
        wait_until("the clipboard to hold %r" % text, lambda: self.paste() == text)

    def copy_with(self, text, extra_types):
        """Copies `text` offering also {type: value} (data control: no focus),
        and returns a function that lists the types read from it so far."""
        argv = [self.owner_program, text] + ["%s=%s" % kv for kv in extra_types.items()]
        out = tempfile.TemporaryFile()
        self.outputs.append(out)
        owner = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT)
        self.owners.append(owner)

        def said():
            out.seek(0)
            return out.read().decode("utf-8", errors="replace").splitlines()

        def ready():
            if owner.poll() is not None:
                raise AssertionError("the clipboard owner ended (%d): %r" % (owner.returncode, said()))
            return said()[:1] == ["ready"]
        # Once it says so the compositor has made it the owner; no paste here,
        # so that every read it serves is the program's.
        wait_until("the clipboard owner to start", ready)
        return lambda: [line[len("send "):] for line in said() if line.startswith("send ")]

    def paste(self):
        done = subprocess.run(["wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8"],
                              env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=PATIENCE)
        return done.stdout.decode("utf-8", errors="replace") if done.returncode == 0 else ""

    def close(self):
        for owner in self.owners:
            stop_process(owner)
        for out in self.outputs:
            out.close()
        self.owners, self.outputs = [], []
