"""Self-tests of the "markup" data set: it is the demo data set with markup
in the texts a user sees, and nothing else changed (ids, serial numbers,
counts), so every request of the demo works the same; loading it does not
change the demo data set itself."""

import json
import unittest

from simproc import SimProcess

ENT_ID = "9007199254740993"
MARKUP = "<b>B</b><img src=file:///etc/hostname>"


def texts(data):
    """Every text the data set marks, by where it sits."""
    orv = data["orv"]
    out = {"ents": [e["name"] for e in orv["ents"].values()],
           "devices": [d["title"] for d in orv["devices"][ENT_ID]],
           "messages": [m["text"] for m in orv["messages"][ENT_ID]],
           "event_types": [t["name"] for ts in data["iot"]["event_types"].values() for t in ts]}
    groups, stack = [], [orv["groups"][ENT_ID]]
    while stack:
        node = stack.pop()
        groups.append(node["title"])
        stack.extend(node.get("child") or [])
    out["groups"] = groups
    return out


class MarkupDatasetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = SimProcess("--modules", "orv_platform,iot_platform,markup_dataset", "--dataset", "demo")

    @classmethod
    def tearDownClass(cls):
        cls.sim.close()

    def load(self, name):
        status, reply = self.sim.json("POST", "/__sim/dataset", {"name": name})
        self.assertEqual((status, reply.get("dataset")), (200, name), reply)
        status, data = self.sim.json("GET", "/__sim/data")
        self.assertEqual(status, 200)
        return data

    def test_every_shown_text_holds_markup_and_the_rest_is_the_demo(self):
        demo = self.load("demo")
        markup = self.load("markup")
        for where, values in texts(markup).items():
            self.assertTrue(values, where)
            for v in values:
                self.assertTrue("<b>" in v or "<i>" in v, "%s: %r" % (where, v))
        self.assertTrue(any(len(n) == 300 for n in texts(markup)["ents"]), "no 300-character name")
        self.assertTrue(any("<!--" in t for t in texts(markup)["groups"]))
        self.assertTrue(any(MARKUP in t for t in texts(markup)["devices"]))
        ids = lambda d: [(x["id"], x["sn"], x["did"]) for x in d["orv"]["devices"][ENT_ID]]
        self.assertEqual(ids(markup), ids(demo))
        self.assertEqual(len(markup["orv"]["messages"][ENT_ID]), len(demo["orv"]["messages"][ENT_ID]))
        # The demo data set is built afresh, unmarked.
        again = self.load("demo")
        self.assertEqual(json.dumps(texts(again), sort_keys=True), json.dumps(texts(demo), sort_keys=True))
        self.assertFalse(any("<b>" in v for v in texts(again)["devices"]))


if __name__ == "__main__":
    unittest.main()
