"""Starts the simulator as a child process for the self-tests."""

import http.client
import json
import os
import select
import subprocess
import sys
import time
import urllib.parse
import uuid

SIM = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "platform_sim.py")


class SimProcess:
    def __init__(self, *args, env=None, **popen):
        self.proc = subprocess.Popen([sys.executable, SIM, "--port", "0"] + list(args),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, **popen)
        self.info = None
        # Generous: beside parallel builds the start has taken over 15 s.
        deadline = time.monotonic() + 60
        buf = b""
        while time.monotonic() < deadline:
            r, _, _ = select.select([self.proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not r:
                break
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                break
            buf += chunk
            if b"\n" in buf:
                line = buf.split(b"\n", 1)[0].decode()
                if line.startswith("PLATFORM_SIM_READY "):
                    self.info = json.loads(line[len("PLATFORM_SIM_READY "):])
                break
        if self.info is None:
            self.close()
            raise RuntimeError("simulator did not start: %r" % buf)
        self.port = self.info["http_port"]

    def request(self, method, path, body=None, headers=None, timeout=5, port=None):
        conn = http.client.HTTPConnection("127.0.0.1", port or self.port, timeout=timeout)
        try:
            if isinstance(body, (dict, list)):
                body = json.dumps(body)
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, dict((k.lower(), v) for k, v in resp.getheaders()), resp.read()
        finally:
            conn.close()

    def json(self, method, path, body=None, headers=None):
        status, _, data = self.request(method, path, body, headers)
        return status, json.loads(data)

    def script(self, **desc):
        status, reply = self.json("POST", "/__sim/script", desc)
        assert status == 200, reply
        return reply

    def requests(self, query=""):
        return self.json("GET", "/__sim/requests" + query)[1]["requests"]

    def wait_exit(self, timeout=5):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            if self.wait_exit(5) is None:
                self.proc.kill()
                self.proc.wait(5)
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except OSError:
                pass


def sign_in(sim, qid):
    """Signs the account in on the enterprise platform as the program's login
    page does; answers the access token."""
    form = {k: urllib.parse.quote_plus(v) for k, v in
            {"q": "", "t": "", "device_id": "", "from": "pc", "client_type": "3"}.items()}
    query = {"qid": qid, "req_id": uuid.uuid4().hex, "version": "1.0.0"}
    status, reply = sim.json("POST", "/v1/user/login?" + urllib.parse.urlencode(query), form,
                             {"Cookie": "Q=q.cookie.%s;T=t.cookie.%s;" % (qid, qid),
                              "Content-Type": "application/json"})
    if status != 200 or reply.get("code") != 0:
        raise AssertionError("sign-in of %s failed: %s %r" % (qid, status, reply))
    return reply["data"]["access_token"]
