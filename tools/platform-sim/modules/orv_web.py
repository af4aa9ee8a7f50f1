"""The platform's web host documents and the feedback service.

  GET  /cms/data/camera_capabilities.json   camera capabilities per product key
                                            (a plain JSON document, no envelope)
  GET  /app/config.json                     cloud configuration {"car": [{"sn", "count"}]}
  GET  /cms/<page>.html                     the help page and the privacy, disclaimer and
                                            licence pages that the settings dialog links to
  POST /feedback                            feedback; all fields in the query, empty body
  GET  /web/files/<name>                    a small file (for downloads); answers with
                                            the bytes "file:<name>"

Feedback: the query must hold channel_id, contact, content, model ("PC"), qid,
sign, tag, unix_time and version; sign = md5_hex(channel_id + signing_secret +
unix_time) with the data set's secret. Answers {"errno": 0, "errmsg": ""};
errno 14 "repeated" when the same contact sent the same content before,
errno 1001 for a bad signature, 1002 for a missing field, 1003 for a body.

The documents live in sim.data["web"] ("capabilities", "cloud") and may be
replaced through POST /__sim/dataset {"data": {"web": {...}}}.
"""

import copy
import hashlib
import re

from simcore import Response, json_response

CHANNEL_ID = "0a1b2c3d4e5f6071"
SIGNING_SECRET = "3F2504E0-4F89-11D3-9A0C-0305E82C3301"

FEEDBACK_FIELDS = ("channel_id", "contact", "content", "model", "qid", "sign", "tag", "unix_time", "version")

CAPABILITIES = {
    "pk_cam01": {"product_name": "Dome Camera", "bitrate_type_count": 2, "ptz_capability": 1,
                 "clarity_modes": [1, 2], "channel": [{"index": 0, "lens_type": 0}],
                 "low_power_devices": 0, "connect_mode": "WiFi"},
    "pk_dual": {"product_name": "Dual Lens", "bitrate_type_count": 3, "ptz_capability": 1,
                "channel": [{"index": 0, "lens_type": 0}, {"index": 1, "lens_type": 1}],
                "multi_clarity_mode": [{"data": [{"index": 0, "clarity": [1, 2, 3]},
                                                 {"index": 1, "clarity": [1]}]}],
                "low_power_devices": 0, "connect_mode": "WiFi"},
    "pk_4g": {"product_name": "Solar 4G", "bitrate_type_count": 1, "ptz_capability": 0,
              "clarity_modes": [1], "channel": [{"index": 0, "lens_type": 0}],
              "low_power_devices": 1, "connect_mode": "Cellular"},
}

CLOUD = {"car": [{"sn": "SN000001", "count": 3}, {"sn": "SN000002", "count": "1"}], "version": 1}


def _web(req):
    return req.sim.data["web"]


def capabilities(req):
    return json_response(_web(req)["capabilities"])


def cloud(req):
    return json_response(_web(req)["cloud"])


def feedback(req):
    w = _web(req)
    q = req.query
    if req.body:
        return {"errno": 1003, "errmsg": "body not expected"}
    missing = [k for k in FEEDBACK_FIELDS if k not in q]
    if missing:
        return {"errno": 1002, "errmsg": "missing " + ",".join(missing)}
    expect = hashlib.md5((q["channel_id"] + w["signing_secret"] + q["unix_time"]).encode()).hexdigest()
    if q["channel_id"] != w["channel_id"] or q["sign"] != expect:
        return {"errno": 1001, "errmsg": "sign invalid"}
    key = (q["contact"], q["content"])
    if key in [(f["contact"], f["content"]) for f in w["feedback"]]:
        return {"errno": 14, "errmsg": ""}
    w["feedback"].append({k: q[k] for k in FEEDBACK_FIELDS})
    return {"errno": 0, "errmsg": ""}


def web_file(req):
    return Response(200, ("file:" + req.params["name"]).encode(), content_type="application/octet-stream")


CMS_PAGES = {
    "help": "帮助文档",
    "pc_privacy_policy": "隐私政策",
    "pc_disclaimer": "免责声明",
    "pc_license_agreement": "许可协议",
}


def cms_page(req):
    title = CMS_PAGES.get(req.params["name"])
    if title is None:
        return Response(404, b"not found", content_type="text/plain")
    body = ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title></head>"
            "<body><h1>%s</h1><p>platform simulator</p></body></html>" % (title, title))
    return Response(200, body.encode("utf-8"), content_type="text/html; charset=utf-8")


def register(sim):
    @sim.dataset
    def build(name, data):
        data["web"] = {
            "capabilities": copy.deepcopy(CAPABILITIES),
            "cloud": copy.deepcopy(CLOUD),
            "channel_id": CHANNEL_ID,
            "signing_secret": SIGNING_SECRET,
            "feedback": [],
        }

    sim.route("GET", "/cms/data/camera_capabilities.json", capabilities)
    sim.route("GET", "/app/config.json", cloud)
    sim.route("GET", re.compile(r"/cms/(?P<name>[a-z_]+)\.html"), cms_page)
    sim.route("POST", "/feedback", feedback)
    sim.route("GET", re.compile(r"/web/files/(?P<name>[A-Za-z0-9_.\-]+)"), web_file)
