"""Request and response objects handed to route handlers."""

import base64
import json
import re
import urllib.parse
from http.cookies import SimpleCookie


class Headers:
    """Case-insensitive header map that keeps the order and the original names.

    h["Content-Type"] / h.get("content-type") give the first value; get_all()
    gives every value of a repeated header.
    """

    def __init__(self, pairs=None):
        self._pairs = []
        if isinstance(pairs, dict):
            pairs = pairs.items()
        for name, value in pairs or ():
            self._pairs.append((str(name), str(value)))

    def get(self, name, default=None):
        low = name.lower()
        for n, v in self._pairs:
            if n.lower() == low:
                return v
        return default

    def get_all(self, name):
        low = name.lower()
        return [v for n, v in self._pairs if n.lower() == low]

    def __getitem__(self, name):
        value = self.get(name)
        if value is None:
            raise KeyError(name)
        return value

    def __contains__(self, name):
        return self.get(name) is not None

    def __setitem__(self, name, value):
        self.remove(name)
        self._pairs.append((str(name), str(value)))

    def add(self, name, value):
        self._pairs.append((str(name), str(value)))

    def remove(self, name):
        low = name.lower()
        self._pairs = [(n, v) for n, v in self._pairs if n.lower() != low]

    def items(self):
        return list(self._pairs)

    def __iter__(self):
        return iter(n for n, _ in self._pairs)

    def __len__(self):
        return len(self._pairs)

    def to_dict(self):
        """Lower-case names; repeated headers joined with ", "."""
        out = {}
        for n, v in self._pairs:
            low = n.lower()
            out[low] = out[low] + ", " + v if low in out else v
        return out


class Part:
    """One part of a multipart/form-data body."""

    def __init__(self, name, filename, content_type, headers, data):
        self.name = name
        self.filename = filename          # None for a plain field
        self.content_type = content_type  # None when the part gave none
        self.headers = headers            # Headers
        self.data = data                  # bytes

    @property
    def text(self):
        return self.data.decode("utf-8", errors="replace")

    def __repr__(self):
        return "Part(name=%r, filename=%r, %d bytes)" % (self.name, self.filename, len(self.data))


def _header_params(value):
    """Splits 'form-data; name="a"; filename="b.txt"' into ('form-data', {...})."""
    parts = []
    cur, quoted, i = "", False, 0
    while i < len(value):
        c = value[i]
        if c == '"':
            quoted = not quoted
            cur += c
        elif c == "\\" and quoted and i + 1 < len(value):
            cur += value[i:i + 2]
            i += 1
        elif c == ";" and not quoted:
            parts.append(cur)
            cur = ""
        else:
            cur += c
        i += 1
    parts.append(cur)
    main = parts[0].strip().lower()
    params = {}
    for p in parts[1:]:
        if "=" not in p:
            continue
        k, v = p.split("=", 1)
        k, v = k.strip().lower(), v.strip()
        if k.endswith("*"):
            # RFC 5987: charset''percent-encoded
            k = k[:-1]
            if "''" in v:
                charset, v = v.split("''", 1)
                v = urllib.parse.unquote(v, encoding=charset or "utf-8", errors="replace")
        elif len(v) >= 2 and v[0] == '"' and v[-1] == '"':
            v = re.sub(r'\\(.)', r'\1', v[1:-1])
        params[k] = v
    return main, params


def parse_multipart(body, content_type):
    """Parses a multipart/form-data body. Raises ValueError when it is not one."""
    main, params = _header_params(content_type or "")
    if not main.startswith("multipart/") or not params.get("boundary"):
        raise ValueError("not a multipart body: %r" % content_type)
    delim = b"--" + params["boundary"].encode("latin-1")
    pos = body.find(delim)
    if pos < 0:
        raise ValueError("boundary not found")
    parts = []
    while True:
        pos += len(delim)
        if body[pos:pos + 2] == b"--":
            return parts
        # skip transport padding and the CRLF after the delimiter
        eol = body.find(b"\r\n", pos)
        if eol < 0:
            raise ValueError("truncated multipart body")
        head_end = body.find(b"\r\n\r\n", eol)
        if head_end < 0:
            raise ValueError("truncated part headers")
        if head_end == eol:
            raw_headers = b""
        else:
            raw_headers = body[eol + 2:head_end]
        nxt = body.find(b"\r\n" + delim, head_end + 4)
        if nxt < 0:
            raise ValueError("missing closing boundary")
        data = body[head_end + 4:nxt]
        headers = Headers()
        for line in raw_headers.split(b"\r\n"):
            if b":" in line:
                n, v = line.split(b":", 1)
                headers.add(n.decode("latin-1").strip(), v.decode("utf-8", errors="replace").strip())
        _, disp = _header_params(headers.get("Content-Disposition", ""))
        parts.append(Part(disp.get("name"), disp.get("filename"), headers.get("Content-Type"),
                          headers, data))
        pos = nxt + 2


class Request:
    """What a handler receives.

    method       "GET", "POST", ... (upper case)
    path         the path without the query, percent-decoded
    raw_path     the path as sent
    query_string the raw query (no "?")
    query        dict name -> first value (decoded)
    query_all    dict name -> list of values
    headers      Headers (case-insensitive)
    cookies      dict name -> value
    body         raw bytes
    params       named groups of the route's regex (dict), match: the re.Match
    listener     name of the listener that took the request ("http", "https", or an extra one)
    scheme       "http" or "https"
    base_url     scheme://host:port as the client addressed us
    client       (ip, port) of the peer
    sim          the Sim
    """

    def __init__(self, method, target, headers, body, listener, scheme, port, client, sim):
        self.method = method.upper()
        self.target = target
        raw_path, _, qs = target.partition("?")
        self.raw_path = raw_path
        self.path = urllib.parse.unquote(raw_path)
        self.query_string = qs
        self.query_all = urllib.parse.parse_qs(qs, keep_blank_values=True)
        self.query = {k: v[0] for k, v in self.query_all.items()}
        self.headers = headers
        self.body = body
        self.cookies = {}
        for raw in headers.get_all("Cookie"):
            try:
                jar = SimpleCookie()
                jar.load(raw)
                for k, morsel in jar.items():
                    self.cookies[k] = morsel.value
            except Exception:
                # a cookie header SimpleCookie cannot read: fall back to a plain split
                for item in raw.split(";"):
                    if "=" in item:
                        k, v = item.split("=", 1)
                        self.cookies[k.strip()] = v.strip()
        self.listener = listener
        self.scheme = scheme
        self.port = port
        self.client = client
        self.sim = sim
        self.params = {}
        self.match = None
        host = headers.get("Host") or "127.0.0.1:%d" % port
        self.base_url = "%s://%s" % (scheme, host)

    def text(self):
        return self.body.decode("utf-8", errors="replace")

    def json(self, default=None):
        """The body as JSON; `default` when it is empty or not valid JSON."""
        try:
            return json.loads(self.body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            return default

    def form(self):
        """An application/x-www-form-urlencoded body as dict name -> first value."""
        return {k: v[0] for k, v in urllib.parse.parse_qs(
            self.body.decode("utf-8", errors="replace"), keep_blank_values=True).items()}

    def multipart(self):
        """The parts of a multipart/form-data body (list of Part); ValueError if it is not one."""
        return parse_multipart(self.body, self.headers.get("Content-Type", ""))

    def to_record(self):
        """The JSON form kept in the request log and returned by /__sim/echo."""
        try:
            text = self.body.decode("utf-8")
        except UnicodeDecodeError:
            text = None
        return {
            "method": self.method,
            "path": self.path,
            "raw_path": self.raw_path,
            "query_string": self.query_string,
            "query": self.query,
            "headers": self.headers.to_dict(),
            "cookies": self.cookies,
            "body": text,
            "body_base64": base64.b64encode(self.body).decode("ascii"),
            "body_size": len(self.body),
            "listener": self.listener,
            "scheme": self.scheme,
        }


class Response:
    """What a handler returns.

    body: bytes | str | dict/list (sent as JSON) | any other iterable of bytes/str
          chunks (streamed: chunked transfer coding unless a Content-Length
          header is set, in which case the chunks are written as they come).
    chunked=True forces the chunked coding for a bytes/str body too.
    takeover(handler): called after the headers are sent (e.g. status 101);
          it owns the connection through handler.rfile / handler.wfile and the
          connection is closed when it returns.
    """

    def __init__(self, status=200, body=b"", headers=None, content_type=None,
                 chunked=False, takeover=None):
        self.status = int(status)
        self.headers = headers if isinstance(headers, Headers) else Headers(headers)
        self.chunked = chunked
        self.takeover = takeover
        self.stream = None
        if isinstance(body, (dict, list)):
            self.body = json.dumps(body, ensure_ascii=False).encode("utf-8")
            content_type = content_type or "application/json; charset=utf-8"
        elif isinstance(body, str):
            self.body = body.encode("utf-8")
            content_type = content_type or "text/plain; charset=utf-8"
        elif isinstance(body, (bytes, bytearray, memoryview)):
            self.body = bytes(body)
        elif body is None:
            self.body = b""
        else:
            self.body = b""
            self.stream = body
        if content_type and "Content-Type" not in self.headers:
            self.headers["Content-Type"] = content_type

    def set_cookie(self, name, value, path="/", **attrs):
        cookie = "%s=%s; Path=%s" % (name, value, path)
        for k, v in attrs.items():
            k = k.replace("_", "-")
            cookie += "; %s" % k if v is True else "; %s=%s" % (k, v)
        self.headers.add("Set-Cookie", cookie)
        return self


def json_response(obj, status=200, headers=None):
    return Response(status, obj if isinstance(obj, (dict, list)) else json.dumps(obj),
                    headers, content_type="application/json; charset=utf-8")


def to_response(result):
    """Normalises what a handler returned; None stays None (not handled)."""
    if result is None or isinstance(result, Response):
        return result
    if isinstance(result, tuple):
        if len(result) == 2:
            return Response(result[0], result[1])
        if len(result) == 3:
            return Response(result[0], result[1], result[2])
        raise TypeError("a handler tuple is (status, body) or (status, body, headers)")
    if isinstance(result, (dict, list)):
        return Response(200, result)
    if isinstance(result, (str, bytes, bytearray)):
        return Response(200, result)
    if isinstance(result, int):
        return Response(result)
    raise TypeError("unsupported handler result: %r" % type(result))
