"""Self-tests of the enterprise platform's device lists: a department's list
answers exactly what filtering every device of the enterprise gives, in the
enterprise's order and byte for byte as serialising the whole answer would,
also after devices move, arrive, leave or are renamed, or the data set is
replaced."""

import json
import unittest
import urllib.parse
import uuid

from simproc import SimProcess, sign_in

ENT_ID = 9007199254740993
QID, Q, T = "10001", "q.cookie.10001", "t.cookie.10001"
DEVICE_PRIVATE = ("property", "ai_info")


class DeviceListTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = SimProcess("--modules", "orv_platform")

    @classmethod
    def tearDownClass(cls):
        cls.sim.close()

    def setUp(self):
        status, _ = self.sim.json("POST", "/__sim/reset")
        self.assertEqual(status, 200)
        self.token = sign_in(self.sim, QID)

    def call(self, method, path, query, body=None, token="", raw=False):
        q = dict(query, req_id=uuid.uuid4().hex, version="1.0.0")
        if token is not None:
            q["qid"] = QID
        headers = {"Cookie": "Q=%s;T=%s;" % (Q, T), "Content-Type": "application/json"}
        if token is not None:
            headers["Authorization"] = self.token
        status, head, data = self.sim.request(method, path + "?" + urllib.parse.urlencode(q),
                                              json.dumps(body) if body is not None else None, headers)
        if raw:
            return status, head, data
        return status, json.loads(data)

    def everything(self):
        status, data = self.sim.json("GET", "/__sim/data")
        self.assertEqual(status, 200)
        return data["orv"]["devices"][str(ENT_ID)]

    def subtree(self, gid):
        """The ids of a department and of every department below it."""
        status, data = self.sim.json("GET", "/__sim/data")
        self.assertEqual(status, 200)
        stack, ids, inside = [(data["orv"]["groups"][str(ENT_ID)], False)], set(), False
        while stack:
            node, inside = stack.pop()
            inside = inside or node["id"] == gid
            if inside:
                ids.add(node["id"])
            stack.extend((c, inside) for c in node.get("child", []))
        return ids

    def expect_lists_match(self, groups, page_size=7, root=None):
        devices = self.everything()
        cases = [("did", g, None) for g in groups + [0, 12345]]
        # A search also covers the departments below the one it names.
        searched = groups[:2] + [0] + ([root] if root else [])
        cases += [("group_id", g, kw) for g in searched for kw in ("Camera 2000", "SN2000", "nothing")]
        for member, gid, kw in cases:
            want = [x for x in devices if (not kw or kw in x["title"] or kw in x["sn"])]
            if gid:
                within = self.subtree(gid) if member == "group_id" else {gid}
                want = [x for x in want if x["did"] in within]
            want = [{k: v for k, v in x.items() if k not in DEVICE_PRIVATE} for x in want]
            got = []
            for page in range(1, len(want) // page_size + 3):
                query = {"ent_id": ENT_ID, "page": page, "count": page_size, member: gid}
                if kw is None:
                    query["dc"] = "0"
                else:
                    query["keyword"] = kw
                status, head, data = self.call("GET", "/v1/device/list", query, raw=True)
                self.assertEqual(status, 200, data)
                self.assertEqual(head["content-type"], "application/json; charset=utf-8")
                # Byte for byte what serialising the whole answer gives.
                page_items = want[(page - 1) * page_size:page * page_size]
                envelope = {"code": 0, "msg": "success", "data": {"list": page_items, "total": len(want)}}
                self.assertEqual(data.decode("utf-8"), json.dumps(envelope, ensure_ascii=False), (member, gid, kw))
                got += json.loads(data)["data"]["list"]
            self.assertEqual(got, want, (member, gid, kw))

    def test_department_lists_follow_every_change(self):
        status, tree = self.sim.json("POST", "/__sim/orv/tree", {"ent_id": ENT_ID, "departments": 5, "devices": 60})
        self.assertEqual(status, 200, tree)
        groups = tree["groups"]
        self.expect_lists_match(groups, root=tree["root"])
        self.assertEqual(len(self.subtree(tree["root"])), len(groups) + 1)

        # Two devices move to the last department, then one leaves.
        sns = "SN200001,SN200002"
        body = {"sns": urllib.parse.quote_plus(sns), "group_id": str(groups[-1])}
        status, reply = self.call("POST", "/v1/device/set_group", {"ent_id": ENT_ID}, body)
        self.assertEqual(reply["code"], 0, reply)
        self.expect_lists_match(groups)
        body = {"sn": "SN200003", "product_key": "pk_cam01"}
        status, reply = self.call("POST", "/v1/device/unbind", {"ent_id": ENT_ID}, body)
        self.assertEqual(reply["code"], 0, reply)
        self.expect_lists_match(groups)

        # A device is renamed (with text that JSON escapes).
        body = {"sn": "SN200004", "product_key": "pk_cam01", "title": urllib.parse.quote_plus('Gate "2" \u95e8')}
        status, reply = self.call("POST", "/v1/device/set_title", {"ent_id": ENT_ID}, body)
        self.assertEqual(reply["code"], 0, reply)
        self.expect_lists_match(groups)

        # More devices arrive through the bulk helper.
        status, _ = self.sim.json("POST", "/__sim/orv/devices", {"ent_id": ENT_ID, "count": 4, "did": groups[1]})
        self.assertEqual(status, 200)
        self.expect_lists_match(groups)

        # A replaced data set of the same shape and length.
        data = {"orv": self.sim.json("GET", "/__sim/data")[1]["orv"]}
        for dev in data["orv"]["devices"][str(ENT_ID)]:
            dev["did"] = groups[0]
        status, _ = self.sim.json("POST", "/__sim/dataset", {"data": data})
        self.assertEqual(status, 200)
        self.expect_lists_match(groups)


if __name__ == "__main__":
    unittest.main()
