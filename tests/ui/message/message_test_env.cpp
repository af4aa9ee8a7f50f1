#include "message_test_env.h"

#include <dirent.h>

#include <QTreeWidget>

#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "common/crypto/aes_helper.h"
#include "data_test_env.h"
#include "gui_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/data_config.h"
#include "orv/ui/message/message_page_widget.h"
#include "orv/ui/shell/tab_page_info.h"
#include "orvapi.h"

namespace message_test {

namespace {

int g_loginRuns = 0;

bool loginRunner(QWidget*, int, acount_info* out) {
    ++g_loginRuns;
    return data_test::fill_demo_login(out);
}

}  // namespace

void signInWithEnterprise(bool loadEnterprise) {
    gui_test::useSimulator();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    acount::instance()->set_login_runner(loginRunner);
    ASSERT_TRUE(acount::instance()->ensure_login(nullptr));
    ASSERT_EQ(acount::instance()->get_push_key(), data_test::kPushKey);
    data_config_t* data = data_config_t::instance();
    if (!loadEnterprise) return;
    if (data->get_current_ent_id() != data_test::kEntId) {
        data->ent_get_list_async(nullptr);
        ASSERT_TRUE(data_test::wait_until([data]() { return data->get_current_ent_id() == data_test::kEntId; }));
    }
}

int loginRuns() { return g_loginRuns; }

std::string payload(const std::string& body, const std::string& key, const std::string& type) {
    std::string cipher;
    EXPECT_TRUE(aes128_encrypt_base64(key.c_str(), body.c_str(), AES_API_CONTEXT, AES_CIPHER_CBC, cipher));
    return R"({"data":")" + cipher + R"(","encryptType":")" + type + R"("})";
}

namespace {

// The threads of this process: (id, name).
std::vector<std::pair<int, std::string>> threadList() {
    std::vector<std::pair<int, std::string>> threads;
    DIR* d = opendir("/proc/self/task");
    if (!d) return threads;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        // A thread that ended meanwhile has no name left to read.
        if (std::getline(in, name)) threads.emplace_back(std::atoi(e->d_name), name);
    }
    closedir(d);
    return threads;
}

bool isPoolWorker(const std::string& name) { return name == "Thread (pooled)"; }

}  // namespace

int threadsNamed(const std::string& name) {
    int n = 0;
    for (const auto& t : threadList()) n += t.second == name ? 1 : 0;
    return n;
}

std::set<int> threadIds() {
    std::set<int> ids;
    for (const auto& t : threadList())
        if (!isPoolWorker(t.second)) ids.insert(t.first);
    return ids;
}

std::string threadsSince(const std::set<int>& before) {
    std::string out;
    for (const auto& t : threadList())
        if (!isPoolWorker(t.second) && !before.count(t.first))
            out += (out.empty() ? "" : ", ") + std::to_string(t.first) + " " + t.second;
    return out;
}

std::string threadNames() {
    std::string out;
    for (const auto& t : threadList()) out += (out.empty() ? "" : ", ") + t.second;
    return out;
}

std::string boundPushClientSince(int skip) {
    const orv_test::SimReply reply = data_test::sim().request("GET", "/__sim/push/state");
    Json::Value st;
    if (!Json::Reader().parse(reply.body, st)) return std::string();
    const Json::Value& connections = st["connections"];
    std::string id;
    for (Json::ArrayIndex i = static_cast<Json::ArrayIndex>(std::max(skip, 0)); i < connections.size(); ++i)
        if (connections[i]["open"].asBool() && connections[i]["bound"].asBool())
            id = connections[i]["client_id"].asString();
    return id;
}

std::unique_ptr<MessagePageWidget> openMessagePage() {
    // Pages keep the address of their tab's info.
    static TabPageInfo info;
    info.id = "message";
    info.name = QStringLiteral("消息");
    std::unique_ptr<MessagePageWidget> page(new MessagePageWidget(nullptr, &info));
    page->resize(900, 600);
    page->show();
    MessagePageWidget* p = page.get();
    EXPECT_TRUE(data_test::wait_until([p]() { return p->state() == MessagePageWidget::Ready; }));
    return page;
}

MessageTreeItemWidget* categoryTitle(MessagePageWidget* page, int i) {
    auto* tree = page->findChild<QTreeWidget*>("categoryTreeWidget");
    return qobject_cast<MessageTreeItemWidget*>(tree->itemWidget(tree->topLevelItem(i), 0));
}

}  // namespace message_test
