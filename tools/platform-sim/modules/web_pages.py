"""The web host's management pages as far as the desktop client's script
bridge sees them: every page reports what it changed through the bridge
object "webBridge" of a QWebChannel (Qt's script from /console/qwebchannel.js,
served by the web_console module).

  GET /                  the home page
  GET /enterprise.html   the enterprise page (create, switch, edit)
  GET /console/pages.js  the script of the pages above and of the console's
                         management views; the console page (web_console)
                         loads it and picks the view from location.hash

Each page exposes `window.page`, an object with one function per change it
reports; a test starts a report by calling one with runJavaScript, e.g.
page.userAdded({"qid": "u9"}). A function sends its text arguments as they
are when they are strings, otherwise as JSON.stringify of the value, and its
number arguments as numbers; it returns true once the bridge was called, and
throws while the page holds no bridge (the channel is not connected yet, or
the page runs outside the client). `window.webBridge` is null until the
channel is connected.

Pages and views, with the functions each exposes (bridge slot in brackets):
  /                          openPage(info) [onOpenPage], openUrl(url) [onOpenUrl],
                             downloadUrl(info) [onDownloadUrl], logout() [onLogout],
                             checkUpdate() [onCheckUpdate]
  /enterprise.html           entUpdated(list), entCreated(ent), entRemoved(id),
                             entInfoChanged(ent), entSettingChanged(ent)
  /console/#/managelist      userUpdated(list), userAdded(user), userRemoved(qids),
                             userChanged(users, flags)
  /console/#/app/list        appUpdated(list), appAdded(app), appRemoved(id),
                             appChanged(app, flags)
  /console/#/department/list groupUpdated(root), groupAdded(group), groupRemoved(id),
                             groupChanged(group, flags)
  /console/#/device/list     deviceUpdated(groupId, list, page, total), deviceAdded(devices),
                             deviceRemoved(ids), deviceChanged(devices, flags)
  /console/#/role/list       roleUpdated(list), roleAdded(role), roleRemoved(id),
                             roleChanged(role, flags), permissionUpdated(groups)

The server answers the same under any host name, so http://localhost:<port>/
serves as a site other than the web host (http://127.0.0.1:<port>) for the
client's host check.
"""

from simcore import Response

# Per view: bridge slot -> argument kinds ("t" text, "n" number).
VIEWS = {
    "/": {"onOpenPage": "t", "onOpenUrl": "t", "onDownloadUrl": "t", "onLogout": "", "onCheckUpdate": ""},
    "/enterprise": {"onEntUpdated": "t", "onEntCreated": "t", "onEntRemoved": "n", "onEntInfoChanged": "t",
                    "onEntSettingChanged": "t"},
    "/managelist": {"onUserUpdated": "t", "onUserAdded": "t", "onUserRemoved": "t", "onUserChanged": "tn"},
    "/app/list": {"onAppUpdated": "t", "onAppAdded": "t", "onAppRemoved": "t", "onAppChanged": "tn"},
    "/department/list": {"onGroupUpdated": "t", "onGroupAdded": "t", "onGroupRemoved": "n",
                         "onGroupChanged": "tn"},
    "/device/list": {"onDeviceUpdated": "ntnn", "onDeviceAdded": "t", "onDeviceRemoved": "t",
                     "onDeviceChanged": "tn"},
    "/role/list": {"onRoleUpdated": "t", "onRoleAdded": "t", "onRoleRemoved": "n", "onRoleChanged": "tn",
                   "onPermissionUpdated": "t"},
}


def _views_js():
    out = []
    for view, slots in VIEWS.items():
        items = ", ".join('"%s": "%s"' % (slot, kinds) for slot, kinds in slots.items())
        out.append('  "%s": {%s}' % (view, items))
    return "{\n" + ",\n".join(out) + "\n}"


SCRIPT = r"""// The management pages' reports to the desktop client ("webBridge").
var webBridge = window.webBridge || null;
(function () {
  var VIEWS = %s;
  function argument(kind, value) {
    if (kind === "n") return Number(value);
    return typeof value === "string" ? value : JSON.stringify(value);
  }
  function reporter(slot, kinds) {
    return function () {
      var bridge = window.webBridge;
      if (!bridge || typeof bridge[slot] !== "function") throw new Error("no webBridge." + slot);
      var args = [];
      for (var i = 0; i < kinds.length; ++i) args.push(argument(kinds.charAt(i), arguments[i]));
      bridge[slot].apply(bridge, args);
      return true;
    };
  }
  // The functions of one view: "onUserAdded" becomes page.userAdded.
  function forView(view) {
    var slots = VIEWS[view] || {};
    var page = {view: view};
    Object.keys(slots).forEach(function (slot) {
      page[slot.charAt(2).toLowerCase() + slot.slice(3)] = reporter(slot, slots[slot]);
    });
    return page;
  }
  function connect() {
    if (window.webBridge || typeof qt === "undefined" || !qt.webChannelTransport || typeof QWebChannel === "undefined")
      return;
    new QWebChannel(qt.webChannelTransport, function (channel) { window.webBridge = channel.objects.webBridge; });
  }
  window.webPages = {forView: forView, connect: connect};
})();
""" % _views_js()

PAGE = r"""<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>%(title)s</title>
<style>body { font-family: sans-serif; margin: 24px; color: #222; }</style>
</head>
<body>
<h1>%(title)s</h1>
<script src="/console/qwebchannel.js"></script>
<script src="/console/pages.js"></script>
<script>
window.page = webPages.forView("%(view)s");
webPages.connect();
</script>
</body>
</html>
"""


def _page(title, view):
    body = PAGE % {"title": title, "view": view}
    return Response(200, body, {"Cache-Control": "no-store"}, content_type="text/html; charset=utf-8")


def home(req):
    return _page("KavroLumora", "/")


def enterprise(req):
    return _page("KavroLumora 企业", "/enterprise")


def script(req):
    return Response(200, SCRIPT, {"Cache-Control": "no-store"}, content_type="application/javascript; charset=utf-8")


def register(sim):
    sim.route("GET", "/", home)
    sim.route("GET", "/enterprise.html", enterprise)
    sim.route("GET", "/console/pages.js", script)
