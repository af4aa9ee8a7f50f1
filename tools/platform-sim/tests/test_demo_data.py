"""Self-tests of what a user of the demo meets: the recordings, events and
messages of "demo-recent" lie in the week before the simulator started
("demo" keeps its fixed dates), cameras answer the device-information
service, and their product pictures come from the simulator itself."""

import hashlib
import json
import random
import string
import struct
import subprocess
import time
import unittest
import urllib.parse
import zlib

from simproc import SimProcess

APP_KEY = "sim-iot-app"
APP_SECRET = "sim-iot-app-secret-7d1f"
ENT_ID = "9007199254740993"
DAY = 86400
# The busy day of SN000003 in the fixed data set: 2023-11-20 12:00 UTC.
PAGED_DAY_TS = 1700481600


def signed_query(**params):
    q = {"app_type_id": "1", "appkey": APP_KEY, "appver": "1", "ci_brand": "b", "ci_cy": "CN", "ci_lang": "zh",
         "ci_model": "m", "ci_net": "wifi", "ci_osver": "1", "ci_tz": "8", "m2": "m2", "sdkver": "1",
         "sign_ts": str(int(time.time())),
         "sign_no": "".join(random.choice(string.ascii_letters) for _ in range(20))}
    q["sign"] = hashlib.md5((q["appkey"] + q["m2"] + q["sign_ts"] + q["sign_no"] + APP_SECRET).encode()).hexdigest()
    q.update(params)
    return "&".join("%s=%s" % kv for kv in q.items())


def png_pixels(data):
    """(width, height, rows of RGBA bytes) of an 8-bit RGBA PNG without filters."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", data[:8]
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        assert struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0] == zlib.crc32(kind + body) & 0xFFFFFFFF
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6), (depth, colour)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + width * 4
    assert len(raw) == stride * height
    return width, height, [raw[y * stride + 1:(y + 1) * stride] for y in range(height)]


class DemoData(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = SimProcess("--modules", "orv_platform,iot_platform", "--dataset", "demo-recent")

    @classmethod
    def tearDownClass(cls):
        cls.sim.close()

    def load(self, name):
        status, reply = self.sim.json("POST", "/__sim/dataset", {"name": name})
        self.assertEqual(200, status, reply)

    def iot(self, method, path, token, body=None, **params):
        query = signed_query(**params)
        status, _, data = self.sim.request(method, path + "?" + query, body,
                                           {"Authorization": "tokens " + token,
                                            "Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(200, status, data)
        reply = json.loads(data)
        self.assertEqual(0, reply["code"], reply)
        return reply["data"]

    def event_times(self, sn, v2):
        data = self.iot("GET", "/v2/message/list" if v2 else "/v1/message/cloud_list", "devtoken-%s" % sn[2:],
                        product_key="pk_cam01", device_name=sn, is_rollover="1", limit="100")
        out = []
        for m in data["items" if v2 else "messages"]:
            t = m if v2 else m["tdata"]
            out.append(t["ctime"])
            if "cloud_info" in t:
                out.append(t["cloud_info"]["ctime"])
        return out

    def test_recent_set_lies_in_the_week_before_the_start(self):
        self.load("demo-recent")
        now = time.time()
        today = int(now) // DAY * DAY
        # The event list: cloud recordings run up to the start itself (below).
        times = self.event_times("SN000003", True) + self.event_times("SN000001", True)
        self.assertGreater(len(times), 25)
        data = self.sim.json("GET", "/__sim/data")[1]
        times += [m["ctime"] / 1000.0 for m in data["orv"]["messages"][ENT_ID]]
        for dev in data["iot"]["devices"].values():
            for m in dev.get("messages", []):
                times += [m["tdata"]["ctime"]] + ([m["tdata"]["cloud_info"]["ctime"]] if "cloud_info" in m["tdata"]
                                                  else [])
        for t in times:
            # Today's start is the latest bound (a run across midnight UTC
            # may see the next day already).
            self.assertTrue(today - 8 * DAY <= t < today, "%s is not in the last week" % time.ctime(t))
        # The busy day keeps its time of day.
        busy = self.event_times("SN000003", True)
        self.assertIn(PAGED_DAY_TS % DAY, [t % DAY for t in busy])

    def day_of_recordings(self, sn, start, end):
        """What playback from the cloud finds on the day [start, end): the
        cloud list read as the client reads it (newest first up to the day's
        end, page by page, until an entry older than the day)."""
        out, nextid = [], ""
        for _ in range(100):
            params = {"product_key": "pk_cam01", "device_name": sn, "is_rollover": "1", "limit": "200",
                      "timestamp": str(end)}
            if nextid:
                params["nextid"] = nextid
            data = self.iot("GET", "/v1/message/cloud_list", "devtoken-%s" % sn[2:], **params)
            for m in data["messages"]:
                if m["tdata"]["ctime"] < start:
                    return out
                out.append(m["tdata"])
            nextid = data["nextid"]
            if not nextid:
                return out
        self.fail("the cloud list of %s never ends" % sn)

    def media_seconds(self, sn, video_url):
        """How long the media of a recording's video URL plays: from its
        first picture to the end of its last one, as a player reads it."""
        data = self.iot("GET", "/v1/oss/get_play_url", "devtoken-%s" % sn[2:], product_key="pk_cam01",
                        device_name=sn, url=urllib.parse.quote(video_url, safe=""))
        proc = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                               "packet=pts_time,duration_time", "-of", "csv=p=0", data["url"]],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        self.assertEqual(0, proc.returncode, proc.stderr)
        packets = sorted(tuple(float(v) for v in line.split(",")[:2]) for line in proc.stdout.split())
        self.assertGreater(len(packets), 1, data["url"])
        return packets[-1][0] + packets[-1][1] - packets[0][0]

    def test_cloud_storage_cameras_record_all_the_time(self):
        self.load("demo-recent")
        started = time.time()
        orders = self.sim.json("GET", "/__sim/data")[1]["orv"]["orders"][ENT_ID]
        covered = {sn for o in orders for sn in o["sns"]}
        self.assertEqual({"SN000001", "SN000002"}, covered)
        lengths = {}
        # Local days of the client in zones east and west of UTC, and the
        # start day up to now: the day the playback page opens on.
        for zone_h in (8, 0, -5):
            today = (int(started) + zone_h * 3600) // DAY * DAY - zone_h * 3600
            for back in range(0, 7):
                start = today - back * DAY
                end = min(start + DAY - 1, int(started))
                what = "%s (UTC%+d)" % (time.strftime("%Y-%m-%d", time.gmtime(start + zone_h * 3600)), zone_h)
                for sn in sorted(covered):
                    # The client sorts the day's pages, earliest first.
                    day = sorted(self.day_of_recordings(sn, start, end), key=lambda t: t["ctime"])
                    if end - start >= 3600:  # a day that began an hour ago or more
                        self.assertGreater(len(day), 10, "%s has no cloud recordings on %s" % (sn, what))
                    stops = []
                    for t, after in zip(day, day[1:] + [None]):
                        self.assertEqual("Recording", t["title"], t)
                        self.assertTrue(start <= t["ctime"] <= end, t)
                        self.assertGreaterEqual(t["video"]["duration"], 60, t)
                        self.assertLessEqual(t["ctime"] + t["video"]["duration"], started + 1, t)
                        lengths.setdefault(t["video"]["duration"], (sn, t["video"]["url"]))
                        if after is not None and after["ctime"] != t["ctime"] + t["video"]["duration"]:
                            stops.append(after["ctime"] - t["ctime"] - t["video"]["duration"])
                    # Back to back but for a stop or two, each a short one.
                    self.assertLessEqual(len(stops), 2, "%s on %s: %s" % (sn, what, stops))
                    for stop in stops:
                        self.assertTrue(0 < stop <= 1800, "%s on %s: %s" % (sn, what, stops))
                    if start + DAY <= started:  # a whole day
                        self.assertTrue(stops, "%s never stops on %s" % (sn, what))
                        recorded = sum(t["video"]["duration"] for t in day)
                        self.assertGreater(recorded, 0.95 * DAY, "%s on %s" % (sn, what))
                # A camera without cloud storage: nothing but its event clips.
                for t in self.day_of_recordings("SN000005", start, end):
                    self.assertNotEqual("Recording", t["title"], what)
        # Each recording plays as long as it lasts.
        self.assertGreater(len(lengths), 1, "recordings of one length only")
        for length, (sn, url) in sorted(lengths.items()):
            self.assertAlmostEqual(length, self.media_seconds(sn, url), delta=0.5, msg=url)
        # The event list stays the list of events.
        events = self.event_times("SN000001", True)
        self.assertLess(len(events), 10, events)

    def test_fixed_set_has_no_recordings(self):
        self.load("demo")
        day = self.day_of_recordings("SN000001", 1699920000, 1700006399)  # 2023-11-14 UTC
        self.assertEqual(["Motion", "Person"], sorted(t["title"] for t in day))

    def test_demo_set_keeps_its_fixed_dates(self):
        self.load("demo")
        busy = self.event_times("SN000003", True)
        for k in (0, 1, 24):
            self.assertIn(PAGED_DAY_TS + k * 120, busy)
        data = self.sim.json("GET", "/__sim/data")[1]
        self.assertEqual(1700000060000, data["orv"]["messages"][ENT_ID][0]["ctime"])
        self.assertEqual(1700000160, data["iot"]["devices"]["kvcam01/cam1"]["messages"][0]["tdata"]["ctime"])

    def test_cameras_report_their_network(self):
        for name in ("demo", "demo-recent"):
            self.load(name)
            body = urllib.parse.urlencode({"product_key": "pk_cam01", "device_name": "SN000001",
                                           "identifier": "GetWifiInfo", "input": "null"})
            data = self.iot("POST", "/v1/iot/device/invoke_service", "devtoken-000001", body)
            result = json.loads(data["result"])
            self.assertEqual(0, result["ErrorNO"])
            for key in ("SSID", "RSSI", "IP", "MAC"):
                self.assertIsInstance(result[key], str, key)
                self.assertTrue(result[key], key)
            self.assertTrue(0 < int(result["RSSI"]) <= 100, result)
            self.assertEqual(4, len(result["IP"].split(".")), result)
            self.assertEqual(6, len(result["MAC"].split(":")), result)

    def test_product_pictures_come_from_the_simulator(self):
        for name in ("demo", "demo-recent"):
            self.load(name)
            devices = self.sim.json("GET", "/__sim/data")[1]["orv"]["devices"]
            keys = set()
            for dev in [d for ent in devices.values() for d in ent]:
                prefix = "http://127.0.0.1:%d/static/products/" % self.sim.port
                self.assertTrue(dev["product_logo"].startswith(prefix), dev["product_logo"])
                self.assertEqual(dev["product_key"] + ".png", dev["product_logo"][len(prefix):])
                keys.add(dev["product_key"])
            self.assertEqual({"pk_cam01", "pk_4g", "pk_dual"}, keys)
        pictures = set()
        for pk in sorted(keys):
            status, headers, data = self.sim.request("GET", "/static/products/%s.png" % pk)
            self.assertEqual(200, status)
            self.assertEqual("image/png", headers["content-type"])
            width, height, rows = png_pixels(data)
            self.assertEqual((64, 64), (width, height))
            colours = {bytes(row[i:i + 4]) for row in rows for i in range(0, len(row), 4)}
            self.assertGreater(len(colours), 3, "a picture, not one colour")
            pictures.add(data)
        self.assertEqual(3, len(pictures), "each product has its own picture")
        status, _, _ = self.sim.request("GET", "/static/products/pk_none.png")
        self.assertEqual(404, status)


if __name__ == "__main__":
    unittest.main()
