"""Self-tests of the simulator's media: made when a data set is loaded (not
inside a client's request, where ffmpeg under load outlasts the client's
download window), or served from ready-made media without making any."""

import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

from simproc import SIM, SimProcess

TOOL_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Beside parallel builds five ffmpeg runs have taken over a minute.
MAKE_DEADLINE_S = 240


def clip_key():
    with open(os.path.join(TOOL_DIR, "modules", "iot_platform", "dataset.json"), encoding="utf-8") as f:
        secret = json.load(f)["license_secret"]
    return hashlib.md5(("clip-aes|" + secret).encode()).hexdigest()


def asset_folders():
    return ["clip", "clip_aes-" + clip_key(), "live", "thumb", "thumb_aes", "rec60", "rec90"]


def env_without_media_dir():
    env = dict(os.environ)
    env.pop("PLATFORM_SIM_MEDIA_DIR", None)
    return env


def wait_for(pred, deadline_s):
    deadline = time.monotonic() + deadline_s
    while time.monotonic() < deadline:
        if pred():
            return True
        time.sleep(0.1)
    return pred()


class MediaTest(unittest.TestCase):
    def test_media_are_made_at_start_before_any_request(self):
        sim = SimProcess("--modules", "iot_platform", env=env_without_media_dir())
        try:
            media = os.path.join(sim.info["workdir"], "iot_media")

            def complete():
                return all(os.path.isfile(os.path.join(media, a, ".complete")) for a in asset_folders())

            self.assertTrue(wait_for(complete, MAKE_DEADLINE_S),
                            "media made without a request: %s" % (os.listdir(media) if os.path.isdir(media) else "none"))
            self.assertEqual(sim.requests(), [], "no client request was needed")
            # The first picture request finds them ready: its answer is the file made at start.
            status, headers, body = sim.request("GET", "/iot/media/thumb_aes/thumb.jpg.enc")
            self.assertEqual(status, 200)
            with open(os.path.join(media, "thumb_aes", "thumb.jpg.enc"), "rb") as f:
                self.assertEqual(body, f.read())
            status, _, body = sim.request("GET", "/iot/media/clip_aes/index.m3u8")
            self.assertEqual(status, 200)
            self.assertIn(b"METHOD=AES-128", body)
        finally:
            sim.close()

    def test_ready_made_media_are_served_and_none_is_made(self):
        with tempfile.TemporaryDirectory() as ready:
            # Stand-ins with contents of their own: what is served shows where it came from.
            files = {"clip": "index.m3u8", "clip_aes-" + clip_key(): "index.m3u8", "live": "live.flv",
                     "thumb": "thumb.jpg", "thumb_aes": "thumb.jpg.enc", "rec60": "index.m3u8",
                     "rec90": "index.m3u8"}
            for folder, name in files.items():
                os.mkdir(os.path.join(ready, folder))
                with open(os.path.join(ready, folder, name), "wb") as f:
                    f.write(("ready-made " + folder).encode())
                open(os.path.join(ready, folder, ".complete"), "w").close()
            # A folder without its mark is not whole: it is not used.
            os.mkdir(os.path.join(ready, "half"))
            sim = SimProcess("--modules", "iot_platform", "--media-dir", ready, env=env_without_media_dir())
            try:
                for asset, name in (("thumb", "thumb.jpg"), ("thumb_aes", "thumb.jpg.enc"),
                                    ("clip_aes", "index.m3u8"), ("live", "live.flv"), ("rec90", "index.m3u8")):
                    status, _, body = sim.request("GET", "/iot/media/%s/%s" % (asset, name))
                    self.assertEqual(status, 200, asset)
                    self.assertTrue(body.startswith(b"ready-made " + asset.encode()), (asset, body))
                status, _, _ = sim.request("GET", "/iot/media/thumb/.complete")
                self.assertEqual(status, 404)
                status, made = sim.json("GET", "/__sim/iot/media/thumb")
                self.assertEqual(status, 200)
                self.assertEqual(made["folder"], os.path.join(ready, "thumb"))
                self.assertEqual(made["files"], ["thumb.jpg"])
                self.assertFalse(os.path.exists(os.path.join(sim.info["workdir"], "iot_media")),
                                 "nothing was made")
            finally:
                sim.close()

    def test_make_media_writes_whole_assets(self):
        with tempfile.TemporaryDirectory() as out:
            proc = subprocess.run([sys.executable, SIM, "--make-media", out], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=MAKE_DEADLINE_S)
            self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors="replace"))
            self.assertEqual(sorted(os.listdir(out)), sorted(asset_folders()), "no half-made folder is left")
            for folder in asset_folders():
                self.assertTrue(os.path.isfile(os.path.join(out, folder, ".complete")), folder)
            with open(os.path.join(out, "thumb", "thumb.jpg"), "rb") as f:
                self.assertEqual(f.read(2), b"\xff\xd8")
            with open(os.path.join(out, "clip_aes-" + clip_key(), "stream.key"), "rb") as f:
                self.assertEqual(f.read().hex(), clip_key())
            # Run again over whole assets: kept as they are.
            before = os.stat(os.path.join(out, "thumb", "thumb.jpg")).st_mtime_ns
            proc = subprocess.run([sys.executable, SIM, "--make-media", out], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=MAKE_DEADLINE_S)
            self.assertEqual(proc.returncode, 0)
            self.assertEqual(os.stat(os.path.join(out, "thumb", "thumb.jpg")).st_mtime_ns, before)


if __name__ == "__main__":
    unittest.main()
