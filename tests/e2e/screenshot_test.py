#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Pelkora's icon in a real tray, its menu open, as a picture.

An XEmbed tray host (trayer) on the Xvfb of tests/support/with-desktop shows
the icon that the tray library makes when no StatusNotifier host is on the
bus. The test copies an address, so that the menu shows a located one, finds
the icon on the screen by its green, clicks it with xdotool as a user would,
and saves the icon with the open menu to --out. The green disc must be there,
and the menu must have opened next to it.

The picture is the README's, so what it shows is a real answer: the web
service on the build's port is the real pelkora-service (over HTTPS with the
test CA's certificate) with the bundled data, not the test double, and the
menu must read what that service answers for the address.

  with-desktop /usr/bin/python3 screenshot_test.py --pelkora BIN --port N --tls DIR
      --service BIN --data DIR --out PNG
"""

import http.client
import json
import os
import ssl
import subprocess
import sys
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import log, wait_until  # noqa: E402

SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CONFIG = None

ICON_GREEN = (36, 170, 29)  # the disc's colour
GREEN_TOLERANCE = 24  # per channel: scaling and the host's blending move it a little
# A 32 by 32 disc with a white line across it has about 700 green pixels; any
# size the host picks between 22 and 32 pixels still leaves well over 200.
MIN_GREEN = 200
PAD = 16  # pixels kept around the icon and the menu


class Picture:
    """An RGB(A) image read with GdkPixbuf, with pixel access."""

    def __init__(self, pixbuf):
        self.pixbuf = pixbuf
        self.width = pixbuf.get_width()
        self.height = pixbuf.get_height()
        self.stride = pixbuf.get_rowstride()
        self.channels = pixbuf.get_n_channels()
        self.bytes = pixbuf.get_pixels()

    @classmethod
    def load(cls, path):
        return cls(GdkPixbuf.Pixbuf.new_from_file(path))

    def pixel(self, x, y):
        i = y * self.stride + x * self.channels
        return self.bytes[i], self.bytes[i + 1], self.bytes[i + 2]

    def green_box(self, region=None):
        """The number of icon-green pixels and their bounding box (x0, y0, x1,
        y1), in `region` (x0, y0, x1, y1) or the whole picture."""
        x0, y0, x1, y1 = region or (0, 0, self.width, self.height)
        count, box = 0, None
        r0, g0, b0 = ICON_GREEN
        for y in range(y0, y1):
            row = y * self.stride
            for x in range(x0, x1):
                i = row + x * self.channels
                if (abs(self.bytes[i] - r0) <= GREEN_TOLERANCE
                        and abs(self.bytes[i + 1] - g0) <= GREEN_TOLERANCE
                        and abs(self.bytes[i + 2] - b0) <= GREEN_TOLERANCE):
                    count += 1
                    box = (x, y, x + 1, y + 1) if box is None else (
                        min(box[0], x), min(box[1], y), max(box[2], x + 1), max(box[3], y + 1))
        return count, box

    def colours(self, region):
        x0, y0, x1, y1 = region
        return {self.pixel(x, y) for y in range(y0, y1) for x in range(x0, x1)}

    def save_crop(self, region, path):
        x0, y0, x1, y1 = region
        self.pixbuf.new_subpixbuf(x0, y0, x1 - x0, y1 - y0).savev(path, "png", [], [])


class Screen:
    def __init__(self, folder):
        self.path = os.path.join(folder, "screen.png")

    def capture(self):
        subprocess.run(["import", "-window", "root", self.path], check=True,
                       stdin=subprocess.DEVNULL, timeout=desktop.PATIENCE)
        return Picture.load(self.path)

    @staticmethod
    def visible_windows(which, name):
        """(x, y, width, height) of every mapped window whose WM_CLASS instance
        name ("--classname") or class name ("--class") is `name`."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", which,
                                "^%s$" % name], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, timeout=desktop.PATIENCE)
        out = []
        for wid in found.stdout.split():
            geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      timeout=desktop.PATIENCE)
            values = dict(line.split("=", 1) for line in
                          geometry.stdout.decode().splitlines() if "=" in line)
            if {"X", "Y", "WIDTH", "HEIGHT"} <= values.keys():
                out.append(tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")))
        return out


class RealService:
    """pelkora-service with the bundled data on 127.0.0.1:`port`, over HTTPS
    with the certificate that the build's CA signed; ready once it says so on
    its ready descriptor."""

    def __init__(self, port, tls_dir, workdir):
        self.port = port
        self.tls_dir = tls_dir
        self.log = open(os.path.join(workdir, "pelkora-service.log"), "wb")
        ready_read, ready_write = os.pipe()
        try:
            self.proc = subprocess.Popen(
                [CONFIG.service, "--listen", "127.0.0.1:%d" % port, "--data", CONFIG.data,
                 "--cert", os.path.join(tls_dir, "server.pem"), "--key", os.path.join(tls_dir, "server.key"),
                 "--ready-fd", str(ready_write)],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log, pass_fds=(ready_write,))
        finally:
            os.close(ready_write)
        with os.fdopen(ready_read, "rb") as ready:
            line = ready.readline()  # end of file when the service gave up
        if not line.startswith(b"ready "):
            self.stop()
            with open(self.log.name, encoding="utf-8", errors="replace") as f:
                raise AssertionError("pelkora-service did not start on port %d:\n%s" % (port, f.read()))

    def lookup(self, address):
        """The service's answer for `address`: its data object."""
        context = ssl.create_default_context(cafile=os.path.join(self.tls_dir, "ca.pem"))
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=context, timeout=10)
        try:
            conn.request("GET", "/api/ip/" + address)
            reply = json.loads(conn.getresponse().read())
        finally:
            conn.close()
        assert reply["ret"] == 0, reply
        return reply["data"]

    def stop(self):
        desktop.stop_process(self.proc)
        self.log.close()


class Screenshot(desktop.SessionCase):
    def setUp(self):
        self.start_desktop(CONFIG.workdir)
        self.service = RealService(CONFIG.port, CONFIG.tls, self.home.root)
        self.addCleanup(self.service.stop)
        # A tray host along the bottom right, as on many desktops.
        self.host = subprocess.Popen(
            ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
             "--height", "40", "--iconspacing", "4", "--SetDockType", "false",
             "--SetPartialStrut", "false", "--transparent", "true", "--alpha", "0",
             "--tint", "0x2e3440"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(desktop.stop_process, self.host)
        env = desktop.desktop_env(self.home, desktop.sanitizer_env(SOURCE_DIR))
        self.app = desktop.Pelkora(CONFIG.pelkora, self.home, self.bus, env)
        self.addCleanup(self.app.stop)
        self.screen = Screen(self.home.root)

    def test_icon_and_open_menu(self):
        # The item reads the address and each part of the place the data
        # gives it; a picture of an unlocated address would show nothing.
        place = self.service.lookup("8.8.8.8")
        parts = [place[k] for k in ("country", "province", "city", "isp") if place[k]]
        self.assertTrue(place["country"], place)
        label = " ".join(["8.8.8.8"] + parts)
        log("the data places 8.8.8.8 as %r" % label)

        self.app.start()
        desktop.wait_until_watching(self.clipboard, self.notifications)
        self.clipboard.copy("8.8.8.8")
        self.app.wait_for_entry("the located address in the menu", lambda i, e: i == 0 and e.label == label)

        def host_shown():
            panels = [w for w in Screen.visible_windows("--class", "trayer") if w[3] >= 20]
            return panels[0] if panels else None
        hx, hy, hw, hh = wait_until("the tray host", host_shown)

        def icon_shown():
            count, box = self.screen.capture().green_box((hx, hy, hx + hw, hy + hh))
            return box if count >= MIN_GREEN else None
        icon = wait_until("the icon in the tray host", icon_shown)
        log("icon at %r" % (icon,))

        # The menu opens on a click on the icon, next to it.
        x, y = (icon[0] + icon[2]) // 2, (icon[1] + icon[3]) // 2
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True,
                       timeout=desktop.PATIENCE)

        def menu_open():
            menus = [w for w in Screen.visible_windows("--classname", "pelkora") if w[3] > 100]
            return menus[0] if menus else None
        mx, my, mw, mh = wait_until("the menu to open", menu_open)
        log("menu at %r" % ((mx, my, mw, mh),))
        self.assertLessEqual(abs((my + mh) - icon[1]), 2 * PAD, "the menu opens at the icon")

        # Drawn once its area shows more than a background; then kept.
        def drawn():
            picture = self.screen.capture()
            return picture if len(picture.colours((mx, my, mx + mw, my + mh))) > 8 else None
        picture = wait_until("the menu to be drawn", drawn)
        region = (max(0, min(icon[0], mx) - PAD), max(0, min(icon[1], my) - PAD),
                  min(picture.width, max(icon[2], mx + mw) + PAD),
                  min(picture.height, max(icon[3], my + mh) + PAD))
        os.makedirs(os.path.dirname(os.path.abspath(CONFIG.out)), exist_ok=True)
        picture.save_crop(region, CONFIG.out)
        log("saved %s (%dx%d)" % (CONFIG.out, region[2] - region[0], region[3] - region[1]))

        saved = Picture.load(CONFIG.out)
        count, _ = saved.green_box()
        self.assertGreaterEqual(count, MIN_GREEN, "the icon's green disc is in the picture")

        subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=desktop.PATIENCE)
        self.app.click("退出")
        self.assertEqual(self.app.wait_exit(), 0, self.app.stderr())
        self.assertEqual(self.app.sanitizer_reports(), [], self.app.stderr())


def main():
    global CONFIG
    CONFIG, rest = desktop.test_command_line(__doc__, [("--service", "pelkora-service"),
                                                       ("--data", "the bundled data's folder"),
                                                       ("--out", "the PNG to write")])
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
