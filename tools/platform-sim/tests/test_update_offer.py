"""Self-tests of what the update service offers: the run command's simulator
says "up to date" or offers the release optional or forced as its
environment asks, and the installer it serves is a script that starts here
and matches the checksum the service announces."""

import hashlib
import http.client
import json
import os
import subprocess
import tempfile
import unittest
import urllib.parse

from simproc import SimProcess

QUERY = (("appId", "ent_v2_pc"), ("appType", "1"), ("deviceId", "d"), ("projectId", "334"),
         ("version", "1.0.0.0"), ("versionCode", "100000000"))


def start(offer):
    """A simulator of the update service with PLATFORM_SIM_UPDATE_OFFER set
    (unset for None)."""
    saved = os.environ.pop("PLATFORM_SIM_UPDATE_OFFER", None)
    try:
        if offer is not None:
            os.environ["PLATFORM_SIM_UPDATE_OFFER"] = offer
        return SimProcess("--modules", "update_service")
    finally:
        os.environ.pop("PLATFORM_SIM_UPDATE_OFFER", None)
        if saved is not None:
            os.environ["PLATFORM_SIM_UPDATE_OFFER"] = saved


def check(sim):
    status, reply = sim.json("GET", "/upgrade/getNewVersion?" + urllib.parse.urlencode(QUERY))
    assert status == 200 and reply["errorCode"] == 0, reply
    return reply["result"]


class UpdateOfferTest(unittest.TestCase):
    def test_the_environment_chooses_the_offer_and_reset_keeps_it(self):
        for offer, has_new, is_force in [(None, 1, 1), ("optional", 1, 1), ("forced", 1, 0), ("none", 0, None)]:
            with self.subTest(offer=offer):
                sim = start(offer)
                try:
                    for _ in range(2):
                        result = check(sim)
                        self.assertEqual(result["hasNew"], has_new, result)
                        if is_force is not None:
                            self.assertEqual(result["isForce"], is_force)
                            self.assertEqual(result["version"], "1.2.0.1")
                        sim.json("POST", "/__sim/reset")
                    # A test (the gallery) asks for the newer version whatever the start offered.
                    status, _ = sim.json("POST", "/__sim/update/release", {"offered": True})
                    self.assertEqual(status, 200)
                    self.assertEqual(check(sim)["hasNew"], 1)
                finally:
                    sim.close()

    def test_an_unknown_offer_stops_the_start(self):
        with self.assertRaises(RuntimeError):
            start("sometimes").close()

    def test_the_installer_runs_and_matches_the_announced_checksum(self):
        sim = start(None)
        try:
            for size in (65536, 100000):
                with self.subTest(size=size):
                    sim.json("POST", "/__sim/update/release", {"size": size})
                    result = check(sim)
                    path = urllib.parse.urlparse(result["downUrl"]).path
                    status, _, data = sim.request("GET", path)
                    self.assertEqual(status, 200)
                    self.assertEqual(len(data), size)
                    self.assertEqual(hashlib.md5(data).hexdigest(), result["md5"])
                    with tempfile.TemporaryDirectory() as tmp:
                        installer = os.path.join(tmp, "ent_v2_pc_1.2.0.1_orvdesk")
                        mark = os.path.join(tmp, "mark")
                        with open(installer, "wb") as f:
                            f.write(data)
                        os.chmod(installer, 0o700)
                        run = subprocess.run([installer], env=dict(os.environ, ORV_SIM_INSTALLER_MARK=mark),
                                             capture_output=True, timeout=30)
                        self.assertEqual(run.returncode, 0, run.stderr)
                        self.assertIn(b"V1.2.0.1", run.stderr)
                        with open(mark) as f:
                            self.assertEqual(f.read(), "%s V1.2.0.1\n" % installer)
            # Another version, other bytes.
            status, described = sim.json("POST", "/__sim/update/release", {"version": "1.3.0.0"})
            self.assertEqual(status, 200)
            self.assertNotEqual(described["installer_md5"], result["md5"])
        finally:
            sim.close()

    def test_a_range_is_answered_as_the_release_says(self):
        sim = start(None)
        try:
            result = check(sim)
            path = urllib.parse.urlparse(result["downUrl"]).path
            size = result["size"]
            _, _, whole = sim.request("GET", path)
            end = "-%d/%d" % (size - 1, size)
            rows = [
                ("honour", 206, whole[1000:], "bytes 1000" + end),
                ("ignore", 200, whole, None),
                ("refuse", 416, b"", "bytes */%d" % size),
                # Answers that do not continue a file of 1000 bytes.
                ("shift", 206, whole[1100:], "bytes 1100" + end),
                ("whole", 206, whole, "bytes 0" + end),
                ("bare", 206, whole[1000:], None),
                ("error", 500, b"internal error", None),
            ]
            for mode, status, body, content_range in rows:
                with self.subTest(mode=mode):
                    got, described = sim.json("POST", "/__sim/update/release", {"range": mode})
                    self.assertEqual((got, described["range"]), (200, mode))
                    got, headers, data = sim.request("GET", path, headers={"Range": "bytes=1000-"})
                    self.assertEqual(got, status)
                    self.assertEqual(data, body)
                    self.assertEqual(headers.get("content-range"), content_range)
                    # A request without a range always gets the whole installer.
                    got, headers, data = sim.request("GET", path)
                    self.assertEqual((got, data), (200, whole))
                    self.assertIsNone(headers.get("content-range"))
            # With range_close each of these answers stops after its headers,
            # which announce a body: a 416 a page of its own.
            sim.json("POST", "/__sim/update/release", {"range_close": True})
            for mode, status, body, _ in rows:
                with self.subTest(mode=mode, range_close=True):
                    sim.json("POST", "/__sim/update/release", {"range": mode})
                    conn = http.client.HTTPConnection("127.0.0.1", sim.port, timeout=30)
                    try:
                        conn.request("GET", path, headers={"Range": "bytes=1000-"})
                        resp = conn.getresponse()
                        self.assertEqual(resp.status, status)
                        self.assertGreater(int(resp.getheader("Content-Length")), 0)
                        with self.assertRaises(http.client.IncompleteRead) as cm:
                            resp.read()
                        self.assertEqual(cm.exception.partial, b"")
                    finally:
                        conn.close()
                    got, _, data = sim.request("GET", path)
                    self.assertEqual((got, data), (200, whole))
            sim.json("POST", "/__sim/update/release", {"range_close": False})
            # A mode the service does not know is refused, and the release keeps its own.
            got, _ = sim.json("POST", "/__sim/update/release", {"range": "sometimes"})
            self.assertEqual(got, 400)
            self.assertEqual(sim.json("GET", "/__sim/update/release")[1]["range"], "error")
        finally:
            sim.close()

if __name__ == "__main__":
    unittest.main()
