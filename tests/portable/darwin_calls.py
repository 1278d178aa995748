# SPDX-License-Identifier: Apache-2.0
"""Fails when a source that a Mac build compiles calls a Linux-only API.

The list of sources is the build's own: the project is configured here as the
`macos` preset configures it (its cache variables, read from
CMakePresets.json), for a Darwin system, and every file in the resulting
compile database is read, with the headers of ours they include. Code under
a condition that is false on a Mac (`#if defined(__linux__)`, `#ifndef
__APPLE__`, `#ifdef SOCK_CLOEXEC`, ...) is not read; comments are not read.

  darwin_calls.py --source DIR --work DIR --cmake CMAKE --c CC --cxx CXX
  darwin_calls.py --rules      checks the reader against a table of snippets
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

# Linux-only calls, flags, headers and paths, with what a Mac build uses instead.
FORBIDDEN = [
    (r"\bpipe2\b", "pipe2: pipe, then fcntl FD_CLOEXEC (pelkora::MakeCloexecPipe)"),
    (r"\baccept4\b", "accept4: accept, then fcntl"),
    (r"\bdup3\b", "dup3: dup2, then fcntl"),
    (r"\bSOCK_CLOEXEC\b", "SOCK_CLOEXEC: fcntl FD_CLOEXEC after socket"),
    (r"\bSOCK_NONBLOCK\b", "SOCK_NONBLOCK: fcntl O_NONBLOCK after socket"),
    (r"\bMSG_NOSIGNAL\b", "MSG_NOSIGNAL: SO_NOSIGPIPE on the socket"),
    (r"\bSO_PEERCRED\b", "SO_PEERCRED: getpeereid or LOCAL_PEERCRED"),
    (r"\bprctl\b", "prctl"),
    (r"\bPR_SET_\w+", "prctl's PR_SET_*"),
    (r"\bepoll\w*", "epoll: kqueue, or poll"),
    (r"\binotify\w*", "inotify: FSEvents or kqueue"),
    (r"\b(?:signalfd|eventfd|timerfd_\w+|memfd_create)\b", "a Linux-only descriptor"),
    (r"\bO_PATH\b", "O_PATH"),
    (r"\bO_TMPFILE\b", "O_TMPFILE"),
    (r"\bclose_range\b", "close_range"),
    (r"\bgetrandom\b", "getrandom: getentropy or arc4random_buf"),
    (r"\bsched_(?:get|set)affinity\b", "CPU affinity"),
    (r"\bgettid\b", "gettid: pthread_threadid_np"),
    (r"\b(?:unshare|setns)\s*\(", "namespaces"),
    (r"\bsecure_getenv\b", "secure_getenv"),
    (r"\bppoll\b", "ppoll: poll"),
    (r"\bsigtimedwait\b", "sigtimedwait"),
    (r"\bPOLLRDHUP\b", "POLLRDHUP"),
    (r"\bTCP_USER_TIMEOUT\b", "TCP_USER_TIMEOUT"),
    (r"\bSO_BINDTODEVICE\b", "SO_BINDTODEVICE"),
    (r"\bSIGRTMIN\b|\bSIGRTMAX\b", "real-time signals"),
    (r"\bprogram_invocation_\w+", "program_invocation_name: getprogname"),
    (r"\bTEMP_FAILURE_RETRY\b", "TEMP_FAILURE_RETRY"),
    (r"\bposix_spawn_file_actions_addclosefrom_np\b", "glibc's addclosefrom_np: POSIX_SPAWN_CLOEXEC_DEFAULT"),
    (r"<sys/(?:prctl|epoll|inotify|signalfd|eventfd|timerfd|sysinfo|vfs|sendfile)\.h>", "a Linux-only header"),
    (r"<linux/", "a Linux kernel header"),
    (r"/proc/", "/proc: sysctl, proc_pidinfo or /dev/fd"),
    (r"\"/sys/", "/sys"),
]
FORBIDDEN = [(re.compile(p), why) for p, why in FORBIDDEN]

# Macros defined only on Linux (or by glibc): a branch that needs one is
# dead on a Mac.
LINUX_MACROS = {"__linux__", "__linux", "linux", "__gnu_linux__", "__GLIBC__", "__GNU_LIBRARY__",
                "SOCK_CLOEXEC", "SOCK_NONBLOCK", "O_PATH", "O_TMPFILE", "MSG_NOSIGNAL", "SO_PEERCRED",
                "PR_SET_PDEATHSIG", "PR_SET_CHILD_SUBREAPER", "POLLRDHUP", "EPOLLIN"}
APPLE_MACROS = {"__APPLE__", "__MACH__"}


def _condition_on_mac(directive, expr):
    """True or False when the condition's value on a Mac is known, else None."""
    expr = expr.strip()
    if directive == "ifdef":
        name = expr.split()[0] if expr else ""
        if name in LINUX_MACROS:
            return False
        if name in APPLE_MACROS:
            return True
        return None
    if directive == "ifndef":
        name = expr.split()[0] if expr else ""
        if name in LINUX_MACROS:
            return True
        if name in APPLE_MACROS:
            return False
        return None
    # #if / #elif: a conjunction with one term false on a Mac is false; a
    # plain defined(X), !defined(X) or X is known; anything else is unknown.
    terms, depth, start = [], 0, 0
    for i, c in enumerate(expr):
        depth += c == "("
        depth -= c == ")"
        if depth == 0 and expr.startswith("&&", i):
            terms.append(expr[start:i])
            start = i + 2
    terms.append(expr[start:])
    top_or = any(expr.startswith("||", i) and expr[:i].count("(") == expr[:i].count(")") for i in range(len(expr)))
    values = []
    for t in terms:
        t = t.strip()
        while t.startswith("(") and t.endswith(")") and t.count("(") == 1:
            t = t[1:-1].strip()
        m = re.fullmatch(r"(!?)\s*(?:defined\s*\(?\s*(\w+)\s*\)?|(\w+))", t)
        value = None
        if m:
            name = m.group(2) or m.group(3)
            if name in LINUX_MACROS:
                value = False
            elif name in APPLE_MACROS:
                value = True
            if value is not None and m.group(1):
                value = not value
        values.append(value)
    if top_or:
        return None
    if any(v is False for v in values):
        return False
    if values and all(v is True for v in values):
        return True
    return None


def strip_comments(text):
    """The text with comments blanked (strings and characters kept), lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            m = re.compile(r'R"([^(\s]*)\(').match(text, i - 1) if c == '"' and i > 0 and text[i - 1] == "R" else None
            if m:
                end = text.find(")" + m.group(1) + '"', m.end())
                j = n if end < 0 else end + len(m.group(1)) + 2
            else:
                j = i + 1
                while j < n and text[j] != c and text[j] != "\n":
                    j += 2 if text[j] == "\\" else 1
                j += 1
            out.append(text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def live_lines(text):
    """(line number, line) for each line a Mac build compiles."""
    lines = strip_comments(text).split("\n")
    # Each open conditional: [is its current branch live, has a branch been taken (known true)].
    stack = []
    live = True
    result = []
    k = 0
    while k < len(lines):
        number = k + 1
        line = lines[k]
        while line.endswith("\\") and k + 1 < len(lines):
            k += 1
            line = line[:-1] + lines[k]
        k += 1
        m = re.match(r"\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b(.*)", line)
        if m:
            directive, expr = m.group(1), m.group(2)
            if directive in ("if", "ifdef", "ifndef"):
                value = _condition_on_mac(directive, expr)
                stack.append([value is not False, value is True])
            elif directive == "elif" and stack:
                frame = stack[-1]
                value = _condition_on_mac("if", expr)
                if frame[1]:
                    frame[0] = False
                else:
                    frame[0] = value is not False
                    frame[1] = value is True
            elif directive == "else" and stack:
                frame = stack[-1]
                frame[0] = not frame[1]
                frame[1] = True
            elif directive == "endif" and stack:
                stack.pop()
            live = all(frame[0] for frame in stack)
            continue
        if live:
            result.append((number, line))
    return result


def findings(path, text):
    out = []
    for number, line in live_lines(text):
        for pattern, why in FORBIDDEN:
            if pattern.search(line):
                out.append(f"{path}:{number}: {why}: {line.strip()}")
    return out


def local_includes(path, text, roots):
    for name in re.findall(r'^\s*#\s*include\s*"([^"]+)"', text, re.M):
        for base in [os.path.dirname(path)] + roots:
            candidate = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(candidate):
                yield candidate
                break


def preset_cache(source, name):
    with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as f:
        presets = {p["name"]: p for p in json.load(f)["configurePresets"]}

    def resolve(n):
        p = presets[n]
        cache = {}
        parents = p.get("inherits", [])
        for parent in [parents] if isinstance(parents, str) else parents:
            cache.update(resolve(parent))
        cache.update(p.get("cacheVariables", {}))
        return cache

    return resolve(name)


def darwin_sources(args):
    """Every file the `macos` preset compiles, from the build's compile database."""
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    toolchain = os.path.join(work, "darwin.cmake")
    with open(toolchain, "w", encoding="utf-8") as f:
        # Only configured, never built: the compilers need not reach a Mac.
        f.write("set(CMAKE_SYSTEM_NAME Darwin)\n"
                "set(CMAKE_SYSTEM_PROCESSOR arm64)\n"
                "set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)\n"
                f"set(CMAKE_C_COMPILER \"{args.c}\")\n"
                f"set(CMAKE_CXX_COMPILER \"{args.cxx}\")\n"
                f"set(CMAKE_OBJCXX_COMPILER \"{args.cxx}\")\n"
                "set(CMAKE_INSTALL_NAME_TOOL /bin/true)\n"
                # this machine's libraries stand in for Homebrew's and the SDK's
                f"set(CMAKE_LIBRARY_ARCHITECTURE \"{args.library_architecture}\")\n")
    command = [args.cmake, "-S", args.source, "-B", os.path.join(work, "build"), "-G", "Ninja",
               "--toolchain", toolchain, "-DPELKORA_MACOS_SIGN=OFF",
               # no SDK here: a name for its libcurl, which is never linked
               "-DPELKORA_SDK_CURL=/usr/lib/libcurl.tbd"]
    # The data build compiles nothing of its own; it needs the data packages.
    after = ["-DPELKORA_BUILD_DATA=OFF"]
    for key, value in preset_cache(args.source, "macos").items():
        command.append(f"-D{key}={value}")
    command += after
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"configuring the source tree as the macos preset does failed:\n{run.stdout}\n{run.stderr}")
    with open(os.path.join(work, "build", "compile_commands.json"), encoding="utf-8") as f:
        files = sorted({os.path.normpath(os.path.join(e["directory"], e["file"])) for e in json.load(f)})
    return files


def check(args):
    files = darwin_sources(args)
    source = os.path.realpath(args.source)
    ours = [f for f in files if os.path.realpath(f).startswith(source + os.sep)]
    # The suite's own sources must be there, or the list is not the build's.
    for needed in ("app/platform_darwin.mm", "service/main.cpp", "tests/service/http/log_test.cpp",
                   "tests/service/http/service_test.cpp", "tests/service/http/access_test.cpp"):
        if os.path.join(source, needed) not in [os.path.realpath(f) for f in ours]:
            sys.exit(f"the macos build's sources do not include {needed}: the list cannot be right")
    seen, queue, problems = set(), list(ours), []
    while queue:
        path = os.path.realpath(queue.pop())
        if path in seen:
            continue
        seen.add(path)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        problems += findings(os.path.relpath(path, source), text)
        queue += [p for p in local_includes(path, text, [source]) if os.path.realpath(p).startswith(source + os.sep)]
    print(f"{len(seen)} files that the macos preset compiles or includes were read")
    if problems:
        print("Linux-only calls in sources built for macOS (put them in a *_linux.cpp file, "
              "or under #if defined(__linux__) with a portable #else):")
        print("\n".join(problems))
        return 1
    return 0


# The reader against snippets: (source, the lines it must report).
RULES = [
    ("int fds[2]; pipe2(fds, O_CLOEXEC);\n", [1]),
    ("#if defined(__linux__)\npipe2(fds, O_CLOEXEC);\n#else\npipe(fds);\n#endif\n", []),
    ("#if defined(__linux__)\npipe(fds);\n#else\npipe2(fds, 0);\n#endif\n", [4]),
    ("#ifdef __APPLE__\npipe(fds);\n#else\nprctl(PR_SET_CHILD_SUBREAPER, 1);\n#endif\n", []),
    ("#ifndef __APPLE__\n#include <sys/prctl.h>\n#endif\n", []),
    ("#if !defined(__APPLE__)\naccept4(s, 0, 0, 0);\n#endif\n", []),
    ("#ifdef SOCK_CLOEXEC\nsocket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);\n#endif\n", []),
    ("#if defined(__GLIBC__) && __GLIBC_MINOR__ >= 34\nclose_range(3, ~0U, 0);\n#endif\n", []),
    ("#if defined(__linux__) || defined(__FreeBSD__)\nint e = epoll_create1(0);\n#endif\n", [2]),
    ("#if FOO\nint e = epoll_create1(0);\n#else\nint s = socket(AF_INET, SOCK_NONBLOCK, 0);\n#endif\n", [2, 4]),
    ("#if defined(__linux__)\n#elif defined(__APPLE__)\nx();\n#else\npipe2(a, 0);\n#endif\n", []),
    ("// pipe2 is Linux's\n/* SOCK_CLOEXEC\n   O_PATH */ pipe(fds);\n", []),
    ("ReadFile(\"/proc/\" + pid + \"/cmdline\");\n", [1]),
    ("const char* s = \"// not a comment\"; int fd = open(\"/proc/self/exe\", 0);\n", [1]),
    ("auto m = \"x\\\" /* y\"; prctl(1);\n", [1]),
    ("int my_pipe2 = pipe2x;\n", []),
    ("#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)\nclose_range(3, ~0U, 0);\n#endif\n", []),
    ("#if defined(__APPLE__) || (defined(__linux__) && X)\nclose_range(3, ~0U, 0);\n#endif\n", [2]),
    ("#if defined(__linux__)\n#if X\n#else\npipe2(a, 0);\n#endif\n#endif\n", []),
]


def rules():
    failed = 0
    for text, want in RULES:
        got = sorted({int(line.split(":")[1]) for line in findings("x", text)})
        if got != want:
            failed += 1
            print(f"reported lines {got}, want {want}, in:\n{text}")
    print(f"{len(RULES) - failed} of {len(RULES)} snippets read as they must be")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rules", action="store_true")
    parser.add_argument("--source")
    parser.add_argument("--work")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--c", default="/usr/bin/clang")
    parser.add_argument("--cxx", default="/usr/bin/clang++")
    parser.add_argument("--library-architecture", default="")
    args = parser.parse_args()
    if args.rules:
        return rules()
    if not args.source or not args.work:
        parser.error("--source and --work are needed")
    return check(args)


if __name__ == "__main__":
    sys.exit(main())
