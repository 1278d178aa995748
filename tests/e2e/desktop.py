# SPDX-License-Identifier: Apache-2.0
"""The parts of a Linux desktop that Pelkora meets, driven from a test.

For /usr/bin/python3 (Debian's python3-gi and python3-dbusmock), inside
tests/support/with-desktop: a fresh Xvfb and a private session bus.

  Pelkora            the real program as a child process, with a home folder of
                     its own; its tray menu read and clicked over dbusmenu, the
                     way a panel does it
  NotificationServer python-dbusmock's notification daemon: what reached it,
                     and the user's answers played back as its signals
  WebService         tests/support/ipservice.py on the port the build was told
  Clipboard          xsel, as a user's copy and paste
  Browser            what the system's URL opener was asked to open

Every wait polls with a deadline (PATIENCE unless told otherwise) and fails
with what it was waiting for.
"""

import argparse
import http.client
import json
import os
import shlex
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PATIENCE = 15.0  # seconds: the bound of every wait on another process
PYTHON = "/usr/bin/python3"  # the interpreter that has Debian's dbus and gi
SUPPORT_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                            "..", "support"))

NOTIFY_NAME = "org.freedesktop.Notifications"
NOTIFY_PATH = "/org/freedesktop/Notifications"
MOCK_IFACE = "org.freedesktop.DBus.Mock"
INDICATOR_ROOT = "/org/ayatana/NotificationItem/"
MENU_IFACE = "com.canonical.dbusmenu"


class WaitTimeout(AssertionError):
    pass


def wait_until(what, check, timeout=PATIENCE, interval=0.02):
    """Polls check() until it returns something true, and returns that; fails
    after `timeout` seconds, naming `what`."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise WaitTimeout("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def log(text):
    sys.stderr.write("[e2e] %s\n" % text)
    sys.stderr.flush()


def stop_process(proc, grace=5.0):
    """Ends a child that is still running (SIGTERM, then SIGKILL) and reaps it."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


# --- the session bus ---------------------------------------------------------


def processes_of(binary):
    """Pids of every running process whose executable is `binary`."""
    target = os.path.realpath(binary)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % entry) == target:
                found.append(int(entry))
        except OSError:
            pass  # gone meanwhile, or not ours to look at
    return found


def parent_of(pid):
    """The parent pid of `pid`, or None once it has gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


class Bus:
    """A session bus connection of the test's own, as a panel or a notification
    client would have."""

    def __init__(self):
        address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
        self.conn = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def close(self):
        self.conn.close_sync(None)

    def call(self, dest, path, iface, method, args=None, reply=None, timeout=5.0):
        """A method call; returns the unpacked reply tuple."""
        result = self.conn.call_sync(dest, path, iface, method, args,
                                     GLib.VariantType.new(reply) if reply else None,
                                     Gio.DBusCallFlags.NO_AUTO_START, int(timeout * 1000), None)
        return result.unpack() if result is not None else ()

    def try_call(self, *args, **kwargs):
        """call(), or None when the call fails (no such name, object or method)."""
        try:
            return self.call(*args, **kwargs)
        except GLib.Error:
            return None

    def _bus(self, method, args=None, reply=None):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         method, args, reply)

    def has_owner(self, name):
        return self._bus("NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")[0]

    def names_of(self, pid):
        """The unique names of the connections that process `pid` holds."""
        out = []
        for name in self._bus("ListNames", None, "(as)")[0]:
            if not name.startswith(":"):
                continue
            try:
                owner = self._bus("GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")
            except GLib.Error:
                continue  # gone meanwhile
            if owner[0] == pid:
                out.append(name)
        return out


# --- notifications -----------------------------------------------------------


class Notification:
    """One Notify call as the server received it."""

    def __init__(self, nid, args):
        (self.app, self.replaces, self.icon, self.title, self.body, actions, self.hints,
         self.timeout) = args
        self.id = nid
        # key -> label, in the order sent
        self.actions = dict(zip(actions[0::2], actions[1::2]))
        self.action_keys = list(actions[0::2])

    def button_labels(self):
        return [self.actions[k] for k in self.action_keys if k != "default"]

    def key_for(self, label):
        for key in self.action_keys:
            if self.actions[key] == label:
                return key
        raise AssertionError("notification %r has no action %r (has %r)"
                             % (self.title, label, self.actions))

    def __repr__(self):
        return "Notification(%d, %r, %r, %r)" % (self.id, self.title, self.body, self.actions)


class NotificationServer:
    """python-dbusmock's notification daemon, with actions."""

    def __init__(self, bus):
        self.bus = bus
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(
            [PYTHON, "-m", "dbusmock", "--template", "notification_daemon",
             "-p", '{"capabilities": "actions body"}'],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("the notification server on the bus",
                   lambda: self.proc.poll() is not None or self.bus.has_owner(NOTIFY_NAME))
        if self.proc.poll() is not None:
            raise AssertionError("the notification server ended at start (%d)" % self.proc.returncode)

    def stop(self):
        stop_process(self.proc)

    def _mock(self, method, args, reply):
        return self.bus.call(NOTIFY_NAME, NOTIFY_PATH, MOCK_IFACE, method, args, reply)

    def received(self):
        """Every notification so far, oldest first. The daemon numbers new
        notifications 1, 2, ... in the order they arrive."""
        calls = self._mock("GetMethodCalls", GLib.Variant("(s)", ("Notify",)), "(a(tav))")[0]
        out, next_id = [], 1
        for _, args in calls:
            replaces = args[1]
            if replaces:
                nid = replaces
            else:
                nid, next_id = next_id, next_id + 1
            out.append(Notification(nid, args))
        return out

    def wait_for(self, what, match, after=0, timeout=PATIENCE):
        """The first notification after the first `after` ones that match()
        accepts."""
        def find():
            for n in self.received()[after:]:
                if match(n):
                    return n
            return None
        try:
            return wait_until(what, find, timeout)
        except WaitTimeout as e:
            raise WaitTimeout("%s; the server received %r" % (e, self.received()[after:])) from None

    def answer(self, notification, action_key):
        """The user presses a button (or, with "default", the notification)."""
        args = GLib.Variant("(sssav)", (NOTIFY_NAME, "ActionInvoked", "us",
                                        [GLib.Variant("u", notification.id),
                                         GLib.Variant("s", action_key)]))
        self._mock("EmitSignal", args, None)


def wait_until_watching(clipboard, notifications):
    """Copies private marker addresses until the program reports one, then one
    more, and returns the number of notifications so far. From then on every
    copy counts, and every click on the menu finds the menu loop waiting: the
    menu appears before the program watches the clipboard (a change made
    before it watches is not one it reports) and before its menu loop runs.
    The last marker's report comes after those of all earlier ones, since
    private addresses are reported in the order they are copied."""
    deadline = time.monotonic() + PATIENCE
    n = 0
    while True:
        n += 1
        clipboard.copy("10.255.0.%d" % n)
        try:
            notifications.wait_for("a marker's report",
                                   lambda m: m.body.startswith("10.255.0."), timeout=1.0)
            break
        except WaitTimeout:
            if time.monotonic() >= deadline:
                raise WaitTimeout("the program reported none of %d copies in %.0f s"
                                  % (n, PATIENCE)) from None
    n += 1
    clipboard.copy("10.255.0.%d" % n)
    notifications.wait_for("the last marker's report",
                           lambda m: m.body == "10.255.0.%d\n内网地址" % n)
    return len(notifications.received())


# --- the web service ---------------------------------------------------------


def make_certificates(folder):
    """A throwaway CA and a server certificate for 127.0.0.1 in `folder`."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run([os.path.join(SUPPORT_DIR, "make-test-cert"), folder], check=True,
                   stdin=subprocess.DEVNULL, timeout=60)


class WebService:
    """The test web service, listening on 127.0.0.1:`port`."""

    def __init__(self, port, tls_dir, workdir):
        self.port = port
        self.tls_dir = tls_dir
        self.workdir = workdir
        self.proc = None

    def start(self, script=None):
        port_file = os.path.join(self.workdir, "ipservice.port")
        argv = [PYTHON, os.path.join(SUPPORT_DIR, "ipservice.py"),
                "--cert", os.path.join(self.tls_dir, "server.pem"),
                "--key", os.path.join(self.tls_dir, "server.key"),
                "--port", str(self.port), "--port-file", port_file, "--verbose"]
        if script is not None:
            path = os.path.join(self.workdir, "ipservice-script.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(script, f, ensure_ascii=False)
            argv += ["--script", path]
        self.errors = open(os.path.join(self.workdir, "ipservice.log"), "wb")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.errors)
        wait_until("the web service to listen on port %d" % self.port,
                   lambda: self.proc.poll() is not None or os.path.exists(port_file))
        if self.proc.poll() is not None:
            with open(self.errors.name, encoding="utf-8", errors="replace") as f:
                raise AssertionError("the web service did not start (port %d taken? reconfigure "
                                     "with -DPELKORA_E2E_PORT=<a free port>):\n%s"
                                     % (self.port, f.read()))

    def stop(self):
        stop_process(self.proc)
        if self.proc is not None:
            self.errors.close()

    def _request(self, method, path, body=None):
        context = ssl.create_default_context(cafile=os.path.join(self.tls_dir, "ca.pem"))
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=context, timeout=10)
        try:
            conn.request(method, path, body=body)
            reply = conn.getresponse()
            return reply.status, reply.read()
        finally:
            conn.close()

    def requested_paths(self):
        status, body = self._request("GET", "/__control/stats")
        assert status == 200, status
        return [r["path"] for r in json.loads(body)["requests"]]


# --- clipboard and browser ---------------------------------------------------


class Clipboard:
    """The CLIPBOARD selection as another program sees it, through xsel; on
    the X display of `env` when given (an XWayland server), else on ours."""

    def __init__(self, env=None):
        self.owners = []
        self.env = env

    def copy(self, text):
        """Copies `text` as a user would, and returns once the selection holds it.
        Each copy is an xsel that serves the selection until another program
        takes it."""
        owner = subprocess.Popen(["xsel", "--clipboard", "--input", "--nodetach"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, env=self.env)
        owner.stdin.write(text.encode("utf-8"))
        owner.stdin.close()
        self.owners.append(owner)
        wait_until("the clipboard to hold %r" % text, lambda: self.paste() == text)

    def paste(self):
        """The clipboard's text; "" when nobody holds it, or when its owner did
        not answer within a second (as an owner that is handing over may not)."""
        done = subprocess.run(["xsel", "--clipboard", "--output", "--selectionTimeout", "1000"],
                              stdin=subprocess.DEVNULL, env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=PATIENCE)
        return done.stdout.decode("utf-8", errors="replace")

    def close(self):
        for owner in self.owners:
            stop_process(owner)
        self.owners = []


class Browser:
    """Stands in for the user's browser: every URL that the system's opener
    hands on is written to a log. Both ways xdg-open picks a browser outside a
    desktop environment lead here: the https handler of the user's
    mimeapps.list, and $BROWSER."""

    def __init__(self, home):
        self.log_path = os.path.join(home.root, "opened-urls")
        self.program = os.path.join(home.root, "bin", "record-url")
        os.makedirs(os.path.dirname(self.program), exist_ok=True)
        with open(self.program, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> %s\n" % shlex.quote(self.log_path))
        os.chmod(self.program, 0o755)
        apps = os.path.join(home.data, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "pelkora-test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                    "Exec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n"
                    % self.program)
        with open(os.path.join(home.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=pelkora-test-browser.desktop\n"
                    "x-scheme-handler/https=pelkora-test-browser.desktop\n")
        self.env = {"BROWSER": self.program}

    def opened(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for(self, url, count_before):
        """Waits until `url` is opened after the first `count_before` URLs."""
        return wait_until("the browser to open %s (opened so far: %r)" % (url, self.opened()),
                          lambda: url in self.opened()[count_before:])


# --- the program -------------------------------------------------------------


class Home:
    """A user's folders in a temporary place: HOME, XDG config, data, cache and
    runtime folders."""

    def __init__(self, parent=None):
        if parent:
            os.makedirs(parent, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="session-", dir=parent)
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.home, ".config")
        self.data = os.path.join(self.home, ".local", "share")
        self.cache = os.path.join(self.home, ".cache")
        self.runtime = os.path.join(self.root, "runtime")
        for d in (self.config, self.data, self.cache):
            os.makedirs(d, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)

    def autostart_entry(self):
        return os.path.join(self.config, "autostart", "com.marlowfen.pelkora.desktop")


def desktop_env(home, extra=None):
    """The environment of a program started in the user's session: the display
    and bus of with-desktop, the user's folders, nothing of the caller's
    desktop (so xdg-open takes its generic path)."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home.home,
        "XDG_CONFIG_HOME": home.config,
        "XDG_DATA_HOME": home.data,
        "XDG_CACHE_HOME": home.cache,
        "XDG_RUNTIME_DIR": home.runtime,
        "LANG": "C.UTF-8",
        "DISPLAY": os.environ["DISPLAY"],
        "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"],
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",
    }
    env.update(extra or {})
    return env


class MenuEntry:
    def __init__(self, eid, props):
        self.id = eid
        self.type = props.get("type", "standard")
        self.label = props.get("label", "")
        self.enabled = props.get("enabled", True)
        self.visible = props.get("visible", True)
        self.toggle_type = props.get("toggle-type", "")
        self.toggle_state = props.get("toggle-state", -1)

    def __repr__(self):
        if self.type == "separator":
            return "---"
        flags = "" if self.enabled else " (disabled)"
        if self.toggle_type:
            flags += " [%s]" % ("x" if self.toggle_state == 1 else " ")
        return "%r%s" % (self.label, flags)


SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "WARNING: ThreadSanitizer", "ERROR: UndefinedBehaviorSanitizer")


class Pelkora:
    """The program as a child process; its menu seen over the session bus.
    Serves for any ayatana tray program, given its indicator id."""

    def __init__(self, binary, home, bus, env, indicator="pelkora"):
        self.binary = binary
        self.indicator_path = INDICATOR_ROOT + indicator
        self.menu_path = self.indicator_path + "/Menu"
        self.home = home
        self.bus = bus
        self.env = env
        self.proc = None
        self.name = None
        self.out_path = os.path.join(home.root, "pelkora.stdout")
        self.err_path = os.path.join(home.root, "pelkora.stderr")

    def start(self):
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([self.binary], env=self.env, cwd=self.home.home,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        self.name = wait_until("Pelkora's menu on the session bus", self._find_menu)
        return self

    def _find_menu(self):
        if self.proc.poll() is not None:
            raise AssertionError("Pelkora ended at start (%d):\n%s"
                                 % (self.proc.returncode, self.stderr()))
        for name in self.bus.names_of(self.proc.pid):
            layout = self.bus.try_call(name, self.menu_path, MENU_IFACE, "GetLayout",
                                       GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
            if layout and len(layout[1][2]) > 0:
                return name
        return None

    def menu(self):
        """The menu's top-level entries, as a panel reads them."""
        _, (_, _, children) = self.bus.call(self.name, self.menu_path, MENU_IFACE, "GetLayout",
                                            GLib.Variant("(iias)", (0, -1, [])),
                                            "(u(ia{sv}av))")
        return [MenuEntry(eid, props) for eid, props, _ in children]

    def entry(self, label):
        for e in self.menu():
            if e.label == label:
                return e
        return None

    def wait_for_entry(self, what, match):
        def find():
            for i, e in enumerate(self.menu()):
                if match(i, e):
                    return e
            return None
        try:
            return wait_until(what, find)
        except WaitTimeout as e:
            raise WaitTimeout("%s; the menu is %r" % (e, self.menu())) from None

    def click(self, label):
        """A click on the entry labelled `label`, as a panel sends it."""
        entry = self.entry(label)
        assert entry is not None, "no menu entry %r in %r" % (label, self.menu())
        self.bus.call(self.name, self.menu_path, MENU_IFACE, "Event",
                      GLib.Variant("(isvu)", (entry.id, "clicked", GLib.Variant("i", 0), 0)), None)

    def indicator_property(self, prop):
        reply = self.bus.call(self.name, self.indicator_path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", prop)), "(v)")
        return reply[0]

    def wait_exit(self, timeout=PATIENCE):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout("Pelkora still runs %.1f s later" % timeout) from None

    def stop(self):
        stop_process(self.proc)

    def stdout(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def sanitizer_reports(self):
        text = self.stderr()
        return [mark for mark in SANITIZER_MARKS if mark in text]


def sanitizer_env(source_dir):
    """Sanitizer settings for an instrumented program: any report fails it."""
    return {
        "ASAN_OPTIONS": "detect_leaks=1:abort_on_error=0:halt_on_error=1",
        "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
        "LSAN_OPTIONS": "suppressions=" + os.path.join(source_dir, "tests", "support", "lsan.supp"),
    }


# --- the tests' frame ---------------------------------------------------------


def test_command_line(doc, extra=()):
    """The command line that the end-to-end tests share: the program, the port
    and CA folder its build was given, a work folder, and `extra` options as
    (name, help) pairs, all required. Leaves unittest's own arguments in
    `rest`, and makes fresh certificates into the CA folder."""
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--pelkora", required=True, help="the program, built for the test service")
    ap.add_argument("--port", type=int, required=True, help="the port in its web base")
    ap.add_argument("--tls", required=True, help="the folder of the CA its build trusts")
    ap.add_argument("--workdir", help="where each session's home folder and logs are kept "
                    "(emptied first)")
    for name, text in extra:
        ap.add_argument(name, required=True, help=text)
    config, rest = ap.parse_known_args()
    config.pelkora = os.path.abspath(config.pelkora)
    enter_desktop(config.workdir)
    make_certificates(config.tls)
    return config, rest


def enter_desktop(workdir):
    """Empties `workdir` of the last run's sessions, and ends the test unless
    it runs under tests/support/with-desktop."""
    if workdir:
        shutil.rmtree(workdir, ignore_errors=True)
    for var in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        if not os.environ.get(var):
            sys.exit("run me under tests/support/with-desktop (%s is not set)" % var)


class SessionCase(unittest.TestCase):
    """A test in a user's session: a home folder, a bus connection of its own,
    a notification server, the web service and the clipboard, each ended when
    the test ends."""

    def start_desktop(self, workdir):
        """A home folder in `workdir`, a bus connection of the test's own, a
        notification server and the clipboard, each ended with the test."""
        self.home = Home(workdir)
        self.bus = Bus()
        self.addCleanup(self.bus.close)
        self.notifications = NotificationServer(self.bus)
        self.notifications.start()
        self.addCleanup(self.notifications.stop)
        self.clipboard = Clipboard()
        self.addCleanup(self.clipboard.close)

    def start_session(self, config, script=None):
        """The desktop, and the test web service that the build was given."""
        self.start_desktop(config.workdir)
        self.service = WebService(config.port, config.tls, self.home.root)
        self.service.start(script)
        self.addCleanup(self.service.stop)
