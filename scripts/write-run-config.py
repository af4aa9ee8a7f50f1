#!/usr/bin/env python3
"""Writes the program's settings for a run against the platform simulator.

The run script calls it for a new user's run, and the whole-program tests
call it for theirs, so both start the program with the same settings:

    write-run-config.py --ready '<the simulator's ready line>' --program-dir DIR [--api-tls] [--demo]

It asks the running simulator for the values of its data set and writes,
into DIR (the folder of the program):

  config.json       every section the program reads: the hosts and app keys of
                    the environment (the simulator plays the online one, whose
                    API app key is also the app id of the device-SDK sessions),
                    the push app key, the log upload (the simulator's
                    log-dispatch service and the host names of its object
                    stores), the feedback service, the device-SDK key;
  curl-ca-bundle.crt  the simulator's test CA, when it serves HTTPS (its
                    object stores and push dispatch do then, and with
                    --api-tls also the API, IoT and update hosts); removed
                    otherwise, so that the system store stays in use;
  oss.pem/          the same CA for each object-storage provider (kept as it
                    is when the simulator has no CA).

On standard output it prints, as shell assignments, what a run needs beside
the program's folder: PUSH_DISPATCH_URL (the push library's dispatch
override), LICENSE_SECRET (the device-SDK stand-in's licence secret) and
SERIALS (the cameras' serial numbers, one media file each for the stand-in).
Python standard library only.
"""

import argparse
import json
import os
import shlex
import sys
import tempfile
import urllib.error
import urllib.request

# The app id of device-SDK sessions (the stand-in wants any non-blank text)
# and the device-SDK key (16 lower-case hexadecimal digits).
API_APP_KEY = "sim-web-app"
DEVICE_SDK_KEY = "0123456789abcdef"
TRANSFER_TOKEN = "vekto"
# Used only when the simulator runs without its push module.
PUSH_APP_KEY = "sim-push-key"
# The object-storage module looks for one CA file per provider in oss.pem/.
OSS_CA_NAMES = ("oss_vx.pem", "oss_ali.pem", "oss_aws.pem", "oss_aws_china.pem")


def get_json(url):
    try:
        with urllib.request.urlopen(url, timeout=30) as r:
            return json.load(r)
    except urllib.error.HTTPError as e:
        if e.code == 404:
            return None
        raise


def write_atomic(path, data):
    folder = os.path.dirname(path)
    fd, tmp = tempfile.mkstemp(prefix=".run-config-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def serials_and_secret(data):
    serials, secret = set(), [""]

    def walk(v):
        if isinstance(v, dict):
            for k, x in v.items():
                if k == "sn" and isinstance(x, str) and x:
                    serials.add(x)
                elif k == "license_secret" and isinstance(x, str) and not secret[0]:
                    secret[0] = x
                else:
                    walk(x)
        elif isinstance(v, list):
            for x in v:
                walk(x)

    walk(data)
    # The simulator signs licences with this secret when it is set.
    return sorted(serials), os.environ.get("PLATFORM_SIM_IOT_LICENSE_SECRET") or secret[0]


def build_config(ready, data, push_state, api_tls, demo):
    web = "http://127.0.0.1:%d" % ready["http_port"]
    https = ready.get("https_port")
    if api_tls and not https:
        raise SystemExit("write-run-config: --api-tls needs a simulator started with --tls")
    api = "https://127.0.0.1:%d" % https if api_tls else web

    iot_apps = (data.get("iot") or {}).get("apps") or {"sim-iot-app": "sim-iot-app-secret-7d1f"}
    iot_key = sorted(iot_apps)[0]
    push_keys = ((push_state or {}).get("config") or {}).get("app_keys") or [PUSH_APP_KEY]
    dispatch = data.get("log_dispatch") or {}
    site = data.get("web") or {}

    environment = {
        "api_host": api, "web_host": web, "api_app_key": API_APP_KEY, "cookie_domain": "127.0.0.1",
        "account_web_host": web, "iot_host": api, "iot_app_key": iot_key, "iot_app_secret": iot_apps[iot_key],
        "update_host": api,
    }
    return {
        "log": {"level": "info"},
        "proxy": {"host": "", "port": 0},
        # The simulator plays the online environment: the view cell takes the
        # app id of its device-SDK sessions from there, whatever is chosen.
        "orv": {"api_env": "online", "web_env": "online"},
        "iot": {"env": "online"},
        "update": {"env": "online"},
        "ripl": {"env": "online", "app_key": push_keys[0]},
        # Demo mode: the video tab opens the demo display's settings page.
        "mode": {"is_demo": 1 if demo else 0, "is_beta": 0},
        "max_play_video_count": 9,
        "web": {"remote_debugging_port": 0},
        "environments": {"online": environment},
        "support": {
            "app_key": dispatch.get("app_key", ""), "app_secret": dispatch.get("app_secret", ""),
            "hotline": "400-000-0000", "help_doc_url": web + "/cms/help.html",
            # The log-dispatch service answers on the API host; its object
            # stores live under these names (on the HTTPS port).
            "dispatch_base_url": api, "dispatch_overseas_host": "",
            "s3_domain": dispatch.get("s3_domain", ""), "store_host_suffix": dispatch.get("store_host_suffix", ""),
        },
        "feedback": {"service_url": web + "/feedback", "channel_id": site.get("channel_id", ""),
                     "signing_secret": site.get("signing_secret", "")},
        "device_sdk": {"key": DEVICE_SDK_KEY, "transfer_token": TRANSFER_TOKEN},
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ready", required=True, help="the simulator's ready line (with or without its prefix)")
    ap.add_argument("--program-dir", required=True, help="the program's folder")
    ap.add_argument("--api-tls", action="store_true", help="the API, IoT and update hosts over https")
    ap.add_argument("--demo", action="store_true", help="demo (exhibition) mode")
    args = ap.parse_args()

    text = args.ready.strip()
    if text.startswith("PLATFORM_SIM_READY "):
        text = text[len("PLATFORM_SIM_READY "):]
    ready = json.loads(text)
    web = "http://127.0.0.1:%d" % ready["http_port"]
    data = get_json(web + "/__sim/data") or {}
    push_state = get_json(web + "/__sim/push/state")

    folder = os.path.abspath(args.program_dir)
    os.makedirs(folder, exist_ok=True)
    config = build_config(ready, data, push_state, args.api_tls, args.demo)
    write_atomic(os.path.join(folder, "config.json"), (json.dumps(config, indent=2) + "\n").encode())

    ca = ready.get("ca_file")
    bundle = os.path.join(folder, "curl-ca-bundle.crt")
    oss = os.path.join(folder, "oss.pem")
    if ca:
        with open(ca, "rb") as f:
            pem = f.read()
        os.makedirs(oss, exist_ok=True)
        for name in OSS_CA_NAMES:
            write_atomic(os.path.join(oss, name), pem)
        write_atomic(bundle, pem)
    elif os.path.exists(bundle):
        os.unlink(bundle)

    serials, secret = serials_and_secret(data)
    dispatch_port = (ready.get("ports") or {}).get("push_dispatch")
    # The dispatch listener speaks TLS whenever the simulator does.
    push_url = "%s://127.0.0.1:%d/dispatch" % ("https" if ca else "http", dispatch_port) if dispatch_port else ""
    print("PUSH_DISPATCH_URL=%s" % shlex.quote(push_url))
    print("LICENSE_SECRET=%s" % shlex.quote(secret))
    print("SERIALS=(%s)" % " ".join(shlex.quote(s) for s in serials))
    return 0


if __name__ == "__main__":
    sys.exit(main())
