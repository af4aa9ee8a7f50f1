"""The platform's web console: the login page that the desktop client embeds.

  GET  /console/                 the console page; it picks its view from
                                 location.hash ("#/login" the sign-in form,
                                 any other fragment a plain page naming it)
  GET  /console/qwebchannel.js   Qt's web-channel script, read from the file
                                 that ORV_SIM_QWEBCHANNEL_JS names (404 when
                                 unset or unreadable)
  POST /console/api/login        the form's sign-in: {"account": "owner"}
                                 (or {"qid": "10001"}); sets the cookies Q and
                                 T of the account and answers
                                 {"code": 0, "user_info": {...}}

The page talks to the embedding program through the bridge object
"webBridge" of a QWebChannel when the page runs inside one: after a
successful sign-in it calls webBridge.onLogin(<user info JSON text>) with
the keys qid, nickname, username, img_url, login_email, timestamp and type.
Its sign-in button has the id "loginBtn" (tests click it with
runJavaScript); window.consoleLogin() does the same. The button submits the
form, and so does Enter in the account or password field. The other views are the
management views of the web_pages module, whose script (/console/pages.js)
the page loads when that module is there.

Test helpers (not part of the platform):
  POST /__sim/web_console  {"next_login": "ok" | "fail" | "logout",
                            "err_code": n, "err_msg": "..."}
      what the next sign-in does: "fail" answers code err_code (default
      3001) and the page calls webBridge.onLoginFailed(err_code, err_msg);
      "logout" makes the page call webBridge.onLogout(). It applies once,
      then "ok" holds again.
  GET  /__sim/web_console        {"next_login", "logins": n, "auto_login"}
  POST /__sim/web_console  {"auto_login": true}
      the sign-in view presses its button by itself once the client's
      bridge is connected (for demo runs without a screen); false ends it.

Accounts come from the enterprise platform's data (the "accounts" of
sim.data["orv"], built by the orv_platform module) when it is loaded, else
the demo account 10001 alone.
"""

import json
import os
import time

from simcore import Response, json_response

DEMO_ACCOUNTS = {
    "10001": {"q": "q.cookie.10001", "t": "t.cookie.10001", "user_name": "owner", "nick_name": "Owner"},
}

PAGE = r"""<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>KavroLumora</title>
<style>
body { font-family: sans-serif; margin: 0; background: #f5f7fa; color: #222; }
#login { width: 320px; margin: 48px auto; background: #fff; padding: 24px; border-radius: 6px; }
#login h1 { font-size: 20px; margin: 0 0 16px 0; }
#login input { width: 100%; box-sizing: border-box; margin: 6px 0; padding: 8px; }
#loginBtn { width: 100%; margin-top: 12px; padding: 10px; background: #2177ff; color: #fff; border: 0;
            border-radius: 4px; font-size: 15px; cursor: pointer; }
#status { color: #c33; min-height: 1.5em; margin-top: 8px; font-size: 13px; }
#other { padding: 24px; }
.cards { display: flex; flex-wrap: wrap; gap: 16px; }
.card { width: 220px; padding: 18px 20px; border: 1px solid #e9e9e9; border-radius: 6px; background: #fff;
        cursor: pointer; text-align: left; font: inherit; }
.card:hover { border-color: #2177ff; box-shadow: 0 2px 8px rgba(33, 119, 255, 0.15); }
.card b { display: block; font-size: 16px; color: #2177ff; margin-bottom: 6px; }
.card span { color: #666; font-size: 13px; }
</style>
</head>
<body>
<div id="login" style="display:none">
  <h1>登录</h1>
  <form id="loginForm">
  <input id="account" type="text" value="owner" autocomplete="off">
  <input id="password" type="password" value="demo-password">
  <button id="loginBtn" type="submit">登录</button>
  </form>
  <div id="status"></div>
</div>
<div id="other" style="display:none"><h1 id="otherTitle"></h1>
  <div id="cards" class="cards"></div></div>
<script src="/console/qwebchannel.js"></script>
<script src="/console/pages.js"></script>
<script>
var webBridge = null;
function bridgeCall(name, args) {
  if (webBridge && typeof webBridge[name] === "function") webBridge[name].apply(webBridge, args);
}
function showView() {
  var view = (location.hash || "#/").replace(/^#/, "").split("?")[0];
  var login = view === "/login";
  document.getElementById("login").style.display = login ? "block" : "none";
  document.getElementById("other").style.display = login ? "none" : "block";
  var known = VIEWS[view];
  document.getElementById("otherTitle").textContent = known ? known.title : view;
  showCards(view === HOME_VIEW ? CARDS : []);
  document.title = "KavroLumora";
  // The management view's reports to the client (module web_pages).
  if (window.webPages) window.page = webPages.forView(view);
}
// The workbench (the client's home tab) offers the places the platform's
// home page opens in the client, through the bridge's onOpenPage.
var HOME_VIEW = "/managelist";
var VIEWS = {
  "/managelist": {title: "企业工作台"},
  "/device/list": {title: "设备管理"},
  "/department/list": {title: "部门管理"},
  "/role/list": {title: "角色权限"},
  "/app/list": {title: "应用管理"}
};
var CARDS = [
  {name: "视频监控", note: "实时画面、云录像与报警", info: {id: "video", name: "视频监控", closable: 1}},
  {name: "消息中心", note: "设备与系统消息", info: {id: "message", name: "消息中心", closable: 1}},
  {name: "设备管理", note: "添加、分组与设置摄像机", info: {id: "device_list", name: "设备管理", view: "/device/list"}},
  {name: "部门管理", note: "企业的部门与分组", info: {id: "department_list", name: "部门管理", view: "/department/list"}},
  {name: "角色权限", note: "角色与权限", info: {id: "role_list", name: "角色权限", view: "/role/list"}},
  {name: "应用管理", note: "企业的应用", info: {id: "app_list", name: "应用管理", view: "/app/list"}}
];
function showCards(cards) {
  var box = document.getElementById("cards");
  box.textContent = "";
  cards.forEach(function (card) {
    var button = document.createElement("button");
    button.className = "card";
    var name = document.createElement("b");
    name.textContent = card.name;
    var note = document.createElement("span");
    note.textContent = card.note;
    button.appendChild(name);
    button.appendChild(note);
    button.addEventListener("click", function () {
      var info = {};
      for (var key in card.info) if (key !== "view") info[key] = card.info[key];
      if (card.info.view) info.url = location.origin + "/console/#" + card.info.view;
      bridgeCall("onOpenPage", [JSON.stringify(info)]);
    });
    box.appendChild(button);
  });
}
function consoleLogin() {
  document.getElementById("status").textContent = "";
  var xhr = new XMLHttpRequest();
  xhr.open("POST", "/console/api/login");
  xhr.setRequestHeader("Content-Type", "application/json");
  xhr.onload = function () {
    var answer = {};
    try { answer = JSON.parse(xhr.responseText); } catch (e) {}
    if (answer.action === "logout") { bridgeCall("onLogout", []); return; }
    if (answer.code === 0 && answer.user_info) {
      bridgeCall("onLogin", [JSON.stringify(answer.user_info)]);
      return;
    }
    var code = answer.code || xhr.status, msg = answer.msg || "login failed";
    document.getElementById("status").textContent = msg;
    bridgeCall("onLoginFailed", [code, msg]);
  };
  xhr.onerror = function () { bridgeCall("onLoginFailed", [-1, "network error"]); };
  xhr.send(JSON.stringify({account: document.getElementById("account").value}));
}
// A click on 登录 and Enter in a field of the form both submit it: one
// sign-in each, sent by the page's script (the page itself never leaves).
document.getElementById("loginForm").addEventListener("submit", function (event) {
  event.preventDefault();
  consoleLogin();
});
window.addEventListener("hashchange", showView);
showView();
if (typeof qt !== "undefined" && qt.webChannelTransport && typeof QWebChannel !== "undefined") {
  new QWebChannel(qt.webChannelTransport, function (channel) {
    webBridge = channel.objects.webBridge;
    autoLogin();
  });
}
// Demo runs without a screen: the simulator can be told to press the
// sign-in button by itself (POST /__sim/web_console {"auto_login": true}).
function autoLogin() {
  if ((location.hash || "").replace(/^#/, "").split("?")[0] !== "/login") return;
  var xhr = new XMLHttpRequest();
  xhr.open("GET", "/__sim/web_console");
  xhr.onload = function () {
    var state = {};
    try { state = JSON.parse(xhr.responseText); } catch (e) {}
    if (state.auto_login === true) consoleLogin();
  };
  xhr.send();
}
</script>
</body>
</html>
"""


def _state(sim):
    return sim.data.setdefault("web_console", {"next_login": "ok", "err_code": 3001, "err_msg": "", "logins": 0})


def _accounts(sim):
    # The enterprise platform keeps its accounts in its own part of the data.
    orv = sim.data.get("orv")
    accounts = orv.get("accounts") if isinstance(orv, dict) else None
    return accounts if isinstance(accounts, dict) and accounts else DEMO_ACCOUNTS


def page(req):
    return Response(200, PAGE, {"Cache-Control": "no-store"}, content_type="text/html; charset=utf-8")


def channel_script(req):
    path = os.environ.get("ORV_SIM_QWEBCHANNEL_JS", "")
    try:
        with open(path, "rb") as f:
            body = f.read()
    except OSError:
        return json_response({"error": "qwebchannel.js not available (ORV_SIM_QWEBCHANNEL_JS)"}, status=404)
    return Response(200, body, content_type="application/javascript; charset=utf-8")


def login(req):
    state = _state(req.sim)
    state["logins"] = state.get("logins", 0) + 1
    action = state.get("next_login", "ok")
    state["next_login"] = "ok"
    if action == "logout":
        return {"code": 0, "action": "logout"}
    if action == "fail":
        return {"code": int(state.get("err_code", 3001)), "msg": state.get("err_msg") or "account or password wrong"}
    body = req.json({}) or {}
    accounts = _accounts(req.sim)
    qid = str(body.get("qid") or "")
    if not qid:
        name = str(body.get("account") or "owner")
        qid = next((k for k, a in accounts.items() if a.get("user_name") == name), "")
    acct = accounts.get(qid)
    if not acct or not acct.get("q") or not acct.get("t"):
        return {"code": 3001, "msg": "account or password wrong"}
    info = {
        "qid": qid,
        "nickname": acct.get("nick_name", ""),
        "username": acct.get("user_name", qid),
        "img_url": "%s/web/files/face_%s.png" % (req.base_url, qid),
        "login_email": "%s@example.com" % acct.get("user_name", qid),
        "timestamp": int(time.time()),
        "type": "formal",
    }
    resp = json_response({"code": 0, "msg": "", "user_info": info})
    resp.set_cookie("Q", acct["q"], httponly=True)
    resp.set_cookie("T", acct["t"], httponly=True)
    return resp


def control(req):
    state = _state(req.sim)
    if req.method == "POST":
        body = req.json({}) or {}
        if body.get("next_login") not in (None, "ok", "fail", "logout"):
            return json_response({"error": "next_login must be ok, fail or logout"}, status=400)
        if "auto_login" in body:
            if not isinstance(body["auto_login"], bool):
                return json_response({"error": "auto_login must be true or false"}, status=400)
            state["auto_login"] = body["auto_login"]
        for key in ("next_login", "err_code", "err_msg"):
            if key in body:
                state[key] = body[key]
    return {"next_login": state.get("next_login", "ok"), "logins": state.get("logins", 0),
            "auto_login": state.get("auto_login", False)}


def register(sim):
    @sim.dataset
    def build(name, data):
        data["web_console"] = {"next_login": "ok", "err_code": 3001, "err_msg": "", "logins": 0}

    sim.route("GET", "/console/", page)
    sim.route("GET", "/console/index.html", page)
    sim.route("GET", "/console/qwebchannel.js", channel_script)
    sim.route("POST", "/console/api/login", login)
    sim.route(["GET", "POST"], "/__sim/web_console", control)
