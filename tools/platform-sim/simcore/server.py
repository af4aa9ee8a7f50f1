"""The simulator core: listeners, routing, scripted replies and faults, the
request log and the generic test endpoints. Peer modules add routes; nothing
here knows about any peer."""

import base64
import copy
import hashlib
import json
import os
import re
import select
import socket
import socketserver
import ssl
import sys
import threading
import time
import traceback
from http.server import BaseHTTPRequestHandler

from .message import Headers, Request, Response, to_response

MAX_BODY = 512 * 1024 * 1024
MAX_LOG_ENTRIES = 5000
MAX_LOGGED_BODY = 16 * 1024 * 1024
MAX_LOG_BYTES = 256 * 1024 * 1024
DEFAULT_STALL_MS = 60000
FAULTS = ("drop", "stall", "close_mid_body", "close_after_headers", "malformed")
MALFORMED_BODY = b'{"code": 0, "msg": "ok", "data": {"list": [1, 2, '
CONTROL = ("/__sim/script", "/__sim/scripts", "/__sim/requests", "/__sim/reset",
           "/__sim/dataset", "/__sim/data", "/__sim/health")
MAIN_LISTENERS = ("http", "https")


def eprint(*args):
    print("platform-sim:", *args, file=sys.stderr, flush=True)


def file_bytes(offset, length):
    """The deterministic content of /__sim/file: byte i is i % 251."""
    if length <= 0:
        return b""
    pattern = bytes(range(251))
    start = offset % 251
    reps = (start + length) // 251 + 1
    return (pattern * reps)[start:start + length]


class _Route:
    def __init__(self, method, path, handler, listener, locked):
        if method is None or method == "*":
            self.methods = None
        elif isinstance(method, str):
            self.methods = {method.upper()}
        else:
            self.methods = {m.upper() for m in method}
        if isinstance(path, re.Pattern):
            self.regex, self.exact = path, None
        elif path.startswith("^"):
            self.regex, self.exact = re.compile(path), None
        else:
            self.regex, self.exact = None, path
        self.handler = handler
        self.listener = listener
        self.locked = locked

    def serves(self, listener):
        if self.listener is None:
            return listener in MAIN_LISTENERS
        return listener == self.listener

    def match(self, req):
        if self.methods is not None and req.method not in self.methods and not (
                req.method == "HEAD" and "GET" in self.methods):
            return None
        if self.exact is not None:
            return True if req.path == self.exact else None
        return self.regex.fullmatch(req.path)


class _Script:
    def __init__(self, desc, sid):
        if not isinstance(desc, dict):
            raise ValueError("a script is a JSON object")
        self.id = sid
        self.desc = desc
        method = desc.get("method") or "*"
        self.method = None if method == "*" else str(method).upper()
        path = desc.get("path")
        regex = desc.get("path_regex")
        if path is None and regex is None:
            raise ValueError("a script needs \"path\" or \"path_regex\"")
        if path is not None and not isinstance(path, str):
            raise ValueError("\"path\" must be a string")
        if regex is None and path.startswith("^"):
            regex, path = path, None
        self.path = path
        self.regex = re.compile(regex) if regex is not None else None
        self.query = desc.get("query") or {}
        if not isinstance(self.query, dict):
            raise ValueError("\"query\" must be an object")
        self.body_contains = desc.get("body_contains")
        self.listener = desc.get("listener")
        self.times = int(desc.get("times", 1))
        if self.times == 0 or self.times < -1:
            raise ValueError("\"times\" must be a positive count or -1")
        self.fault = desc.get("fault")
        if self.fault is not None and self.fault not in FAULTS:
            raise ValueError("\"fault\" must be one of %s" % ", ".join(FAULTS))
        self.status = int(desc.get("status", 200))
        if not 200 <= self.status <= 599:
            raise ValueError("\"status\" must be 200..599")
        self.delay_ms = int(desc.get("delay_ms", 0))
        self.stall_ms = int(desc.get("stall_ms", DEFAULT_STALL_MS))
        self.pass_through = bool(desc.get("pass", False))
        headers = desc.get("headers") or {}
        if not isinstance(headers, dict):
            raise ValueError("\"headers\" must be an object")
        self.headers = headers
        body = desc.get("body")
        if "body_base64" in desc:
            self.body = base64.b64decode(desc["body_base64"])
        elif body is None:
            self.body = None
        elif isinstance(body, str):
            self.body = body.encode("utf-8")
        else:
            self.body = json.dumps(body, ensure_ascii=False).encode("utf-8")
            if not any(k.lower() == "content-type" for k in headers):
                self.headers = dict(headers, **{"Content-Type": "application/json; charset=utf-8"})
        self.hits = 0

    def matches(self, req):
        if self.method is not None and req.method != self.method:
            return False
        if self.listener is not None and req.listener != self.listener:
            return False
        if self.path is not None and req.path != self.path:
            return False
        if self.regex is not None and not self.regex.fullmatch(req.path):
            return False
        for k, v in self.query.items():
            if req.query.get(k) != str(v):
                return False
        if self.body_contains is not None and self.body_contains.encode("utf-8") not in req.body:
            return False
        return True

    def response(self):
        return Response(self.status, self.body or b"", dict(self.headers))

    def describe(self):
        return dict(self.desc, id=self.id, hits=self.hits, times_left=self.times)


class _Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, sim, name, handler_cls, ssl_ctx, port=0, host="127.0.0.1"):
        self.sim = sim
        self.listener_name = name
        self.ssl_ctx = ssl_ctx
        self.scheme = "https" if ssl_ctx else "http"
        super().__init__((host, port), handler_cls)
        self.port = self.server_address[1]

    def process_request(self, request, client_address):
        # With --verbose each accepted connection is logged, so a request that
        # never arrives can be told from a connection that was never made.
        if self.sim.verbose:
            eprint("%s:%d accepted %s:%d" % ((self.listener_name, self.port) + tuple(client_address[:2])))
        super().process_request(request, client_address)

    def finish_request(self, request, client_address):
        if self.ssl_ctx is None:
            return super().finish_request(request, client_address)
        # The handshake runs here, in the connection's own thread, so a client
        # that never speaks TLS cannot hold up the accept loop.
        request.settimeout(10)
        try:
            tls = self.ssl_ctx.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            request.close()
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, TimeoutError, ssl.SSLError, socket.timeout)):
            return
        eprint("error on connection from %s:%s" % client_address[:2])
        traceback.print_exc(file=sys.stderr)

    def start(self):
        t = threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.2},
                             name="listener-" + self.listener_name, daemon=True)
        t.start()


class _HttpHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "platform-sim"
    sys_version = ""
    # bounds an idle keep-alive connection and every read of a request
    timeout = 60
    # Replies go out at once, as a real web server's do (TCP_NODELAY): with
    # Nagle's algorithm a reply written in parts on a kept-alive connection
    # waits for the client's delayed acknowledgement, some 40 ms.
    disable_nagle_algorithm = True

    def version_string(self):
        return self.server_version

    def log_message(self, fmt, *args):
        if self.server.sim.verbose:
            eprint("%s:%d %s" % (self.server.listener_name, self.server.port, fmt % args))

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self._serve
        raise AttributeError(name)

    # -- request ---------------------------------------------------------------
    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            out = bytearray()
            while True:
                line = self.rfile.readline(1024)
                if not line:
                    raise ConnectionError("connection closed inside a chunked body")
                size = int(line.split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(8192) not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(out)
                if len(out) + size > MAX_BODY:
                    raise ValueError("body too large")
                out += self._read_exact(size)
                self.rfile.readline(8)
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        n = int(length)
        if n < 0 or n > MAX_BODY:
            raise ValueError("bad Content-Length")
        return self._read_exact(n)

    def _read_exact(self, n):
        buf = bytearray()
        while len(buf) < n:
            chunk = self.rfile.read(min(n - len(buf), 1 << 20))
            if not chunk:
                raise ConnectionError("connection closed inside the body")
            buf += chunk
        return bytes(buf)

    def _serve(self):
        sim = self.server.sim
        try:
            body = self._read_body()
        except ValueError as e:
            self.close_connection = True
            self._send(Response(400, {"error": str(e)}), False)
            return
        headers = Headers(self.headers.items())
        req = Request(self.command, self.path, headers, body, self.server.listener_name,
                      self.server.scheme, self.server.port, self.client_address, sim)
        head_only = req.method == "HEAD"
        main = req.listener in MAIN_LISTENERS
        if main and req.path in CONTROL:
            self._send(sim._control(req), head_only)
            return
        sim._record(req)
        script = sim._take_script(req)
        if script is not None:
            if script.delay_ms > 0 and sim.sleep(script.delay_ms / 1000.0):
                self._drop()
                return
            if script.fault:
                getattr(self, "_fault_" + script.fault)(script)
                return
            if not script.pass_through:
                self._send(script.response(), head_only)
                return
        self._send(sim._dispatch(req), head_only)

    # -- response --------------------------------------------------------------
    def _send(self, resp, head_only):
        status = resp.status
        self.send_response(status)
        if (not self.server.sim.keep_alive and resp.takeover is None
                and not any(k.lower() == "connection" for k in resp.headers)):
            # sets close_connection: one request per connection
            self.send_header("Connection", "close")
        for name, value in resp.headers.items():
            self.send_header(name, value)
        if resp.takeover is not None:
            self.end_headers()
            self.wfile.flush()
            self.close_connection = True
            resp.takeover(self)
            return
        no_body = head_only or status in (204, 304) or status < 200
        has_length = "Content-Length" in resp.headers
        if resp.stream is None and not resp.chunked:
            if not has_length and status not in (204, 304) and status >= 200:
                self.send_header("Content-Length", str(len(resp.body)))
            self.end_headers()
            if not no_body:
                self.wfile.write(resp.body)
            return
        chunks = resp.stream if resp.stream is not None else [resp.body]
        if has_length:
            self.end_headers()
            if not no_body:
                sent = 0
                for c in chunks:
                    c = c.encode("utf-8") if isinstance(c, str) else c
                    self.wfile.write(c)
                    self.wfile.flush()
                    sent += len(c)
                # A body that ended short of its Content-Length can only be
                # ended by closing, or the client would wait for the rest.
                if sent < int(resp.headers.get("Content-Length")):
                    self._drop()
            return
        if self.request_version >= "HTTP/1.1":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if no_body:
                return
            for c in chunks:
                c = c.encode("utf-8") if isinstance(c, str) else c
                if c:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(c), c))
                    self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        else:
            if self.server.sim.keep_alive:
                self.send_header("Connection", "close")
            self.end_headers()
            if not no_body:
                for c in chunks:
                    self.wfile.write(c.encode("utf-8") if isinstance(c, str) else c)

    # -- faults ----------------------------------------------------------------
    def _drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _fault_drop(self, script):
        self._drop()

    def _fault_stall(self, script):
        # Hold the connection unanswered until the client gives up (closes),
        # the simulator stops, or the stall bound passes.
        self.close_connection = True
        sim = self.server.sim
        deadline = time.monotonic() + script.stall_ms / 1000.0
        conn = self.connection
        poller = select.poll()
        poller.register(conn, select.POLLIN)
        while not sim.stop_event.is_set() and time.monotonic() < deadline:
            try:
                pending = isinstance(conn, ssl.SSLSocket) and conn.pending()
                readable = pending or poller.poll(200)
                if readable:
                    conn.settimeout(0.2)
                    if not conn.recv(65536):
                        break
            except (ssl.SSLWantReadError, socket.timeout):
                continue
            except (OSError, ValueError):
                break
        self._drop()

    def _fault_close_mid_body(self, script):
        self._send_cut(script, 2)

    def _fault_close_after_headers(self, script):
        self._send_cut(script, 0)

    def _send_cut(self, script, parts):
        """The status and headers announcing the whole body, then 1/parts of
        the body (none when parts is 0), then the connection closed."""
        body = script.body if script.body else file_bytes(0, 4096)
        self.close_connection = True
        self.send_response(script.status)
        for name, value in script.headers.items():
            self.send_header(name, value)
        if not any(k.lower() == "content-type" for k in script.headers):
            self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if parts:
            self.wfile.write(body[:len(body) // parts])
        self.wfile.flush()
        self._drop()

    def _fault_malformed(self, script):
        headers = dict(script.headers)
        if not any(k.lower() == "content-type" for k in headers):
            headers["Content-Type"] = "application/json; charset=utf-8"
        self._send(Response(script.status, script.body or MALFORMED_BODY, headers),
                   self.command == "HEAD")


class _TcpHandler(socketserver.BaseRequestHandler):
    def handle(self):
        self.server.tcp_handler(self.request, self.client_address, self.server.sim)


class Sim:
    """The object modules receive in register(sim)."""

    def __init__(self, workdir, verbose=False, tool_dir=None):
        self.workdir = workdir
        self.tool_dir = tool_dir
        # A folder of ready-made media (--media-dir) that modules serve
        # instead of making their own; None: they make them.
        self.media_dir = None
        self.verbose = verbose
        # PLATFORM_SIM_KEEPALIVE=0: every reply closes its connection (for
        # telling a client's connection reuse apart from other faults).
        self.keep_alive = os.environ.get("PLATFORM_SIM_KEEPALIVE", "1") != "0"
        self.data = {}
        self.lock = threading.RLock()
        self.stop_event = threading.Event()
        self.modules = []
        self.dataset_name = "empty"
        self.startup_dataset = "empty"
        self.pki = None
        self.ca_file = None
        self.http_port = None
        self.https_port = None
        self.listeners = {}
        self._routes = []
        self._scripts = []
        self._script_seq = 0
        self._log = []
        self._log_seq = 0
        self._log_bytes = 0
        self._state_lock = threading.Lock()
        self._dataset_builders = []
        self._derived_datasets = {}
        self._reset_hooks = []
        self._register_generic_routes()

    # -- module API --------------------------------------------------------------
    def route(self, method, path, handler, listener=None, locked=True):
        """Adds a route. method: "GET", a list of methods, or "*". path: an exact
        path, or a regex (a compiled pattern or a string starting with "^",
        matched against the whole path; named groups land in req.params).
        listener: None for the main HTTP/HTTPS listeners, or the name of an
        extra listener. locked: run the handler under sim.lock (default), so
        handlers of all modules see sim.data one at a time. A handler that
        returns None passes the request on to the next matching route."""
        self._routes.append(_Route(method, path, handler, listener, locked))

    def dataset(self, builder):
        """builder(name, data) fills its part of the data set `name` into the
        dict `data` (called at start-up, on reset and on /__sim/dataset)."""
        self._dataset_builders.append(builder)
        return builder

    def derived_dataset(self, name, base, transform):
        """Registers the data set `name`: the data set `base` as every module
        builds it, then transform(data) over the whole dict."""
        self._derived_datasets[name] = (base, transform)

    def on_reset(self, hook):
        """hook() runs on /__sim/reset, after the data set is restored; for
        module state kept outside sim.data."""
        self._reset_hooks.append(hook)
        return hook

    def sleep(self, seconds):
        """Waits; returns True at once when the simulator is stopping."""
        return self.stop_event.wait(max(0.0, seconds))

    def base_url(self, tls=False):
        port = self.https_port if tls else self.http_port
        return "%s://127.0.0.1:%d" % ("https" if tls else "http", port)

    def add_http_listener(self, name, tls=False):
        """Another HTTP(S) port serving only the routes registered with
        listener=name. Reported in the ready line under "ports"."""
        return self._add_listener(name, _HttpHandler, tls)

    def add_tcp_listener(self, name, handler, tls=False):
        """A raw TCP(+TLS) port: handler(sock, client_address, sim) runs in its
        own thread per connection; the socket is closed when it returns."""
        return self._add_listener(name, _TcpHandler, tls, tcp_handler=handler)

    # -- set-up (used by platform_sim.py) --------------------------------------
    def _add_listener(self, name, handler_cls, tls, port=0, tcp_handler=None):
        if name in self.listeners:
            raise ValueError("listener %r exists" % name)
        ctx = None
        if tls:
            if self.pki is None:
                raise RuntimeError("TLS listeners need --tls")
            from .tls import server_context
            ctx = server_context(self.pki)
        srv = _Server(self, name, handler_cls, ctx, port)
        srv.tcp_handler = tcp_handler
        self.listeners[name] = srv
        srv.start()
        return srv.port

    def start_main(self, port=0, tls=False, https_port=0):
        if tls:
            from .tls import make_test_pki
            self.pki = make_test_pki(self.workdir)
            self.ca_file = self.pki["ca_file"]
        self.http_port = self._add_listener("http", _HttpHandler, False, port)
        if tls:
            self.https_port = self._add_listener("https", _HttpHandler, True, https_port)

    def ready_info(self):
        return {
            "http_port": self.http_port,
            "https_port": self.https_port,
            "ca_file": self.ca_file,
            "workdir": self.workdir,
            "ports": {n: s.port for n, s in self.listeners.items() if n not in MAIN_LISTENERS},
            "modules": self.modules,
            "dataset": self.dataset_name,
            "pid": os.getpid(),
        }

    def shutdown(self):
        self.stop_event.set()
        for srv in list(self.listeners.values()):
            try:
                srv.shutdown()
                srv.server_close()
            except Exception:
                pass

    # -- data sets -------------------------------------------------------------
    def build_dataset(self, name):
        if name in self._derived_datasets:
            base, transform = self._derived_datasets[name]
            data = self.build_dataset(base)
            transform(data)
            return data
        data = {}
        if self.tool_dir:
            path = os.path.join(self.tool_dir, "datasets", name + ".json")
            if os.path.isfile(path):
                with open(path, encoding="utf-8") as f:
                    data.update(json.load(f))
        for builder in self._dataset_builders:
            builder(name, data)
        return data

    def load_dataset(self, name):
        data = self.build_dataset(name)
        with self.lock:
            # same dict object, so references to sim.data stay valid
            self.data.clear()
            self.data.update(data)
            self.dataset_name = name

    def reset(self):
        with self._state_lock:
            self._scripts.clear()
            self._log.clear()
            self._log_bytes = 0
        self.load_dataset(self.startup_dataset)
        with self.lock:
            for hook in self._reset_hooks:
                hook()

    # -- request handling --------------------------------------------------------
    def _record(self, req):
        rec = req.to_record()
        if len(req.body) > MAX_LOGGED_BODY:
            rec["body"] = None
            rec["body_base64"] = base64.b64encode(req.body[:MAX_LOGGED_BODY]).decode("ascii")
            rec["body_truncated"] = True
        with self._state_lock:
            self._log_seq += 1
            rec["id"] = self._log_seq
            rec["time"] = time.time()
            self._log.append(rec)
            self._log_bytes += len(rec["body_base64"])
            while len(self._log) > 1 and (len(self._log) > MAX_LOG_ENTRIES
                                          or self._log_bytes > MAX_LOG_BYTES):
                self._log_bytes -= len(self._log.pop(0)["body_base64"])

    def _take_script(self, req):
        with self._state_lock:
            for i, s in enumerate(self._scripts):
                if s.matches(req):
                    s.hits += 1
                    if s.times > 0:
                        s.times -= 1
                        if s.times == 0:
                            del self._scripts[i]
                    return s
        return None

    def _dispatch(self, req):
        try:
            for r in self._routes:
                if not r.serves(req.listener):
                    continue
                m = r.match(req)
                if m is None:
                    continue
                req.match = m if m is not True else None
                req.params = m.groupdict() if m is not True else {}
                if r.locked:
                    with self.lock:
                        result = r.handler(req)
                else:
                    result = r.handler(req)
                resp = to_response(result)
                if resp is not None:
                    return resp
        except Exception as e:
            eprint("handler failed for %s %s" % (req.method, req.target))
            traceback.print_exc(file=sys.stderr)
            return Response(500, {"error": "simulator handler failed: %s" % e})
        return Response(404, {"error": "not found", "method": req.method, "path": req.path})

    # -- control interface -------------------------------------------------------
    def _control(self, req):
        p, m = req.path, req.method
        try:
            if p == "/__sim/health":
                return Response(200, {"ok": True, "modules": self.modules,
                                      "dataset": self.dataset_name})
            if p == "/__sim/script" and m == "POST":
                descs = req.json()
                if descs is None:
                    raise ValueError("the body must be a JSON object or array")
                descs = descs if isinstance(descs, list) else [descs]
                with self._state_lock:
                    made = []
                    for desc in descs:
                        self._script_seq += 1
                        made.append(_Script(desc, self._script_seq))
                    self._scripts.extend(made)
                    count = len(self._scripts)
                return Response(200, {"ok": True, "ids": [s.id for s in made], "scripts": count})
            if p == "/__sim/scripts" and m == "GET":
                with self._state_lock:
                    return Response(200, {"scripts": [s.describe() for s in self._scripts]})
            if p == "/__sim/requests" and m in ("GET", "HEAD"):
                q = req.query
                with self._state_lock:
                    out = [r for r in self._log
                           if ("path" not in q or r["path"] == q["path"])
                           and ("path_prefix" not in q or r["path"].startswith(q["path_prefix"]))
                           and ("method" not in q or r["method"] == q["method"].upper())]
                return Response(200, {"count": len(out), "requests": out})
            if p == "/__sim/requests" and m == "DELETE":
                with self._state_lock:
                    self._log.clear()
                    self._log_bytes = 0
                return Response(200, {"ok": True})
            if p == "/__sim/reset" and m == "POST":
                self.reset()
                return Response(200, {"ok": True})
            if p == "/__sim/dataset" and m == "POST":
                desc = req.json()
                if not isinstance(desc, dict):
                    raise ValueError("the body must be a JSON object")
                if "name" in desc:
                    self.load_dataset(str(desc["name"]))
                if "data" in desc:
                    if not isinstance(desc["data"], dict):
                        raise ValueError("\"data\" must be an object")
                    with self.lock:
                        self.data.update(copy.deepcopy(desc["data"]))
                with self.lock:
                    keys = sorted(self.data.keys())
                return Response(200, {"ok": True, "dataset": self.dataset_name, "keys": keys})
            if p == "/__sim/data" and m == "GET":
                with self.lock:
                    text = json.dumps(self.data, ensure_ascii=False, default=str)
                return Response(200, text, content_type="application/json; charset=utf-8")
        except (ValueError, TypeError, re.error) as e:
            return Response(400, {"error": str(e)})
        return Response(405, {"error": "method not allowed", "method": m, "path": p})

    # -- generic endpoints ---------------------------------------------------------
    def _register_generic_routes(self):
        self.route("*", re.compile(r"/__sim/echo(/.*)?"), self._echo, locked=False)
        self.route("*", re.compile(r"/__sim/status/(?P<code>\d{3})"), self._status, locked=False)
        self.route(["GET", "HEAD"], re.compile(r"/__sim/file/(?P<name>[^/]+)"), self._file,
                   locked=False)
        self.route(["POST", "PUT"], "/__sim/upload", self._upload, locked=False)

    @staticmethod
    def _echo(req):
        return Response(200, req.to_record())

    @staticmethod
    def _status(req):
        code = int(req.params["code"])
        if code < 200 or code > 599:
            return Response(400, {"error": "status must be 200..599"})
        if code in (204, 304):
            return Response(code)
        return Response(code, {"status": code})

    def _file(self, req):
        try:
            size = int(req.query.get("size", "1024"))
            rate = int(req.query.get("rate", "0"))
            cut = int(req.query["cut"]) if "cut" in req.query else None
        except ValueError:
            return Response(400, {"error": "size, rate and cut are integers"})
        if size < 0:
            return Response(400, {"error": "size must be >= 0"})
        headers = {"Accept-Ranges": "bytes", "Content-Type": "application/octet-stream",
                   "ETag": '"sim-%d"' % size}
        start, end, status = 0, size - 1, 200
        rng = req.headers.get("Range")
        if rng and rng.startswith("bytes=") and "," not in rng:
            a, _, b = rng[6:].strip().partition("-")
            try:
                if a == "":
                    n = int(b)
                    if n <= 0:
                        return Response(416, b"", dict(headers, **{"Content-Range": "bytes */%d" % size}))
                    start, end = max(0, size - n), size - 1
                else:
                    start = int(a)
                    end = min(int(b), size - 1) if b else size - 1
                    if start >= size:
                        return Response(416, b"", dict(headers, **{"Content-Range": "bytes */%d" % size}))
                if start <= end:
                    status = 206
                    headers["Content-Range"] = "bytes %d-%d/%d" % (start, end, size)
                else:
                    start, end = 0, size - 1
            except ValueError:
                start, end, status = 0, size - 1, 200
        length = end - start + 1
        headers["Content-Length"] = str(length)
        # cut: the connection closes after that many body bytes
        send = length if cut is None else max(0, min(cut, length))
        if rate <= 0 and send == length:
            return Response(status, file_bytes(start, length), headers)

        def paced():
            step = max(1, min(16384, rate // 10)) if rate > 0 else 65536
            pos = 0
            while pos < send:
                n = min(step, send - pos)
                yield file_bytes(start + pos, n)
                pos += n
                if rate > 0 and pos < send and self.sleep(n / float(rate)):
                    return
        return Response(status, paced(), headers)

    @staticmethod
    def _upload(req):
        try:
            parts = req.multipart()
        except ValueError as e:
            return Response(400, {"error": str(e)})
        out, fields, files = [], {}, {}
        for part in parts:
            md5 = hashlib.md5(part.data).hexdigest()
            item = {"name": part.name, "filename": part.filename,
                    "content_type": part.content_type, "size": len(part.data), "md5": md5}
            if part.filename is None:
                item["value"] = part.text
                fields[part.name] = part.text
            else:
                files[part.name] = {"filename": part.filename, "size": len(part.data),
                                    "md5": md5, "content_type": part.content_type}
            out.append(item)
        return Response(200, {"parts": out, "fields": fields, "files": files})
