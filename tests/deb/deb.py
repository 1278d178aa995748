#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The Debian package, checked and installed on this machine, then removed.

  deb.py lint    --deb FILE --version V [--service] [--data]
      lintian finds no error; the control file names the version, the
      libraries (from dpkg-shlibdeps) and, with the service, the tools it runs;
      the package's changelog is at the same version; with the data, its
      licence texts are in the package's documentation.
  deb.py install --deb FILE --state DIR
      dpkg -i; records in DIR what the package holds and which of those paths
      were there before.
  deb.py remove  --state DIR
      dpkg -r; every path that the install added is gone again.

install and remove are the set-up and clean-up of the installed tests: remove
runs even when they fail. A pelkora package that these tests did not install
is left alone, and install refuses to run over it.
"""

import argparse
import gzip
import json
import os
import subprocess
import sys
import tempfile

PACKAGE = "pelkora"
MARKER = "installed-by-test.json"


def run(argv, check=True):
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=600)
    out = done.stdout.decode("utf-8", errors="replace")
    if check and done.returncode != 0:
        sys.exit("%s failed (%d):\n%s" % (" ".join(argv), done.returncode, out))
    return done.returncode, out


def installed():
    """Whether any state of the package but "not installed" is on record:
    a failed or half-done install counts."""
    rc, status = run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], check=False)
    return rc == 0 and not status.endswith(("not-installed", "config-files"))


def package_paths(deb):
    """Every path in the package, as installed: /usr, /usr/bin, ..."""
    _, listing = run(["dpkg-deb", "-c", deb])
    paths = []
    for line in listing.splitlines():
        name = line.split(None, 5)[5].split(" -> ")[0]
        name = "/" + name.lstrip("./").rstrip("/")
        if name != "/":
            paths.append(name)
    return paths


def lint(args):
    if not os.path.isfile(args.deb):
        sys.exit("no package at %s: build it first (cmake --build --preset package)" % args.deb)
    rc, out = run(["lintian", "--fail-on", "error", "--tag-display-limit", "0", args.deb], check=False)
    sys.stdout.write(out)
    if rc != 0:
        sys.exit("lintian found errors in %s" % args.deb)

    _, control = run(["dpkg-deb", "-f", args.deb, "Version", "Depends"])
    fields = dict(line.split(": ", 1) for line in control.splitlines() if ": " in line)
    problems = []
    if fields.get("Version") != args.version:
        problems.append("Version is %r, not the project's %r" % (fields.get("Version"), args.version))
    depends = [d.strip().split()[0] for d in fields.get("Depends", "").split(",") if d.strip()]
    # dpkg-shlibdeps ran: the C library and the desktop's libraries are there.
    for lib in ("libc6", "libgtk-3-0", "libayatana-appindicator3-1"):
        if lib not in depends:
            problems.append("Depends lacks %s: %r" % (lib, fields.get("Depends")))
    if args.service:
        for tool in ("iputils-ping", "traceroute"):
            if tool not in depends:
                problems.append("Depends lacks %s, which the service runs" % tool)

    with tempfile.TemporaryDirectory() as tmp:
        run(["dpkg-deb", "-x", args.deb, tmp])
        with gzip.open(os.path.join(tmp, "usr/share/doc", PACKAGE, "changelog.gz"), "rt",
                       encoding="utf-8") as f:
            top = f.readline()
        if not top.startswith("%s (%s) " % (PACKAGE, args.version)):
            problems.append("the changelog's newest entry is %r, not version %s (CHANGELOG.md)"
                            % (top.strip(), args.version))
        if args.data:
            doc = os.path.join(tmp, "usr/share/doc", PACKAGE)
            texts = sorted(n for n in os.listdir(doc) if n not in ("copyright", "changelog.gz"))
            if not texts:
                problems.append("no licence or attribution texts of the data in /usr/share/doc/%s"
                                % PACKAGE)
    if problems:
        sys.exit("\n".join(problems))
    print("control: %s" % fields)


def install(args):
    if not os.path.isfile(args.deb):
        sys.exit("no package at %s: build it first (cmake --build --preset package)" % args.deb)
    os.makedirs(args.state, exist_ok=True)
    marker = os.path.join(args.state, MARKER)
    if installed():
        if not os.path.exists(marker):
            sys.exit("a %s package that these tests did not install is on this machine; "
                     "remove it (dpkg -r %s) to run them" % (PACKAGE, PACKAGE))
        # Left by a run that was stopped before its clean-up.
        run(["dpkg", "-r", PACKAGE])
    paths = package_paths(args.deb)
    state = {"paths": paths, "existed": [p for p in paths if os.path.lexists(p)]}
    # Written first: a failed install is still removed by the clean-up.
    with open(marker, "w", encoding="utf-8") as f:
        json.dump(state, f, indent=1)
    rc, out = run(["dpkg", "-i", args.deb], check=False)
    sys.stdout.write(out)
    if rc != 0:
        sys.exit("dpkg -i %s failed (%d)" % (args.deb, rc))
    _, listed = run(["dpkg", "-L", PACKAGE])
    listed = set(l for l in listed.splitlines() if l and l != "/.")
    missing = [p for p in paths if p not in listed]
    absent = [p for p in paths if not os.path.lexists(p)]
    if missing or absent:
        sys.exit("after dpkg -i: not listed by dpkg -L: %r; not on disk: %r" % (missing, absent))
    print("installed %d paths" % len(paths))


def remove(args):
    marker = os.path.join(args.state, MARKER)
    if not os.path.exists(marker):
        print("nothing installed by these tests")
        return
    with open(marker, encoding="utf-8") as f:
        state = json.load(f)
    failed = []
    if installed():
        rc, out = run(["dpkg", "-r", PACKAGE], check=False)
        sys.stdout.write(out)
        if rc != 0:
            failed.append("dpkg -r %s failed (%d)" % (PACKAGE, rc))
    if installed():
        failed.append("%s is still installed" % PACKAGE)
    existed = set(state["existed"])
    left = [p for p in state["paths"] if p not in existed and os.path.lexists(p)]
    if left:
        failed.append("left behind by dpkg -r: %r" % left)
    if failed:
        sys.exit("\n".join(failed))
    os.remove(marker)
    print("removed; the %d paths it added are gone" % (len(state["paths"]) - len(existed)))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    p = sub.add_parser("lint")
    p.add_argument("--deb", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--service", action="store_true", help="the package holds pelkora-service")
    p.add_argument("--data", action="store_true", help="the package holds the address data")
    p.set_defaults(func=lint)
    p = sub.add_parser("install")
    p.add_argument("--deb", required=True)
    p.add_argument("--state", required=True)
    p.set_defaults(func=install)
    p = sub.add_parser("remove")
    p.add_argument("--state", required=True)
    p.set_defaults(func=remove)
    args = ap.parse_args()
    args.func(args)


if __name__ == "__main__":
    main()
