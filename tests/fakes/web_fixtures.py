#!/usr/bin/env python3
"""Loopback fake for the web-search result pages and the HTTP request command.

Binds 127.0.0.1 on an ephemeral port and prints the port on its first line.
Stops by itself after IDLE seconds without a request (argument 1, default 60)
or after MAX_REQUESTS requests.

Search pages, under /search/<fixture>/html/?q=...:
  main       hand-written result page in the service's layout
  fallback   no result entries, plain anchors only
  charset    a result page in ISO-8859-1, named in Content-Type
  empty      an empty 200 answer
  nothing    a page without entries or outside links
  status503  503 answer
  hang       accepts and never answers
  shortbody  promises 1000 bytes and sends 10
  echo       one entry whose title is the raw query string and whose snippet
             is the User-Agent header
Request command, under /api/:
  echo       JSON of method, path, header lines and body
  status404  404 with a body
  headers    headers with a non-ASCII value and two Set-Cookie lines
  latin1     text in ISO-8859-1, named in Content-Type
  hang, shortbody as above
"""
import html
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

IDLE = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
MAX_REQUESTS = 10000
MAX_BODY = 1 << 20
HANG_SECONDS = 40

state = {"last": time.monotonic(), "count": 0}


def result(href, title, snippet=None):
    s = f'<div class="result results_links web-result"><div class="links_main">'
    s += f'<h2 class="result__title"><a rel="nofollow" class="result__a" href="{html.escape(href)}">{title}</a></h2>'
    if snippet is not None:
        s += f'<a class="result__snippet" href="{html.escape(href)}">{snippet}</a>'
    return s + "</div></div>\n"


def uddg(target, extra="&rut=abc123"):
    from urllib.parse import quote
    return "//duckduckgo.com/l/?uddg=" + quote(target, safe="") + extra


def main_page():
    parts = ['<!DOCTYPE html><html><head><meta charset="utf-8"><title>q at DuckDuckGo</title></head><body>',
             '<div id="links" class="results">']
    # 1: uddg link whose target has a path and a query of its own
    parts.append(result("//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.org%2Fdocs%2Fpage%3Fa%3D1%26b%3Dzw%C3%B6lf&rut=ff",
                        "  <b>Erstes</b> Ergebnis \n", " Der <b>erste</b> Ausschnitt "))
    # 2: protocol-relative link without uddg
    parts.append(result("//cdn.example.net/lib.js", "Zweites", "zwei"))
    # 3: relative link kept as it is
    parts.append(result("/about", "Drittes", "drei"))
    # 4: no snippet element
    parts.append(result("https://example.com/four", "Viertes"))
    # a result without a result__a link: skipped
    parts.append('<div class="result"><span>keine Verbindung</span></div>\n')
    # an entry with an empty title: dropped
    parts.append(result("https://example.com/empty", "   ", "leer"))
    # 5..12: plain entries
    for i in range(5, 13):
        parts.append(result(uddg(f"https://site{i}.example/p?i={i}"), f"Ergebnis {i}", f"Ausschnitt {i}&nbsp;"))
    parts.append("</div></body></html>")
    return "".join(parts)


def fallback_page():
    return ("<html><body><p>Keine Ergebnis-Eintraege.</p>"
            '<a href="https://duckduckgo.com/settings">Einstellungen</a>'
            '<a href="https://one.example/a">Eins</a>'
            '<a class="result-link" href="/relative">Relativ</a>'
            '<a href="https://two.example/b"> </a>'
            '<a class="result-link" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fthree.example%2Fc&amp;x=1">Drei</a>'
            '<a href="mailto:http@example.org">Mail</a>'
            '<a href="/no-link">Ohne</a>'
            "</body></html>")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, ctype="text/html; charset=utf-8", extra=()):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response_only(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def hang(self):
        deadline = time.monotonic() + HANG_SECONDS
        self.connection.settimeout(0.5)
        while time.monotonic() < deadline:
            try:
                if self.connection.recv(1024) == b"":
                    break  # the client gave up
            except OSError:
                pass
        self.close_connection = True

    def handle_any(self):
        state["last"] = time.monotonic()
        state["count"] += 1
        length = min(int(self.headers.get("Content-Length") or 0), MAX_BODY)
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        if path.startswith("/search/"):
            fixture = path.split("/")[2]
            if fixture == "main":
                return self.send(200, main_page())
            if fixture == "fallback":
                return self.send(200, fallback_page())
            if fixture == "charset":
                page = result("https://example.de/gruen", "gr\u00fcn und sch\u00f6n", "\u00c4rger \u00fcber \u00d6l")
                return self.send(200, ("<html><body>" + page + "</body></html>").encode("iso-8859-1"),
                                 "text/html; charset=ISO-8859-1")
            if fixture == "empty":
                return self.send(200, b"")
            if fixture == "nothing":
                return self.send(200, "<html><body><p>Nichts hier.</p><a href='/x'>x</a></body></html>")
            if fixture == "status503":
                return self.send(503, "<html><body>busy</body></html>")
            if fixture == "hang":
                return self.hang()
            if fixture == "shortbody":
                return self.raw(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1000\r\n\r\n<html><bod")
            if fixture == "echo":
                q = query[2:] if query.startswith("q=") else query
                ua = self.headers.get("User-Agent") or ""
                return self.send(200, "<html><body>" + result("https://echo.example/", html.escape(q), html.escape(ua))
                                 + "</body></html>")
            return self.send(404, "unknown fixture")
        if path == "/api/echo":
            out = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                   "body": body.decode("utf-8", "replace")}
            return self.send(200, json.dumps(out), "application/json")
        if path == "/api/status404":
            return self.send(404, "nicht gefunden", "text/plain")
        if path == "/api/headers":
            return self.raw(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                            b"X-Plain: ok value\r\nX-Umlaut: gr\xc3\xbcn\r\nX-Tab: a\tb\r\n"
                            b"Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nConnection: close\r\n\r\nok")
        if path == "/api/latin1":
            return self.send(200, "Gr\u00fc\u00dfe".encode("iso-8859-1"), "text/plain; charset=iso-8859-1")
        if path == "/api/hang":
            return self.hang()
        if path == "/api/shortbody":
            return self.raw(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\nkurz")
        return self.send(404, "unknown path", "text/plain")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any


def watchdog(server):
    while True:
        time.sleep(0.5)
        if time.monotonic() - state["last"] > IDLE or state["count"] >= MAX_REQUESTS:
            os._exit(0)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=watchdog, args=(server,), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
