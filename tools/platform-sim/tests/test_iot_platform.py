"""Self-tests of the IoT module's answers that the device-SDK stand-in relies
on: the licence formula and the private media-stream description."""

import hashlib
import hmac
import json
import os
import random
import string
import sys
import time
import unittest
import urllib.parse
import uuid

from simproc import SimProcess

# The simulator's own path: its folder and its modules folder (modules import
# their helper files by name).
TOOL_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[0:0] = [TOOL_DIR, os.path.join(TOOL_DIR, "modules")]
import iot_platform  # noqa: E402

APP_KEY = "sim-iot-app"
APP_SECRET = "sim-iot-app-secret-7d1f"
LICENSE_SECRET = "sim-license-secret-3c9a"


def mac(secret, text):
    return hmac.new(secret.encode(), text.encode(), hashlib.sha256).hexdigest()[:32]


class LicenceTest(unittest.TestCase):
    def test_vector_shared_with_the_stand_in_tests(self):
        # tests/tqnet holds the same numbers: both sides keep one formula.
        auth, keys = iot_platform.license_fields("vector-secret", "2001", "KV0000000001", 1700000000, 12345, 86400)
        self.assertEqual(auth, "7ee54262b5e8f80a90b4793b6c87f46a")
        self.assertEqual(keys, [{"1": "941b3cc26e357fd48d4797f6955e562f"},
                                {"2": "06d9455e2c3b957dfb00558bb89304ed"},
                                {"3": "d936c009ab50ce34f370ea66c95a07b4"}])


class MediaStreamTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = SimProcess("--modules", "iot_platform")

    @classmethod
    def tearDownClass(cls):
        cls.sim.close()

    def media_stream(self, protocols, source_id):
        q = {"app_type_id": "1", "appkey": APP_KEY, "appver": "1", "ci_brand": "b", "ci_cy": "CN", "ci_lang": "zh",
             "ci_model": "m", "ci_net": "wifi", "ci_osver": "1", "ci_tz": "8", "m2": "m2", "sdkver": "1",
             "sign_ts": str(int(time.time())),
             "sign_no": "".join(random.choice(string.ascii_letters) for _ in range(20)),
             "product_key": "kvcam01", "device_name": "cam1", "protocols": protocols, "source_id": source_id,
             "need_video": "0"}
        q["sign"] = hashlib.md5((q["appkey"] + q["m2"] + q["sign_ts"] + q["sign_no"] + APP_SECRET).encode()).hexdigest()
        query = "&".join("%s=%s" % kv for kv in q.items())
        query += "&extra=" + urllib.parse.quote('{"openid":"fenro_null"}', safe="")
        status, _, body = self.sim.request("POST", "/v2/gateway/iotapi/get_media_stream?" + query,
                                           headers={"Authorization": "tokens tok-cam1-5f2a"})
        self.assertEqual(status, 200, body)
        reply = json.loads(body)
        self.assertEqual(reply["code"], 0, reply)
        return reply["data"]

    def test_private_stream_carries_the_business_texts(self):
        first, second = str(uuid.uuid4()), str(uuid.uuid4())
        p = self.media_stream("private", first)["private"]
        self.assertEqual((p["product_id"], p["sn"], p["source_id"], p["env"]), ("2001", "KV0000000001", first, "online"))
        self.assertEqual(p["play_key"], mac(LICENSE_SECRET, "KV0000000001|%s|play_key" % first))
        self.assertEqual(p["p2p"]["ukey"], mac(LICENSE_SECRET, "KV0000000001|%s|ukey" % first))
        self.assertEqual(p["relay_stream"], "http://127.0.0.1:%d/iot/relay/KV0000000001" % self.sim.port)
        other = self.media_stream("private", second)["private"]
        self.assertNotEqual(other["play_key"], p["play_key"], "a new play key per source id")
        self.assertNotEqual(other["p2p"]["ukey"], p["p2p"]["ukey"])

    def test_flv_stream_is_unchanged(self):
        data = self.media_stream("flv", str(uuid.uuid4()))
        self.assertEqual(data, {"flv": "http://127.0.0.1:%d/iot/media/live/live.flv" % self.sim.port})


if __name__ == "__main__":
    unittest.main()
