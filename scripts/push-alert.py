#!/usr/bin/env python3
"""Pushes a demo alert to the program while `bash scripts/run.sh` runs.

    python3 scripts/push-alert.py --sim http://127.0.0.1:PORT [--sn SN000002]
                                  [--type motion] [--text "..."] [--qid 10001]

PORT is the simulator's, as run.sh prints it (or set ORV_SIM_URL). The
simulator builds the alert for the demo account, encrypts it with the
account's push key, sends it over the account's push connection and keeps it
in the enterprise's message list: the bell and 全部信息 show the red dot, and
the message centre lists it. Python standard library only.
"""

import argparse
import json
import os
import sys
import urllib.error
import urllib.request


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sim", default=os.environ.get("ORV_SIM_URL", ""),
                    help="the simulator's address, http://127.0.0.1:PORT (default: $ORV_SIM_URL)")
    ap.add_argument("--qid", help="the account (default: the demo owner, 10001)")
    ap.add_argument("--ent-id", type=int, help="the enterprise (default: the account's first)")
    ap.add_argument("--sn", help="the camera's serial number (default: the enterprise's first)")
    ap.add_argument("--type", dest="msg_type", help="the message type (default: motion)")
    ap.add_argument("--text", dest="desc", help="the message text (default: Motion detected on <camera>)")
    args = ap.parse_args()
    if not args.sim:
        ap.error("--sim http://127.0.0.1:PORT is needed (run.sh prints the simulator's address)")

    request = {k: v for k, v in (("qid", args.qid), ("ent_id", args.ent_id), ("sn", args.sn),
                                 ("msg_type", args.msg_type), ("desc", args.desc)) if v is not None}
    req = urllib.request.Request(args.sim.rstrip("/") + "/__sim/push/alert", data=json.dumps(request).encode(),
                                 headers={"Content-Type": "application/json"}, method="POST")
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            reply = json.load(r)
    except urllib.error.HTTPError as e:
        print("push-alert: %s" % json.loads(e.read() or b"{}").get("error", e), file=sys.stderr)
        return 1
    except (urllib.error.URLError, OSError) as e:
        print("push-alert: no simulator at %s (%s)" % (args.sim, e), file=sys.stderr)
        return 1
    message = reply["message"]
    if reply["delivered"]:
        print("push-alert: pushed %s \"%s\" from %s" % (message["action"], message["text"], message["source"]))
    else:
        print("push-alert: the account has no push connection (is the program signed in?); "
              "the alert is in the message list only")
    return 0


if __name__ == "__main__":
    sys.exit(main())
