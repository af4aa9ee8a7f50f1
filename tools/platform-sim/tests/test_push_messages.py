"""Self-tests of what the push service pushes and the enterprise platform
lists: a message the program would show is listed in its enterprise with
every field the message list shows, once; payloads the program drops are not
listed; the demo alert is encrypted with the account's push key, reaches the
account's bound connection and is listed first."""

import base64
import json
import socket
import struct
import subprocess
import time
import unittest
import urllib.parse
import uuid

from simproc import SimProcess, sign_in

ENT_ID = 9007199254740993
QID, Q, T = "10001", "q.cookie.10001", "t.cookie.10001"
PUSH_KEY = "pushkey10001k7Qz"
APP_KEY = "sim-push-key"


def aes128(key_text, data, decrypt=False):
    key = key_text.encode()[:16].hex()
    res = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-nopad", "-K", key, "-iv", key] +
                         (["-d"] if decrypt else []), input=data, capture_output=True, timeout=30, check=True)
    return res.stdout


def payload(body, key=PUSH_KEY, marking="AES128"):
    plain = json.dumps(body).encode()
    plain += b"\0" * (-len(plain) % 16)
    return json.dumps({"data": base64.b64encode(aes128(key, plain)).decode(), "encryptType": marking})


def body(task_id, ent_id=ENT_ID, push_time=1700000300000, **extra):
    b = {"task_id": task_id, "ent_id": ent_id, "msg_type": "motion", "desc": "Motion on camera 3",
         "push_time": push_time}
    b.update(extra)
    return b


class PushClient:
    """A bound push session, as the program's push library keeps one."""

    def __init__(self, port, client_id):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        prop = ("k:0\nt:300\nts:%d\nu:%s@%s" % (int(time.time() * 1e6), client_id, APP_KEY)).encode()
        self.sock.sendall(struct.pack(">HHH", 5, 2, len(prop)) + prop)
        op, prop, _ = self.frame()
        assert op == 6 and prop.endswith("r:0"), (op, prop)

    def exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise EOFError("closed")
            buf += chunk
        return buf

    def frame(self):
        """(operate, prop text, [item texts])."""
        _, op = struct.unpack(">HH", self.exact(4))
        prop, items = "", []
        if op >= 2:
            (plen,) = struct.unpack(">H", self.exact(2))
            prop = self.exact(plen).decode()
        if op == 3:
            (dlen,) = struct.unpack(">I", self.exact(4))
            data, pos = self.exact(dlen), 0
            while pos < len(data):
                _, _, length = struct.unpack(">QII", data[pos:pos + 16])
                items.append(data[pos + 16:pos + 16 + length].decode())
                pos += 16 + length
            ack = prop.encode()
            self.sock.sendall(struct.pack(">HHH", 5, 4, len(ack)) + ack)
        return op, prop, items

    def close(self):
        self.sock.close()


class PushedMessagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = SimProcess("--modules", "orv_platform,push")

    @classmethod
    def tearDownClass(cls):
        cls.sim.close()

    def setUp(self):
        status, _ = self.sim.json("POST", "/__sim/reset")
        self.assertEqual(status, 200)
        self.token = sign_in(self.sim, QID)
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()

    def call(self, path, query):
        q = dict(query, req_id=uuid.uuid4().hex, version="1.0.0", qid=QID)
        headers = {"Cookie": "Q=%s;T=%s;" % (Q, T), "Authorization": self.token}
        status, _, data = self.sim.request("GET", path + "?" + urllib.parse.urlencode(q), None, headers)
        return status, json.loads(data)

    def listed(self, ent_id=ENT_ID):
        """The list as the program asks for its first page: from the present on."""
        status, reply = self.call("/v2/message/channel/notification/list",
                                  {"ent_id": ent_id, "time": int(time.time() * 1000) + 5000, "limit": 100,
                                   "sort": 0})
        self.assertEqual((status, reply["code"]), (200, 0), reply)
        return reply["data"]

    def connect(self, client_id):
        client = PushClient(self.sim.info["ports"]["push"], client_id)
        self.clients.append(client)
        return client

    def send(self, texts):
        status, reply = self.sim.json("POST", "/__sim/push/send", {"frames": [
            {"kind": "message", "prop": "mid:%d" % i, "items": [{"id": i, "text": t}]}
            for i, t in enumerate(texts)]})
        self.assertEqual(status, 200, reply)

    def test_a_pushed_message_is_listed_with_its_fields_once(self):
        client = self.connect(self.token)
        before = len(self.listed())
        now = int(time.time() * 1000)
        good = payload(body("task-1", push_time=now, extend={"sn": "SN000003"}))
        self.send([good, good])
        for _ in range(2):
            self.assertEqual(client.frame()[2], [good])
        messages = self.listed()
        self.assertEqual(len(messages), before + 1, "listed once")
        m = messages[0]
        self.assertEqual(m, {"id": "task-1", "ent_id": ENT_ID, "app_id": "100000", "action": "motion",
                             "text": "Motion on camera 3", "extend": json.dumps({"sn": "SN000003"}),
                             "ctime": now, "source": "SN000003"})
        # The enterprise from "extend", numbers as text, an explicit source.
        self.send([payload({"task_id": "task-2", "ent_id": 0, "extend": {"ent_id": str(ENT_ID)},
                            "push_time": str(now + 1), "source": "/SN000004", "desc": "x"})])
        client.frame()
        m = self.listed()[0]
        self.assertEqual((m["id"], m["ent_id"], m["ctime"], m["source"]), ("task-2", ENT_ID, now + 1, "/SN000004"))

    def test_payloads_the_program_drops_are_not_listed(self):
        client = self.connect(self.token)
        before = self.listed()
        texts = [
            payload(body("wrong-key"), key="0123456789abcdef"),
            payload(body("aes256"), marking="AES256"),
            json.dumps(body("plain")),
            "not json",
            payload(body("")),
            payload(body("no-ent", ent_id=0)),
            payload(body("no-time", push_time=0)),
            json.dumps({"data": "QUJD", "encryptType": "AES128"}),
        ]
        self.send(texts)
        for _ in texts:
            client.frame()
        self.assertEqual(self.listed(), before)

    def test_the_demo_alert_reaches_the_account_and_is_listed_first(self):
        other = self.connect("someone-else")
        client = self.connect(self.token)
        status, reply = self.sim.json("POST", "/__sim/push/alert", {})
        self.assertEqual(status, 200, reply)
        self.assertEqual(len(reply["delivered"]), 1, reply)
        op, _, items = client.frame()
        self.assertEqual(op, 3)
        outer = json.loads(items[0])
        self.assertEqual(outer["encryptType"], "AES128")
        plain = aes128(PUSH_KEY, base64.b64decode(outer["data"]), decrypt=True).split(b"\0", 1)[0]
        pushed = json.loads(plain)
        self.assertEqual(pushed["ent_id"], ENT_ID)
        self.assertEqual(pushed["msg_type"], "motion")
        self.assertAlmostEqual(pushed["push_time"] / 1000.0, time.time(), delta=60)
        first = self.listed()[0]
        self.assertEqual(first, reply["message"])
        self.assertEqual((first["id"], first["text"], first["ctime"], first["source"]),
                         (pushed["task_id"], pushed["desc"], pushed["push_time"], "SN000001"))
        # Only the account's own connection got it.
        other.sock.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            other.frame()

        # Chosen texts; without a connection it is still listed.
        client.close()
        self.clients.remove(client)
        status, reply = self.sim.json("POST", "/__sim/push/alert",
                                      {"sn": "SN000002", "msg_type": "person", "desc": "Someone at the door"})
        self.assertEqual(status, 200, reply)
        first = self.listed()[0]
        self.assertEqual((first["action"], first["text"], first["source"]), ("person", "Someone at the door",
                                                                             "SN000002"))

        for desc, code in [({"qid": "99999"}, 404), ({"qid": "10002"}, 409), ({"ent_id": 1}, 404),
                           ({"sn": "nope"}, 404)]:
            with self.subTest(desc=desc):
                self.assertEqual(self.sim.json("POST", "/__sim/push/alert", desc)[0], code)

    def test_reset_forgets_pushed_messages(self):
        before = self.listed()
        self.assertEqual(self.sim.json("POST", "/__sim/push/alert", {})[0], 200)
        self.assertEqual(len(self.listed()), len(before) + 1)
        self.sim.json("POST", "/__sim/reset")
        self.setUp()
        self.assertEqual(self.listed(), before)


if __name__ == "__main__":
    unittest.main()
