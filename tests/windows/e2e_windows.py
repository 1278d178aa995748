#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The Windows Pelkora end to end, under Wine, with the real programs.

Run by scripts/test-windows inside its Wine session (DISPLAY, WINEPREFIX and
the persistent wineserver are set up). The web service is the Linux
pelkora-service on loopback over HTTPS, its test CA trusted in the prefix's
store; a stand-in browser is the prefix's http and https handler, so nothing
starts the host's browser. Checks, in order:
  - a copy made with xsel reaches the program, and the service answers its
    lookup; the balloon shows on the tray's icon (a screenshot is kept);
  - a copy that carries a password manager's marker is never read;
  - the tray's menu, clicked with xdotool: its Ping item opens the service's
    page for the address of the menu's first item;
  - start at login on and off through the menu, seen in the Run value, and
    a login (wineboot) starting Pelkora from it;
  - the build's own Pelkora (default web base) starts the Windows
    pelkora-service.exe beside it: the key is not on its command line, a copy
    is looked up by it (once it said it is ready on its ready pipe), the Ping item's page carries the key the service
    checks, a killed service is started again with a new key, and the service
    ends when Pelkora quits and when Pelkora is killed.
"""

import argparse
import http.client
import os
import re
import shutil
import socket
import subprocess
import sys
import time

PORT = 47935
OWN_PORT = 47815
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


def fail(message):
    print("e2e_windows: FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, condition, limit=30.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Session:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.children = []

    def wine(self, *argv, check=True, timeout=60, capture=True):
        # A program that outlives the call (the Run value's, started by
        # wineboot) would keep a pipe open: then nothing is captured.
        result = subprocess.run([self.args.wine, *argv], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=timeout)
        if check and result.returncode != 0:
            fail("wine %s exited %d" % (" ".join(argv), result.returncode))
        return result.stdout.decode("utf-8", "replace") if capture else ""

    def start(self, argv, name):
        out = open(os.path.join(self.work, name + ".out"), "wb")
        err = open(os.path.join(self.work, name + ".err"), "wb")
        child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        self.children.append(child)
        return child

    def log(self, name):
        with open(os.path.join(self.work, name), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(10)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def xdotool(*argv):
    return subprocess.run(["xdotool", *argv], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=20).stdout.decode().strip()


def copy_with_xsel(text):
    # xsel forks to serve the selection; it keeps no pipe of ours open.
    subprocess.run(["xsel", "--clipboard", "--input"], input=text.encode(), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=20, check=True)


def copy_until_seen(text, what, seen):
    """Copies `text` until `seen` says Pelkora took it. The first copy after
    a start can come before Wine's clipboard bridge or the watcher is
    listening, and is then the watcher's baseline, never reported: once
    only, the copy is made again."""
    copy_with_xsel(text)
    deadline = time.monotonic() + 10.0
    while time.monotonic() < deadline:
        if seen():
            return
        time.sleep(0.1)
    print("e2e_windows: %s not seen 10 s after the copy; copying again" % what)
    copy_with_xsel(text)
    wait_for(what, seen)


def tray_icon():
    """The centre of our icon in Wine's system tray window, once it is there."""
    ids = xdotool("search", "--name", "Wine System Tray").split()
    if not ids:
        return None
    place = geometry(ids[0])
    return (place[0] + 10, place[1] + 10) if place else None


def geometry(window):
    """The window's place and size; nothing when it went away meanwhile."""
    values = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window).splitlines()
                  if "=" in line)
    if not all(key in values for key in ("X", "Y", "WIDTH", "HEIGHT")):
        return None
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


# The menu, top to bottom: the address, Ping, Tcping, Trace, start at login,
# quit; separators after the address, after Trace and after start at login.
MENU = ["address", "-", "Ping", "Tcping", "Trace", "-", "autostart", "-", "quit"]
MENU_MARGIN = 3  # Wine's popup menus: a 3-pixel frame, 9-pixel separators
MENU_SEPARATOR = 9


def popup_menu():
    """The open popup menu's X window geometry: the one visible window of a
    menu's size besides the desktop and the tray."""
    for window in xdotool("search", "--onlyvisible", "--name", ".*").split():
        place = geometry(window)
        if place and 100 <= place[2] < 1000 and 100 <= place[3] < 800:
            return place
    return None


def balloon():
    """A visible window just below the tray's icon: the balloon Wine's tray
    shows for a notification."""
    icon = tray_icon()
    if icon is None:
        return None
    for window in xdotool("search", "--onlyvisible", "--name", ".*").split():
        place = geometry(window)
        if not place:
            continue
        x, y, w, h = place
        if 40 <= w < 1000 and 40 <= h < 400 and icon[1] - 10 <= y < icon[1] + 40 and x < icon[0] + 40:
            return place
    return None


def click_menu_item(name):
    """Opens the tray's menu with a left click on the icon, then clicks the
    item `name` in it, as a user does. A balloon still showing lies over
    the icon, and would take the click."""
    wait_for("no balloon over the tray icon", lambda: balloon() is None, limit=60)
    x, y = wait_for("the tray icon", tray_icon)
    # Wine's tray window now and then loses a click that comes with the
    # pointer's arrival (seen about once in four runs, the icon there and
    # Pelkora idle): as a user does, click again when no menu came.
    place = None
    for attempt in range(4):
        xdotool("mousemove", str(x), str(y), "click", "1")
        deadline = time.monotonic() + 3.0
        while place is None and time.monotonic() < deadline:
            place = popup_menu()
            time.sleep(0.1)
        if place:
            break
        print("e2e_windows: no menu 3 s after click %d on the tray icon; clicking again" % (attempt + 1))
    if place is None:
        fail("timed out waiting for the tray's menu")
    mx, my, mw, mh = place
    if os.environ.get("E2E_SHOT"):
        subprocess.run(["import", "-window", "root", os.environ["E2E_SHOT"]], check=False)
    items = MENU.count("-")
    row = (mh - 2 * MENU_MARGIN - items * MENU_SEPARATOR) / (len(MENU) - items)
    top = my + MENU_MARGIN
    for entry in MENU:
        height = MENU_SEPARATOR if entry == "-" else row
        if entry == name:
            xdotool("mousemove", str(mx + mw // 2), str(int(top + height / 2)), "click", "1")
            break
        top += height
    wait_for("the menu to close", lambda: popup_menu() is None)


def pelkora_running():
    return subprocess.run(["pgrep", "-x", "pelkora.exe"], stdout=subprocess.DEVNULL).returncode == 0


def main():
    parser = argparse.ArgumentParser()
    for option in ("wine", "pelkora", "own-pelkora", "helpers", "service", "data", "source", "work"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    for path in (args.pelkora, args.own_pelkora, args.service, args.data):
        if not os.path.exists(path):
            fail("missing " + path + " (the windows-e2e and dev builds make them)")
    for port in (PORT, OWN_PORT):
        # Another test of this machine may hold it for a while.
        wait_for("port %d to be free: the test needs it" % port, lambda: not port_open(port), limit=120)

    s = Session(args)
    try:
        run(s, args)
        run_own_service(s, args)
    finally:
        s.stop()
    print("e2e_windows: all checks passed")


def run(s, args):
    subprocess.run([os.path.join(args.source, "tests/support/make-test-cert"), s.work], check=True)
    s.start([args.service, "--listen", "127.0.0.1:%d" % PORT, "--cert", os.path.join(s.work, "server.pem"),
             "--key", os.path.join(s.work, "server.key"), "--data", args.data, "--log-addresses"], "service")
    wait_for("the service", lambda: port_open(PORT))

    helpers = args.helpers
    s.wine(os.path.join(helpers, "trust_ca_windows.exe"), windows_path(os.path.join(s.work, "ca.pem")))
    browser = '"%s" "%%1"' % windows_path(os.path.join(helpers, "browser_standin_windows.exe"))
    for scheme in ("http", "https"):
        s.wine("reg", "add", r"HKLM\Software\Classes\%s\shell\open\command" % scheme, "/ve", "/d", browser, "/f")
    # Should anything still reach Wine's own opener, it finds no browser.
    s.wine("reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/d", "", "/f")
    opened = os.path.join(helpers, "opened.txt")
    if os.path.exists(opened):
        os.remove(opened)
    s.wine("reg", "delete", RUN_KEY, "/v", "Pelkora", "/f", check=False)

    if pelkora_running():
        fail("a Pelkora runs already in this session")
    pelkora = s.start([args.wine, args.pelkora], "pelkora")
    wait_for("the tray icon", tray_icon)
    # The notifier says which way it shows notifications just before the
    # clipboard watcher starts; a copy before that would be its baseline.
    wait_for("the notifier", lambda: "notifications show as" in s.log("pelkora.err"))
    time.sleep(1.0)

    # A copy from an X program, its lookup answered by the service.
    copy_until_seen("看这个 8.8.8.8 地址", "the lookup of 8.8.8.8", lambda: "/api/ip/8.8.8.8 200" in s.log("service.err"))
    # Its notification: a balloon on the icon (Wine has no toasts). What it
    # says is in the screenshot kept beside the logs.
    wait_for("the balloon", balloon, limit=15)
    subprocess.run(["import", "-window", "root", os.path.join(s.work, "balloon.png")], check=False)
    wait_for("the balloon to go", lambda: balloon() is None, limit=60)

    # A password manager's copy is never read; the next plain copy is.
    s.wine(os.path.join(helpers, "clipboard_owner_windows.exe"), "1.1.1.1 password",
           "ExcludeClipboardContentFromMonitorProcessing")
    time.sleep(2.0)
    copy_with_xsel("9.9.9.9")
    wait_for("the lookup of 9.9.9.9", lambda: "/api/ip/9.9.9.9 200" in s.log("service.err"))
    if "1.1.1.1" in s.log("service.err"):
        fail("the marked copy was looked up")
    # Its balloon covers the icon while it shows: a click there is the
    # balloon's.
    wait_for("the balloon for 9.9.9.9", balloon, limit=15)
    wait_for("the balloon to go", lambda: balloon() is None, limit=60)

    # The menu: address, Ping, Tcping, Trace, start at login, quit. Ping
    # opens the service's page for the current address, in our browser.
    click_menu_item("Ping")
    page = wait_for("the Ping page", lambda: os.path.exists(opened) and open(opened).read().strip())
    if page != "https://localhost:%d/ping/9.9.9.9" % PORT:
        fail("the Ping item opened " + page)

    # Start at login: on through the menu (the item above quit), seen in the
    # Run value; Pelkora quit, a login starts it again from there.
    click_menu_item("autostart")
    value = wait_for("the Run value", lambda: "pelkora.exe" in s.wine("reg", "query", RUN_KEY, "/v", "Pelkora",
                                                                     check=False) and
                     s.wine("reg", "query", RUN_KEY, "/v", "Pelkora"))
    if windows_path(args.pelkora).lower() not in value.lower():
        fail("the Run value does not start this program: " + value)
    click_menu_item("quit")
    if pelkora.wait(20) != 0:
        fail("Pelkora's quit item ended it with status %d" % pelkora.returncode)
    s.wine("wineboot", timeout=120, capture=False)
    wait_for("Pelkora started at login", pelkora_running)
    wait_for("the tray icon after login", tray_icon)
    time.sleep(1.0)
    # Off again through the menu: the value is gone.
    click_menu_item("autostart")
    wait_for("the Run value removed",
             lambda: "pelkora.exe" not in s.wine("reg", "query", RUN_KEY, "/v", "Pelkora", check=False))
    click_menu_item("quit")
    wait_for("Pelkora to quit", lambda: not pelkora_running())


def service_processes():
    """The Wine processes of pelkora-service.exe: process id and argument
    vector (as Wine's loader shows it)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and argv[0].lower().endswith(b"pelkora-service.exe"):
            found.append((int(entry), [a.decode("utf-8", "replace") for a in argv if a]))
    return found


def own_get(path):
    c = http.client.HTTPConnection("127.0.0.1", OWN_PORT, timeout=30)
    try:
        c.request("GET", path, headers={"Host": "127.0.0.1:%d" % OWN_PORT})
        r = c.getresponse()
        return r.status, r.read(64 * 1024).decode("utf-8", "replace")
    finally:
        c.close()


def opened_page(opened, what):
    page = wait_for(what, lambda: os.path.exists(opened) and open(opened).read().strip())
    os.remove(opened)
    return page


def check_key(page):
    """The page carries the key the running service checks: with it a tool
    runs (tcping to the service itself: Winsock works under Wine); without
    it, or with another, the service asks first."""
    prefix = "http://127.0.0.1:%d/ping/8.8.8.8?key=" % OWN_PORT
    if not page.startswith(prefix):
        fail("the Ping item opened " + page)
    key = page[len(prefix):]
    tcping = "/tcping/127.0.0.1?port=%d&key=" % OWN_PORT
    status, body = own_get(tcping + key)
    if status != 200 or "确认运行" in body:
        fail("the page's key was not the service's: %d %s" % (status, body[:300]))
    status, body = own_get(tcping + "x" * 32)
    if "确认运行" not in body:
        fail("the service ran a tool for another key: %d" % status)
    return key


def run_own_service(s, args):
    """The program of the build's own layout, pelkora-service.exe and its
    data beside it: Pelkora starts it itself."""
    opened = os.path.join(args.helpers, "opened.txt")
    if os.path.exists(opened):
        os.remove(opened)
    if service_processes():
        fail("a pelkora-service.exe runs already")
    pelkora = s.start([args.wine, args.own_pelkora], "own-pelkora")
    wait_for("Pelkora's own service on port %d" % OWN_PORT, lambda: port_open(OWN_PORT), limit=60)
    services = service_processes()
    if len(services) != 1:
        fail("not one pelkora-service.exe: %s" % services)
    argv = services[0][1]
    if "--key-handle" not in argv or "--ready-handle" not in argv:
        fail("the service's command line: %s" % argv)
    status, body = own_get("/api/ip/8.8.8.8")
    if status != 200 or '"country"' not in body:
        fail("the service's lookup answered %d %s" % (status, body[:200]))
    wait_for("the tray icon", tray_icon)
    wait_for("the notifier", lambda: "notifications show as" in s.log("own-pelkora.err"))
    time.sleep(1.0)

    # The service's messages share Pelkora's standard error: our own lookup
    # above, then the copy's.
    lookups = lambda: len(re.findall(r"GET /api/ip/\S* 200", s.log("own-pelkora.err")))
    copy_until_seen("看这个 8.8.8.8 地址", "the copy's lookup by the service", lambda: lookups() >= 2)
    wait_for("the balloon", balloon, limit=15)
    subprocess.run(["import", "-window", "root", os.path.join(s.work, "own-balloon.png")], check=False)
    wait_for("the balloon to go", lambda: balloon() is None, limit=60)
    click_menu_item("Ping")
    first = check_key(opened_page(opened, "the Ping page"))
    if any(first in a for a in argv):
        fail("the key is on the service's command line: %s" % argv)

    # Killed, the service is started again, with a key of its own.
    os.kill(services[0][0], 9)
    wait_for("the restart's message", lambda: "restarting in" in s.log("own-pelkora.err"))
    wait_for("the service again", lambda: len(service_processes()) == 1 and
             service_processes()[0][0] != services[0][0] and port_open(OWN_PORT), limit=60)
    time.sleep(0.5)
    click_menu_item("Ping")
    second = check_key(opened_page(opened, "the Ping page after the restart"))
    if second == first:
        fail("the restarted service has the old key")

    # Quit: the service goes with it.
    click_menu_item("quit")
    if pelkora.wait(20) != 0:
        fail("Pelkora's quit item ended it with status %d" % pelkora.returncode)
    wait_for("the service to end with Pelkora", lambda: not service_processes() and not port_open(OWN_PORT))

    # Killed, Pelkora takes the service with it (the job object's last
    # handle closes).
    pelkora = s.start([args.wine, args.own_pelkora], "own-pelkora-killed")
    wait_for("Pelkora's own service again", lambda: port_open(OWN_PORT) and service_processes(), limit=60)
    wineproc = subprocess.run(["pgrep", "-x", "pelkora.exe"], stdout=subprocess.PIPE).stdout.split()
    if len(wineproc) != 1:
        fail("not one pelkora.exe: %s" % wineproc)
    os.kill(int(wineproc[0]), 9)
    pelkora.wait(20)
    wait_for("the service to end with the killed Pelkora", lambda: not service_processes() and
             not port_open(OWN_PORT))


if __name__ == "__main__":
    main()
