"""The enterprise platform: accounts and sign-in, enterprises and their option
file, members, apps, departments, devices, roles and permissions, cloud-storage
orders, notification messages and limits.

Every request but the option file and sign-in must carry the signed-in
account's cookies Q and T, its token in "Authorization" and the common query
(qid, a 32-hex req_id, version). POST bodies are JSON objects whose values are
URL-encoded texts. Answers are envelopes {"code", "msg", "data"}; the
platform's codes: 101 account expired (cookies do not match), 102 not signed
in or token unknown, 1006 the account signed in again elsewhere (an older
token), 10001 a missing or malformed parameter, 2001 unknown enterprise,
2002 unknown member, 2003 unknown group, 3001 unknown device, 3002 bad bind
code, 3003 device already bound, 4001 unknown role, 5001 unknown order,
6001 unknown message (nothing deleted).

Test helpers (not part of the platform):
  POST /__sim/orv/devices  {"ent_id": id, "count": n, "did": group}  adds n devices
  POST /__sim/orv/tree     {"ent_id": id, "departments": n, "devices": m}  replaces the
                           enterprise's tree by a root with n departments and its devices
                           by m cameras spread evenly over them; answers {"root", "groups"}

The "demo" data set adds to the base set: six more departments under the root
with 50 cameras each (300 more, SN000013 on), and a second enterprise of the
same account (ENT_ID2) with two departments and 20 cameras. Its cameras'
product pictures ("product_logo") are served by this module:

  GET /static/products/<product key>.png   a small PNG per product key of a
                                           bound camera (404 for others)

"demo-recent" is the demo set with its messages moved into the week before
the simulator started (see demo_dates.py).

The notification list (data["messages"], per enterprise) also holds every
message the push module has pushed, as a real platform lists what it pushed
(see push.py).
"""

import copy
import json
import re
import struct
import urllib.parse
import zlib

import demo_dates
from simcore import Response, json_response

# 64-bit ids beyond 2^53 on purpose: a client that passes them through a
# double or a 32-bit int loses digits.
ENT_ID = 9007199254740993
GROUP_ROOT = 9007199254741001
GROUP_A = 9007199254741002
GROUP_B = 9007199254741003
GROUP_A1 = 9007199254741004
ROLE_ADMIN = 8000000000000000001
ROLE_VIEWER = 8000000000000000002
LABEL_VIDEO = 7000000000001
LABEL_USER = 7000000000002

ACCOUNT_QID = "10001"
ACCOUNT_Q = "q.cookie.10001"
ACCOUNT_T = "t.cookie.10001"

HEX32 = re.compile(r"[0-9a-f]{32}")
ENCODED = re.compile(r"[A-Za-z0-9._%+\-]*")


def _device(i, ent_id, did, product_key="pk_cam01", **extra):
    sn = "SN%06d" % i
    d = {
        "id": "dev-%06d" % i,
        "title": "Camera %d" % i,
        "sn": sn,
        "token": "devtoken-%06d" % i,
        "thumbnail": {"url": "https://thumbs.example/%s.jpg" % sn,
                      "secret_key": "thumbkey%06d" % i, "encrypt": "aes128"},
        "online": 1 if i % 2 else 0,
        "bind_ts": 1700000000000 + i,
        "ent_id": ent_id,
        "did": did,
        "product_key": product_key,
        "product_name": "Dome Camera",
        "product_logo": "https://static.example/pk_cam01.png",
        "category_name": "camera",
        "media_stream": ["private_key", "flv"],
        "vip_level": 1,
        "restriction": {"can_live": 1, "live_expire": 0, "live_user": 0},
        "property": {"ChannelId": 0, "ClarityMode": 1, "ImageFlip": 0, "Nightvision": 2, "Switch": 1},
        "ai_info": {"boxes": [{"x": 0.1, "y": 0.2, "w": 0.3, "h": 0.4, "label": "person"}]},
    }
    d.update(extra)
    return d


def _permission(pid, name):
    return {"id": pid, "title": name.title(), "name": name}


ENT_ID2 = 9007199254740995
DEMO_SITES = 6
DEMO_SITE_CAMERAS = 50


def _add_demo(data):
    """The larger demo set: more departments and cameras, a second enterprise."""
    d = data
    tree = d["groups"][str(ENT_ID)]
    devices = d["devices"][str(ENT_ID)]
    n = len(devices)
    for s in range(DEMO_SITES):
        gid = GROUP_ROOT + 100 + s
        tree["child"].append({"id": gid, "title": "Site %d" % (s + 1), "ent_id": ENT_ID,
                              "parent_id": GROUP_ROOT, "device_count": DEMO_SITE_CAMERAS,
                              "online_count": DEMO_SITE_CAMERAS // 2, "member_count": 0, "child": []})
        for _ in range(DEMO_SITE_CAMERAS):
            n += 1
            devices.append(_device(n, ENT_ID, gid))
    # The last two cameras of the last site are a cellular camera (its IoT
    # record answers the SIM check) and a two-channel one, both online.
    for pos, (pk, name, tag) in ((-2, ("pk_4g", "Solar 4G", "4G")), (-1, ("pk_dual", "Dual Lens", "DL"))):
        old = devices[pos]
        devices[pos] = _device(int(old["sn"][2:]), ENT_ID, old["did"], pk, id="dev-%s0001" % tag.lower(),
                               sn="SN%s00001" % tag, token="devtoken-%s0001" % tag.lower(), title="%s 1" % name,
                               product_name=name, product_logo="https://static.example/%s.png" % pk, online=1)
    tree["child"][-1]["online_count"] = sum(1 for x in devices if x["online"] and x["did"] == devices[-1]["did"])
    tree["device_count"] = len(devices)
    tree["online_count"] = sum(1 for x in devices if x["online"])
    root2 = ENT_ID2 + 1000
    d["ents"][str(ENT_ID2)] = {
        "id": ENT_ID2, "name": "Second Enterprise", "brief": "", "logo": "", "type": 1, "industry": 100001,
        "scale": 1, "contact": "Wang", "phone": "13900000000", "email": "wang@example.com",
        "area": "Beijing", "address": "2 Demo Road", "creator": ACCOUNT_QID, "certification": 2,
        "certification_type": 1, "owner": ACCOUNT_QID,
    }
    d["members"][str(ENT_ID2)] = {ACCOUNT_QID: {"remark": "", "role_ids": [], "department_ids": [root2],
                                                "is_creator": 1}}
    d["groups"][str(ENT_ID2)] = {"id": root2, "title": "Second HQ", "ent_id": ENT_ID2, "parent_id": 0,
                                 "device_count": 20, "online_count": 10, "member_count": 1,
                                 "child": [{"id": root2 + 1, "title": "East", "ent_id": ENT_ID2,
                                            "parent_id": root2, "device_count": 10, "online_count": 5,
                                            "member_count": 0, "child": []},
                                           {"id": root2 + 2, "title": "West", "ent_id": ENT_ID2,
                                            "parent_id": root2, "device_count": 10, "online_count": 5,
                                            "member_count": 0, "child": []}]}
    d["devices"][str(ENT_ID2)] = [_device(900000 + i, ENT_ID2, root2 + 1 + i % 2) for i in range(20)]
    d["roles"][str(ENT_ID2)] = []
    d["messages"][str(ENT_ID2)] = []


def build_data(name, base_url=None):
    """The data set `name`; with base_url (the simulator's HTTP address) a
    demo set's cameras name this module's product pictures."""
    data = _build_base(name)
    if demo_dates.is_demo(name):
        _add_demo(data)
        if base_url:
            for devices in data["devices"].values():
                for dev in devices:
                    dev["product_logo"] = "%s/static/products/%s.png" % (base_url, dev["product_key"])
    shift_ms = demo_dates.shift_s(name) * 1000
    for messages in data["messages"].values():
        for m in messages:
            m["ctime"] += shift_ms
    return data


# ---- product pictures -----------------------------------------------------------------

PICTURE_SIZE = 64


def _png(width, height, pixel):
    """An RGBA PNG of pixel(x, y) -> (r, g, b, a)."""
    rows = b"".join(b"\0" + b"".join(struct.pack("4B", *pixel(x, y)) for x in range(width))
                    for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def product_picture_png(product_key):
    """A camera drawn on a disc whose colour follows the product key: a white
    body with a dark lens."""
    h = zlib.crc32(product_key.encode())
    tint = (40 + h % 150, 40 + (h >> 8) % 150, 40 + (h >> 16) % 150)
    c = (PICTURE_SIZE - 1) / 2.0

    def pixel(x, y):
        dx, dy = x - c, y - c
        r2 = dx * dx + dy * dy
        if r2 > c * c:
            return (0, 0, 0, 0)
        if r2 < (c * 0.22) ** 2:
            return (20, 24, 30, 255)
        if r2 < (c * 0.34) ** 2:
            return (90, 110, 140, 255)
        if abs(dx) < c * 0.6 and abs(dy) < c * 0.42:
            return (245, 245, 245, 255)
        return tint + (255,)

    return _png(PICTURE_SIZE, PICTURE_SIZE, pixel)


_pictures = {}


def product_picture(req):
    pk = req.params["pk"]
    known = any(dev.get("product_key") == pk for devices in D(req)["devices"].values() for dev in devices)
    if not known:
        return Response(404, {"error": "no such product", "product_key": pk})
    if pk not in _pictures:
        _pictures[pk] = product_picture_png(pk)
    return Response(200, _pictures[pk], content_type="image/png")


def _build_base(name):
    labels = [
        {"permission_lable_id": LABEL_VIDEO, "name": "video",
         "permissions": [_permission(176, "live"), _permission(177, "playback")]},
        {"permission_lable_id": LABEL_USER, "name": "user",
         "permissions": [_permission(181, "user_add"), _permission(182, "user_delete"),
                         _permission(183, "user_modify")]},
    ]
    tree = {"id": GROUP_ROOT, "title": "Head office", "ent_id": ENT_ID, "parent_id": 0,
            "device_count": 12, "online_count": 6, "member_count": 2,
            "child": [
                {"id": GROUP_A, "title": "Branch A", "ent_id": ENT_ID, "parent_id": GROUP_ROOT,
                 "device_count": 6, "online_count": 3, "member_count": 1,
                 "child": [{"id": GROUP_A1, "title": "Floor 1", "ent_id": ENT_ID,
                            "parent_id": GROUP_A, "device_count": 2, "online_count": 1,
                            "member_count": 0, "child": []}]},
                {"id": GROUP_B, "title": "Branch B", "ent_id": ENT_ID, "parent_id": GROUP_ROOT,
                 "device_count": 6, "online_count": 3, "member_count": 1},
            ]}
    devices = [_device(i, ENT_ID, GROUP_A if i <= 6 else GROUP_B) for i in range(1, 13)]
    messages = []
    for i in range(1, 21):
        messages.append({"id": "msg-%03d" % i, "ent_id": ENT_ID, "app_id": "100000",
                         "action": "motion" if i % 2 else "person",
                         "text": "Motion on camera %d" % (i % 12 + 1),
                         "extend": json.dumps({"sn": "SN%06d" % (i % 12 + 1)}),
                         "ctime": 1700000000000 + i * 60000, "source": "SN%06d" % (i % 12 + 1)})
    return {
        "accounts": {
            ACCOUNT_QID: {"q": ACCOUNT_Q, "t": ACCOUNT_T, "user_name": "owner", "nick_name": "Owner",
                          "push_key": "pushkey10001k7Qz"},
            "10002": {"q": "q.cookie.10002", "t": "t.cookie.10002", "user_name": "viewer",
                      "nick_name": "Viewer", "push_key": None},
        },
        "sessions": {},      # qid -> current access token
        "old_tokens": {},    # token -> qid, tokens replaced by a later sign-in
        "next_id": 9100000000000000000,
        "ents": {
            str(ENT_ID): {
                "id": ENT_ID, "name": "Demo Enterprise", "brief": "Demo", "logo": "",
                "type": 1, "industry": 100001, "scale": 2, "contact": "Li", "phone": "13800000000",
                "email": "li@example.com", "area": "Zhejiang-Hangzhou-Xihu", "address": "1 Demo Road",
                "creator": ACCOUNT_QID, "certification": 1, "certification_type": 2,
                "owner": ACCOUNT_QID,
            },
        },
        "members": {str(ENT_ID): {
            ACCOUNT_QID: {"remark": "boss", "role_ids": [ROLE_ADMIN], "department_ids": [GROUP_ROOT],
                          "is_creator": 1},
            "10002": {"remark": "guard", "role_ids": [ROLE_VIEWER],
                      "department_ids": [GROUP_A, GROUP_B], "is_creator": 0},
        }},
        "groups": {str(ENT_ID): tree},
        "devices": {str(ENT_ID): devices},
        "apps": [
            {"app_id": "personnel_management", "title": "Personnel", "desc": "Staff records",
             "logo": "https://static.example/app1.png", "type": 1,
             "permission_label_id": LABEL_USER, "platform": {"android": "1", "ios": "1", "pc": "1"}},
            {"app_id": "video_monitor", "title": "Video", "desc": "Live view", "logo": "", "type": 2,
             "permission_label_id": LABEL_VIDEO, "platform": {"android": "1", "ios": "1", "pc": "1"}},
            {"app_id": "attendance", "title": "Attendance", "desc": "", "logo": "", "type": 1,
             "permission_label_id": 0, "platform": {"android": "1", "ios": "0", "pc": "0"}},
        ],
        "apps_enabled": {str(ENT_ID): ["personnel_management", "video_monitor"]},
        "labels": labels,
        "roles": {str(ENT_ID): [
            {"info": {"id": ROLE_ADMIN, "title": "Administrator", "remark": "all", "creator": 1},
             "permissions": []},
            {"info": {"id": ROLE_VIEWER, "title": "Viewer", "remark": "watch only", "creator": 0},
             "permissions": [_permission(176, "live")]},
        ]},
        "orders": {str(ENT_ID): [
            {"order_id": "ORD001", "commodity_id": "C7D", "commodity_name": "7-day cloud",
             "storage_period": 7, "service_period": 365, "total": 10, "surplus": 8, "used": 2,
             "pay_price": "99.00", "sns": ["SN000001", "SN000002"]},
            {"order_id": "ORD002", "commodity_id": "C30D", "commodity_name": "30-day cloud",
             "storage_period": 30, "service_period": 365, "total": 5, "surplus": 5, "used": 0,
             "pay_price": "299.00", "sns": []},
        ]},
        "messages": {str(ENT_ID): messages},
        "message_settings": {},
        "limits": {
            "0": {"dep_max": 10, "user_max": 20, "device_max": 50, "role_max": 5},
            "1": {"dep_max": 100, "user_max": 200, "device_max": 500, "role_max": 50},
            "2": {"dep_max": 0, "user_max": 0, "device_max": 0, "role_max": 0},
        },
        "ent_conf": {
            "type": [{"id": 1, "name": "Company"}, {"id": 2, "name": "School"}],
            "industry": [
                {"id": 100000, "name": "Retail", "children": [
                    {"id": 100001, "name": "Supermarket", "children": []},
                    {"id": 100002, "name": "Mall"}]},
                {"id": 200000, "name": "Education"},
            ],
            "scale": [{"id": 1, "name": "1-50"}, {"id": 2, "name": "51-500"}],
            "area": [
                {"name": "Zhejiang", "children": [
                    {"name": "Hangzhou", "children": [{"name": "Xihu"}, {"name": "Binjiang"}]}]},
                {"name": "Beijing"},
            ],
        },
        "bindable": {"SN900001": {"product_key": "pk_cam01", "bind_code": "BC900001"}},
        "uploads": [],
    }


# ---- envelope and checks ----------------------------------------------------------

class Reject(Exception):
    def __init__(self, code, msg, status=200):
        Exception.__init__(self, msg)
        self.code, self.msg, self.status = code, msg, status


def ok(data=None):
    env = {"code": 0, "msg": "success"}
    if data is not None:
        env["data"] = data
    return json_response(env)


def D(req):
    return req.sim.data["orv"]


def check_common_query(req):
    q = req.query
    if not HEX32.fullmatch(q.get("req_id", "")):
        raise Reject(10001, "req_id missing or malformed")
    if not q.get("version"):
        raise Reject(10001, "version missing")


def check_session(req):
    """The signed-in account's qid, or Reject."""
    d = D(req)
    check_common_query(req)
    token = req.headers.get("Authorization")
    qid = req.query.get("qid")
    q, t = req.cookies.get("Q"), req.cookies.get("T")
    if not token or not qid or not q or not t:
        raise Reject(102, "not login", 401)
    acct = d["accounts"].get(qid)
    if acct is None or acct["q"] != q or acct["t"] != t:
        raise Reject(101, "acount expired", 401)
    current = d["sessions"].get(qid)
    if token != current:
        if d["old_tokens"].get(token) == qid:
            raise Reject(1006, "signed in on another terminal", 401)
        raise Reject(102, "token invalid", 401)
    return qid


def body_of(req):
    """The POST body: a JSON object of URL-encoded text values, decoded."""
    if not (req.headers.get("Content-Type") or "").startswith("application/json"):
        raise Reject(10001, "content type is not json")
    if not req.body:
        return {}
    obj = req.json()
    if not isinstance(obj, dict):
        raise Reject(10001, "body is not a json object")
    out = {}
    for k, v in obj.items():
        if not isinstance(v, str) or not ENCODED.fullmatch(v):
            raise Reject(10001, "body member %s is not url-encoded text" % k)
        out[k] = urllib.parse.unquote_plus(v)
    return out


def need(src, key):
    if key not in src:
        raise Reject(10001, "%s missing" % key)
    return src[key]


def need_int(src, key):
    v = need(src, key)
    try:
        return int(v)
    except (TypeError, ValueError):
        raise Reject(10001, "%s is not an integer" % key)


def ids_of(text):
    if text == "":
        return []
    try:
        return [int(x) for x in text.split(",")]
    except ValueError:
        raise Reject(10001, "id list malformed")


def ent_of(req, src=None):
    src = req.query if src is None else src
    ent_id = need_int(src, "ent_id")
    ent = D(req)["ents"].get(str(ent_id))
    if ent is None:
        raise Reject(2001, "enterprise not found")
    return ent_id, ent


def page_of(req):
    page = need_int(req.query, "page")
    count = need_int(req.query, "count")
    if count < 0:
        raise Reject(10001, "count out of range")
    return max(page, 1), count


def paged(items, page, count):
    start = (page - 1) * count
    return items[start:start + count]


def next_id(req):
    d = D(req)
    d["next_id"] += 1
    return d["next_id"]


def handler(fn, signed_in=True):
    def run(req):
        try:
            qid = check_session(req) if signed_in else None
            return fn(req, qid) if signed_in else fn(req)
        except Reject as r:
            return json_response({"code": r.code, "msg": r.msg}, status=r.status)
    return run


# ---- session ------------------------------------------------------------------------

def user_login(req):
    d = D(req)
    check_common_query(req)
    if req.headers.get("Authorization"):
        raise Reject(10001, "sign-in must not carry a token")
    qid = need(req.query, "qid")
    body = body_of(req)
    for k, v in (("from", "pc"), ("client_type", "3"), ("q", ""), ("t", ""), ("device_id", "")):
        if body.get(k) != v:
            raise Reject(10001, "%s must be %r" % (k, v))
    acct = d["accounts"].get(qid)
    # The first Cookie line is the one of this sign-in.
    first = (req.headers.get_all("Cookie") or [""])[0]
    jar = dict(item.strip().split("=", 1) for item in first.split(";") if "=" in item)
    if acct is None or jar.get("Q") != acct["q"] or jar.get("T") != acct["t"]:
        raise Reject(101, "acount expired")
    old = d["sessions"].get(qid)
    if old:
        d["old_tokens"][old] = qid
    token = "tok-%s-%d" % (qid, next_id(req))
    d["sessions"][qid] = token
    data = {"access_token": token}
    if acct.get("push_key"):
        data["push_key"] = acct["push_key"]
    return ok(data)


def user_logout(req, qid):
    body = body_of(req)
    if body.get("client_type") != "3":
        raise Reject(10001, "client_type must be 3")
    d = D(req)
    d["old_tokens"].pop(d["sessions"].pop(qid, None), None)
    return ok({})


# ---- users --------------------------------------------------------------------------

def _user_out(d, qid, m):
    acct = d["accounts"].get(qid, {})
    return {"qid": qid, "user_name": acct.get("user_name", qid), "nick_name": acct.get("nick_name", ""),
            "remark": m["remark"], "role_ids": m["role_ids"], "department_ids": m["department_ids"],
            "is_creator": m.get("is_creator", 0)}


def user_add(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    body = body_of(req)
    account = need(body, "account")
    if not account:
        raise Reject(10001, "account empty")
    new_qid = str(next_id(req))
    d["accounts"][new_qid] = {"q": "", "t": "", "user_name": account, "nick_name": "", "push_key": None}
    d["members"][str(ent_id)][new_qid] = {
        "remark": need(body, "remark"), "role_ids": [need_int(body, "role_id")],
        "department_ids": ids_of(need(body, "group_ids")), "is_creator": 0}
    return ok({"qid": new_qid})


def _member(d, ent_id, appoint):
    m = d["members"][str(ent_id)].get(appoint)
    if m is None:
        raise Reject(2002, "member not found")
    return m


def user_delete(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    appoint = need(body_of(req), "appoint_qid")
    _member(d, ent_id, appoint)
    del d["members"][str(ent_id)][appoint]
    return ok({})


def user_modify(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    body = body_of(req)
    m = _member(d, ent_id, need(body, "appoint_qid"))
    m["remark"] = need(body, "remark")
    m["role_ids"] = [need_int(body, "role_id")]
    m["department_ids"] = ids_of(need(body, "group_ids"))
    return ok({})


def user_info(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    appoint = need(req.query, "appoint_qid")
    return ok(_user_out(d, appoint, _member(d, ent_id, appoint)))


def user_get_list(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    page, count = page_of(req)
    members = d["members"][str(ent_id)]
    users = [_user_out(d, k, members[k]) for k in sorted(members)]
    return ok({"list": paged(users, page, count), "total": len(users)})


# ---- enterprises --------------------------------------------------------------------

ENT_FIELDS = ("name", "brief", "logo", "contact", "phone", "email", "area", "address")
ENT_INTS = ("type", "industry", "scale")


def _ent_out(d, ent):
    e = {k: v for k, v in ent.items() if k != "owner"}
    key = str(ent["id"])
    e["device_count"] = len(d["devices"].get(key, []))
    e["member_count"] = len(d["members"].get(key, {}))
    e["role_count"] = len(d["roles"].get(key, []))
    e["department_count"] = _count_groups(d["groups"].get(key))
    return e


def _count_groups(node):
    if not node:
        return 0
    return 1 + sum(_count_groups(c) for c in node.get("child", []))


def _ent_from_body(body, ent):
    for k in ENT_FIELDS:
        ent[k] = need(body, k)
    for k in ENT_INTS:
        ent[k] = need_int(body, k)


def ent_create(req, qid):
    d = D(req)
    body = body_of(req)
    ent_id = next_id(req)
    ent = {"id": ent_id, "creator": qid, "certification": 0, "certification_type": 0, "owner": qid}
    _ent_from_body(body, ent)
    if not ent["name"]:
        raise Reject(10001, "name empty")
    key = str(ent_id)
    d["ents"][key] = ent
    d["members"][key] = {qid: {"remark": "", "role_ids": [], "department_ids": [], "is_creator": 1}}
    d["groups"][key] = {"id": next_id(req), "title": ent["name"], "ent_id": ent_id, "parent_id": 0,
                        "device_count": 0, "online_count": 0, "member_count": 1, "child": []}
    d["devices"][key] = []
    d["roles"][key] = []
    return ok({"id": ent_id})


def ent_delete(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    if req.body:
        raise Reject(10001, "delete takes no body")
    for table in ("ents", "members", "groups", "devices", "roles"):
        d[table].pop(str(ent_id), None)
    return ok({})


def ent_modify(req, qid):
    _, ent = ent_of(req)
    _ent_from_body(body_of(req), ent)
    return ok({})


def ent_info(req, qid):
    _, ent = ent_of(req)
    return ok({"info": _ent_out(D(req), ent)})


def ent_list(req, qid):
    d = D(req)
    ents = [_ent_out(d, e) for k, e in sorted(d["ents"].items()) if qid in d["members"].get(k, {})]
    return ok({"list": ents})


def ent_conf(req):
    # A static file: no envelope, no session.
    return json_response(D(req)["ent_conf"])


def upload_logo(req, qid):
    try:
        parts = req.multipart()
    except ValueError:
        raise Reject(10001, "not multipart")
    images = [p for p in parts if p.name == "image" and p.filename is not None]
    if len(images) != 1 or not images[0].data:
        raise Reject(10001, "image part missing")
    import hashlib
    md5 = hashlib.md5(images[0].data).hexdigest()
    D(req)["uploads"].append({"filename": images[0].filename, "md5": md5, "size": len(images[0].data)})
    return ok({"url": "%s/static/logo/%s.jpg" % (req.base_url, md5)})


# ---- apps ---------------------------------------------------------------------------

def _app_known(d, app_id):
    if not any(a["app_id"] == app_id for a in d["apps"]):
        raise Reject(10001, "unknown app")


def app_enable(req, qid, enable):
    d = D(req)
    ent_id, _ = ent_of(req)
    app_id = need(body_of(req), "app_id")
    _app_known(d, app_id)
    on = d["apps_enabled"].setdefault(str(ent_id), [])
    if enable and app_id not in on:
        on.append(app_id)
    if not enable and app_id in on:
        on.remove(app_id)
    return ok({})


def app_list(req, qid, enabled):
    d = D(req)
    ent_id, _ = ent_of(req)
    page, count = page_of(req)
    on = d["apps_enabled"].get(str(ent_id), [])
    apps = [a for a in d["apps"] if (a["app_id"] in on) == enabled]
    return ok({"apps": paged(apps, page, count), "total": len(apps)})


# ---- groups -------------------------------------------------------------------------

def _find_group(node, gid):
    if node is None:
        return None, None
    if node["id"] == gid:
        return node, None
    for c in node.get("child", []):
        found, parent = _find_group(c, gid)
        if found is not None:
            return found, parent if parent is not None else node
    return None, None


def _group(d, ent_id, gid):
    node, parent = _find_group(d["groups"].get(str(ent_id)), gid)
    if node is None:
        raise Reject(2003, "group not found")
    return node, parent


def group_add(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    body = body_of(req)
    parent, _ = _group(d, ent_id, need_int(body, "group_id"))
    title = need(body, "title")
    if not title:
        raise Reject(10001, "title empty")
    gid = next_id(req)
    parent.setdefault("child", []).append({"id": gid, "title": title, "ent_id": ent_id,
                                            "parent_id": parent["id"], "device_count": 0,
                                            "online_count": 0, "member_count": 0, "child": []})
    return ok({"id": gid})


def group_delete(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    node, parent = _group(d, ent_id, need_int(body_of(req), "group_id"))
    if parent is None:
        raise Reject(10001, "the root group cannot be deleted")
    parent["child"].remove(node)
    return ok({})


def group_modify(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    body = body_of(req)
    node, _ = _group(d, ent_id, need_int(body, "group_id"))
    node["title"] = need(body, "title")
    return ok({})


def group_tree(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    return ok({"list": d["groups"].get(str(ent_id))})


def group_get_groups(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    m = _member(d, ent_id, need(req.query, "appoint_qid"))
    groups = []
    for gid in m["department_ids"]:
        node, _ = _find_group(d["groups"].get(str(ent_id)), gid)
        if node is not None:
            g = {k: v for k, v in node.items() if k != "child"}
            groups.append(g)
    return ok({"groups": groups})


# ---- devices ------------------------------------------------------------------------

DEVICE_PRIVATE = ("property", "ai_info")


def _device_out(dev):
    return {k: v for k, v in dev.items() if k not in DEVICE_PRIVATE}


def _devices(d, ent_id):
    return d["devices"].setdefault(str(ent_id), [])


# Devices of each enterprise by department, so that a department's page does
# not filter every device of the enterprise. Kept outside the data set (which
# the control interface dumps) and rebuilt whenever the enterprise's device
# list is another object, has another length, or a handler here moved,
# added or removed a device (_devices_changed). Handlers run one at a time
# under the simulator's lock.
_department_index = {}
_index_generation = [0]


def _devices_changed():
    _index_generation[0] += 1


def _devices_of_department(d, ent_id, gid):
    devs = _devices(d, ent_id)
    key = str(ent_id)
    entry = _department_index.get(key)
    if entry is None or entry[0] is not devs or entry[1] != len(devs) or entry[2] != _index_generation[0]:
        index = {}
        for x in devs:
            index.setdefault(x["did"], []).append(x)
        entry = (devs, len(devs), _index_generation[0], index)
        _department_index[key] = entry
    return entry[3].get(gid, [])


def _device_by_sn(d, ent_id, sn, product_key=None):
    for dev in _devices(d, ent_id):
        if dev["sn"] == sn and (product_key is None or dev["product_key"] == product_key):
            return dev
    raise Reject(3001, "device not found")


def device_bind(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    body = body_of(req)
    pk, sn, code = need(body, "product_key"), need(body, "sn"), need(body, "bind_code")
    gid = need_int(body, "group_id")
    title = need(body, "title")
    for devs in d["devices"].values():
        if any(x["sn"] == sn for x in devs):
            raise Reject(3003, "device already bound")
    spare = d["bindable"].get(sn)
    if spare is None or spare["product_key"] != pk:
        raise Reject(3001, "device not found")
    if spare["bind_code"] != code:
        raise Reject(3002, "bind code error")
    _group(d, ent_id, gid)
    n = len(_devices(d, ent_id)) + 1000
    dev = _device(n, ent_id, gid, pk, sn=sn, title=title or sn, id="dev-%s" % sn)
    _devices(d, ent_id).append(dev)
    _devices_changed()
    del d["bindable"][sn]
    return ok({})


def device_unbind(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    body = body_of(req)
    dev = _device_by_sn(d, ent_id, need(body, "sn"), need(body, "product_key"))
    _devices(d, ent_id).remove(dev)
    _devices_changed()
    return ok({})


def device_set_title(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    body = body_of(req)
    dev = _device_by_sn(d, ent_id, need(body, "sn"), need(body, "product_key"))
    dev["title"] = need(body, "title")
    return ok({})


def device_set_group(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    body = body_of(req)
    gid = need_int(body, "group_id")
    _group(d, ent_id, gid)
    sns = [s for s in need(body, "sns").split(",") if s]
    if not sns:
        raise Reject(10001, "sns empty")
    devs = [_device_by_sn(d, ent_id, sn) for sn in sns]  # all or nothing
    for dev in devs:
        dev["did"] = gid
    _devices_changed()
    return ok({})


def _devices_of_subtree(d, ent_id, gid):
    """A search covers the department and every department below it (the
    client searches from the root and places the hits in their departments)."""
    node, _ = _find_group(d["groups"].get(str(ent_id)), gid)
    if node is None:
        return _devices_of_department(d, ent_id, gid)
    ids, stack = set(), [node]
    while stack:
        n = stack.pop()
        ids.add(n["id"])
        stack.extend(n.get("child", []))
    # In the enterprise's order, as every list is.
    return [x for x in _devices(d, ent_id) if x["did"] in ids]


def device_list(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    page, count = page_of(req)
    q = req.query
    devs = _devices(d, ent_id)
    if "keyword" in q:
        if "dc" in q or "did" in q:
            raise Reject(10001, "search takes group_id, not did/dc")
        kw = q["keyword"]
        gid = need_int(q, "group_id")
        if gid:
            devs = _devices_of_subtree(d, ent_id, gid)
        devs = [x for x in devs if kw in x["title"] or kw in x["sn"]]
    else:
        if q.get("dc") != "0":
            raise Reject(10001, "dc must be 0")
        gid = need_int(q, "did")
        if gid:
            devs = _devices_of_department(d, ent_id, gid)
    return ok({"list": [_device_out(x) for x in paged(devs, page, count)], "total": len(devs)})


def device_info(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    q = req.query
    pk, sn = need(q, "product_key"), need(q, "sn")
    dev = _device_by_sn(d, ent_id, sn, pk)
    if "did" in q and need_int(q, "did") != dev["did"]:
        raise Reject(3001, "device not found")
    return ok({"info": _device_out(dev), "property": dev["property"]})


def device_ai_info(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    name = need(body_of(req), "device_name")
    dev = _device_by_sn(d, ent_id, name)
    inner = {"message_info": {"ai_info": dev["ai_info"], "sn": dev["sn"]}}
    return ok({"message_info": json.dumps(inner)})


def add_devices(req):
    """Test helper: bulk devices for paging and benchmarks."""
    wanted = req.json() or {}
    d = D(req)
    ent_id = int(wanted.get("ent_id", ENT_ID))
    did = int(wanted.get("did", GROUP_A))
    devs = _devices(d, ent_id)
    base = len(devs) + 100000
    for i in range(int(wanted.get("count", 0))):
        devs.append(_device(base + i, ent_id, did))
    _devices_changed()
    return {"ok": True, "devices": len(devs)}


def bulk_tree(req):
    """Test helper: an enterprise of many departments and cameras (benchmarks)."""
    wanted = req.json() or {}
    d = D(req)
    ent_id = int(wanted.get("ent_id", ENT_ID))
    ndep = max(0, int(wanted.get("departments", 0)))
    ndev = max(0, int(wanted.get("devices", 0)))
    key = str(ent_id)
    if key not in d["ents"]:
        return 404, {"error": "no such enterprise"}
    root = next_id(req)
    groups = [next_id(req) for _ in range(ndep)]
    devices = []
    per = {g: 0 for g in groups}
    for i in range(ndev if groups else 0):
        g = groups[i * len(groups) // ndev]
        per[g] += 1
        devices.append(_device(200000 + i, ent_id, g))
    d["groups"][key] = {"id": root, "title": "Bulk root", "ent_id": ent_id, "parent_id": 0,
                        "device_count": len(devices), "online_count": 0, "member_count": 0,
                        "child": [{"id": g, "title": "Department %d" % (k + 1), "ent_id": ent_id,
                                   "parent_id": root, "device_count": per[g], "online_count": 0,
                                   "member_count": 0, "child": []} for k, g in enumerate(groups)]}
    d["devices"][key] = devices
    _devices_changed()
    return {"ok": True, "root": root, "groups": groups}


# ---- roles and permissions ------------------------------------------------------------

def _all_permissions(d):
    out = {}
    for label in d["labels"]:
        for p in label["permissions"]:
            out[p["id"]] = p
    return out


def _role(d, ent_id, role_id):
    for r in d["roles"].setdefault(str(ent_id), []):
        if r["info"]["id"] == role_id:
            return r
    raise Reject(4001, "role not found")


def _role_fields(d, body, role):
    role["info"]["title"] = need(body, "name")
    role["info"]["remark"] = need(body, "remark")
    is_admin = need(body, "is_admin")
    if is_admin not in ("0", "1"):
        raise Reject(10001, "is_admin must be 0 or 1")
    role["info"]["creator"] = int(is_admin)
    if is_admin == "1":
        if "permission_ids" in body:
            raise Reject(10001, "an administrator role takes no permission_ids")
        role["permissions"] = []
        return
    perms = _all_permissions(d)
    ids = ids_of(need(body, "permission_ids"))
    if any(i not in perms for i in ids):
        raise Reject(10001, "unknown permission id")
    role["permissions"] = [copy.deepcopy(perms[i]) for i in ids]


def role_add(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    role = {"info": {"id": next_id(req)}, "permissions": []}
    _role_fields(d, body_of(req), role)
    d["roles"].setdefault(str(ent_id), []).append(role)
    return ok({"id": role["info"]["id"]})


def role_delete(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    role = _role(d, ent_id, need_int(body_of(req), "role_id"))
    d["roles"][str(ent_id)].remove(role)
    return ok({})


def role_modify(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    body = body_of(req)
    _role_fields(d, body, _role(d, ent_id, need_int(body, "role_id")))
    return ok({})


def role_bind_label(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    body = body_of(req)
    label_id = need_int(body, "permission_label_id")
    label = next((l for l in d["labels"] if l["permission_lable_id"] == label_id), None)
    if label is None:
        raise Reject(10001, "unknown permission label")
    try:
        items = json.loads(need(body, "role_permissions"))
    except ValueError:
        raise Reject(10001, "role_permissions is not json")
    if not isinstance(items, list):
        raise Reject(10001, "role_permissions is not an array")
    in_label = {p["id"]: p for p in label["permissions"]}
    plan = []
    for it in items:
        if not isinstance(it, dict) or not isinstance(it.get("role_id"), int) \
                or not isinstance(it.get("permission_ids"), str):
            raise Reject(10001, "role_permissions item malformed")
        ids = ids_of(it["permission_ids"])
        if any(i not in in_label for i in ids):
            raise Reject(10001, "permission not in label")
        plan.append((_role(d, ent_id, it["role_id"]), ids))
    for role, ids in plan:
        kept = [p for p in role["permissions"] if p["id"] not in in_label]
        role["permissions"] = kept + [copy.deepcopy(in_label[i]) for i in ids]
    return ok({})


def role_tree(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    return ok(d["roles"].setdefault(str(ent_id), []))


def permission_all(req, qid):
    ent_of(req)
    return ok({"list": D(req)["labels"]})


def permission_label(req, qid):
    ent_of(req)
    label_id = need_int(req.query, "permission_label_id")
    label = next((l for l in D(req)["labels"] if l["permission_lable_id"] == label_id), None)
    if label is None:
        raise Reject(10001, "unknown permission label")
    return ok({"list": label["permissions"]})


# ---- cloud storage, messages, limits ----------------------------------------------------

def cloud_assign(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    body = body_of(req)
    order_id = need(body, "order_id")
    order = next((o for o in d["orders"].get(str(ent_id), []) if o["order_id"] == order_id), None)
    if order is None:
        raise Reject(5001, "order not found")
    sns = [s for s in need(body, "sns").split(",") if s]
    for sn in sns:
        _device_by_sn(d, ent_id, sn)
    new = [sn for sn in sns if sn not in order["sns"]]
    if len(new) > order["surplus"]:
        raise Reject(5002, "order has no room")
    order["sns"].extend(new)
    order["surplus"] -= len(new)
    order["used"] += len(new)
    return ok({})


def cloud_orders(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    page, count = page_of(req)
    orders = [{k: v for k, v in o.items() if k != "sns"} for o in d["orders"].get(str(ent_id), [])]
    return ok({"orders": paged(orders, page, count), "total": len(orders)})


def set_message(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    q = req.query
    key = "%s/%s/%s" % (qid, ent_id, q.get("app_id", ""))
    settings = d["message_settings"]
    if "open" in q:
        if q["open"] not in ("0", "1"):
            raise Reject(10001, "open must be 0 or 1")
        settings[key] = q["open"] == "1"
    return ok({"open": 1 if settings.get(key, True) else 0})


def message_list(req, qid):
    d = D(req)
    ent_id, _ = ent_of(req)
    q = req.query
    t = need_int(q, "time")
    limit = need_int(q, "limit")
    if limit <= 0:
        raise Reject(10001, "limit must be positive")
    sort = q.get("sort")
    if sort not in (None, "0", "1"):
        raise Reject(10001, "sort must be 0 or 1")
    # The list runs from the cursor on: the message at the cursor itself is
    # the first of the page the client asks for.
    msgs = [m for m in d["messages"].get(str(ent_id), []) if m["ctime"] <= t]
    if "app_id" in q:
        msgs = [m for m in msgs if m["app_id"] == q["app_id"]]
    msgs.sort(key=lambda m: m["ctime"], reverse=(sort != "1"))
    return ok(msgs[:limit])


def message_delete(req, qid, delete_all):
    d = D(req)
    body = body_of(req)
    ent_id, _ = ent_of(req, body)
    msgs = d["messages"].setdefault(str(ent_id), [])
    if delete_all:
        if set(body) != {"ent_id"}:
            raise Reject(10001, "delete_all takes only ent_id")
        msgs[:] = []
        return ok({})
    app_id = body.get("app_id")
    if "msg_id" in body:
        ids = [x for x in body["msg_id"].split(",") if x]
        known = {m["id"] for m in msgs}
        missing = [x for x in ids if x not in known]
        if not ids or missing:
            raise Reject(6001, "message not found: %s" % ",".join(missing))
        msgs[:] = [m for m in msgs if m["id"] not in ids]
    elif app_id:
        msgs[:] = [m for m in msgs if m["app_id"] != app_id]
    else:
        raise Reject(10001, "nothing to delete")
    return ok({})


def limits(req, qid):
    ent_of(req)
    return ok({"limits": D(req)["limits"]})


# ---- registration ---------------------------------------------------------------------

def register(sim):
    @sim.dataset
    def build(name, data):
        data["orv"] = build_data(name, sim.base_url() if sim.http_port else None)

    sim.on_reset(_department_index.clear)

    def r(method, path, fn, signed_in=True):
        sim.route(method, path, handler(fn, signed_in))

    r("POST", "/v1/user/login", user_login, signed_in=False)
    r("POST", "/v1/user/logout", user_logout)
    r("POST", "/v1/user/add", user_add)
    r("POST", "/v1/user/delete", user_delete)
    r("POST", "/v1/user/modify", user_modify)
    r("GET", "/v1/user/info", user_info)
    r("GET", "/v1/user/get_list", user_get_list)

    r("GET", "/config/ent_conf.json", ent_conf, signed_in=False)
    r("POST", "/v1/ent/create", ent_create)
    r("POST", "/v1/ent/delete", ent_delete)
    r("POST", "/v1/ent/modify", ent_modify)
    r("GET", "/v1/ent/info", ent_info)
    r("GET", "/v1/ent/list", ent_list)
    r("POST", "/v1/image/upload_logo", upload_logo)

    r("POST", "/v1/app/enable", lambda req, qid: app_enable(req, qid, True))
    r("POST", "/v1/app/disable", lambda req, qid: app_enable(req, qid, False))
    r("GET", "/v1/app/get_enable", lambda req, qid: app_list(req, qid, True))
    r("GET", "/v1/app/get_disable", lambda req, qid: app_list(req, qid, False))

    r("POST", "/v1/group/add", group_add)
    r("POST", "/v1/group/delete", group_delete)
    r("POST", "/v1/group/modify", group_modify)
    r("GET", "/v1/department/tree", group_tree)
    r("GET", "/v1/group/get_groups", group_get_groups)

    r("POST", "/v1/device/bind", device_bind)
    r("POST", "/v1/device/unbind", device_unbind)
    r("POST", "/v1/device/set_title", device_set_title)
    r("POST", "/v1/device/set_group", device_set_group)
    r("GET", "/v1/device/list", device_list)
    r("GET", "/v1/device/info", device_info)
    r("POST", "/v1/device/info", device_ai_info)

    r("POST", "/v1/role/add", role_add)
    r("POST", "/v1/role/delete", role_delete)
    r("POST", "/v1/role/modify", role_modify)
    r("POST", "/v1/role/bind_label_permission", role_bind_label)
    r("GET", "/v1/role/tree", role_tree)
    r("GET", "/v1/permission/get_all", permission_all)
    r("GET", "/v1/permission/get_label_permission", permission_label)

    r("POST", "/v1/cloud_storage/assignment", cloud_assign)
    r("GET", "/v1/cloud_storage/get_order_list", cloud_orders)
    r("GET", "/v1/user/set_message", set_message)
    r("GET", "/v2/message/channel/notification/list", message_list)
    r("POST", "/v1/message/delete", lambda req, qid: message_delete(req, qid, False))
    r("POST", "/v1/message/delete_all", lambda req, qid: message_delete(req, qid, True))
    r("GET", "/v1/certifycation/limits", limits)

    sim.route("GET", re.compile(r"/static/products/(?P<pk>[A-Za-z0-9_\-]{1,64})\.png"), product_picture)
    sim.route("POST", "/__sim/orv/devices", add_devices)
    sim.route("POST", "/__sim/orv/tree", bulk_tree)
