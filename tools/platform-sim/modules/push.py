"""The push service: HTTPS dispatch and the TCP push protocol.

Dispatch
--------
Listener "push_dispatch" (HTTPS with --tls, else HTTP), any path, GET with
the query `appkey`. A known app key answers

    {"errno": 0, "errmsg": "ok", "data": [{"ip": "127.0.0.1", "port": P}, ...]}

listing the push servers of the configuration (default: the "push" listener);
an unknown or missing app key answers {"errno": 1002, "errmsg": "invalid
appkey", "data": []}. Refusals and faults of the dispatch are scripted with
the core's /__sim/script and "listener": "push_dispatch".

Push server
-----------
Listeners "push" and "push_b" (raw TCP). Frames, all integers big-endian:

    version u16 (5) | operate u16 | [prop_len u16 | prop] | [data_len u32 | data]

operate: 0 ping, 1 pong, 2 bind, 3 message, 4 message_ack, 5 unbind,
6 bind_ack, 7 unbind_ack, 8 kick. Kinds 2..8 carry a prop, kind 3 also data.
A prop is "key:value" lines joined by "\\n". Message data is a run of items:
id u64 | reserved u32 | length u32 | text.

The server expects a bind first and checks it: props exactly k, t, ts, u in
that order, k and t decimal, ts the client's clock in microseconds (within
10 minutes of ours), u = "<client id>@<app key>" with a known app key. It
answers bind_ack "id:<app key>\\nr:0", or r:-1 for a bad bind. A ping is
answered with a pong (unless switched off). Every message_ack is recorded
with the prop it carried; an ack whose prop matches no message sent on that
connection is recorded as an error. A frame of another version or kind, or a
frame the client must not send, is recorded as an error and closes the
connection.

Pushed messages are listed
--------------------------
A real platform lists what it pushed: every message item sent (by
/__sim/push/send, after_bind or /__sim/push/alert) whose text is a payload the
program's decoder takes ({"data": Base64 of the AES-128-CBC body, "encryptType":
"AES128"}, decrypted with the push key of one of the enterprise platform's
accounts) and whose body names a task_id, an enterprise and a push_time is
kept in that enterprise's message list (sim.data["orv"]["messages"], which
/v2/message/channel/notification/list reads) once per task_id:

    id = task_id, ent_id, app_id "100000" (the one category, 视频消息),
    action = msg_type, text = desc, extend = the body's "extend" as JSON text,
    ctime = push_time (ms), source = the body's "source", else extend "sn"

Nothing is listed without the orv_platform module.

Control (main HTTP port)
------------------------
GET  /__sim/push/state   {"connections": [...], "acks": [...], "errors": [...],
                          "events": [...]} (times in seconds, monotonic clock)
POST /__sim/push/config  merge into the configuration:
       "app_keys": [..]          keys the dispatch and the bind accept
       "servers": [..]           dispatch list: listener names or {"ip","port"}
       "pong": bool              answer pings (default true)
       "bind_reply": bool        answer binds at all (default true)
       "bind_result": text       the r of a good bind's ack (default "0")
       "bind_ack_id": text|null  the id of the ack (default: the app key)
       "on_connect": [..]        one action per new connection, consumed in
                                 order: "drop" (close at once), "stall" (read
                                 nothing, answer nothing), "normal"
       "after_bind": [frame..]   frames sent right after each good bind_ack
POST /__sim/push/send    {"conn": id (default: newest open), "frames": [frame..],
                          "close": bool (close after sending)}
POST /__sim/push/drop    {"conn": id (default: all open)}
POST /__sim/push/alert   a demo alert: builds a message body, encrypts it with
                         the account's push key, lists it (above) and sends it
                         to every open connection bound as that account (its
                         qid, or an access token of its sign-ins). All keys
                         are optional:
       "qid"       the account (default "10001", the demo owner)
       "ent_id"    the enterprise (default: the account's first)
       "sn"        the camera (default: the enterprise's first)
       "msg_type"  default "motion"
       "desc"      default "Motion detected on <camera title>"
       answers {"ok": true, "message": <the listed record>, "delivered": [conn
       ids]}; 404 for an unknown account, enterprise or camera, 409 for an
       account without a push key

A frame to send is an object:
       "kind": "message" | "kick" | "bind_ack" | "pong" | ... (or "operate": n)
       "prop": text, "items": [{"id": n, "text": t}]   (message data)
       "version": n                       override the version
       "data_len": n                      declare this data length instead of the real one
       "data_bytes": n                    data of n filler bytes instead of items
       "truncate": n                      send only the first n bytes of the frame
       "raw_base64": b64                  send these bytes as they are
"""

import base64
import binascii
import json
import subprocess
import socket
import struct
import threading
import time
import uuid

from simcore import json_response

VERSION = 5
NAMES = ["ping", "pong", "bind", "message", "message_ack", "unbind", "bind_ack",
         "unbind_ack", "kick"]
HAS_PROP = set(range(2, 9))
HAS_DATA = {3}
FROM_CLIENT = {0, 2, 4, 5}
APP_KEY = "sim-push-key"
TS_WINDOW_US = 600 * 1000 * 1000
MAX_EVENTS = 5000
# The one message category of the enterprise platform.
MESSAGE_CATEGORY = "100000"

_lock = threading.RLock()
_conns = {}
_state = {}
_sim = None


def _default_config():
    return {"app_keys": [APP_KEY], "servers": ["push"], "pong": True, "bind_reply": True,
            "bind_result": "0", "bind_ack_id": None, "on_connect": [], "after_bind": []}


def _fresh_state():
    return {"seq": 0, "acks": [], "errors": [], "events": [], "config": _default_config()}


def _now():
    return time.monotonic()


def _event(conn_id, kind, **extra):
    ev = dict(extra, conn=conn_id, kind=kind, time=_now())
    with _lock:
        _state["events"].append(ev)
        del _state["events"][:-MAX_EVENTS]


def _error(conn_id, text):
    with _lock:
        _state["errors"].append({"conn": conn_id, "error": text, "time": _now()})
    _event(conn_id, "error", error=text)


def parse_prop(text):
    out = {}
    for line in text.split("\n"):
        pieces = [p for p in line.split(":") if p]
        if len(pieces) == 2:
            out[pieces[0]] = pieces[1]
    return out


def build_frame(desc):
    """Bytes of a frame described by a control request (see the module text)."""
    if "raw_base64" in desc:
        return base64.b64decode(desc["raw_base64"])
    op = desc.get("operate")
    if op is None:
        op = NAMES.index(desc.get("kind", "message"))
    out = struct.pack(">HH", desc.get("version", VERSION), op)
    if op in HAS_PROP:
        prop = desc.get("prop", "").encode("utf-8")
        out += struct.pack(">H", len(prop)) + prop
    if op in HAS_DATA:
        if "data_bytes" in desc:
            data = bytes(i % 251 for i in range(int(desc["data_bytes"])))
        else:
            data = b""
            for item in desc.get("items", []):
                text = item.get("text", "")
                raw = base64.b64decode(item["text_base64"]) if "text_base64" in item \
                    else text.encode("utf-8")
                length = item.get("length", len(raw))
                data += struct.pack(">QII", item.get("id", 0), item.get("reserved", 0), length) + raw
        out += struct.pack(">I", desc.get("data_len", len(data))) + data
    if "truncate" in desc:
        out = out[:int(desc["truncate"])]
    return out


def _aes128(key_text, data, decrypt):
    """AES-128-CBC without padding, the first 16 bytes of the key text as key
    and as IV (as the program's decoder does), through the openssl tool."""
    key = key_text.encode("utf-8")[:16].ljust(16, b"\0").hex()
    res = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-nopad", "-K", key, "-iv", key]
                         + (["-d"] if decrypt else []),
                         input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    if res.returncode != 0:
        raise ValueError("openssl enc failed: %s" % res.stderr.decode(errors="replace"))
    return res.stdout


def encrypt_payload(body, key_text):
    """The push text the program decodes: the body zero-padded to whole
    blocks, encrypted, Base64 in "data"."""
    plain = json.dumps(body, ensure_ascii=False).encode("utf-8")
    plain += b"\0" * (-len(plain) % 16)
    return json.dumps({"data": base64.b64encode(_aes128(key_text, plain, False)).decode("ascii"),
                       "encryptType": "AES128"})


def _decrypt_body(text, keys):
    """The body object of a push text, tried with each key; None when the
    text is not such a payload."""
    try:
        outer = json.loads(text)
    except ValueError:
        return None
    if not isinstance(outer, dict) or outer.get("encryptType") != "AES128" or not isinstance(outer.get("data"), str):
        return None
    try:
        cipher = base64.b64decode(outer["data"], validate=True)
    except (binascii.Error, ValueError):
        return None
    if not cipher or len(cipher) % 16:
        return None
    for key in keys:
        try:
            plain = _aes128(key, cipher, True).split(b"\0", 1)[0]
            body = json.loads(plain.decode("utf-8"))
        except (ValueError, UnicodeDecodeError, subprocess.SubprocessError):
            continue
        if isinstance(body, dict):
            return body
    return None


def _int(value):
    try:
        return int(value)
    except (TypeError, ValueError):
        return 0


def _list_record(body):
    """The message list's record of a decrypted body, or None when the
    program would drop the message (no id, enterprise or time)."""
    extend = body.get("extend")
    ent_id = _int(body.get("ent_id")) or (_int(extend.get("ent_id")) if isinstance(extend, dict) else 0)
    task_id = body.get("task_id")
    ctime = _int(body.get("push_time"))
    if not isinstance(task_id, str) or not task_id or not ent_id or ctime <= 0:
        return None
    source = body.get("source")
    if not isinstance(source, str):
        source = extend.get("sn", "") if isinstance(extend, dict) else ""
    desc = body.get("desc")
    msg_type = body.get("msg_type")
    return {"id": task_id, "ent_id": ent_id, "app_id": MESSAGE_CATEGORY,
            "action": msg_type if isinstance(msg_type, str) else "",
            "text": desc if isinstance(desc, str) else "",
            "extend": json.dumps(extend, ensure_ascii=False) if extend is not None else "",
            "ctime": ctime, "source": source if isinstance(source, str) else ""}


def _push_keys():
    with _sim.lock:
        accounts = ((_sim.data.get("orv") or {}).get("accounts") or {}).values()
        return [a["push_key"] for a in accounts if a.get("push_key")]


def _keep_listed(texts):
    """Lists the pushed texts that decode as messages (see the module text)."""
    keys = _push_keys()
    if not keys:
        return
    for text in texts:
        body = _decrypt_body(text, keys)
        record = _list_record(body) if body is not None else None
        if record is None:
            continue
        with _sim.lock:
            orv = _sim.data.get("orv")
            if orv is None:
                return
            messages = orv.setdefault("messages", {}).setdefault(str(record["ent_id"]), [])
            if not any(m.get("id") == record["id"] for m in messages):
                messages.append(record)


def _item_texts(desc):
    texts = []
    for item in desc.get("items", []):
        raw = base64.b64decode(item["text_base64"]) if "text_base64" in item \
            else item.get("text", "").encode("utf-8")
        texts.append(raw.decode("utf-8", "replace"))
    return texts


class _Closed(Exception):
    pass


class _Conn:
    def __init__(self, conn_id, sock, listener):
        self.id = conn_id
        self.sock = sock
        self.listener = listener
        self.send_lock = threading.Lock()
        self.closing = threading.Event()
        self.info = {"id": conn_id, "listener": listener, "open": True, "opened": _now(),
                     "closed": None, "bound": False, "client_id": None, "app_key": None,
                     "bind_props": None, "bind_prop_text": None, "pings": 0,
                     "messages_sent": [], "acks": 0, "close_reason": None}

    def send(self, data):
        with self.send_lock:
            self.sock.sendall(data)

    def close(self):
        self.closing.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def _recv_exact(conn, n):
    buf = bytearray()
    while len(buf) < n:
        if conn.closing.is_set() or _sim.stop_event.is_set():
            raise _Closed("closed by the server")
        try:
            chunk = conn.sock.recv(n - len(buf))
        except socket.timeout:
            continue
        except OSError as e:
            raise _Closed("receive failed: %s" % e)
        if not chunk:
            raise _Closed("peer closed")
        buf += chunk
    return bytes(buf)


def _check_bind(prop_text):
    """(app_key, client_id, None) or (app_key or None, client_id or None, error)."""
    lines = prop_text.split("\n")
    keys = [line.split(":", 1)[0] for line in lines]
    if keys != ["k", "t", "ts", "u"]:
        return None, None, "bind props are not k, t, ts, u in order: %r" % keys
    props = dict(line.split(":", 1) for line in lines)
    for key in ("k", "t", "ts"):
        if not props[key].lstrip("-").isdigit():
            return None, None, "bind prop %s is not decimal: %r" % (key, props[key])
    if abs(int(props["ts"]) - int(time.time() * 1e6)) > TS_WINDOW_US:
        return None, None, "bind prop ts is off: %s" % props["ts"]
    user = props["u"]
    if "@" not in user or len(user.encode("utf-8")) > 511:
        return None, None, "bind prop u is not client@appkey: %r" % user
    client_id, app_key = user.rsplit("@", 1)
    with _lock:
        known = app_key in _state["config"]["app_keys"]
    if not client_id or not known:
        return app_key, client_id, "unknown app key or empty client id: %r" % user
    return app_key, client_id, None


def _handle_frame(conn, op, prop):
    cfg = _state["config"]
    name = NAMES[op]
    if op == 0:
        conn.info["pings"] += 1
        _event(conn.id, "ping")
        if cfg["pong"]:
            conn.send(struct.pack(">HH", VERSION, 1))
        return
    text = prop.decode("utf-8", "replace")
    if op == 2:
        app_key, client_id, err = _check_bind(text)
        conn.info.update(bind_prop_text=text, client_id=client_id, app_key=app_key,
                         bind_props=parse_prop(text))
        _event(conn.id, "bind", prop=text, ok=err is None)
        if err:
            _error(conn.id, err)
        if not cfg["bind_reply"]:
            return
        ack_id = cfg["bind_ack_id"] if cfg["bind_ack_id"] is not None else (app_key or "")
        result = cfg["bind_result"] if err is None else "-1"
        # Marked before the acknowledgement leaves: a client that has read it
        # may ask for the state at once.
        if err is None:
            conn.info["bound"] = True
        conn.send(build_frame({"kind": "bind_ack", "prop": "id:%s\nr:%s" % (ack_id, result)}))
        if err is None:
            for desc in cfg["after_bind"]:
                _send_recorded(conn, desc)
        return
    if op == 4:
        conn.info["acks"] += 1
        matched = text in conn.info["messages_sent"]
        with _lock:
            _state["acks"].append({"conn": conn.id, "prop": text, "time": _now(), "matched": matched})
        _event(conn.id, "message_ack", prop=text)
        if not matched:
            _error(conn.id, "ack for no message sent: %r" % text)
        return
    _event(conn.id, name, prop=text)


def _send_recorded(conn, desc, listed=False):
    data = build_frame(desc)
    kind = desc.get("kind") if "raw_base64" not in desc else "raw"
    if kind == "message" and "truncate" not in desc:
        conn.info["messages_sent"].append(desc.get("prop", ""))
        # Listed before it leaves: a client that shows the message may ask
        # for the list at once.
        if not listed and "data_bytes" not in desc:
            _keep_listed(_item_texts(desc))
    conn.send(data)
    _event(conn.id, "sent", frame=kind, size=len(data))


def _serve(sock, addr, listener):
    with _lock:
        _state["seq"] += 1
        conn = _Conn(_state["seq"], sock, listener)
        _conns[conn.id] = conn
        actions = _state["config"]["on_connect"]
        action = actions.pop(0) if actions else "normal"
    _event(conn.id, "connect", listener=listener, action=action)
    sock.settimeout(0.2)
    reason = "peer closed"
    try:
        if action == "drop":
            raise _Closed("dropped by the server")
        if action == "stall":
            while True:
                _recv_exact(conn, 1 << 16)
        while True:
            head = _recv_exact(conn, 4)
            version, op = struct.unpack(">HH", head)
            if version != VERSION:
                _error(conn.id, "frame of version %d" % version)
                raise _Closed("bad version")
            if op not in FROM_CLIENT:
                _error(conn.id, "frame of kind %d from the client" % op)
                raise _Closed("bad kind")
            prop = b""
            if op in HAS_PROP:
                (plen,) = struct.unpack(">H", _recv_exact(conn, 2))
                prop = _recv_exact(conn, plen) if plen else b""
            if op != 2 and not conn.info["bound"] and op != 0:
                _error(conn.id, "%s before a bind" % NAMES[op])
            _handle_frame(conn, op, prop)
    except _Closed as e:
        reason = str(e)
    except OSError as e:
        reason = "socket error: %s" % e
    finally:
        conn.info.update(open=False, closed=_now(), close_reason=reason)
        _event(conn.id, "close", reason=reason)
        try:
            sock.close()
        except OSError:
            pass


def _conn_json(conn):
    info = dict(conn.info)
    info["messages_sent"] = list(info["messages_sent"])
    return info


def _pick(conn_id):
    with _lock:
        if conn_id is not None:
            return _conns.get(int(conn_id))
        open_conns = [c for c in _conns.values() if c.info["open"]]
        return open_conns[-1] if open_conns else None


def _state_view(req):
    with _lock:
        return {"connections": [_conn_json(c) for c in _conns.values()],
                "acks": list(_state["acks"]), "errors": list(_state["errors"]),
                "events": list(_state["events"]), "config": _state["config"]}


def _config(req):
    body = req.json({}) or {}
    with _lock:
        for key, value in body.items():
            if key not in _state["config"]:
                return json_response({"error": "unknown key %s" % key}, status=400)
            _state["config"][key] = list(value) if isinstance(value, list) else value
        return {"ok": True, "config": _state["config"]}


def _send(req):
    body = req.json({}) or {}
    conn = _pick(body.get("conn"))
    if conn is None or not conn.info["open"]:
        return json_response({"error": "no open connection"}, status=404)
    try:
        for desc in body.get("frames", []):
            _send_recorded(conn, desc)
    except (OSError, ValueError, KeyError) as e:
        return json_response({"error": "send failed: %s" % e}, status=409)
    if body.get("close"):
        conn.close()
    return {"ok": True, "conn": conn.id}


def _drop(req):
    body = req.json({}) or {}
    with _lock:
        targets = [c for c in _conns.values() if c.info["open"]] if body.get("conn") is None \
            else [c for c in (_conns.get(int(body["conn"])),) if c]
    for c in targets:
        c.close()
    return {"ok": True, "dropped": [c.id for c in targets]}


def _account_clients(orv, qid):
    """The client ids the account binds with: its qid and its access tokens."""
    ids = {qid}
    token = (orv.get("sessions") or {}).get(qid)
    if token:
        ids.add(token)
    ids.update(t for t, q in (orv.get("old_tokens") or {}).items() if q == qid)
    return ids


def _alert(req):
    body = req.json({}) or {}
    if not isinstance(body, dict):
        return json_response({"error": "a JSON object is expected"}, status=400)
    qid = str(body.get("qid", "10001"))
    with _sim.lock:
        orv = _sim.data.get("orv")
        if orv is None:
            return json_response({"error": "no enterprise platform (module orv_platform)"}, status=404)
        account = (orv.get("accounts") or {}).get(qid)
        if account is None:
            return json_response({"error": "unknown account %s" % qid}, status=404)
        if not account.get("push_key"):
            return json_response({"error": "account %s has no push key" % qid}, status=409)
        key = account["push_key"]
        ents = [int(e) for e, members in (orv.get("members") or {}).items() if qid in members]
        ent_id = _int(body.get("ent_id")) if "ent_id" in body else (ents[0] if ents else 0)
        if ent_id not in ents:
            return json_response({"error": "account %s is no member of enterprise %s" % (qid, ent_id)}, status=404)
        devices = (orv.get("devices") or {}).get(str(ent_id)) or []
        device = next((d for d in devices if d.get("sn") == body["sn"]), None) if "sn" in body else \
            (devices[0] if devices else None)
        if device is None:
            return json_response({"error": "no camera %s in enterprise %s" % (body.get("sn", ""), ent_id)},
                                 status=404)
        clients = _account_clients(orv, qid)
    message = {
        "task_id": "alert-" + uuid.uuid4().hex[:16],
        "ent_id": ent_id,
        "msg_type": str(body.get("msg_type", "motion")),
        "desc": str(body.get("desc", "Motion detected on %s" % device.get("title", device["sn"]))),
        "push_time": int(time.time() * 1000),
        "source": device["sn"],
        "extend": {"ent_id": ent_id, "sn": device["sn"], "product_key": device.get("product_key", "")},
    }
    text = encrypt_payload(message, key)
    _keep_listed([text])
    with _lock:
        targets = [c for c in _conns.values() if c.info["open"] and c.info["bound"] and
                   c.info["client_id"] in clients]
        _state["seq_message"] = _state.get("seq_message", 0) + 1
        mid = _state["seq_message"]
    delivered = []
    for conn in targets:
        try:
            frame = {"kind": "message", "prop": "mid:alert-%d" % mid, "items": [{"id": mid, "text": text}]}
            _send_recorded(conn, frame, listed=True)
            delivered.append(conn.id)
        except OSError:
            pass
    with _sim.lock:
        listed = next(m for m in _sim.data["orv"]["messages"][str(ent_id)] if m["id"] == message["task_id"])
        return {"ok": True, "message": dict(listed), "delivered": delivered}


def _dispatch(req):
    app_key = req.query.get("appkey")
    with _lock:
        cfg = _state["config"]
        if not app_key or app_key not in cfg["app_keys"]:
            return {"errno": 1002, "errmsg": "invalid appkey", "data": []}
        servers = []
        for s in cfg["servers"]:
            if isinstance(s, str):
                servers.append({"ip": "127.0.0.1", "port": _sim.listeners[s].port})
            else:
                servers.append(s)
    return {"errno": 0, "errmsg": "ok", "data": servers}


def _reset():
    with _lock:
        conns = list(_conns.values())
        _conns.clear()
        _state.clear()
        _state.update(_fresh_state())
    for c in conns:
        c.close()


def register(sim):
    global _sim
    _sim = sim
    _state.update(_fresh_state())
    sim.add_http_listener("push_dispatch", tls=sim.pki is not None)
    sim.add_tcp_listener("push", lambda s, a, _: _serve(s, a, "push"))
    sim.add_tcp_listener("push_b", lambda s, a, _: _serve(s, a, "push_b"))
    sim.route("GET", "^/.*", _dispatch, listener="push_dispatch")
    sim.route("GET", "/__sim/push/state", _state_view, locked=False)
    sim.route("POST", "/__sim/push/config", _config, locked=False)
    sim.route("POST", "/__sim/push/send", _send, locked=False)
    sim.route("POST", "/__sim/push/drop", _drop, locked=False)
    sim.route("POST", "/__sim/push/alert", _alert, locked=False)
    sim.on_reset(_reset)
