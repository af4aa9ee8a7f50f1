"""A recording store for media-player tests: serves the files of a folder
that the test fills (HLS playlists and segments, MP4 files, ...).

GET /hls/<path>
    The file <folder>/<path> (no "..", no hidden names), with one
    "Range: bytes=a-b | a- | -n" honoured (206 / 416) so that MP4 files seek.
    Content types by extension (.m3u8, .ts, .mp4, .flv, .key).

Control (test only):
    POST /__sim/hls/config {"dir": "/abs/folder", "rate": B, "rate_prefix": P}
        dir: the folder to serve (required the first time);
        rate: pace bodies at B bytes/s (0 or absent: full speed), only for
        paths starting with rate_prefix when one is given.
    GET /__sim/hls/config  the current settings.

Faults (404 segments, stalls, drops) come from the core's /__sim/script.
"""

import os
import re
import threading
import time

from simcore import Response

_lock = threading.Lock()
_config = {"dir": None, "rate": 0, "rate_prefix": ""}

TYPES = {".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t", ".mp4": "video/mp4",
         ".flv": "video/x-flv", ".key": "application/octet-stream"}
RANGE = re.compile(r"bytes=(\d*)-(\d*)$")


def _paced(data, rate, stop_event):
    chunk = max(1, min(16384, rate // 10 or 1))
    for i in range(0, len(data), chunk):
        if stop_event.is_set():
            return
        yield data[i:i + chunk]
        time.sleep(len(data[i:i + chunk]) / float(rate))


def serve(req):
    rel = req.params["rel"]
    with _lock:
        folder, rate, prefix = _config["dir"], _config["rate"], _config["rate_prefix"]
    parts = rel.split("/")
    if not folder or any(p in ("", ".", "..") or p.startswith(".") for p in parts):
        return Response(404, {"error": "no such file"})
    path = os.path.join(folder, *parts)
    if not os.path.isfile(path):
        return Response(404, {"error": "no such file"})
    with open(path, "rb") as f:
        data = f.read()
    size = len(data)
    headers = {"Content-Type": TYPES.get(os.path.splitext(path)[1], "application/octet-stream"),
               "Accept-Ranges": "bytes"}
    status = 200
    rng = req.headers.get("Range")
    if rng:
        m = RANGE.match(rng.strip())
        if m and (m.group(1) or m.group(2)):
            if m.group(1):
                start = int(m.group(1))
                end = int(m.group(2)) if m.group(2) else size - 1
            else:
                start = max(0, size - int(m.group(2)))
                end = size - 1
            if start >= size:
                return Response(416, b"", {"Content-Range": "bytes */%d" % size})
            end = min(end, size - 1)
            data = data[start:end + 1]
            headers["Content-Range"] = "bytes %d-%d/%d" % (start, end, size)
            status = 206
    headers["Content-Length"] = str(len(data))
    if req.method == "HEAD" or not rate or not rel.startswith(prefix):
        return Response(status, data, headers)
    return Response(status, _paced(data, rate, req.sim.stop_event), headers)


def config(req):
    if req.method == "POST":
        body = req.json({}) or {}
        with _lock:
            if "dir" in body:
                if not os.path.isdir(str(body["dir"])):
                    return Response(400, {"error": "dir is not a folder"})
                _config["dir"] = str(body["dir"])
            if "rate" in body:
                _config["rate"] = max(0, int(body["rate"] or 0))
            if "rate_prefix" in body:
                _config["rate_prefix"] = str(body["rate_prefix"] or "")
    with _lock:
        return Response(200, dict(_config))


def register(sim):
    def reset():
        with _lock:
            _config.update({"dir": None, "rate": 0, "rate_prefix": ""})

    sim.on_reset(reset)
    sim.route("GET", re.compile(r"/hls/(?P<rel>.+)"), serve, locked=False)
    sim.route(["GET", "POST"], "/__sim/hls/config", config, locked=False)
