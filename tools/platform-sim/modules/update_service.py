"""The update service: the version query and the installer download.

GET /upgrade/getNewVersion?appId=..&appType=..&deviceId=..&projectId=..&version=..&versionCode=..
    The six parameters must come in exactly this order (deviceId may be
    empty; appType and versionCode are decimal). Answer {"errorCode", "result"}:
    errorCode 0 with the release record when the release's versionCode is
    above the caller's, else 0 with {"hasNew": 0}; 10001 for a missing,
    misplaced or malformed parameter; 10002 for an unknown project or app.

GET /upgrade/download/<appId>/<versionCode>.bin
    The installer bytes (deterministic for the release's version text and
    size), honouring one "Range: bytes=a-b | a- | -n" (206 / 416). The
    installer is a shell script that runs here: it says on its standard error
    that it started (and appends "<its path> V<version>" to the file named by
    ORV_SIM_INSTALLER_MARK when that is set), installs nothing and exits 0;
    comment lines fill it up to the release's size.

Whether a newer version is offered (the environment of the simulator, read
whenever the data set is built):
    PLATFORM_SIM_UPDATE_OFFER=optional  the release below (default)
                             =forced    the same release, forced
                             =none      no release: every caller is up to date

Release record (sim.data["update"]["releases"], one per projectId + appId):
    projectId, appId, version, versionCode, title, description, publishTime,
    recommand, model, hardware: sent as they are;
    offered: false answers {"hasNew": 0} to every caller (default true);
    size: installer length in bytes;
    force: true sends "isForce": 0 (the client reads 0 as a forced update),
           false sends 1; an explicit "isForce" value wins;
    md5: "" = the real MD5 of the installer; any other text is sent instead
         (a wrong checksum); md5_upper: send the real MD5 in upper case;
    size_reply: a "size" value to announce instead of the real size;
    down_url: a "downUrl" to announce instead of the served one ("" allowed);
    rate: pace downloads at this many bytes/s (0 = full speed);
    cut_after, cut_times: the next cut_times downloads (-1: all) close the
           connection after cut_after body bytes (a download that breaks off).
    range: how a download that asks for a byte range is answered:
           "honour" (default) as above; "ignore": 200 with the whole
           installer (a server without range support); "refuse": 416 with
           "Content-Range: bytes */<size>", whatever the range; and answers
           that do not continue the asker's file: "shift": 206 whose range
           (and body) starts 100 bytes after the one asked for; "whole": 206
           "bytes 0-<size-1>/<size>" with the whole installer; "bare": 206
           with the asked bytes but no Content-Range; "error": 500.
           A download without a range always gets 200 and the installer.
    range_close: true: the answer to a download that asks for a byte range
           (whatever "range" makes it) sends its status and headers, which
           announce a body (a 416 a short page), and closes the connection
           before the first body byte.
    served_bytes: set by the service, the installer bytes handed to the
           connections of all downloads so far (what a client could take).

Test helpers (not part of the service):
  GET  /__sim/update/release[?appId=..]  the release with "installer_md5" and
       "installer_size" (the real values) and "down_path"
  POST /__sim/update/release {...}       merges the given members into the
       release of that projectId/appId (default: the first one; created when
       missing) and answers as GET does
"""

import hashlib
import os
import re
import threading
import urllib.parse

from simcore import Response

OFFERS = ("optional", "forced", "none")
RANGE_MODES = ("honour", "ignore", "refuse", "shift", "whole", "bare", "error")
QUERY_ORDER = ["appId", "appType", "deviceId", "projectId", "version", "versionCode"]
DOWNLOAD = re.compile(r"/upgrade/download/(?P<app>[^/]+)/(?P<code>-?\d+)\.bin")

_content_lock = threading.Lock()
_content_cache = {}


def default_release():
    return {
        "offered": True,
        "projectId": "334",
        "appId": "ent_v2_pc",
        "version": "1.2.0.1",
        "versionCode": 102000001,  # the program's code of "1.2.0.1"
        "title": "orvdesk",
        "description": "修复若干问题，提升稳定性",
        "publishTime": "2024-05-01 10:00:00",
        "recommand": 1,
        "model": "",
        "hardware": "",
        "size": 65536,
        "force": False,
        "md5": "",
        "md5_upper": False,
        "rate": 0,
        "cut_after": None,
        "cut_times": 0,
        "range": "honour",
    }


INSTALLER_SCRIPT = """#!/bin/sh
# orvdesk V{version} installer of the platform simulator: it installs nothing,
# it only shows that the program started it.
echo "orvdesk installer V{version}: started ($0); this demo package installs nothing" >&2
if [ -n "$ORV_SIM_INSTALLER_MARK" ]; then echo "$0 V{version}" >> "$ORV_SIM_INSTALLER_MARK"; fi
exit 0
"""


def installer_bytes(release):
    """The installer script of the release's version, filled with comment
    lines whose characters follow the version up to the release's size (cut
    there when the size is smaller than the script)."""
    version = str(release.get("version", ""))
    size = max(0, int(release.get("size") or 0))
    key = (version, size)
    with _content_lock:
        data = _content_cache.get(key)
        if data is None:
            # A version text that could break out of the script's lines stays out.
            shown = re.sub(r"[^0-9A-Za-z._-]", "_", version)
            head = INSTALLER_SCRIPT.format(version=shown).encode("utf-8")
            seed = int(hashlib.md5(version.encode("utf-8")).hexdigest()[:4], 16) % 94
            line = b"#" + bytes(33 + (i + seed) % 94 for i in range(62)) + b"\n"
            data = (head + line * ((size - len(head)) // len(line) + 1))[:size]
            if len(_content_cache) > 16:
                _content_cache.clear()
            _content_cache[key] = data
        return data


def _find(sim, project_id, app_id):
    for rel in sim.data["update"]["releases"]:
        if str(rel.get("projectId")) == project_id and str(rel.get("appId")) == app_id:
            return rel
    return None


def _down_path(rel):
    return "/upgrade/download/%s/%d.bin" % (urllib.parse.quote(str(rel["appId"]), safe=""),
                                            int(rel.get("versionCode") or 0))


def _error(code, msg):
    return {"errorCode": code, "msg": msg, "result": None}


def get_new_version(req):
    keys = [pair.partition("=")[0] for pair in req.query_string.split("&") if pair]
    if keys != QUERY_ORDER:
        return _error(10001, "query must be %s" % "&".join(QUERY_ORDER))
    q = req.query
    for key in ("appId", "projectId", "version"):
        if not q.get(key):
            return _error(10001, "missing %s" % key)
    try:
        int(q["appType"])
        client_code = int(q["versionCode"])
    except ValueError:
        return _error(10001, "appType and versionCode are integers")
    rel = _find(req.sim, q["projectId"], q["appId"])
    if rel is None:
        return _error(10002, "unknown project or app")
    if not rel.get("offered", True) or int(rel.get("versionCode") or 0) <= client_code:
        return {"errorCode": 0, "msg": "ok", "result": {"hasNew": 0}}
    data = installer_bytes(rel)
    md5 = rel.get("md5") or hashlib.md5(data).hexdigest()
    if not rel.get("md5") and rel.get("md5_upper"):
        md5 = md5.upper()
    if "isForce" in rel:
        is_force = rel["isForce"]
    else:
        is_force = 0 if rel.get("force") else 1
    result = {
        "hasNew": 1,
        "version": rel.get("version", ""),
        "versionCode": rel.get("versionCode", 0),
        "title": rel.get("title", ""),
        "size": rel.get("size_reply", len(data)),
        "md5": md5,
        "downUrl": rel["down_url"] if "down_url" in rel else req.base_url + _down_path(rel),
        "description": rel.get("description", ""),
        "publishTime": rel.get("publishTime", ""),
        "recommand": rel.get("recommand", 0),
        "isForce": is_force,
        "model": rel.get("model", ""),
        "hardware": rel.get("hardware", ""),
    }
    return {"errorCode": 0, "msg": "ok", "result": result}


def _parse_range(header, size):
    """(start, end, status) for one byte range; None for 416."""
    if not header or not header.startswith("bytes=") or "," in header:
        return 0, size - 1, 200
    a, _, b = header[6:].strip().partition("-")
    try:
        if a == "":
            n = int(b)
            if n <= 0:
                return None
            return max(0, size - n), size - 1, 206
        start = int(a)
        end = min(int(b), size - 1) if b else size - 1
    except ValueError:
        return 0, size - 1, 200
    if start >= size:
        return None
    if start > end:
        return 0, size - 1, 200
    return start, end, 206


def download(req):
    sim = req.sim
    with sim.lock:
        rel = None
        for r in sim.data["update"]["releases"]:
            if str(r.get("appId")) == req.params["app"] and int(r.get("versionCode") or 0) == int(req.params["code"]):
                rel = r
                break
        if rel is None:
            return Response(404, {"error": "no such installer"})
        data = installer_bytes(rel)
        rate = int(rel.get("rate") or 0)
        range_mode = rel.get("range") or "honour"
        range_close = bool(rel.get("range_close")) and bool(req.headers.get("Range"))
        cut = None
        if rel.get("cut_after") is not None and rel.get("cut_times", 0) != 0:
            cut = int(rel["cut_after"])
            if rel["cut_times"] > 0:
                rel["cut_times"] -= 1
    size = len(data)
    headers = {"Content-Type": "application/octet-stream", "ETag": '"%s"' % hashlib.md5(data).hexdigest()}
    if range_mode != "ignore":
        headers["Accept-Ranges"] = "bytes"
    asked = req.headers.get("Range")
    if asked and range_mode == "ignore":
        asked = None
    rng = _parse_range(asked, size)
    if rng is None or (asked and range_mode == "refuse"):
        headers["Content-Range"] = "bytes */%d" % size
        if range_close:
            return _headers_then_close(416, b"<html>range not satisfiable</html>", headers)
        return Response(416, b"", headers)
    start, end, status = rng
    if status == 206 and range_mode == "error":
        if range_close:
            return _headers_then_close(500, b"internal error", {"Content-Type": "text/plain"})
        return Response(500, b"internal error", {"Content-Type": "text/plain"})
    if status == 206 and range_mode == "shift":
        start = min(start + 100, end)
    elif status == 206 and range_mode == "whole":
        start, end = 0, size - 1
    if status == 206 and range_mode != "bare":
        headers["Content-Range"] = "bytes %d-%d/%d" % (start, end, size)
    body = data[start:end + 1]
    if range_close:
        return _headers_then_close(status, body, headers)
    headers["Content-Length"] = str(len(body))
    send = len(body) if cut is None else max(0, min(cut, len(body)))

    def served(n):
        with sim.lock:
            rel["served_bytes"] = rel.get("served_bytes", 0) + n

    if rate <= 0 and send == len(body):
        served(len(body))
        return Response(status, body, headers)

    def paced():
        step = max(1, min(16384, rate // 10)) if rate > 0 else 65536
        pos = 0
        while pos < send:
            n = min(step, send - pos)
            served(n)
            yield body[pos:pos + n]
            pos += n
            if rate > 0 and pos < send and sim.sleep(n / float(rate)):
                return
    # A generator that stops short of Content-Length makes the core close the connection.
    return Response(status, paced(), headers)


def _headers_then_close(status, body, headers):
    """The status and headers announcing body, and not a byte of it: the
    core closes a body that stops short of its Content-Length."""
    headers = dict(headers, **{"Content-Length": str(len(body))})
    return Response(status, iter(()), headers)


def _describe(req, rel):
    data = installer_bytes(rel)
    out = dict(rel)
    out["installer_md5"] = hashlib.md5(data).hexdigest()
    out["installer_size"] = len(data)
    out["down_path"] = _down_path(rel)
    out["down_url_served"] = req.base_url + _down_path(rel)
    return out


def release_get(req):
    releases = req.sim.data["update"]["releases"]
    app = req.query.get("appId")
    for rel in releases:
        if app is None or str(rel.get("appId")) == app:
            return _describe(req, rel)
    return Response(404, {"error": "no release"})


def release_post(req):
    body = req.json()
    if not isinstance(body, dict):
        return Response(400, {"error": "a JSON object is expected"})
    if "range" in body and body["range"] not in RANGE_MODES:
        return Response(400, {"error": "\"range\" must be one of %s" % ", ".join(RANGE_MODES)})
    releases = req.sim.data["update"]["releases"]
    rel = None
    if "projectId" in body or "appId" in body:
        rel = _find(req.sim, str(body.get("projectId", "334")), str(body.get("appId", "ent_v2_pc")))
        if rel is None:
            rel = default_release()
            releases.append(rel)
    elif releases:
        rel = releases[0]
    else:
        rel = default_release()
        releases.append(rel)
    rel.update(body)
    return _describe(req, rel)


def _offer():
    offer = os.environ.get("PLATFORM_SIM_UPDATE_OFFER") or "optional"
    if offer not in OFFERS:
        raise SystemExit("PLATFORM_SIM_UPDATE_OFFER must be one of %s, not %r" % (", ".join(OFFERS), offer))
    return offer


def register(sim):
    _offer()

    @sim.dataset
    def build(name, data):
        release = default_release()
        offer = _offer()
        release["offered"] = offer != "none"
        release["force"] = offer == "forced"
        data["update"] = {"releases": [release]}

    sim.route("GET", "/upgrade/getNewVersion", get_new_version)
    sim.route("GET", DOWNLOAD, download, locked=False)
    sim.route("GET", "/__sim/update/release", release_get)
    sim.route("POST", "/__sim/update/release", release_post)
