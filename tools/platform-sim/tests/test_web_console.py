"""Self-tests of the web console's sign-in: each account of the enterprise
platform signs in by its name or number, and the cookies it gets sign it in
on the enterprise platform as that account."""

import http.client
import json
import unittest
import urllib.parse
import uuid

from simproc import SimProcess


def console_login(sim, body):
    """POSTs the console's sign-in; answers (reply, {cookie name: value})."""
    conn = http.client.HTTPConnection("127.0.0.1", sim.port, timeout=10)
    try:
        conn.request("POST", "/console/api/login", body=json.dumps(body),
                     headers={"Content-Type": "application/json"})
        resp = conn.getresponse()
        data = resp.read()
        cookies = {}
        for line in resp.msg.get_all("Set-Cookie") or []:
            name, _, rest = line.partition("=")
            cookies[name.strip()] = rest.split(";", 1)[0]
        if resp.status != 200:
            raise AssertionError("console sign-in answered %d: %r" % (resp.status, data))
        return json.loads(data), cookies
    finally:
        conn.close()


def platform_login(sim, qid, cookies):
    """The enterprise platform's sign-in with the console's cookies, as the
    program makes it once the page says who signed in."""
    query = {"qid": qid, "req_id": uuid.uuid4().hex, "version": "1.0.0"}
    form = {"q": "", "t": "", "device_id": "", "from": "pc", "client_type": "3"}
    cookie = "".join("%s=%s;" % (k, v) for k, v in cookies.items())
    return sim.json("POST", "/v1/user/login?" + urllib.parse.urlencode(query), form,
                    {"Cookie": cookie, "Content-Type": "application/json"})


class ConsoleSignInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = SimProcess("--modules", "orv_platform,web_console")

    @classmethod
    def tearDownClass(cls):
        cls.sim.close()

    def setUp(self):
        status, _ = self.sim.json("POST", "/__sim/reset")
        self.assertEqual(status, 200)

    def test_every_platform_account_signs_in(self):
        rows = (
            ({"account": "owner"}, "10001", "owner", "Owner"),
            ({"account": "viewer"}, "10002", "viewer", "Viewer"),
            ({"qid": "10002"}, "10002", "viewer", "Viewer"),
        )
        for body, qid, name, nick in rows:
            with self.subTest(body=body):
                reply, cookies = console_login(self.sim, body)
                self.assertEqual(reply.get("code"), 0, reply)
                info = reply["user_info"]
                self.assertEqual((info["qid"], info["username"], info["nickname"]), (qid, name, nick))
                self.assertEqual(cookies, {"Q": "q.cookie." + qid, "T": "t.cookie." + qid})
                status, answer = platform_login(self.sim, qid, cookies)
                self.assertEqual(status, 200)
                self.assertEqual(answer.get("code"), 0, answer)

    def test_unknown_account_is_refused(self):
        for body in ({"account": "nobody"}, {"qid": "10009"}):
            with self.subTest(body=body):
                reply, cookies = console_login(self.sim, body)
                self.assertEqual(reply.get("code"), 3001, reply)
                self.assertEqual(cookies, {})


class ConsoleWithoutPlatformTest(unittest.TestCase):
    """Without the enterprise platform only the demo account is there."""

    def test_only_the_demo_account_signs_in(self):
        sim = SimProcess("--modules", "web_console")
        try:
            reply, cookies = console_login(sim, {"account": "owner"})
            self.assertEqual(reply.get("code"), 0, reply)
            self.assertEqual(reply["user_info"]["qid"], "10001")
            self.assertEqual(cookies, {"Q": "q.cookie.10001", "T": "t.cookie.10001"})
            reply, cookies = console_login(sim, {"account": "viewer"})
            self.assertEqual(reply.get("code"), 3001, reply)
        finally:
            sim.close()


if __name__ == "__main__":
    unittest.main()
