"""Self-tests of the log-dispatch service and its three object stores: the
signatures against fixed vectors, the dispatch checks (query order, sign,
stale time) and each store's verification of a signed PUT."""

import http.client
import json
import os
import socket
import ssl
import sys
import time
import unittest
import urllib.parse

from simproc import SimProcess

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "modules"))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import log_dispatch as ld  # noqa: E402

SECRET = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"


class SigningVectors(unittest.TestCase):
    def test_dispatch_sign(self):
        for t, ns, want in [(1700000000, 12345678, "c03ca80843fa08c9dc0dfb0750f5765d"),
                            (1699990000, 12345678, "83f5d8460c936fe1f63552e9f377f538"),
                            (1700000000, 10000000, "c627e38d9b336f5f6ed8fac9609215b0")]:
            self.assertEqual(want, ld.dispatch_sign("testkey", t, ns, "testsecret"))

    def test_aliyun(self):
        cases = [("tok", 1700007200, "fn834VWQmCsPzqzp7N44/wTSN3A="),
                 ("", 1700007200, "pVrecSZjONIYd2Nxkhr6P66MIwg="),
                 ("CAIS+abc/def==", 1700007200, "Sgf4g1xtgGi/2IetwEXLeAjNXQM="),
                 ("tok", 1700007204, "gF/Hp0U+RHXzWyNyNqdzP01hoa8=")]
        for token, expires, want in cases:
            sts = ld.ali_string_to_sign("application/octet-stream", expires, "bkt", "logs/a.zip", token)
            self.assertEqual(want, ld.ali_signature("secret", sts), token)
        self.assertEqual("PUT\n\napplication/octet-stream\n1700007200\n/bkt/logs/a.zip?security-token=tok",
                         ld.ali_string_to_sign("application/octet-stream", 1700007200, "bkt", "logs/a.zip", "tok"))

    def test_sigv4(self):
        host = "bkt.s3.eu-west-1.amazonaws.com"
        self.assertEqual("a278001d5eefa15e6ec20daa8ce9f2edecf21a8355a73ef2701363d7e3a6ebe0",
                         ld.aws_signing_key(SECRET, "20231114", "eu-west-1").hex())
        cases = [("tok", "2327f31f486523babd8faac23c2968401d05912a4c771578e96459b4a33db68b",
                  "f1f363fd4e52097803a3808b980609d0162433d6bbabba8c684488b389f3c78f"),
                 ("", "8c069b6768781ec6d716ab94918b958fea5c94eafa23bd3f22729e4dd34bbe14",
                  "67e0ce86150cbbe5e961a846c28dabad7486528080d5e040d8e2e666c6e21124")]
        import hashlib
        for token, creq_hash, sig in cases:
            creq = ld.aws_canonical_request(host, "logs/a.zip", "20231114T221320Z", token)
            self.assertEqual(creq_hash, hashlib.sha256(creq.encode()).hexdigest())
            sts = ld.aws_string_to_sign("20231114T221320Z", "20231114", "eu-west-1", creq)
            self.assertEqual(sig, ld.aws_signature(SECRET, "20231114", "eu-west-1", sts))
        token = "FwoGZXIvYXdzEJr//token+with/slash="
        creq = ld.aws_canonical_request("logbkt.zone-a.store.test", "logs/2023/11/a.zip", "20240229T235959Z", token)
        self.assertEqual("3eeac82b76e12bc671d2dd1f7407253e3491e034a5cf652e90b8df6a55af4b1e",
                         hashlib.sha256(creq.encode()).hexdigest())
        self.assertEqual("dc280b82a0d965a71518f3199f6a10a62e3790385d15ea822bcdb98d31b494f9",
                         ld.aws_signing_key("storesecret", "20240229", "zone-a").hex())
        sts = ld.aws_string_to_sign("20240229T235959Z", "20240229", "zone-a", creq)
        self.assertEqual("b6759a5a92360b00df8ca9c3c066f23660bf67bcdeb1fb69b98ea93c31e33498",
                         ld.aws_signature("storesecret", "20240229", "zone-a", sts))


class LogDispatchService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = SimProcess("--tls", "--modules", "log_dispatch")
        cls.https_port = cls.sim.info["https_port"]
        cls.ctx = ssl.create_default_context(cafile=cls.sim.info["ca_file"])

    @classmethod
    def tearDownClass(cls):
        cls.sim.close()

    def setUp(self):
        self.assertEqual(200, self.sim.request("POST", "/__sim/reset")[0])

    def configure(self, **values):
        status, _ = self.sim.json("POST", "/__sim/log_dispatch", values)
        self.assertEqual(200, status)

    def state(self):
        return self.sim.json("GET", "/__sim/log_dispatch")[1]

    def dispatch(self, t, ns=12345678, reqid="6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", body=None, sign=None):
        sign = sign or ld.dispatch_sign("testkey", t, ns, "testsecret")
        q = "appkey=testkey&package=com.example.desk&model=pc&ns=%d" % ns
        if reqid:
            q += "&reqid=" + reqid
        q += "&sign=%s&time=%d&ver=1.0.6" % (sign, t)
        body = body or "ext=zip&module=log&uniqid=0123456789abcdef0123456789abcdef"
        status, _, data = self.sim.request("POST", "/v2/log/dispatch?" + q, body,
                                           {"Content-Type": "application/x-www-form-urlencoded"})
        return status, json.loads(data)

    def put(self, host, target, headers, body):
        """A PUT on the HTTPS port, addressed (SNI, certificate, Host) to `host`."""
        raw = socket.create_connection(("127.0.0.1", self.https_port), timeout=10)
        conn = http.client.HTTPSConnection(host.split(":")[0], self.https_port, context=self.ctx, timeout=10)
        conn.sock = self.ctx.wrap_socket(raw, server_hostname=host.split(":")[0])
        try:
            conn.putrequest("PUT", target, skip_host=True)
            conn.putheader("Host", host)
            for k, v in headers.items():
                conn.putheader(k, v)
            conn.putheader("Content-Length", str(len(body)))
            conn.endheaders(body)
            resp = conn.getresponse()
            return resp.status, resp.read().decode()
        finally:
            conn.close()

    def test_stale_time_answers_401_with_the_server_time_then_the_resigned_request_passes(self):
        self.configure(server_time=1700000000, provider="aws")
        status, reply = self.dispatch(1699990000)
        self.assertEqual((401, {"code": 1, "data": 1700000000}), (status, reply))
        status, reply = self.dispatch(1700000000)
        self.assertEqual(200, status)
        self.assertEqual(0, reply["code"])
        data = reply["data"]
        self.assertEqual("aws", data["provider"])
        self.assertEqual("s3.eu-west-1.aws.localhost:%d" % self.https_port, data["endpoint"])
        self.assertTrue(data["path"].startswith("/logs/log/"))
        for k in ("accesskey_id", "accesskey_secret", "security_token"):
            self.assertTrue(data["sts"][k])

    def test_dispatch_refusals(self):
        self.configure(server_time=1700000000)
        self.assertEqual(403, self.dispatch(1700000000, sign="0" * 32)[0])
        self.assertEqual(400, self.dispatch(1700000000, ns=1234)[0])
        self.assertEqual(400, self.dispatch(1700000000, body="ext=zip&module=log")[0])
        # Members out of order.
        q = "package=com.example.desk&appkey=testkey&model=pc&ns=12345678&sign=x&time=1700000000&ver=1.0.6"
        self.assertEqual(400, self.sim.request("POST", "/v2/log/dispatch?" + q, "ext=a&module=b&uniqid=c")[0])
        # Without reqid the query is accepted.
        self.assertEqual(200, self.dispatch(1700000000, ns=10000000, reqid=None)[0])

    def s3_headers(self, data, host, key, now, secret=None, token=None, region="eu-west-1"):
        date = time.strftime("%Y%m%d", time.gmtime(now))
        amz = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(now))
        token = data["sts"]["security_token"] if token is None else token
        creq = ld.aws_canonical_request(host, key, amz, token)
        sts = ld.aws_string_to_sign(amz, date, region, creq)
        sig = ld.aws_signature(secret or data["sts"]["accesskey_secret"], date, region, sts)
        signed = "host;x-amz-content-sha256;x-amz-date" + (";x-amz-security-token" if token else "")
        h = {"Content-Type": "application/octet-stream", "x-amz-content-sha256": "UNSIGNED-PAYLOAD", "x-amz-date": amz,
             "Authorization": "AWS4-HMAC-SHA256 Credential=%s/%s/%s/s3/aws4_request,SignedHeaders=%s,Signature=%s" % (
                 data["sts"]["accesskey_id"], date, region, signed, sig)}
        if token:
            h["x-amz-security-token"] = token
        return h

    def test_sigv4_stores_keep_a_well_signed_object_and_refuse_a_wrong_signature(self):
        for provider, region in (("aws", "eu-west-1"), ("Kavro", "zone-a")):
            self.configure(provider=provider)
            now = int(time.time())
            status, reply = self.dispatch(now)
            self.assertEqual(200, status, reply)
            data = reply["data"]
            host = "%s.%s" % (data["bucket"], data["endpoint"])
            key = data["path"][1:]
            status, body = self.put(host, "/" + key, self.s3_headers(data, host, key, now, region=region), b"zipdata")
            self.assertEqual(200, status, body)
            status, body = self.put(host, "/" + key, self.s3_headers(data, host, key, now, secret="wrong", region=region),
                                    b"zipdata")
            self.assertEqual(403, status)
            self.assertIn("SignatureDoesNotMatch", body)
            self.assertIn("<CanonicalRequest>", body)
        objects = self.state()["objects"]
        self.assertEqual(["aws", "Kavro"], [o["provider"] for o in objects])
        self.assertEqual(7, objects[0]["size"])

    def test_aliyun_store_checks_the_query_signature(self):
        self.configure(provider="ali")
        now = int(time.time())
        status, reply = self.dispatch(now)
        data = reply["data"]
        host = "%s.%s" % (data["bucket"], data["endpoint"])
        key = data["path"][1:]
        token = data["sts"]["security_token"]
        expires = now + 7200
        sts = ld.ali_string_to_sign("application/octet-stream", expires, data["bucket"], key, token)

        def target(sig):
            return "/%s?security-token=%s&OSSAccessKeyId=%s&Expires=%d&Signature=%s" % (
                key, urllib.parse.quote(token, safe=""), data["sts"]["accesskey_id"], expires,
                urllib.parse.quote(sig, safe=""))
        good = ld.ali_signature(data["sts"]["accesskey_secret"], sts)
        headers = {"Content-Type": "application/octet-stream"}
        self.assertEqual(200, self.put(host, target(good), headers, b"dump")[0])
        status, body = self.put(host, target(ld.ali_signature("wrong", sts)), headers, b"dump")
        self.assertEqual(403, status)
        self.assertIn("<StringToSign>", body)


if __name__ == "__main__":
    unittest.main()
