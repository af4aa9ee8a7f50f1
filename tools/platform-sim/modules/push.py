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
import socket
import struct
import threading
import time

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


def _send_recorded(conn, desc):
    data = build_frame(desc)
    kind = desc.get("kind") if "raw_base64" not in desc else "raw"
    if kind == "message" and "truncate" not in desc:
        conn.info["messages_sent"].append(desc.get("prop", ""))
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
    sim.on_reset(_reset)
