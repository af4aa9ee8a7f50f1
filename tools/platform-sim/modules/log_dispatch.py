"""The log-dispatch service and the three object stores it hands out.

POST /v2/log/dispatch?appkey=..&package=..&model=pc&ns=..[&reqid=..]&sign=..&time=..&ver=..
    Form body ext=..&module=..&uniqid=.. (all three required).
    The query members must come in exactly this order; ns has eight digits;
    sign = md5hex(appkey + time + ns + app_secret).
    400 {"code": 2} for a malformed query or body; 403 {"code": 3} for an
    unknown app key or a wrong sign; 401 {"code": 1, "data": <server time>}
    when time is more than `max_skew` seconds away from the server's time
    (checked before the sign). Else {"code": 0, "data": {"endpoint",
    "bucket", "path", "provider", "sts": {"accesskey_id",
    "accesskey_secret", "security_token"}}} for the configured provider:
    "Kavro" (the platform's own store, SigV4), "ali" (Aliyun, query
    signature with HMAC-SHA1) or "aws" (Amazon S3, SigV4). The credentials
    are fresh for every dispatch and stay valid for the store.

PUT https://<bucket>.<endpoint>/<key> (the stores; on the HTTPS port)
    Endpoints live under localhost names (libcurl resolves *.localhost to
    the loopback itself; the test certificate names them):
      Kavro  zone-a.vx.localhost:<https port>   (host suffix ".vx.localhost")
      ali    oss-cn-hangzhou.ali.localhost:<https port>
      aws    s3.eu-west-1.aws.localhost:<https port>  (S3 domain ".aws.localhost")
    Each store recomputes the signature from what it received. A mismatch
    answers 403 with an XML error body that repeats the string to sign (and,
    for SigV4, the canonical request), as the real stores do; an unknown
    key id or an expired signature answers 403 too. Success answers 200 and
    keeps the object.

State (sim.data["log_dispatch"]):
    app_key, app_secret: the service's app credentials;
    provider: "Kavro" | "ali" | "aws" | any other text (sent as it is);
    token: "" for credentials without a security token (default: a fresh
           token with "+", "/" and "=" in it);
    server_time: the service's clock (0: the real clock); max_skew: seconds;
    reply: a JSON value sent instead of the dispatch answer (when not null);
    dispatches: [{query, form, status}] in order;
    credentials: {key id: {secret, token, provider, bucket}};
    objects: [{provider, bucket, key, size, md5, data_base64, content_type}];
    store_host_suffix, s3_domain: the host names of the stores as a client
           configures them (read only: the stores answer under these names).

Test helpers:
  GET  /__sim/log_dispatch          the state
  POST /__sim/log_dispatch {...}    merges the given members into the state
"""

import base64
import hashlib
import hmac
import os
import time
import urllib.parse

from simcore import Response

QUERY_WITH_REQID = ["appkey", "package", "model", "ns", "reqid", "sign", "time", "ver"]
QUERY_WITHOUT_REQID = ["appkey", "package", "model", "ns", "sign", "time", "ver"]

STORES = {
    "Kavro": {"endpoint": "zone-a.vx.localhost", "bucket": "vx-logs"},
    "ali": {"endpoint": "oss-cn-hangzhou.ali.localhost", "bucket": "ali-logs"},
    "aws": {"endpoint": "s3.eu-west-1.aws.localhost", "bucket": "aws-logs"},
}
STORE_SUFFIX = ".vx.localhost"
S3_DOMAIN = ".aws.localhost"
# Names the simulator's certificate must carry for the stores' hosts.
CERT_NAMES = ["*." + s["endpoint"] for s in STORES.values()]


def default_state():
    return {
        "app_key": "testkey",
        "app_secret": "testsecret",
        "provider": "Kavro",
        "token": None,
        "server_time": 0,
        "max_skew": 300,
        "reply": None,
        "dispatches": [],
        "credentials": {},
        "objects": [],
        "store_host_suffix": STORE_SUFFIX,
        "s3_domain": S3_DOMAIN,
    }


# ---- signing (the stores' side) ----------------------------------------------------------

def dispatch_sign(app_key, t, ns, app_secret):
    return hashlib.md5(("%s%s%s%s" % (app_key, t, ns, app_secret)).encode()).hexdigest()


def ali_string_to_sign(content_type, expires, bucket, key, token):
    s = "PUT\n\n%s\n%s\n/%s/%s" % (content_type, expires, bucket, key)
    if token:
        s += "?security-token=" + token
    return s


def ali_signature(secret, string_to_sign):
    mac = hmac.new(secret.encode(), string_to_sign.encode(), hashlib.sha1).digest()
    return base64.b64encode(mac).decode()


def aws_canonical_request(host, key, amz_date, token):
    c = "PUT\n/%s\n\nhost:%s\nx-amz-content-sha256:UNSIGNED-PAYLOAD\nx-amz-date:%s\n" % (key, host, amz_date)
    signed = "host;x-amz-content-sha256;x-amz-date"
    if token:
        c += "x-amz-security-token:%s\n" % token
        signed += ";x-amz-security-token"
    return c + "\n" + signed + "\nUNSIGNED-PAYLOAD"


def aws_signing_key(secret, date, region):
    k = ("AWS4" + secret).encode()
    for part in (date, region, "s3", "aws4_request"):
        k = hmac.new(k, part.encode(), hashlib.sha256).digest()
    return k


def aws_string_to_sign(amz_date, date, region, canonical):
    return "AWS4-HMAC-SHA256\n%s\n%s/%s/s3/aws4_request\n%s" % (
        amz_date, date, region, hashlib.sha256(canonical.encode()).hexdigest())


def aws_signature(secret, date, region, string_to_sign):
    return hmac.new(aws_signing_key(secret, date, region), string_to_sign.encode(), hashlib.sha256).hexdigest()


# ---- the dispatch service ----------------------------------------------------------------

def _now(st):
    return int(st.get("server_time") or 0) or int(time.time())


def _new_token():
    raw = base64.b64encode(os.urandom(24)).decode()
    return "CAIS+" + raw[:16] + "/" + raw[16:] + "=="


def dispatch(req):
    st = req.sim.data["log_dispatch"]
    keys = [pair.partition("=")[0] for pair in req.query_string.split("&") if pair]
    q = req.query
    record = {"query": req.query_string, "form": req.text(), "status": 0}
    st["dispatches"].append(record)

    def answer(status, body):
        record["status"] = status
        return Response(status, body)

    if keys not in (QUERY_WITH_REQID, QUERY_WITHOUT_REQID) or q.get("model") != "pc":
        return answer(400, {"code": 2, "msg": "query must be %s" % "&".join(QUERY_WITH_REQID)})
    ns = q.get("ns", "")
    if len(ns) != 8 or not ns.isdigit() or not q.get("time", "").isdigit():
        return answer(400, {"code": 2, "msg": "ns and time are decimal, ns has eight digits"})
    form = req.form()
    if not all(form.get(k) for k in ("ext", "module", "uniqid")):
        return answer(400, {"code": 2, "msg": "ext, module and uniqid are required"})
    if q.get("appkey") != st["app_key"]:
        return answer(403, {"code": 3, "msg": "unknown app key"})
    now = _now(st)
    if abs(int(q["time"]) - now) > int(st.get("max_skew", 300)):
        return answer(401, {"code": 1, "data": now})
    if q.get("sign") != dispatch_sign(q["appkey"], q["time"], ns, st["app_secret"]):
        return answer(403, {"code": 3, "msg": "sign mismatch"})
    if st.get("reply") is not None:
        return answer(200, st["reply"])

    provider = st.get("provider") or "Kavro"
    store = STORES.get(provider, STORES["aws"])
    key_id = "STS.%s" % base64.b32encode(os.urandom(10)).decode().rstrip("=")
    secret = base64.b64encode(os.urandom(30)).decode()
    token = st["token"] if st.get("token") is not None else _new_token()
    st["credentials"][key_id] = {"secret": secret, "token": token, "provider": provider, "bucket": store["bucket"]}
    path = "/logs/%s/%s/%d.%s" % (form["module"], form["uniqid"], len(st["dispatches"]), form["ext"])
    return answer(200, {"code": 0, "data": {
        "endpoint": "%s:%d" % (store["endpoint"], req.sim.https_port),
        "bucket": store["bucket"],
        "path": path,
        "provider": provider,
        "sts": {"accesskey_id": key_id, "accesskey_secret": secret, "security_token": token},
    }})


# ---- the stores ----------------------------------------------------------------------------

def _store_of(host):
    """(provider, bucket, endpoint) for a store host, else None."""
    name = host.split(":", 1)[0].lower()
    for provider, store in STORES.items():
        suffix = "." + store["endpoint"]
        if name.endswith(suffix) and len(name) > len(suffix):
            return provider, name[:-len(suffix)], host[len(name) - len(suffix) + 1:]
    return None


def _xml_error(code, message, **extra):
    body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%s</Code><Message>%s</Message>" % (code, message)
    for k, v in extra.items():
        body += "<%s>%s</%s>" % (k, v, k)
    body += "</Error>"
    return Response(403, body.encode(), {"Content-Type": "application/xml"})


def _keep(st, provider, bucket, key, req):
    data = req.body
    st["objects"].append({
        "provider": provider, "bucket": bucket, "key": key, "size": len(data),
        "md5": hashlib.md5(data).hexdigest(), "data_base64": base64.b64encode(data).decode(),
        "content_type": req.headers.get("Content-Type"),
    })
    return Response(200, b"", {"ETag": '"%s"' % hashlib.md5(data).hexdigest()})


def _ali_put(req, st, bucket, key):
    q = req.query
    key_id, expires, signature = q.get("OSSAccessKeyId"), q.get("Expires", ""), q.get("Signature", "")
    cred = st["credentials"].get(key_id)
    if cred is None or cred["provider"] != "ali":
        return _xml_error("InvalidAccessKeyId", "The OSS Access Key Id you provided does not exist.")
    token = q.get("security-token", "")
    if token != cred["token"]:
        return _xml_error("InvalidSecurityToken", "The security token does not match.")
    if not expires.isdigit() or int(expires) < _now(st):
        return _xml_error("AccessDenied", "Request has expired.")
    sts = ali_string_to_sign(req.headers.get("Content-Type", ""), expires, bucket, key, token)
    if signature != ali_signature(cred["secret"], sts):
        return _xml_error("SignatureDoesNotMatch", "The request signature we calculated does not match.",
                          StringToSign=sts, OSSAccessKeyId=key_id)
    return _keep(st, "ali", bucket, key, req)


def _s3_put(req, st, provider, bucket, endpoint, key):
    auth = req.headers.get("Authorization", "")
    fields = {}
    if auth.startswith("AWS4-HMAC-SHA256 "):
        for part in auth[len("AWS4-HMAC-SHA256 "):].split(","):
            k, _, v = part.strip().partition("=")
            fields[k] = v
    scope = fields.get("Credential", "").split("/")
    if len(scope) != 5 or scope[3] != "s3" or scope[4] != "aws4_request":
        return _xml_error("AuthorizationHeaderMalformed", "The authorization header is malformed.")
    key_id, date, region = scope[0], scope[1], scope[2]
    cred = st["credentials"].get(key_id)
    if cred is None or cred["provider"] != provider:
        return _xml_error("InvalidAccessKeyId", "The AWS Access Key Id you provided does not exist in our records.")
    host_region = endpoint.split(":", 1)[0]
    if provider == "Kavro":
        host_region = host_region[:-len(STORE_SUFFIX)] if host_region.endswith(STORE_SUFFIX) else ""
    else:
        host_region = host_region[3:-len(S3_DOMAIN)] if host_region.startswith("s3.") else ""
    if region != host_region:
        return _xml_error("AuthorizationHeaderMalformed", "The region '%s' is wrong; expecting '%s'" % (region, host_region))
    token = req.headers.get("x-amz-security-token", "")
    if token != cred["token"]:
        return _xml_error("InvalidToken", "The provided token is malformed or otherwise invalid.")
    amz_date = req.headers.get("x-amz-date", "")
    if not amz_date.startswith(date) or req.headers.get("x-amz-content-sha256") != "UNSIGNED-PAYLOAD":
        return _xml_error("AccessDenied", "x-amz-date or x-amz-content-sha256 does not fit the credential.")
    canonical = aws_canonical_request(req.headers.get("Host", ""), key, amz_date, token)
    signed = "host;x-amz-content-sha256;x-amz-date" + (";x-amz-security-token" if token else "")
    sts = aws_string_to_sign(amz_date, date, region, canonical)
    if fields.get("SignedHeaders") != signed or fields.get("Signature") != aws_signature(cred["secret"], date, region, sts):
        return _xml_error("SignatureDoesNotMatch",
                          "The request signature we calculated does not match the signature you provided.",
                          StringToSign=sts, CanonicalRequest=canonical, AWSAccessKeyId=key_id)
    return _keep(st, provider, bucket, key, req)


def store_put(req):
    found = _store_of(req.headers.get("Host", ""))
    if found is None:
        return None
    provider, bucket, endpoint = found
    st = req.sim.data["log_dispatch"]
    key = urllib.parse.unquote(req.path[1:])
    if provider == "ali":
        return _ali_put(req, st, bucket, key)
    return _s3_put(req, st, provider, bucket, endpoint, key)


def state_get(req):
    return req.sim.data["log_dispatch"]


def state_post(req):
    body = req.json()
    if not isinstance(body, dict):
        return Response(400, {"error": "a JSON object is expected"})
    req.sim.data["log_dispatch"].update(body)
    return req.sim.data["log_dispatch"]


def register(sim):
    @sim.dataset
    def build(name, data):
        data["log_dispatch"] = default_state()

    sim.route("POST", "/v2/log/dispatch", dispatch)
    sim.route("PUT", "^/.+", store_put)
    sim.route("GET", "/__sim/log_dispatch", state_get)
    sim.route("POST", "/__sim/log_dispatch", state_post)
