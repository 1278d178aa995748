#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A stand-in for Pelkora's web service, for tests: HTTPS on loopback.

Usage:
  /usr/bin/python3 tests/support/ipservice.py --cert SERVER.pem --key SERVER.key
      [--port N] [--port-file PATH] [--http] [--http-port N]
      [--http-port-file PATH] [--ready-fd N]
      [--exit-on-eof N] [--script FILE] [--verbose]

  --cert, --key      the server certificate chain and key (PEM). make-test-cert
                     beside this file makes a throwaway CA and a certificate for
                     127.0.0.1 and localhost.
  --port N           the HTTPS port on 127.0.0.1; 0 (the default) lets the
                     system choose a free one.
  --port-file PATH   the HTTPS port is written here as "<port>\n",
                     atomically, once the service accepts connections.
  --http             also serve the same routes over plain HTTP on a second
                     loopback port (for redirects to http://, which a client
                     must refuse to follow).
  --http-port N      implies --http; the plain HTTP port (default 0: any).
  --http-port-file PATH
                     implies --http; that port is written here the same way.
  --ready-fd N       write "<https port> <http port or 0>\n" to the inherited
                     file descriptor N and close it once listening: lets a
                     parent process wait on a pipe instead of a file.
  --exit-on-eof N    exit when the inherited file descriptor N (the read end
                     of a pipe whose write end the parent keeps) reaches end of
                     file: the service then never outlives a parent that dies.
  --script FILE      the initial script (below); without it every address gets
                     the default reply.
  --verbose          log every request to stderr.

  The service runs until it is killed (SIGTERM, SIGINT) or, with
  --exit-on-eof, until that descriptor ends.

Routes (every listener):
  GET  /api/ip/<address>   the scripted reply for <address> (the raw path text
                           after /api/ip/, not unescaped), else the default reply
  GET  /<tool>/<address>   200 with a small HTML page, for the tool pages
                           ping, tcping, traceroute, ping_ipv6, tcping_ipv6,
                           traceroute_ipv6
  GET  /__hop/<k>/<address>  hop k of a redirect chain (see "redirects")
  GET  /__control/stats    200 JSON:
                             {"accepted": N,     every TCP connection accepted,
                                                 on any listener, control and
                                                 failed TLS handshakes included
                              "connections": N,  connections that carried at
                                                 least one request other than
                                                 /__control/*
                              "requests": [      every request other than
                                                 /__control/*, in arrival order:
                                {"method": "GET", "path": "/api/ip/fe80::1",
                                 "scheme": "https", "connection": <id>,
                                 "headers": {"User-Agent": "...", ...}}, ...]}
  POST /__control/script   body: a script; replaces the whole script. 204.
  POST /__control/reset    clears the counters and the request log. 204.
  anything else            404

Script (JSON):
  {"default": REPLY,                 optional: the reply for unknown addresses
   "replies": {"<address>": REPLY}}

  Built-in default reply:
    {"ret":0,"data":{"country":"中国","province":"浙江","city":"杭州","isp":"电信"}}

REPLY (every key optional):
  "status": 200        HTTP status (302 when "location" is given)
  "json": VALUE        body: VALUE serialised as compact UTF-8 JSON
  "body": "TEXT"       body: TEXT as UTF-8, instead of "json"
  "content_type": "…"  default: application/json for "json", text/html for a
                       "body" starting with "<", else text/plain (charset=utf-8)
  "pad_to": N          spaces appended until the body is N bytes long
  "chunked": true      chunked transfer encoding instead of Content-Length
  "delay": SECONDS     wait this long before answering (before every hop of a
                       redirect chain too)
  "hang": true         never answer; the connection stays open
  "redirects": N       answer with N redirect replies in a row (302, relative
                       Location /__hop/1/<address> ... /__hop/N/<address>), then
                       with the rest of this reply
  "location": "URL"    answer with one redirect to URL
  "close": true        close the connection after answering
"""

import argparse
import json
import os
import socket
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_REPLY = {"json": {"ret": 0, "data": {"country": "中国", "province": "浙江",
                                             "city": "杭州", "isp": "电信"}}}
TOOLS = {"ping", "tcping", "traceroute", "ping_ipv6", "tcping_ipv6", "traceroute_ipv6"}
CHUNK = 64 * 1024


class State:
    """What every listener and connection thread shares; guarded by lock."""

    def __init__(self, script):
        self.lock = threading.Lock()
        self.script = script
        self.accepted = 0
        self.last_id = 0
        self.used = set()
        self.requests = []
        self.local = threading.local()  # the connection id of the current thread

    def accept(self):
        """Counts a new connection and returns its id (never reused)."""
        with self.lock:
            self.accepted += 1
            self.last_id += 1
            return self.last_id

    def reply_for(self, address):
        with self.lock:
            replies = self.script.get("replies") or {}
            if address in replies:
                return replies[address]
            return self.script.get("default") or DEFAULT_REPLY

    def record(self, entry):
        with self.lock:
            self.used.add(entry["connection"])
            self.requests.append(entry)

    def stats(self):
        with self.lock:
            return {"accepted": self.accepted, "connections": len(self.used),
                    "requests": list(self.requests)}

    def set_script(self, script):
        with self.lock:
            self.script = script

    def reset(self):
        with self.lock:
            self.accepted = 0
            self.used = set()
            self.requests = []


def check_script(script):
    if not isinstance(script, dict):
        raise ValueError("a script is a JSON object")
    replies = script.get("replies", {})
    if not isinstance(replies, dict) or not all(isinstance(r, dict) for r in replies.values()):
        raise ValueError('"replies" maps addresses to reply objects')
    if "default" in script and not isinstance(script["default"], dict):
        raise ValueError('"default" is a reply object')
    return script


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60  # idle keep-alive connections are closed after this
    server_version = "ipservice"
    sys_version = ""

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        if self.server.verbose:
            sys.stderr.write("ipservice: %s\n" % (format % args))

    def handle(self):
        try:
            super().handle()
        except (OSError, ssl.SSLError):
            pass  # the client went away; nothing to answer

    # --- routes

    def do_GET(self):
        path = self.path
        if path.startswith("/__control/"):
            if path == "/__control/stats":
                return self.send_bytes(200, json.dumps(self.server.state.stats()).encode(),
                                       "application/json")
            return self.send_bytes(404, b"not found\n", "text/plain")
        self.server.state.record({
            "method": "GET", "path": path, "scheme": self.server.scheme,
            "connection": self.server.state.local.connection,
            "headers": dict(self.headers.items()),
        })
        parts = path.split("/", 3)
        if path.startswith("/api/ip/"):
            address = path[len("/api/ip/"):]
            return self.answer(address, self.server.state.reply_for(address), hop=0)
        if len(parts) == 4 and parts[1] == "__hop" and parts[2].isdigit():
            address = parts[3]
            return self.answer(address, self.server.state.reply_for(address), hop=int(parts[2]))
        if len(parts) == 3 and parts[1] in TOOLS and parts[2]:
            title = "%s %s" % (parts[1], parts[2])
            page = ('<!doctype html><html><head><meta charset="utf-8"><title>%s</title></head>'
                    "<body><h1>%s</h1></body></html>\n") % (title, title)
            return self.send_bytes(200, page.encode(), "text/html; charset=utf-8")
        return self.send_bytes(404, b"not found\n", "text/plain")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        if self.path == "/__control/script":
            try:
                self.server.state.set_script(check_script(json.loads(data or b"{}")))
            except ValueError as e:
                return self.send_bytes(400, ("bad script: %s\n" % e).encode(), "text/plain")
            return self.send_bytes(204, b"", None)
        if self.path == "/__control/reset":
            self.server.state.reset()
            return self.send_bytes(204, b"", None)
        return self.send_bytes(404, b"not found\n", "text/plain")

    # --- replies

    def answer(self, address, reply, hop):
        if reply.get("hang"):
            threading.Event().wait()  # forever: the process is killed at the end
        delay = float(reply.get("delay") or 0)
        if delay > 0:
            threading.Event().wait(delay)
        hops = int(reply.get("redirects") or 0)
        if hop < hops:
            return self.redirect(302, "/__hop/%d/%s" % (hop + 1, address))
        if "location" in reply:
            return self.redirect(int(reply.get("status") or 302), reply["location"])
        if "body" in reply:
            body = reply["body"].encode("utf-8")
            kind = "text/html" if reply["body"].startswith("<") else "text/plain"
        else:
            body = json.dumps(reply.get("json"), ensure_ascii=False, separators=(",", ":")).encode()
            kind = "application/json"
        pad = int(reply.get("pad_to") or 0)
        if pad > len(body):
            body += b" " * (pad - len(body))
        self.send_bytes(int(reply.get("status") or 200), body,
                        reply.get("content_type") or kind + "; charset=utf-8",
                        chunked=bool(reply.get("chunked")), close=bool(reply.get("close")))

    def redirect(self, status, location):
        self.send_response(status)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def send_bytes(self, status, body, content_type, chunked=False, close=False):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if not chunked:
            self.wfile.write(body)
            return
        for i in range(0, len(body), CHUNK):
            piece = body[i:i + CHUNK]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, state, tls, verbose, port):
        self.state = state
        self.tls = tls
        self.scheme = "https" if tls else "http"
        self.verbose = verbose
        super().__init__(("127.0.0.1", port), Handler)

    def process_request(self, request, client_address):
        # Runs on the listening thread, once per accepted connection; the
        # connection gets a thread of its own at once, so a slow or silent TLS
        # client never holds up the listener.
        connection = self.state.accept()
        threading.Thread(target=self.serve_connection, args=(request, client_address, connection),
                         daemon=True).start()

    def serve_connection(self, request, client_address, connection):
        self.state.local.connection = connection
        conn = request
        try:
            if self.tls:
                request.settimeout(10)  # for the handshake; the handler sets its own
                conn = self.tls.wrap_socket(request, server_side=True)
            self.RequestHandlerClass(conn, client_address, self)
        except (OSError, ssl.SSLError):
            pass
        finally:
            self.shutdown_request(conn)
            if conn is not request:
                request.close()

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


def write_port_file(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def exit_on_eof(fd):
    while os.read(fd, 4096):
        pass
    os._exit(0)


def main():
    ap = argparse.ArgumentParser(description="HTTPS stand-in for the lookup service (tests only)")
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--http", action="store_true")
    ap.add_argument("--http-port", type=int)
    ap.add_argument("--http-port-file")
    ap.add_argument("--ready-fd", type=int)
    ap.add_argument("--exit-on-eof", type=int)
    ap.add_argument("--script")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()

    if args.exit_on_eof is not None:
        threading.Thread(target=exit_on_eof, args=(args.exit_on_eof,), daemon=True).start()

    script = {}
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = check_script(json.load(f))
    state = State(script)

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args.cert, args.key)
    https = Server(state, tls, args.verbose, args.port)
    want_plain = args.http or args.http_port_file or args.http_port is not None
    plain = Server(state, None, args.verbose, args.http_port or 0) if want_plain else None

    servers = [s for s in (https, plain) if s]
    for s in servers[1:]:
        threading.Thread(target=s.serve_forever, daemon=True).start()

    https_port = https.server_address[1]
    plain_port = plain.server_address[1] if plain else 0
    if args.port_file:
        write_port_file(args.port_file, "%d\n" % https_port)
    if args.http_port_file:
        write_port_file(args.http_port_file, "%d\n" % plain_port)
    if args.ready_fd is not None:
        os.write(args.ready_fd, b"%d %d\n" % (https_port, plain_port))
        os.close(args.ready_fd)
    https.serve_forever()


if __name__ == "__main__":
    main()
