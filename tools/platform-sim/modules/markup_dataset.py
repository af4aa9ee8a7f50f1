"""The "markup" data set: the demo data set with the texts a user sees
(enterprise, department, camera, product, account, member, app, role, message
and event texts) holding markup, so the client's windows can be checked for
showing platform text as written.

    --modules all --dataset markup          (or POST /__sim/dataset {"name": "markup"})

Every changed text is one of:
- MARKUP + the old text: a bold run and a picture of a local file when read
  as rich text;
- "<i>I</i> " + the old text + COMMENT + a tail: the tail vanishes when read
  as rich text;
- LONG (the enterprise and one camera): 300 characters starting with markup,
  for elision.
Ids, serial numbers, keys and times stay as they are, so every request of
the demo data set works the same. The texts are also served at
GET /__sim/markup/texts ({"markup", "comment", "long"}).
"""

MARKUP = "<b>B</b><img src=file:///etc/hostname>"
COMMENT = "<!--"
LONG = ("<b>L</b>" + "长名称Long" * 43)[:300]


def marked(text):
    return "%s %s" % (MARKUP, text)


def commented(text):
    # The tag in front makes the whole text read as rich text, where the
    # comment hides the tail.
    return "<i>I</i> %s %s hidden tail" % (text, COMMENT)


def _walk_groups(node, depth=0):
    if not isinstance(node, dict):
        return
    if "title" in node:
        node["title"] = marked(node["title"]) if depth % 2 == 0 else commented(node["title"])
    for child in node.get("child") or []:
        _walk_groups(child, depth + 1)


def _mark_orv(d):
    for ent in d.get("ents", {}).values():
        ent["name"] = marked(ent["name"])
    ents = d.get("ents", {})
    if ents:
        # The first enterprise (the one a sign-in makes current).
        ents[sorted(ents, key=int)[0]]["name"] = LONG
    for tree in d.get("groups", {}).values():
        _walk_groups(tree)
    for devices in d.get("devices", {}).values():
        for i, dev in enumerate(devices):
            dev["title"] = marked(dev["title"]) if i % 2 == 0 else commented(dev["title"])
            dev["product_name"] = marked(dev.get("product_name", ""))
        if devices:
            devices[0]["title"] = LONG
    for acct in d.get("accounts", {}).values():
        acct["nick_name"] = marked(acct.get("nick_name", ""))
    # A member's remark is the name the client shows for the member.
    for members in d.get("members", {}).values():
        for member in members.values():
            if member.get("remark"):
                member["remark"] = marked(member["remark"])
    for app in d.get("apps", []):
        app["title"] = marked(app.get("title", ""))
    for roles in d.get("roles", {}).values():
        for role in roles:
            info = role.get("info", {})
            if "title" in info:
                info["title"] = marked(info["title"])
    for msgs in d.get("messages", {}).values():
        for i, m in enumerate(msgs):
            m["text"] = marked(m.get("text", "")) if i % 2 == 0 else commented(m.get("text", ""))


def _mark_iot(d):
    for types in d.get("event_types", {}).values():
        for t in types:
            t["name"] = marked(t.get("name", ""))
    for dev in d.get("devices", {}).values():
        for m in dev.get("messages", []):
            tdata = m.get("tdata", {})
            if "title" in tdata:
                tdata["title"] = marked(tdata["title"])


def transform(data):
    if "orv" in data:
        _mark_orv(data["orv"])
    if "iot" in data:
        _mark_iot(data["iot"])


def register(sim):
    sim.derived_dataset("markup", "demo", transform)
    sim.route("GET", "/__sim/markup/texts", lambda req: {"markup": MARKUP, "comment": COMMENT, "long": LONG})
