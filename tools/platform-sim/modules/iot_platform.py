"""The IoT platform: the signed web API that the iotlink library talks to.

Every request must carry the common query (app_type_id, appkey, appver,
ci_brand, ci_cy, ci_lang, ci_model, ci_net, ci_osver, ci_tz, m2, sdkver,
sign, sign_no, sign_ts). The simulator recomputes

    sign = md5_hex(appkey + m2 + sign_ts + sign_no + app_secret)

from the values exactly as they arrive in the query string (the client sends
them unencoded) and refuses the request when the signature is wrong, the time
stamp is off by more than SIGN_WINDOW_S from the simulator's clock, or the
nonce was used before. Refusals answer HTTP 401 with the platform's envelope:

    1001 missing common parameter   1004 sign expired
    1002 invalid appkey             1005 repeated sign_no
    1003 sign invalid               1006 invalid authorization
    1010 invalid token              1011 not signed in

Authorization forms: "tokens <token>[ <token>...]" (camera tokens, any one of
them must be the device's) or "jws <base64 of {"Q","T"[,"sid"]}>" (the user's
sign-in; "sid" must name a live session except on /v1/app/login).

Business errors answer HTTP 200 with the envelope code (12xx camera keys,
13xx messages, 14xx properties and services, 15xx media, 16xx cards).

Camera auth data and the device-SDK stand-in
--------------------------------------------
/v1/iot/camera/get_keys answers with a "license" whose fields a device-SDK
stand-in (tqnet) can check without asking the simulator, given the shared
license secret (data set "license_secret", or the environment variable
PLATFORM_SIM_IOT_LICENSE_SECRET, which overrides it):

    authorization = hex(HMAC-SHA256(license_secret,
                        "{product_id}|{sn}|{auth_time}|{rand_num}|{expire}"))[:32]
    secret key i  = hex(HMAC-SHA256(license_secret, "{sn}|{auth_time}|key|{i}"))[:32]
                    for i = 1, 2, 3, sent as secret_keys [{"1": k1}, {"2": k2}, {"3": k3}]

auth_time is the simulator's clock in seconds and expire the validity in
seconds (the license is good while auth_time <= now < auth_time + expire).
The stand-in accepts a session only when product_id, sn, the authorization
and one of the keys match; `license_fields()` below is the reference.

/v2/gateway/iotapi/get_media_stream with protocols=private describes the
camera's private stream: product_id, sn, source_id, env, and the business
texts that the client hands to the device SDK:

    play_key      = hex(HMAC-SHA256(license_secret, "{sn}|{source_id}|play_key"))[:32]
    relay_stream  = "<base URL>/iot/relay/{sn}"  (an address only; nothing serves it)
    p2p.ukey      = hex(HMAC-SHA256(license_secret, "{sn}|{source_id}|ukey"))[:32]

Media
-----
Recordings and pictures are made with the ffmpeg and openssl tools from a
test pattern when a data set is loaded (start-up, reset, /__sim/dataset), on
threads of their own, and kept in the work folder; a request for one still
being made waits for it. With --media-dir (PLATFORM_SIM_MEDIA_DIR) they are
served from that folder of ready-made media instead (made once with
`platform_sim.py --make-media DIR`; the tests' build does that), so that no
simulator start pays for ffmpeg:

    /iot/media/clip/index.m3u8       3 s of HLS (H.264 + AAC), 1 s segments
    /iot/media/clip_aes/index.m3u8   the same, standard HLS AES-128
                                     (#EXT-X-KEY METHOD=AES-128); the key is the
                                     clip's "secretkey" in the message list (32 hex
                                     digits). The key URI answers 403: a player
                                     must supply the key itself.
    /iot/media/rec<n>/index.m3u8     n s of HLS (H.264 at 4 frames a second,
                                     silent AAC), 10 s segments: the media of
                                     the cloud recordings of n seconds
    /iot/media/live/live.flv         3 s of FLV (H.264 + AAC)
    /iot/media/thumb/thumb.jpg       a JPEG picture
    /iot/media/thumb_aes/thumb.jpg.enc  the same JPEG, AES-128-CBC with PKCS#7
                                     padding, key and IV both the first 16 bytes
                                     of the message's image "secretkey" text

Events: every camera of the enterprise platform has two clips (plain and
encrypted) in November 2023; SN000003 also has a busy day (25 clips two
minutes apart from 2023-11-20 12:00 UTC) and, an hour after its first clip,
an event with a picture and no clip. The "demo-recent" data set moves these
times, and those of the data set's own messages, by whole days into the week
before the simulator started (data "time_shift_s", see demo_dates.py).

Cloud recordings: in "demo-recent" (data "recording_window", see
demo_dates.py) a camera that has cloud storage (its serial number is in an
enterprise's cloud-storage order) records all the time, from a week before
the simulator started up to then: pieces of 60 or 90 s back to back (each
starts where the one before ended) but for two short stops a day. Each
piece plays the media of its length, /iot/media/rec<seconds>/index.m3u8,
which lasts exactly that long, so a player runs through a piece and on
into the next. /v1/message/cloud_list, the list that playback from the
cloud reads, lists them instead of the camera's events; /v2/message/list,
the event list, keeps the events alone. A camera without cloud storage has
no recordings, and its cloud list holds its event clips.

Services: every camera of the enterprise platform answers "Reboot" and
"GetWifiInfo" (its network: "SSID", "RSSI" in percent, "IP", "MAC", all
texts).

/v1/oss/get_play_url turns a clip's "oss://iot-sim/<asset>/<id>" URL into the
playable HLS URL of that asset.

Control (test only): POST /__sim/iot/clock {"offset_s": n} shifts the
simulator's clock used for sign_ts checks and license times;
GET /__sim/iot/media/<asset> waits until the asset is ready and returns its paths.
"""

import base64
import binascii
import copy
import hashlib
import hmac
import json
import os
import random
import re
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.parse

import demo_dates
from simcore.message import Response

MODULE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "iot_platform")
SIGN_WINDOW_S = 300
NONCE_RE = re.compile(r"[A-Za-z0-9]{20}")
COMMON_KEYS = ("app_type_id", "appkey", "appver", "ci_brand", "ci_cy", "ci_lang", "ci_model",
               "ci_net", "ci_osver", "ci_tz", "m2", "sdkver", "sign", "sign_no", "sign_ts")
CLIP_SECONDS = 3
# The camera with a busy day of events (enough for several pages) and an
# event that has a picture and no clip; 2023-11-20 12:00:00 UTC.
PAGED_EVENTS_SN = "SN000003"
PAGED_EVENT_COUNT = 25
PAGED_DAY_TS = 1700481600

_state = {"clock_offset": 0, "nonces": {}}
_sim = None
_state_lock = threading.Lock()
_media_lock = threading.Lock()
# (asset, key) -> {"done": Event, "folder": path, "error": text}
_media_jobs = {}


# -- envelope ------------------------------------------------------------------

def ok(data=None):
    body = {"code": 0, "msg": "ok"}
    if data is not None:
        body["data"] = data
    return Response(200, body)


def fail(code, msg, status=200):
    return Response(status, {"code": code, "msg": msg})


def now_s():
    with _state_lock:
        return int(time.time()) + _state["clock_offset"]


def iot(req):
    return req.sim.data.setdefault("iot", {})


def with_base(value, req, extra=None):
    """Fills "{base}" (the URL the client addressed us by) into texts of a record."""
    text = json.dumps(value, ensure_ascii=False)
    text = text.replace("{base}", req.base_url)
    for k, v in (extra or {}).items():
        text = text.replace("{" + k + "}", v)
    return json.loads(text)


# -- request checks ------------------------------------------------------------

def raw_query(req):
    """The query pairs as sent (not decoded): the signature covers these bytes."""
    out = {}
    for pair in req.query_string.split("&"):
        if not pair:
            continue
        k, _, v = pair.partition("=")
        out.setdefault(k, v)
    return out


def expected_sign(raw, secret):
    text = raw.get("appkey", "") + raw.get("m2", "") + raw.get("sign_ts", "") + raw.get("sign_no", "") + secret
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def check_signature(req):
    raw = raw_query(req)
    missing = [k for k in COMMON_KEYS if k not in raw]
    if missing:
        return fail(1001, "missing common parameter: " + ",".join(missing), 401)
    secret = iot(req).get("apps", {}).get(raw["appkey"])
    if secret is None:
        return fail(1002, "invalid appkey", 401)
    try:
        ts = int(raw["sign_ts"])
    except ValueError:
        return fail(1004, "sign expired", 401)
    now = now_s()
    if abs(now - ts) > SIGN_WINDOW_S:
        return fail(1004, "sign expired", 401)
    if not hmac.compare_digest(raw["sign"], expected_sign(raw, secret)):
        return fail(1003, "sign invalid", 401)
    nonce = raw["sign_no"]
    if not NONCE_RE.fullmatch(nonce):
        return fail(1003, "sign invalid", 401)
    with _state_lock:
        seen = _state["nonces"]
        if len(seen) > 20000:
            for k in [k for k, t in seen.items() if t < now - 2 * SIGN_WINDOW_S]:
                del seen[k]
        key = raw["appkey"] + ":" + nonce
        if key in seen:
            return fail(1005, "repeated sign_no", 401)
        seen[key] = now
    return None


def authorization(req):
    """("tokens", [tokens]) / ("jws", dict) / (None, None) / ("bad", None)."""
    values = req.headers.get_all("Authorization")
    if not values:
        return None, None
    if len(values) > 1:
        return "bad", None
    value = values[0]
    if value.startswith("tokens "):
        tokens = [t for t in value[len("tokens "):].split(" ") if t]
        return ("tokens", tokens) if tokens else ("bad", None)
    if value.startswith("jws "):
        try:
            obj = json.loads(base64.b64decode(value[4:], validate=True).decode("utf-8"))
        except (ValueError, binascii.Error, UnicodeDecodeError):
            return "bad", None
        if not isinstance(obj, dict) or not isinstance(obj.get("Q"), str) or not isinstance(obj.get("T"), str):
            return "bad", None
        return "jws", obj
    return "bad", None


def session_of(req, jws):
    for s in iot(req).get("sessions", {}).values():
        if s["Q"] == jws.get("Q") and s["T"] == jws.get("T") and s["sid"] == jws.get("sid"):
            return s
    return None


def _devices_of_enterprise_platform(req):
    """Cameras bound on the enterprise platform (its module's data, when it is
    loaded) are IoT devices too: product key, device name = sn, token."""
    out = {}
    for ent_devices in req.sim.data.get("orv", {}).get("devices", {}).values():
        for d in ent_devices if isinstance(ent_devices, list) else []:
            if d.get("product_key") and d.get("sn") and d.get("token"):
                out["%s/%s" % (d["product_key"], d["sn"])] = d
    return out


def _iot_record_of(req, key, ent_dev):
    """The IoT record of an enterprise-platform camera, made on first use:
    a recording clip, an encrypted one and a plain event."""
    devices = iot(req).setdefault("devices", {})
    if key not in devices:
        sn = ent_dev["sn"]
        shift = iot(req).get("time_shift_s", 0)
        base_ts = 1700000000 + (sum(map(ord, sn)) % 1000) * 10 + shift
        devices[key] = {
            "token": ent_dev["token"], "sn": sn, "product_id": "2001",
            "properties": dict(ent_dev.get("property") or {}), "property_ts": {},
            "services": {"Reboot": {"ErrorNO": 0}, "GetWifiInfo": _wifi_info(sn)},
            "ai": {"skill_ai_info": {"1": ent_dev.get("ai_info") or {}}},
            "messages": [
                {"id": "%s-e1" % sn, "tname": sn, "author": sn,
                 "tdata": {"title": "Motion", "cloud_event_type": "motion", "ctime": base_ts + 60,
                           "cloud_info": {"cloud_id": "cr-%s" % sn, "ctime": base_ts},
                           "image": {"url": "{base}/iot/media/thumb/thumb.jpg", "encrypt": "none", "secretkey": ""},
                           "video": {"url": "oss://iot-sim/clip/%s-e1" % sn, "encrypt": "none", "secretkey": "",
                                     "duration": CLIP_SECONDS}}},
                {"id": "%s-e2" % sn, "tname": sn, "author": sn,
                 "tdata": {"title": "Person", "cloud_event_type": "human", "ctime": base_ts + 300,
                           "image": {"url": "{base}/iot/media/thumb_aes/thumb.jpg.enc", "encrypt": "AES128",
                                     "secretkey": "k7Qp2Lm9Xv4Rt8Zw"},
                           "video": {"url": "oss://iot-sim/clip_aes/%s-e2" % sn, "encrypt": "chacha2",
                                     "secretkey": "{clip_aes_key}", "duration": CLIP_SECONDS}}},
            ],
        }
        if sn == PAGED_EVENTS_SN:
            devices[key]["messages"] += _paged_events(sn, PAGED_DAY_TS + shift)
        window = iot(req).get("recording_window")
        if window and sn in _cloud_storage_sns(req):
            devices[key]["recordings"] = _cloud_recordings(sn, window[0], window[1])
    return devices[key]


def _cloud_storage_sns(req):
    """Serial numbers of the cameras that a cloud-storage order covers."""
    sns = set()
    for orders in req.sim.data.get("orv", {}).get("orders", {}).values():
        for o in orders if isinstance(orders, list) else []:
            sns.update(o.get("sns") or [])
    return sns


def _cloud_recordings(sn, first, end):
    """The cloud recordings of a camera from `first` to `end` (see
    demo_dates.recording_pieces), newest first (the order of the message
    lists); each plays the media of its length."""
    out = []
    for t, length in reversed(demo_dates.recording_pieces(first, end)):
        rid = "%s-r%d" % (sn, t)
        out.append({"id": rid, "tname": sn, "author": sn,
                    "tdata": {"title": "Recording", "ctime": t,
                              "cloud_info": {"cloud_id": "cr-%s" % rid, "ctime": t},
                              "video": {"url": "oss://iot-sim/%s/%s" % (_recording_asset(length), rid),
                                        "encrypt": "none", "secretkey": "", "duration": length}}})
    return out


def _wifi_info(sn):
    """What a camera reports of its network: plausible and stable per serial."""
    h = hashlib.md5(sn.encode()).digest()
    return {"ErrorNO": 0, "SSID": "Office-%s" % ("5G" if h[0] % 2 else "2.4G"), "RSSI": str(55 + h[1] % 41),
            "IP": "192.168.%d.%d" % (1 + h[2] % 4, 20 + h[3] % 200),
            "MAC": "A4:%s" % ":".join("%02X" % b for b in h[4:9])}


def _paged_events(sn, day_ts):
    """A busy day of one camera: PAGED_EVENT_COUNT clips two minutes apart
    from day_ts on (motion and person in turn, plain and encrypted
    pictures in turn), then an hour after the first one an event that has a
    picture and no clip, of a type the product does not name."""
    out = []
    for k in range(PAGED_EVENT_COUNT):
        plain = k % 2 == 0
        out.append({"id": "%s-p%02d" % (sn, k), "tname": sn, "author": sn,
                    "tdata": {"title": "Motion" if plain else "Person",
                              "cloud_event_type": "motion" if plain else "human",
                              "ctime": day_ts + k * 120,
                              "image": ({"url": "{base}/iot/media/thumb/thumb.jpg", "encrypt": "none",
                                         "secretkey": ""} if plain else
                                        {"url": "{base}/iot/media/thumb_aes/thumb.jpg.enc", "encrypt": "AES128",
                                         "secretkey": "k7Qp2Lm9Xv4Rt8Zw"}),
                              "video": {"url": "oss://iot-sim/clip/%s-p%02d" % (sn, k), "encrypt": "none",
                                        "secretkey": "", "duration": CLIP_SECONDS}}})
    out.append({"id": "%s-e3" % sn, "tname": sn, "author": sn,
                "tdata": {"title": "Snapshot", "cloud_event_type": "snapshot", "ctime": day_ts + 3600,
                          "image": {"url": "{base}/iot/media/thumb/thumb.jpg", "encrypt": "none", "secretkey": ""}}})
    return out


def device(req, pk, dn):
    key = "%s/%s" % (pk, dn)
    dev = iot(req).get("devices", {}).get(key)
    if dev is None:
        ent_dev = _devices_of_enterprise_platform(req).get(key)
        if ent_dev is not None:
            dev = _iot_record_of(req, key, ent_dev)
    return dev


def check_auth(req, need, pk=None, dn=None):
    """need: "none" (optional sign-in), "user" (signed-in jws), "device" (the
    device's token), "device_or_user" (token of the device/product, or jws)."""
    kind, value = authorization(req)
    if kind == "bad":
        return fail(1006, "invalid authorization", 401)
    if kind == "jws" and need != "login" and session_of(req, value) is None:
        return fail(1011, "not signed in", 401)
    if need == "none":
        return None
    if need == "user":
        return None if kind == "jws" else fail(1011, "not signed in", 401)
    if need in ("device", "device_or_user"):
        if kind == "jws" and need == "device_or_user":
            return None
        if kind != "tokens":
            return fail(1010, "invalid token", 401)
        if dn is not None:
            dev = device(req, pk, dn)
            wanted = {dev["token"]} if dev else set()
        else:
            every = dict(_devices_of_enterprise_platform(req))
            every.update(iot(req).get("devices", {}))
            wanted = {d["token"] for key, d in every.items() if pk is None or key.split("/", 1)[0] == pk}
        return None if wanted & set(value) else fail(1010, "invalid token", 401)
    return None


def gate(req, need, pk_key="product_key", dn_key="device_name", source="query"):
    """Signature, then authorization; returns (error response or None, params)."""
    bad = check_signature(req)
    if bad is not None:
        return bad, None
    params = dict(req.query)
    if source == "form":
        params.update(req.form())
    pk = params.get(pk_key) if pk_key else None
    dn = params.get(dn_key) if dn_key else None
    bad = check_auth(req, need, pk, dn)
    return bad, params


# -- media -----------------------------------------------------------------------

def _ffmpeg(args, cwd):
    res = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"] + args, cwd=cwd,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=120)
    if res.returncode != 0:
        raise RuntimeError("ffmpeg failed: %s" % res.stderr.decode(errors="replace")[-2000:])


SOURCE = ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=15",
          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000",
          "-t", str(CLIP_SECONDS), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
          "-g", "15", "-c:a", "aac", "-b:a", "32k"]
HLS = ["-f", "hls", "-hls_time", "1", "-hls_list_size", "0", "-hls_playlist_type", "vod",
       "-hls_segment_filename", "seg%03d.ts"]
# The cloud recordings' media are minutes long: few pictures a second, a key
# frame every 2 s (where a seek lands), low quality and silent sound keep
# them to about 150 KB a minute.
RECORDING_SOURCE = ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=4",
                    "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono",
                    "-c:v", "libx264", "-preset", "medium", "-crf", "42", "-pix_fmt", "yuv420p", "-g", "8",
                    "-c:a", "aac", "-b:a", "8k"]
RECORDING_HLS = ["-f", "hls", "-hls_time", "10", "-hls_list_size", "0", "-hls_playlist_type", "vod",
                 "-hls_segment_filename", "seg%03d.ts"]


def _recording_asset(length):
    return "rec%d" % length


RECORDING_ASSETS = tuple(_recording_asset(n) for n in sorted(set(demo_dates.RECORDING_PIECES_S)))
MEDIA_ASSETS = ("clip", "clip_aes", "live", "thumb", "thumb_aes") + RECORDING_ASSETS
THUMB_KEY = b"k7Qp2Lm9Xv4Rt8Zw"
# Written last into an asset's folder: the folder is whole.
MEDIA_COMPLETE = ".complete"
# How long a request waits for an asset still being made (only the demo
# without ready-made media, asked at once after start-up, can wait at all).
MEDIA_WAIT_S = 300


def _clip_key_for(secret):
    return hashlib.md5(("clip-aes|" + secret).encode()).hexdigest()


def clip_aes_key(sim):
    """The AES-128 key of the encrypted clip as 32 hex digits (stable per data set)."""
    return _clip_key_for(sim.data.get("iot", {}).get("license_secret", ""))


def _asset_dir_name(name, key_hex):
    # The encrypted clip depends on the data set's key; the rest on nothing.
    return "clip_aes-" + key_hex if name == "clip_aes" else name


def _build_asset(name, folder, key_hex):
    """Makes the files of one asset in the (empty) folder."""
    if name == "clip":
        _ffmpeg(SOURCE + HLS + ["index.m3u8"], folder)
    elif name == "clip_aes":
        with open(os.path.join(folder, "stream.key"), "wb") as f:
            f.write(binascii.unhexlify(key_hex))
        with open(os.path.join(folder, "keyinfo"), "w") as f:
            f.write("stream.key\n%s\n" % os.path.join(folder, "stream.key"))
        _ffmpeg(SOURCE + HLS + ["-hls_key_info_file", "keyinfo", "index.m3u8"], folder)
    elif name in RECORDING_ASSETS:
        _ffmpeg(RECORDING_SOURCE + ["-t", name[len("rec"):]] + RECORDING_HLS + ["index.m3u8"], folder)
    elif name == "live":
        _ffmpeg(SOURCE + ["-f", "flv", "live.flv"], folder)
    elif name in ("thumb", "thumb_aes"):
        _ffmpeg(["-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", "thumb.jpg"], folder)
        if name == "thumb_aes":
            res = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", THUMB_KEY.hex(), "-iv", THUMB_KEY.hex(),
                                  "-in", "thumb.jpg", "-out", "thumb.jpg.enc"], cwd=folder,
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            if res.returncode != 0:
                raise RuntimeError("openssl enc failed: %s" % res.stderr.decode(errors="replace"))


def _is_complete(folder):
    return os.path.isfile(os.path.join(folder, MEDIA_COMPLETE))


def _make_complete(parent, name, key_hex):
    """Makes an asset in a folder of its own beside the final one and renames
    it into place: a reader (or a second maker, as parallel builds have) sees
    a whole asset or none. Returns the final folder."""
    final = os.path.join(parent, _asset_dir_name(name, key_hex))
    if _is_complete(final):
        return final
    os.makedirs(parent, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="." + os.path.basename(final) + ".", dir=parent)
    os.chmod(tmp, 0o755)
    try:
        _build_asset(name, tmp, key_hex)
        open(os.path.join(tmp, MEDIA_COMPLETE), "w").close()
        try:
            os.rename(tmp, final)
        except OSError:
            if not _is_complete(final):
                raise
            shutil.rmtree(tmp, ignore_errors=True)  # another maker was first
    except BaseException:
        shutil.rmtree(tmp, ignore_errors=True)
        raise
    return final


def _ready_made(sim, name, key_hex):
    """The asset's folder in the simulator's ready-made media (--media-dir), if it has it."""
    media_dir = getattr(sim, "media_dir", None)
    if not media_dir:
        return None
    folder = os.path.join(media_dir, _asset_dir_name(name, key_hex))
    return folder if _is_complete(folder) else None


def _job_key(name, key_hex):
    return (name, key_hex if name == "clip_aes" else "")


def _run_job(sim, name, key_hex, job):
    try:
        job["folder"] = _make_complete(os.path.join(sim.workdir, "iot_media"), name, key_hex)
    except Exception as e:  # reported to every request of the asset
        job["error"] = str(e)
    finally:
        job["done"].set()


def prepare_media(sim, key_hex):
    """Gets every asset ready when a data set is loaded (at start-up, on reset
    and on /__sim/dataset), so that no client request waits for ffmpeg: taken
    from the ready-made media when they have it, else made now on threads of
    their own (ffmpeg under load has taken longer than a client's download
    window)."""
    for name in MEDIA_ASSETS:
        key = _job_key(name, key_hex)
        with _media_lock:
            if key in _media_jobs:
                continue
            job = _media_jobs[key] = {"done": threading.Event(), "folder": None, "error": None}
        ready = _ready_made(sim, name, key_hex)
        if ready:
            job["folder"] = ready
            job["done"].set()
            continue
        threading.Thread(target=_run_job, args=(sim, name, key_hex, job), name="media-" + name,
                         daemon=True).start()


def make_asset(sim, name):
    """The folder of an asset (waiting while it is being made); None for an unknown one."""
    if name not in MEDIA_ASSETS:
        return None
    key_hex = clip_aes_key(sim)
    prepare_media(sim, key_hex)  # a data set's key set without a data set load
    with _media_lock:
        job = _media_jobs[_job_key(name, key_hex)]
    if not job["done"].wait(MEDIA_WAIT_S):
        raise RuntimeError("media %s not made within %d s" % (name, MEDIA_WAIT_S))
    if job["error"]:
        with _media_lock:  # the next load or request tries again
            if _media_jobs.get(_job_key(name, key_hex)) is job:
                del _media_jobs[_job_key(name, key_hex)]
        raise RuntimeError(job["error"])
    return job["folder"]


def make_media(folder):
    """Makes every asset of the data sets' key into `folder`, for --media-dir
    (platform_sim.py --make-media). Assets already there are kept."""
    with open(os.path.join(MODULE_DIR, "dataset.json"), encoding="utf-8") as f:
        key_hex = _clip_key_for(json.load(f).get("license_secret", ""))
    errors = []

    def one(name):
        try:
            _make_complete(folder, name, key_hex)
        except Exception as e:
            errors.append("%s: %s" % (name, e))

    threads = [threading.Thread(target=one, args=(n,)) for n in MEDIA_ASSETS]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError("; ".join(errors))


def serve_media(req):
    name, file = req.params["asset"], req.params["file"]
    if name == "clip_aes" and file == "stream.key":
        return Response(403, {"error": "the clip key is delivered with the message"})
    if name not in MEDIA_ASSETS:
        return Response(404, {"error": "no such asset"})
    folder = make_asset(req.sim, name)
    path = os.path.join(folder, file)
    if "/" in file or file.startswith(".") or file in ("keyinfo",) or not os.path.isfile(path):
        return Response(404, {"error": "no such file"})
    types = {".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t", ".flv": "video/x-flv",
             ".jpg": "image/jpeg"}
    ctype = types.get(os.path.splitext(file)[1], "application/octet-stream")
    with open(path, "rb") as f:
        data = f.read()
    return Response(200, data, {"Content-Type": ctype, "Content-Length": str(len(data))})


def control_media(req):
    folder = make_asset(req.sim, req.params["asset"])
    if folder is None:
        return Response(404, {"error": "no such asset"})
    out = {"folder": folder, "files": sorted(f for f in os.listdir(folder) if not f.startswith("."))}
    if req.params["asset"] == "clip_aes":
        out["key_hex"] = clip_aes_key(req.sim)
    return Response(200, out)


def control_clock(req):
    body = req.json({}) or {}
    with _state_lock:
        _state["clock_offset"] = int(body.get("offset_s", 0))
        return Response(200, {"ok": True, "offset_s": _state["clock_offset"]})


# -- camera licence ------------------------------------------------------------------

def license_secret(sim):
    return os.environ.get("PLATFORM_SIM_IOT_LICENSE_SECRET") or sim.data.get("iot", {}).get("license_secret", "")


def _mac(secret, text):
    return hmac.new(secret.encode(), text.encode(), hashlib.sha256).hexdigest()[:32]


def private_stream(req, dev, source_id, env):
    """The "private" media-stream description (see the module text)."""
    secret = license_secret(req.sim)
    return {"product_id": dev["product_id"], "sn": dev["sn"], "source_id": source_id, "env": env,
            "play_key": _mac(secret, "%s|%s|play_key" % (dev["sn"], source_id)),
            "relay_stream": "%s/iot/relay/%s" % (req.base_url, dev["sn"]),
            "p2p": {"ukey": _mac(secret, "%s|%s|ukey" % (dev["sn"], source_id))}}


def license_fields(secret, product_id, sn, auth_time, rand_num, expire):
    """The reference of what a device-SDK stand-in checks (see the module text)."""
    auth = _mac(secret, "%s|%s|%d|%d|%d" % (product_id, sn, auth_time, rand_num, expire))
    keys = [{str(i): _mac(secret, "%s|%d|key|%d" % (sn, auth_time, i))} for i in (1, 2, 3)]
    return auth, keys


# -- endpoints ---------------------------------------------------------------------

def country_list(req):
    bad, _ = gate(req, "none", None, None)
    return bad or ok({"list": iot(req).get("countries", [])})


def lang_list(req):
    bad, _ = gate(req, "none", None, None)
    return bad or ok({"list": iot(req).get("languages", [])})


def login(req):
    bad = check_signature(req)
    if bad:
        return bad
    kind, jws = authorization(req)
    if kind != "jws" or "sid" in jws:
        return fail(1006, "invalid authorization", 401)
    for user in iot(req).get("users", []):
        if user["Q"] == jws["Q"] and user["T"] == jws["T"]:
            sid = "sid-" + hashlib.md5(("%s|%s|%f" % (jws["Q"], random.random(), time.time())).encode()).hexdigest()
            iot(req).setdefault("sessions", {})[sid] = {"sid": sid, "Q": user["Q"], "T": user["T"],
                                                         "qid": user.get("qid", "")}
            data = {"sid": sid}
            if user.get("push_alias") is not None:
                data["push_alias"] = user["push_alias"]
            return ok(data)
    return fail(1101, "invalid Q or T", 401)


def logout(req):
    bad = check_signature(req)
    if bad:
        return bad
    kind, jws = authorization(req)
    if kind != "jws":
        return fail(1011, "not signed in", 401)
    s = session_of(req, jws)
    if s is None:
        return fail(1011, "not signed in", 401)
    del iot(req)["sessions"][s["sid"]]
    return ok({})


def device_request(req, not_found_code, source="query"):
    """Gates a request made with a device token and finds its device.
    Returns (refusal or None, parameters, device)."""
    bad, p = gate(req, "device", source=source)
    if bad:
        return bad, p, None
    dev = device(req, p.get("product_key"), p.get("device_name"))
    if dev is None:
        return fail(not_found_code, "device not found"), p, None
    return None, p, dev


def get_keys(req):
    bad, p, dev = device_request(req, 1201)
    if bad:
        return bad
    gw = p.get("gateway")
    if gw is not None:
        try:
            g = json.loads(gw)
            named = "%s/%s" % (g["product_key"], g["device_name"])
        except (ValueError, KeyError, TypeError):
            return fail(1202, "invalid gateway")
        if dev.get("gateway") != named:
            return fail(1202, "invalid gateway")
    elif dev.get("gateway"):
        return fail(1203, "device is reached through a gateway")
    secret = license_secret(req.sim)
    auth_time, expire = now_s(), 86400
    rand_num = random.randint(1, 2 ** 31 - 1)
    auth, keys = license_fields(secret, dev["product_id"], dev["sn"], auth_time, rand_num, expire)
    return ok({"license": {"product_id": dev["product_id"], "sn": dev["sn"], "auth_time": auth_time,
                           "rand_num": rand_num, "authorization": auth, "expire": expire},
               "secret_keys": keys, "secret_interval": 3600})


def _message_for_list(req, m, v2):
    m = with_base(m, req, {"clip_aes_key": clip_aes_key(req.sim)})
    if v2:
        flat = dict(m.get("tdata", {}))
        flat.update({"id": m["id"], "tname": m.get("tname", "")})
        return flat
    return {"id": m["id"], "tname": m.get("tname", ""), "tdata": m.get("tdata", {})}


def message_list(req, v2):
    bad, p, dev = device_request(req, 1301)
    if bad:
        return bad
    if p.get("is_rollover") != "1":
        return fail(1302, "is_rollover missing")
    msgs = dev.get("messages", [])
    if not v2 and "recordings" in dev:
        # A camera that records all the time: its events lie within the
        # recordings, and a 3-s clip listed among them would cut the piece
        # it falls in short (the client ends a segment where the next begins).
        msgs = dev["recordings"]
    msgs = sorted(msgs, key=lambda m: -m.get("tdata", {}).get("ctime", 0))
    etype = p.get("event_type" if v2 else "cloud_event_type")
    if etype:
        msgs = [m for m in msgs if (m["tdata"].get("cloud_event_type") or m["tdata"].get("event_type")) == etype]
    if "timestamp" in p:
        try:
            end = int(p["timestamp"])
        except ValueError:
            return fail(1303, "invalid timestamp")
        msgs = [m for m in msgs if m["tdata"].get("ctime", 0) <= end]
    if p.get("nextid"):
        ids = [m["id"] for m in msgs]
        if p["nextid"] not in ids:
            return fail(1304, "invalid nextid")
        msgs = msgs[ids.index(p["nextid"]):]
    limit = 20
    if "limit" in p:
        try:
            limit = int(p["limit"])
        except ValueError:
            return fail(1305, "invalid limit")
    page, rest = msgs[:limit], msgs[limit:]
    data = {("items" if v2 else "messages"): [_message_for_list(req, m, v2) for m in page],
            "nextid": rest[0]["id"] if rest else ""}
    return ok(data)


def message_info(req):
    bad, p, dev = device_request(req, 1301)
    if bad:
        return bad
    for m in dev.get("messages", []):
        if m["id"] == p.get("message_id"):
            m = with_base(m, req, {"clip_aes_key": clip_aes_key(req.sim)})
            msg = dict(m.get("tdata", {}))
            msg.update({"id": m["id"], "author": m.get("author", "")})
            if p.get("extend"):
                msg["extend"] = p["extend"]
            return ok({"message": msg})
    return fail(1306, "message not found")


def play_url(req):
    bad, p, dev = device_request(req, 1501)
    if bad:
        return bad
    m = re.fullmatch(r"oss://iot-sim/([a-z0-9_]+)/[^/]+", p.get("url", ""))
    if not m or m.group(1) not in ("clip", "clip_aes") + RECORDING_ASSETS:
        return fail(1502, "object not found")
    return ok({"url": "%s/iot/media/%s/index.m3u8" % (req.base_url, m.group(1)), "expire_time": 3600})


def media_stream(req):
    bad, p, dev = device_request(req, 1501)
    if bad:
        return bad
    if req.body:
        return fail(1503, "parameters travel in the query")
    if p.get("extra") != '{"openid":"fenro_null"}' or p.get("need_video") != "0":
        return fail(1504, "invalid extra or need_video")
    if not re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", p.get("source_id", "")):
        return fail(1505, "invalid source_id")
    proto = p.get("protocols")
    if proto == "flv":
        return ok({"flv": "%s/iot/media/live/live.flv" % req.base_url})
    if proto == "private":
        return ok({"private": private_stream(req, dev, p["source_id"], p.get("video_env", "online"))})
    return fail(1506, "unsupported protocol")


def event_types(req):
    bad, p = gate(req, "device_or_user", dn_key=None)
    if bad:
        return bad
    types = iot(req).get("event_types", {}).get(p.get("product_key"))
    if types is None and any(k.split("/", 1)[0] == p.get("product_key")
                             for k in _devices_of_enterprise_platform(req)):
        types = iot(req).get("event_types", {}).get("kvcam01")
    if types is None:
        return fail(1401, "product not found")
    return ok({"select": with_base(types, req)})


def get_property(req):
    bad, p, dev = device_request(req, 1402)
    if bad:
        return bad
    props = dev.get("properties", {})
    if p.get("items"):
        wanted = set(p["items"].split(","))
        props = {k: v for k, v in props.items() if k in wanted}
    stamps = {k: v for k, v in dev.get("property_ts", {}).items() if k in props}
    data = {"result": json.dumps(props, ensure_ascii=False), "timestamp": json.dumps(stamps),
            "message_id": "pm-%d" % random.randint(1, 10 ** 9)}
    if p.get("extend") == "1":
        data["extend"] = {"type": p.get("type", ""), "online": True}
    return ok(data)


def set_property(req):
    bad, p, dev = device_request(req, 1402, source="form")
    if bad:
        return bad
    if "items" in p:
        try:
            items = json.loads(p["items"])
        except ValueError:
            items = None
        if not isinstance(items, dict):
            return fail(1403, "items is not a JSON object")
        dev.setdefault("properties", {}).update(items)
    return ok({})


def invoke_service(req):
    bad, p, dev = device_request(req, 1402, source="form")
    if bad:
        return bad
    svc = dev.get("services", {}).get(p.get("identifier"))
    if svc is None:
        return fail(1404, "service not found")
    try:
        json.loads(p.get("input", ""))
    except ValueError:
        return fail(1405, "input is not JSON")
    return ok({"result": json.dumps(with_base(svc, req), ensure_ascii=False)})


def ai_data(req):
    bad, p, dev = device_request(req, 1402, source="form")
    if bad:
        return bad
    return ok({"data": dev.get("ai", {"skill_ai_info": {}})})


def iccid(req):
    bad, p = gate(req, "device_or_user")
    if bad:
        return bad
    dev = device(req, p.get("product_key"), p.get("device_name"))
    if dev is None:
        return fail(1601, "device not found")
    return ok({"iccid": dev.get("iccid", "")})


def card_detail(req):
    bad, p = gate(req, "device_or_user", None, None)
    if bad:
        return bad
    card = iot(req).get("cards", {}).get(p.get("iccid", ""))
    if card is None:
        return fail(1602, "card not found")
    return ok(dict(card))


# -- registration ----------------------------------------------------------------

def _dataset(name, data):
    with open(os.path.join(MODULE_DIR, "dataset.json"), encoding="utf-8") as f:
        base = json.load(f)
    base["sessions"] = {}
    shift = demo_dates.shift_s(name)
    window = demo_dates.recording_window(name)
    if window:
        base["recording_window"] = list(window)
    if shift:
        base["time_shift_s"] = shift
        for dev in base.get("devices", {}).values():
            for m in dev.get("messages", []):
                for t in (m.get("tdata", {}), m.get("tdata", {}).get("cloud_info", {})):
                    if "ctime" in t:
                        t["ctime"] += shift
    data["iot"] = copy.deepcopy(base)
    if _sim is not None:
        prepare_media(_sim, _clip_key_for(base.get("license_secret", "")))


def _reset():
    with _state_lock:
        _state["clock_offset"] = 0
        _state["nonces"].clear()


def register(sim):
    global _sim
    _sim = sim
    sim.dataset(_dataset)
    sim.on_reset(_reset)
    sim.route("GET", "/v1/app/country/list", country_list)
    sim.route("GET", "/v1/app/lang/list", lang_list)
    sim.route("POST", "/v1/app/login", login)
    sim.route("POST", "/v1/app/logout", logout)
    sim.route("GET", "/v1/iot/camera/get_keys", get_keys)
    sim.route("GET", "/v1/message/cloud_list", lambda r: message_list(r, False))
    sim.route("GET", "/v2/message/list", lambda r: message_list(r, True))
    sim.route("GET", "/v1/message/info", message_info)
    sim.route("GET", "/v1/oss/get_play_url", play_url)
    sim.route("POST", "/v2/gateway/iotapi/get_media_stream", media_stream)
    sim.route("GET", "/v1/config/select_event_type", event_types)
    sim.route("GET", "/v1/iot/device/get_property", get_property)
    sim.route("POST", "/v1/iot/device/set_property", set_property)
    sim.route("POST", "/v1/iot/device/invoke_service", invoke_service)
    sim.route("POST", "/v1/gateway/quelt/get_latest_aidata", ai_data)
    sim.route("GET", "/v2/gateway/iot/iccid", iccid)
    sim.route("GET", "/v2/gateway/iot/card_detail", card_detail)
    # Media is made outside the shared lock: ffmpeg may take a moment.
    sim.route(["GET", "HEAD"], re.compile(r"/iot/media/(?P<asset>[A-Za-z0-9_]+)/(?P<file>[^/]+)"), serve_media,
              locked=False)
    sim.route("POST", "/__sim/iot/clock", control_clock, locked=False)
    sim.route("GET", re.compile(r"/__sim/iot/media/(?P<asset>[A-Za-z0-9_]+)"), control_media, locked=False)
