"""A throw-away certificate authority and server certificate, made with the
openssl tool so that nothing outside the standard library is needed."""

import os
import ssl
import subprocess

CA_EXT = """[v3_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
"""

# The wildcard names are the object stores of the log-dispatch service
# (https://<bucket>.<endpoint> under localhost names).
SERVER_EXT = """[v3_srv]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, DNS:*.zone-a.vx.localhost, DNS:*.oss-cn-hangzhou.ali.localhost, DNS:*.s3.eu-west-1.aws.localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
"""


def _run(args, cwd):
    res = subprocess.run(["openssl"] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if res.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], res.stderr.decode(errors="replace")))


def make_test_pki(workdir):
    """Creates ca.pem, server.pem (chain: server then CA) and server.key in
    `workdir`. Returns a dict with the paths."""
    d = os.path.join(workdir, "tls")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "ext.cnf"), "w") as f:
        f.write(CA_EXT + "\n" + SERVER_EXT)
    # EC keys: generated in milliseconds, accepted by OpenSSL, libcurl and Qt.
    _run(["genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
          "-out", "ca.key"], d)
    _run(["req", "-new", "-x509", "-key", "ca.key", "-sha256", "-days", "30",
          "-subj", "/O=orvdesk tests/CN=platform-sim test CA", "-config", "ext.cnf",
          "-extensions", "v3_ca", "-out", "ca.pem"], d)
    _run(["genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
          "-out", "server.key"], d)
    _run(["req", "-new", "-key", "server.key", "-subj", "/O=orvdesk tests/CN=localhost",
          "-out", "server.csr"], d)
    _run(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
          "-CAcreateserial", "-sha256", "-days", "30", "-extfile", "ext.cnf",
          "-extensions", "v3_srv", "-out", "server.crt"], d)
    with open(os.path.join(d, "server.pem"), "wb") as out:
        for name in ("server.crt", "ca.pem"):
            with open(os.path.join(d, name), "rb") as f:
                out.write(f.read())
    return {
        "ca_file": os.path.join(d, "ca.pem"),
        "ca_key": os.path.join(d, "ca.key"),
        "cert_file": os.path.join(d, "server.pem"),
        "key_file": os.path.join(d, "server.key"),
    }


def server_context(pki):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(pki["cert_file"], pki["key_file"])
    return ctx
