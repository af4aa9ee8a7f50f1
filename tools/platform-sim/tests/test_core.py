"""Self-tests of the simulator core: generic endpoints, scripts, faults, the
request log, reset and data sets, module routes, TLS and the process model."""

import base64
import hashlib
import http.client
import json
import os
import signal
import socket
import subprocess
import ssl
import sys
import tempfile
import textwrap
import time
import unittest

from simproc import SIM, SimProcess


def pattern(offset, length):
    return bytes((offset + i) % 251 for i in range(length))


MODULE = textwrap.dedent('''
    import re
    from simcore import Response, json_response

    def register(sim):
        state = {"resets": 0}

        @sim.dataset
        def build(name, data):
            data["items"] = [] if name == "empty" else ["a", "b"]

        @sim.on_reset
        def on_reset():
            state["resets"] += 1

        def add(req):
            item = req.json({}).get("item")
            if not item:
                return json_response({"code": 1}, status=400)
            req.sim.data["items"].append(item)
            return {"code": 0, "items": req.sim.data["items"]}

        sim.route("GET", "/t/items", lambda req: {"items": req.sim.data["items"],
                                                  "resets": state["resets"]})
        sim.route("POST", "/t/items", add)
        # first route declines requests without ?mine=1, the second takes them
        sim.route("GET", re.compile(r"/t/thing/(?P<id>\\d+)"),
                  lambda req: {"by": "first", "id": req.params["id"]} if req.query.get("mine") else None)
        sim.route("GET", "^/t/thing/.*", lambda req: {"by": "second"})
        sim.route("GET", "/t/stream", lambda req: Response(200, (b"part%d;" % i for i in range(3))))
        sim.route("GET", "/t/boom", lambda req: 1 / 0)
        sim.route("GET", "/t/cookie", lambda req: Response(200, {"sid": req.cookies.get("sid")})
                  .set_cookie("seen", "1", HttpOnly=True))
        sim.route("GET", "/only-extra", lambda req: "extra", listener="side")
        sim.add_http_listener("side")

        def echo_line(sock, addr, sim_):
            f = sock.makefile("rb")
            sock.sendall(f.readline().upper())
        sim.add_tcp_listener("raw", echo_line)
''')


class CoreTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        mod = os.path.join(cls.tmp.name, "selftest_mod.py")
        with open(mod, "w") as f:
            f.write(MODULE)
        cls.sim = SimProcess("--tls", "--modules", mod, "--dataset", "demo")

    @classmethod
    def tearDownClass(cls):
        cls.sim.close()
        cls.tmp.cleanup()

    def setUp(self):
        self.assertEqual(self.sim.request("POST", "/__sim/reset")[0], 200)

    # -- ready line and generic endpoints ---------------------------------------------
    def test_ready_line(self):
        info = self.sim.info
        self.assertIsInstance(info["http_port"], int)
        self.assertIsInstance(info["https_port"], int)
        self.assertEqual(len({info["http_port"], info["https_port"], info["ports"]["side"],
                              info["ports"]["raw"]}), 4)
        self.assertTrue(os.path.isfile(info["ca_file"]))
        self.assertTrue(os.path.isdir(info["workdir"]))
        self.assertEqual(info["modules"], ["selftest_mod"])
        self.assertEqual(self.sim.json("GET", "/__sim/health")[1]["ok"], True)

    def test_echo(self):
        status, reply = self.sim.json("PUT", "/__sim/echo/x%20y?a=1&a=2&b=%C3%A9", "h\u00e9llo".encode(),
                                      {"X-Thing": "v", "Cookie": "sid=abc; lang=en"})
        self.assertEqual(status, 200)
        self.assertEqual(reply["method"], "PUT")
        self.assertEqual(reply["path"], "/__sim/echo/x y")
        self.assertEqual(reply["raw_path"], "/__sim/echo/x%20y")
        self.assertEqual(reply["query"], {"a": "1", "b": "\u00e9"})
        self.assertEqual(reply["query_string"], "a=1&a=2&b=%C3%A9")
        self.assertEqual(reply["headers"]["x-thing"], "v")
        self.assertEqual(reply["cookies"], {"sid": "abc", "lang": "en"})
        self.assertEqual(reply["body"], "h\u00e9llo")

    def test_chunked_request_body(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.sim.port, timeout=5)
        conn.request("POST", "/__sim/echo", body=iter([b"ab", b"cde"]),
                     headers={"Transfer-Encoding": "chunked"}, encode_chunked=True)
        reply = json.loads(conn.getresponse().read())
        conn.close()
        self.assertEqual(reply["body"], "abcde")

    def test_status(self):
        for code in (200, 204, 301, 401, 404, 500, 503):
            with self.subTest(code=code):
                status, _, body = self.sim.request("GET", "/__sim/status/%d" % code)
                self.assertEqual(status, code)
                self.assertEqual(body, b"" if code == 204 else b'{"status": %d}' % code)
        self.assertEqual(self.sim.request("GET", "/__sim/status/099")[0], 400)

    def test_file_ranges(self):
        cases = [  # range header, status, (offset, length) of content, Content-Range
            (None, 200, (0, 1000), None),
            ("bytes=10-19", 206, (10, 10), "bytes 10-19/1000"),
            ("bytes=990-", 206, (990, 10), "bytes 990-999/1000"),
            ("bytes=995-5000", 206, (995, 5), "bytes 995-999/1000"),
            ("bytes=-5", 206, (995, 5), "bytes 995-999/1000"),
            ("bytes=1000-", 416, None, "bytes */1000"),
            ("bytes=4000-4001", 416, None, "bytes */1000"),
        ]
        for rng, status, content, crange in cases:
            with self.subTest(range=rng):
                got, headers, body = self.sim.request("GET", "/__sim/file/f.bin?size=1000",
                                                      headers={"Range": rng} if rng else {})
                self.assertEqual(got, status)
                self.assertEqual(headers.get("content-range"), crange)
                if content:
                    self.assertEqual(body, pattern(*content))
                    self.assertEqual(headers["content-length"], str(content[1]))
        status, headers, body = self.sim.request("HEAD", "/__sim/file/f.bin?size=77")
        self.assertEqual((status, headers["content-length"], body), (200, "77", b""))

    def test_file_rate_paces_the_body(self):
        t0 = time.monotonic()
        status, _, body = self.sim.request("GET", "/__sim/file/p?size=4000&rate=10000")
        self.assertEqual((status, body), (200, pattern(0, 4000)))
        self.assertGreater(time.monotonic() - t0, 0.25)

    def test_file_cut_closes_mid_body(self):
        for rng, first in ((None, 0), ("bytes=100-", 100)):
            with self.subTest(range=rng):
                conn = http.client.HTTPConnection("127.0.0.1", self.sim.port, timeout=5)
                conn.request("GET", "/__sim/file/c?size=1000&cut=300", headers={"Range": rng} if rng else {})
                resp = conn.getresponse()
                with self.assertRaises(http.client.IncompleteRead) as cm:
                    resp.read()
                self.assertEqual(cm.exception.partial, pattern(first, 300))
                conn.close()

    def test_upload(self):
        data = bytes(range(256)) * 5
        boundary = "XyZ123"
        body = (("--%s\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nhi there\r\n"
                 "--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a b.bin\"\r\n"
                 "Content-Type: application/octet-stream\r\n\r\n" % (boundary, boundary)).encode()
                + data + ("\r\n--%s--\r\n" % boundary).encode())
        status, reply = self.sim.json("POST", "/__sim/upload", body,
                                      {"Content-Type": "multipart/form-data; boundary=" + boundary})
        self.assertEqual(status, 200)
        self.assertEqual(reply["fields"], {"title": "hi there"})
        self.assertEqual(reply["files"]["file"], {"filename": "a b.bin", "size": len(data),
                                                  "md5": hashlib.md5(data).hexdigest(),
                                                  "content_type": "application/octet-stream"})
        self.assertEqual(self.sim.request("POST", "/__sim/upload", b"x=1",
                                          {"Content-Type": "text/plain"})[0], 400)

    def test_unknown_path(self):
        status, reply = self.sim.json("GET", "/nope")
        self.assertEqual((status, reply["error"]), (404, "not found"))

    # -- scripts -----------------------------------------------------------------------------
    def test_script_replies_and_counts(self):
        self.sim.script(method="GET", path="/__sim/status/200", status=503, times=2,
                        headers={"Retry-After": "3"}, body={"code": 9})
        for _ in range(2):
            status, headers, body = self.sim.request("GET", "/__sim/status/200")
            self.assertEqual((status, headers["retry-after"], json.loads(body)), (503, "3", {"code": 9}))
        self.assertEqual(self.sim.request("GET", "/__sim/status/200")[0], 200)

        self.sim.script(path="^/x/\\d+$", status=201, times=-1, body="r")
        for path, status in (("/x/1", 201), ("/x/22", 201), ("/x/a", 404), ("/x/1/2", 404)):
            self.assertEqual(self.sim.request("POST", path)[0], status, path)
        self.assertEqual(self.sim.json("GET", "/__sim/scripts")[1]["scripts"][0]["hits"], 2)

    def test_script_matching_and_precedence(self):
        self.sim.script(method="POST", path="/t/items", query={"v": "2"}, status=409)
        self.sim.script(method="POST", path="/t/items", body_contains="zz", status=418)
        cases = [("POST", "/t/items?v=1", b'{"item": "q"}', 200),
                 ("GET", "/t/items?v=2", None, 200),
                 ("POST", "/t/items?v=2", b'{"item": "q"}', 409),
                 ("POST", "/t/items", b'{"item": "zz"}', 418),
                 ("POST", "/t/items", b'{"item": "zz"}', 200)]
        for method, path, body, status in cases:
            with self.subTest(method=method, path=path, body=body):
                self.assertEqual(self.sim.request(method, path, body)[0], status)

    def test_script_delay_and_pass(self):
        self.sim.script(path="/t/items", delay_ms=300, **{"pass": True})
        t0 = time.monotonic()
        status, reply = self.sim.json("GET", "/t/items")
        self.assertGreaterEqual(time.monotonic() - t0, 0.3)
        self.assertEqual((status, reply["items"]), (200, ["a", "b"]))

    def test_invalid_scripts_are_refused(self):
        for desc in ({"status": 500}, {"path": "/a", "fault": "explode"}, {"path": "/a", "times": 0},
                     {"path": "/a", "status": 99}, {"path_regex": "(", "status": 500}, [1], "x"):
            with self.subTest(desc=desc):
                status, reply = self.sim.json("POST", "/__sim/script", desc)
                self.assertEqual(status, 400)
                self.assertIn("error", reply)
        self.assertEqual(self.sim.json("GET", "/__sim/scripts")[1]["scripts"], [])

    # -- faults ------------------------------------------------------------------------------
    def test_fault_drop(self):
        self.sim.script(path="/f", fault="drop")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.sim.request("GET", "/f")
        self.assertEqual(self.sim.request("GET", "/f")[0], 404)

    def test_fault_stall_until_client_gives_up(self):
        self.sim.script(path="/f", fault="stall")
        t0 = time.monotonic()
        with self.assertRaises(socket.timeout):
            self.sim.request("GET", "/f", timeout=0.5)
        self.assertLess(time.monotonic() - t0, 5)
        self.assertEqual(self.sim.request("GET", "/f")[0], 404)

    def test_fault_stall_is_bounded(self):
        self.sim.script(path="/f", fault="stall", stall_ms=300)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.sim.request("GET", "/f", timeout=5)

    def test_fault_bodies_cut_short(self):
        # The headers announce the whole body; what comes of it before the close.
        for fault, status, partial in (("close_mid_body", 200, b"01234"), ("close_after_headers", 416, b"")):
            with self.subTest(fault=fault):
                self.sim.script(path="/f", fault=fault, status=status, body="0123456789")
                conn = http.client.HTTPConnection("127.0.0.1", self.sim.port, timeout=5)
                try:
                    conn.request("GET", "/f")
                    resp = conn.getresponse()
                    self.assertEqual((resp.status, resp.getheader("Content-Length")), (status, "10"))
                    with self.assertRaises(http.client.IncompleteRead) as cm:
                        resp.read()
                    self.assertEqual(cm.exception.partial, partial)
                finally:
                    conn.close()

    def test_fault_malformed(self):
        self.sim.script(path="/f", fault="malformed", status=200)
        status, headers, body = self.sim.request("GET", "/f")
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("application/json"))
        with self.assertRaises(ValueError):
            json.loads(body)

    # -- request log -------------------------------------------------------------------------
    def test_request_log(self):
        self.sim.request("POST", "/a/1?k=v", b"\xff\xfe", {"Cookie": "sid=s1"})
        self.sim.request("GET", "/a/2")
        self.sim.request("GET", "/b")
        log = self.sim.requests()
        self.assertEqual([r["path"] for r in log], ["/a/1", "/a/2", "/b"])
        first = log[0]
        self.assertEqual((first["method"], first["query"], first["cookies"]), ("POST", {"k": "v"}, {"sid": "s1"}))
        self.assertIsNone(first["body"])
        self.assertEqual(base64.b64decode(first["body_base64"]), b"\xff\xfe")
        self.assertEqual([r["path"] for r in self.sim.requests("?path=/a/2")], ["/a/2"])
        self.assertEqual([r["path"] for r in self.sim.requests("?path_prefix=/a/")], ["/a/1", "/a/2"])
        self.assertEqual([r["path"] for r in self.sim.requests("?method=post")], ["/a/1"])
        self.sim.request("DELETE", "/__sim/requests")
        self.assertEqual(self.sim.requests(), [])

    # -- data sets, reset, modules --------------------------------------------------------------
    def test_reset_restores_data_and_clears_scripts(self):
        self.assertEqual(self.sim.json("POST", "/t/items", {"item": "c"})[1]["items"], ["a", "b", "c"])
        self.sim.script(path="/t/items", status=500, times=-1)
        self.sim.request("POST", "/__sim/reset")
        status, reply = self.sim.json("GET", "/t/items")
        self.assertEqual((status, reply["items"]), (200, ["a", "b"]))
        self.assertEqual([r["method"] for r in self.sim.requests()], ["GET"])
        self.assertEqual(self.sim.json("GET", "/__sim/scripts")[1]["scripts"], [])

        self.assertEqual(self.sim.json("POST", "/__sim/dataset", {"name": "empty"})[0], 200)
        self.assertEqual(self.sim.json("GET", "/t/items")[1]["items"], [])
        self.sim.json("POST", "/__sim/dataset", {"data": {"items": ["z"], "extra": {"n": 1}}})
        self.assertEqual(self.sim.json("GET", "/__sim/data")[1], {"items": ["z"], "extra": {"n": 1}})
        self.assertEqual(self.sim.json("POST", "/__sim/dataset", {"data": [1]})[0], 400)

    def test_module_routes(self):
        self.assertEqual(self.sim.json("GET", "/t/thing/7?mine=1")[1], {"by": "first", "id": "7"})
        self.assertEqual(self.sim.json("GET", "/t/thing/7")[1], {"by": "second"})
        status, headers, body = self.sim.request("GET", "/t/stream")
        self.assertEqual((status, headers.get("transfer-encoding"), body), (200, "chunked", b"part0;part1;part2;"))
        status, reply = self.sim.json("GET", "/t/boom")
        self.assertEqual(status, 500)
        self.assertIn("division", reply["error"])
        status, headers, body = self.sim.request("GET", "/t/cookie", headers={"Cookie": "sid=q"})
        self.assertEqual(json.loads(body), {"sid": "q"})
        self.assertEqual(headers["set-cookie"], "seen=1; Path=/; HttpOnly")
        self.assertEqual(self.sim.json("POST", "/t/items", {})[0], 400)

    def test_extra_listeners(self):
        side = self.sim.info["ports"]["side"]
        self.assertEqual(self.sim.request("GET", "/only-extra", port=side)[2], b"extra")
        self.assertEqual(self.sim.request("GET", "/only-extra")[0], 404)
        self.assertEqual(self.sim.request("GET", "/t/items", port=side)[0], 404)
        with socket.create_connection(("127.0.0.1", self.sim.info["ports"]["raw"]), timeout=5) as s:
            s.sendall(b"hello\n")
            self.assertEqual(s.recv(100), b"HELLO\n")

    # -- TLS -----------------------------------------------------------------------------------
    def test_tls_verified_with_the_test_ca(self):
        port = self.sim.info["https_port"]
        ctx = ssl.create_default_context(cafile=self.sim.info["ca_file"])
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                conn = http.client.HTTPSConnection(host, port, context=ctx, timeout=5)
                conn.request("GET", "/__sim/echo")
                reply = json.loads(conn.getresponse().read())
                conn.close()
                self.assertEqual(reply["scheme"], "https")
        conn = http.client.HTTPSConnection("127.0.0.1", port, context=ssl.create_default_context(),
                                           timeout=5)
        with self.assertRaises(ssl.SSLCertVerificationError):
            conn.request("GET", "/__sim/echo")
        conn.close()

    def test_tls_stall_and_silent_client_do_not_block_others(self):
        port = self.sim.info["https_port"]
        idle = socket.create_connection(("127.0.0.1", port), timeout=5)  # never handshakes
        try:
            self.sim.script(path="/f", fault="stall")
            ctx = ssl.create_default_context(cafile=self.sim.info["ca_file"])
            conn = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=0.5)
            with self.assertRaises(socket.timeout):
                conn.request("GET", "/f")
                conn.getresponse()
            conn.close()
            conn = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=5)
            conn.request("GET", "/__sim/status/201")
            self.assertEqual(conn.getresponse().status, 201)
            conn.close()
        finally:
            idle.close()


class ProcessTest(unittest.TestCase):
    def test_exits_when_stdin_closes(self):
        sim = SimProcess("--tls")
        try:
            workdir = sim.info["workdir"]
            sim.proc.stdin.close()
            self.assertEqual(sim.wait_exit(5), 0)
            self.assertFalse(os.path.exists(workdir))
        finally:
            sim.close()

    def test_exits_on_sigterm_even_with_a_stalled_client(self):
        sim = SimProcess()
        try:
            sim.script(path="/f", fault="stall")
            s = socket.create_connection(("127.0.0.1", sim.port), timeout=5)
            s.sendall(b"GET /f HTTP/1.1\r\nHost: x\r\n\r\n")
            time.sleep(0.2)
            sim.proc.send_signal(signal.SIGTERM)
            self.assertEqual(sim.wait_exit(5), 0)
            s.close()
        finally:
            sim.close()

    def test_bad_module_fails_start(self):
        with self.assertRaises(RuntimeError):
            SimProcess("--modules", "no_such_module_anywhere")

    def test_dataset_without_modules_is_refused(self):
        # Data sets are built by modules: without one nothing would serve it.
        proc = subprocess.run([sys.executable, SIM, "--port", "0", "--dataset", "demo"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(proc.stdout, b"")
        self.assertIn(b"--dataset demo needs --modules", proc.stderr)

    def test_package_module_with_relative_import(self):
        with tempfile.TemporaryDirectory() as tmp:
            pkg = os.path.join(tmp, "peerpkg")
            os.mkdir(pkg)
            with open(os.path.join(pkg, "helper.py"), "w") as f:
                f.write("ANSWER = {'from': 'helper'}\n")
            with open(os.path.join(pkg, "__init__.py"), "w") as f:
                f.write("from .helper import ANSWER\n"
                        "def register(sim):\n"
                        "    sim.route('GET', '/pkg', lambda req: ANSWER)\n")
            sim = SimProcess("--modules", os.path.join(pkg, "__init__.py"))
            try:
                self.assertEqual(sim.info["modules"], ["peerpkg"])
                self.assertEqual(sim.json("GET", "/pkg")[1], {"from": "helper"})
            finally:
                sim.close()

    def test_keep_alive_and_one_request_per_connection(self):
        def two_requests(sim):
            conn = http.client.HTTPConnection("127.0.0.1", sim.port, timeout=5)
            try:
                conn.request("GET", "/__sim/health")
                r = conn.getresponse()
                first = (r.status, r.getheader("Connection"), r.read() != b"")
                # http.client reopens a closed connection by itself; the
                # socket object tells whether the first one was kept.
                sock = conn.sock
                conn.request("GET", "/__sim/status/204")
                r = conn.getresponse()
                r.read()
                return first, r.status, conn.sock is sock and sock is not None
            finally:
                conn.close()

        for keep, expected in (("1", ((200, None, True), 204, True)),
                               ("0", ((200, "close", True), 204, False))):
            old = os.environ.get("PLATFORM_SIM_KEEPALIVE")
            os.environ["PLATFORM_SIM_KEEPALIVE"] = keep
            try:
                sim = SimProcess()
            finally:
                if old is None:
                    del os.environ["PLATFORM_SIM_KEEPALIVE"]
                else:
                    os.environ["PLATFORM_SIM_KEEPALIVE"] = old
            try:
                self.assertEqual(two_requests(sim), expected, keep)
            finally:
                sim.close()

    def test_two_instances_get_their_own_ports(self):
        a, b = SimProcess(), SimProcess()
        try:
            self.assertNotEqual(a.port, b.port)
            self.assertEqual(a.request("GET", "/__sim/health")[0], 200)
            self.assertEqual(b.request("GET", "/__sim/health")[0], 200)
        finally:
            a.close()
            b.close()


if __name__ == "__main__":
    unittest.main()
