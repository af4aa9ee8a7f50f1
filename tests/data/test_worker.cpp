// The request facade and worker against the real orvapi and iotlink
// libraries talking to the platform simulator: every request answers through
// its queued signal on the GUI thread, session errors raise global_exception,
// lists and pages stay bounded, device tokens are cached per day and
// forgotten at log-out, and no secret reaches the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "data_test_env.h"
#include "orv/config/acount.h"
#include "orv/config/app_config.h"
#include "orv/config/data_config.h"
#include "orv/config/worker_settings.h"
#include "orv/net/orv_api.h"
#include "signal_catcher.h"

using namespace data_test;

namespace {

// Runs the facade and its worker against the simulator; each test gets a new orv_api and a
// signed-out library. A test usually connects a catcher to a worker signal, sends the request,
// waits, and then checks the envelope and, through request_count(), what the server was asked.
// Replies come from the simulator's own data unless a test scripts others. The simulator, the
// library's session and the settings and account singletons are shared by the tests, so SetUp()
// ends the session, resets the simulator and connects the new worker to both singletons.
class WorkerTest : public ::testing::Test {
protected:
    // The order counts: sim() comes before anything that talks to the simulator, and the log-out
    // comes before the reset, so a request it may cause is not counted in the test that follows.
    void SetUp() override {
        sim();
        orv_user_logout();
        reset_sim();
        api_.reset(new orv_api());
        connect_worker_to_settings(w(), app_config_t::instance(), acount::instance());
        // Supplies the enterprise for calls that do not name one, such as get_device_token(). The
        // token test finds this id in the answer of the lookup.
        w()->set_current_ent_provider([] { return kEntId; });
        arrival_order().clear();
    }
    void TearDown() override {
        api_.reset();
        orv_user_logout();
    }

    orv_worker* w() { return api_->worker(); }

    // Signs in through the facade and keeps the access token, which the log check needs later. A
    // failed ASSERT ends just this function: the test is marked as failed, but its body goes on
    // after the call.
    void login() {
        auto c = catch_signal(w(), &orv_worker::user_login_finished);
        emit api_->user_login(kQid, kQ, kT);
        ASSERT_TRUE(c->wait());
        ASSERT_EQ(0, c->result()->err_no) << c->result()->err_msg;
        access_token_ = c->result()->data.access_token;
        ASSERT_FALSE(access_token_.empty());
        ASSERT_STREQ(kPushKey, c->result()->data.push_key);
    }

    static Json::Value envelope(const Json::Value& data) {
        Json::Value e;
        e["code"] = 0;
        e["msg"] = "ok";
        e["data"] = data;
        return e;
    }
    // Scripts a successful HTTP reply for one path. It is served the given number of times, and -1
    // sets no limit; several replies for the same path are used in the order in which they were
    // scripted, which the paging test relies on.
    static void script_reply(const std::string& path, const Json::Value& body, int times = 1) {
        Json::Value s;
        s["path"] = path;
        s["status"] = 200;
        s["body"] = body;
        s["times"] = times;
        script(s);
    }
    // The ids count up from kEntId, so a test can check the order as well as the number.
    // Json::Int64 keeps their full width.
    static Json::Value ent_list_body(int n) {
        Json::Value list(Json::arrayValue);
        for (int i = 0; i < n; ++i) {
            Json::Value e;
            e["id"] = Json::Int64(kEntId + i);
            e["name"] = "Enterprise " + std::to_string(i);
            e["creator"] = kQid;
            list.append(e);
        }
        Json::Value data;
        data["list"] = list;
        return envelope(data);
    }

    std::unique_ptr<orv_api> api_;
    std::string access_token_;
};

// Each request is emitted on the GUI thread, runs on the pool against the
// simulator and comes back once, queued, on the GUI thread with its
// arguments echoed and a filled envelope. The log then holds none of the
// session's secrets.
TEST_F(WorkerTest, EveryRequestAnswersQueuedOnTheGuiThread) {
    // Cleared before the sign-in, so the search for secrets at the end covers the sign-in's own
    // lines too.
    clear_log();
    login();
    orv_api* a = api_.get();
    int ctx_value = 0;
    // Any address will do: it is compared, not read, and has to come back unchanged in the
    // envelope.
    void* ctx = &ctx_value;
    TempDir dir;
    const std::string saved = dir.path() + "/saved.json";

    auto save = catch_signal(w(), &orv_worker::save_file_finished);
    emit a->save_file(saved, "{\"a\": 1}");
    ASSERT_TRUE(save->wait());
    EXPECT_EQ(0, save->result()->err_no);
    EXPECT_EQ(saved, save->result()->data);
    EXPECT_EQ("{\"a\": 1}", read_file(saved));

    // From here to the first wait the requests go out one after another, so several can be under
    // way at once and may finish in any order. Each has its own catcher, connected before its
    // request is sent so that the answer cannot be missed.
    auto users = catch_signal(w(), &orv_worker::user_get_list_finished);
    emit a->user_get_list(kEntId, ctx);
    auto user = catch_signal(w(), &orv_worker::user_get_info_finished);
    emit a->user_get_info(kEntId, kQid, ctx);
    auto ents = catch_signal(w(), &orv_worker::ent_get_list_finished);
    emit a->ent_get_list(ctx);
    auto tree = catch_signal(w(), &orv_worker::group_get_tree_finished);
    emit a->group_get_tree(kEntId, ctx);
    auto devices = catch_signal(w(), &orv_worker::device_get_list_finished);
    emit a->device_get_list(kEntId, kGroupA, 1, 4, ctx);
    auto search = catch_signal(w(), &orv_worker::device_search_finished);
    emit a->device_search(kEntId, "SN00001", 0, 0, 10, ctx);
    auto info = catch_signal(w(), &orv_worker::device_get_info_finished);
    // Goes to the worker directly. The made-up token marks this call, so that its answer can be
    // told apart from that of the token lookup.
    w()->device_get_info(kEntId, 0, kCamPk, kCamSn, "tok-echo", ctx);
    auto roles = catch_signal(w(), &orv_worker::role_get_list_finished);
    emit a->role_get_list(kEntId, ctx);
    auto cats = catch_signal(w(), &orv_worker::message_get_message_category_list_finished);
    emit a->message_get_message_category_list(kEntId, ctx);
    auto set_cat = catch_signal(w(), &orv_worker::message_set_category_enable_finished);
    emit a->message_set_category_enable(kEntId, "100000", false, ctx);
    auto get_cat = catch_signal(w(), &orv_worker::message_get_category_enable_finished);
    emit a->message_get_category_enable(kEntId, "100000", ctx);
    auto msgs = catch_signal(w(), &orv_worker::message_get_message_list_finished);
    emit a->message_get_message_list(kEntId, "100000", 0, 0, 25, ctx);

    auto auth = catch_signal(w(), &orv_worker::device_get_auth_data_finished);
    // The empty token makes the worker look the device's token up first; the device requests below
    // bring kCamToken along.
    emit a->device_get_auth_data(kCamPk, kCamSn, "", ctx);
    auto prop = catch_signal(w(), &orv_worker::device_get_property_data_finished);
    emit a->device_get_property_data(kCamPk, kCamSn, kCamToken, "", "", 0, ctx);
    auto invoke = catch_signal(w(), &orv_worker::device_invoke_service_finished);
    w()->device_invoke_service(kCamPk, kCamSn, kCamToken, "Reboot", "{}", ctx);
    auto ai = catch_signal(w(), &orv_worker::device_get_ai_info_finished);
    w()->device_get_ai_info(kCamPk, kCamSn, kCamToken, ctx);
    const std::string clip_id = std::string(kCamSn) + "-e1";
    auto clip = catch_signal(w(), &orv_worker::device_get_video_message_info_finished);
    emit a->device_get_video_message_info(kCamPk, kCamSn, kCamToken, clip_id, "", ctx);
    auto play = catch_signal(w(), &orv_worker::device_get_video_play_url_finished);
    emit a->device_get_video_play_url(kCamPk, kCamSn, kCamToken, "oss://iot-sim/clip/" + clip_id, ctx);
    auto clips = catch_signal(w(), &orv_worker::device_get_video_message_finished);
    emit a->device_get_video_message(kCamPk, kCamSn, kCamToken, 0, 1900000000, "", 0, ctx);
    auto types = catch_signal(w(), &orv_worker::product_get_event_type_list_finished);
    emit a->product_get_event_type_list(kCamPk, kCamToken, ctx);

    ASSERT_TRUE(users->wait());
    EXPECT_EQ(0, users->result()->err_no) << users->result()->err_msg;
    EXPECT_EQ(kEntId, std::get<0>(users->last()));
    EXPECT_EQ(ctx, users->result()->context);

    ASSERT_TRUE(user->wait());
    EXPECT_EQ(0, user->result()->err_no);
    EXPECT_EQ(kQid, std::get<1>(user->last()));
    EXPECT_STREQ(kQid, user->result()->data->qid);

    ASSERT_TRUE(ents->wait());
    EXPECT_EQ(0, ents->result()->err_no);
    ASSERT_EQ(1u, ents->result()->data.size());
    EXPECT_EQ(kEntId, ents->result()->data[0]->id);  // all 64 bits survive
    EXPECT_EQ(ctx, ents->result()->context);

    ASSERT_TRUE(tree->wait());
    EXPECT_EQ(0, tree->result()->err_no);
    EXPECT_EQ(kGroupRoot, tree->result()->data->id);
    EXPECT_EQ(2, tree->result()->data->child_count);

    ASSERT_TRUE(devices->wait());
    EXPECT_EQ(0, devices->result()->err_no);
    EXPECT_EQ(kGroupA, std::get<1>(devices->last()));
    // Pages count from 0: page 1 with 4 to a page starts at the fifth of 6 devices. Two records
    // come back while the total stays 6.
    EXPECT_EQ(1, std::get<2>(devices->last()));
    EXPECT_EQ(4, std::get<3>(devices->last()));
    EXPECT_EQ(6, std::get<4>(devices->last()));     // total
    EXPECT_EQ(2u, devices->result()->data.size());  // the second page of 6 by 4

    ASSERT_TRUE(search->wait());
    EXPECT_EQ(0, search->result()->err_no);
    EXPECT_EQ("SN00001", std::get<1>(search->last()));
    EXPECT_EQ(3u, search->result()->data.size());  // SN000010 .. SN000012

    // The token lookup of the auth-data request answers through the same
    // signal (with an empty token): pick the direct request's answer.
    auto echoed = [&]() -> const decltype(info)::element_type::call_t* {
        for (const auto& c : info->calls())
            if (std::get<4>(c) == "tok-echo") return &c;
        return nullptr;
    };
    // A plain wait() would be content with the lookup's answer, so this one waits for the call
    // that carries the marker.
    ASSERT_TRUE(wait_until([&] { return echoed() != nullptr; }));
    EXPECT_EQ(0, std::get<5>(*echoed())->err_no);
    EXPECT_EQ(ctx, std::get<5>(*echoed())->context);
    EXPECT_STREQ(kCamToken, std::get<5>(*echoed())->data->token);

    ASSERT_TRUE(roles->wait());
    EXPECT_EQ(0, roles->result()->err_no);
    ASSERT_EQ(2u, roles->result()->data.size());

    ASSERT_TRUE(cats->wait());
    ASSERT_EQ(1u, cats->result()->data.size());
    EXPECT_STREQ("100000", cats->result()->data[0]->id);

    ASSERT_TRUE(set_cat->wait());
    EXPECT_EQ(0, set_cat->result()->err_no);
    // The signal repeats the state that was asked for, and the envelope carries the category with
    // its new state; both must be off.
    EXPECT_FALSE(std::get<2>(set_cat->last()));
    EXPECT_STREQ("100000", set_cat->result()->data->id);
    EXPECT_FALSE(set_cat->result()->data->enable);

    ASSERT_TRUE(get_cat->wait());
    EXPECT_EQ(0, get_cat->result()->err_no);

    ASSERT_TRUE(msgs->wait());
    EXPECT_EQ(0, msgs->result()->err_no) << msgs->result()->err_msg;
    ASSERT_EQ(20u, msgs->result()->data.size());
    EXPECT_NE(nullptr, msgs->result()->data[0]->text);
    // 25 messages were asked for and 20 arrived; the signal still repeats the 25 of the request.
    EXPECT_EQ(25, std::get<4>(msgs->last()));

    // Sent after the message list has answered: an earlier deletion could take a message out of
    // the list that is counted above.
    auto del = catch_signal(w(), &orv_worker::message_delete_message_list_finished);
    emit a->message_delete_message_list(kEntId, "", "msg-001", ctx);
    ASSERT_TRUE(del->wait());
    EXPECT_EQ(0, del->result()->err_no);
    EXPECT_EQ(1, del->result()->data);

    ASSERT_TRUE(auth->wait());
    EXPECT_EQ(0, auth->result()->err_no) << auth->result()->err_msg;
    EXPECT_EQ("", std::get<2>(auth->last()));  // the caller's token, not the resolved one
    EXPECT_EQ(3, auth->result()->data->secret_key_count);

    ASSERT_TRUE(prop->wait());
    EXPECT_EQ(0, prop->result()->err_no) << prop->result()->err_msg;
    EXPECT_GT(prop->result()->data->count, 0);

    ASSERT_TRUE(invoke->wait());
    EXPECT_EQ(0, invoke->result()->err_no) << invoke->result()->err_msg;
    EXPECT_EQ("Reboot", std::get<3>(invoke->last()));

    ASSERT_TRUE(ai->wait());
    EXPECT_EQ(0, ai->result()->err_no) << ai->result()->err_msg;
    EXPECT_NE(nullptr, std::strstr(ai->result()->data->ai_info, "person"));

    ASSERT_TRUE(clip->wait());
    EXPECT_EQ(0, clip->result()->err_no) << clip->result()->err_msg;
    EXPECT_EQ(clip_id, std::get<3>(clip->last()));
    EXPECT_STREQ(clip_id.c_str(), clip->result()->data->id);

    ASSERT_TRUE(play->wait());
    EXPECT_EQ(0, play->result()->err_no) << play->result()->err_msg;
    EXPECT_NE(nullptr, std::strstr(play->result()->data->url, "/iot/media/clip/index.m3u8"));
    EXPECT_EQ(3600, play->result()->data->expire_time);

    ASSERT_TRUE(clips->wait());
    EXPECT_EQ(0, clips->result()->err_no) << clips->result()->err_msg;
    ASSERT_EQ(2u, clips->result()->data.size());
    EXPECT_LT(clips->result()->data[0]->ctime, clips->result()->data[1]->ctime);  // earliest first
    EXPECT_EQ(1900000000, std::get<4>(clips->last()));

    ASSERT_TRUE(types->wait());
    EXPECT_EQ(0, types->result()->err_no) << types->result()->err_msg;
    EXPECT_EQ(3u, types->result()->data.size());

    // The log-out comes last, after the answers above have been waited for, because requests still
    // running would lose their session.
    auto out = catch_signal(w(), &orv_worker::user_logout_finished);
    emit a->user_logout();
    ASSERT_TRUE(out->wait());
    EXPECT_EQ(0, out->result()->err_no);

    // Each answer came once, on the GUI thread.
    spin(50);
    // The pause before this gives a second answer time to arrive, which a count taken at once
    // would miss.
    EXPECT_EQ(1u, users->count());
    EXPECT_EQ(1u, auth->count());
    for (bool off : {save->off_thread(), users->off_thread(), ents->off_thread(), auth->off_thread(),
                     clips->off_thread(), types->off_thread(), out->off_thread()})
        EXPECT_FALSE(off);

    // The made-up token is in the list as well, so a token handed in by a caller is looked for
    // just like those of the session.
    const std::string secrets[] = {kQ, kT, access_token_, kCamToken, kPushKey, kIotAppSecret, "tok-echo"};
    // Stays false when the line is missing, so the test fails if the request is not logged and
    // also if its token is not masked.
    bool auth_line = false;
    for (const std::string& line : log_lines()) {
        for (const std::string& s : secrets)
            EXPECT_EQ(std::string::npos, line.find(s)) << "secret in the log: " << line;
        if (line.find("device_get_property_data_thread err_no=0") != std::string::npos)
            auth_line = line.find("token=***") != std::string::npos;
    }
    EXPECT_TRUE(auth_line) << "a caller's token shows as ***";
}

// 101, 102 and 1006 on the six watched results raise global_exception,
// before any other receiver sees the result; other numbers and other
// requests raise nothing.
TEST_F(WorkerTest, SessionErrorsRaiseGlobalException) {
    login();
    // path and code say what the simulator refuses, request sends the call that meets it, and
    // raises is the outcome. The message list with 102 shows that a session number alone is not
    // enough, since that result is not watched; 2001 on the group tree is not a session number.
    const struct {
        const char* path;
        int code;
        std::function<void(orv_api*)> request;
        bool raises;
    } cases[] = {
        {"/v1/role/tree", 102, [](orv_api* a) { emit a->role_get_list(kEntId); }, true},
        {"/v1/ent/list", 101, [](orv_api* a) { emit a->ent_get_list(); }, true},
        {"/v1/device/list", 1006, [](orv_api* a) { emit a->device_get_list(kEntId, kGroupA, 0, 10); }, true},
        {"/v1/user/info", 102, [](orv_api* a) { emit a->user_get_info(kEntId, kQid); }, true},
        {"/v2/message/channel/notification/list", 102,
         [](orv_api* a) { emit a->message_get_message_list(kEntId, "100000", 0, 0, 10); }, false},
        {"/v1/department/tree", 2001, [](orv_api* a) { emit a->group_get_tree(kEntId); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Json::Value body;
        body["code"] = c.code;
        body["msg"] = "refused";
        script_reply(c.path, body);
        arrival_order().clear();
        // The catchers are new in each round, so their counts start at 0. The tags go into the
        // common arrival list, which is how the order of exception and result is compared.
        auto ex = catch_signal(w(), &orv_worker::global_exception, "exception");
        auto roles = catch_signal(w(), &orv_worker::role_get_list_finished, "result");
        auto e = catch_signal(w(), &orv_worker::ent_get_list_finished, "result");
        auto d = catch_signal(w(), &orv_worker::device_get_list_finished, "result");
        auto u = catch_signal(w(), &orv_worker::user_get_info_finished, "result");
        auto m = catch_signal(w(), &orv_worker::message_get_message_list_finished, "result");
        auto g = catch_signal(w(), &orv_worker::group_get_tree_finished, "result");
        c.request(api_.get());
        // Any of the six results ends the wait, so the loop need not know through which signal a
        // row answers.
        ASSERT_TRUE(wait_until(
            [&] { return roles->count() + e->count() + d->count() + u->count() + m->count() + g->count() > 0; }));
        // Leaves time for an exception that comes late; without it the rows that expect none could
        // pass too early.
        spin(30);
        if (c.raises) {
            ASSERT_EQ(1u, ex->count());
            EXPECT_EQ(c.code, std::get<0>(ex->last()));
            EXPECT_FALSE(std::get<1>(ex->last()).empty());
            // Exactly two entries, the exception first: a receiver of the result can rely on the
            // session error having been announced.
            EXPECT_EQ((std::vector<std::string>{"exception", "result"}), arrival_order());
        } else {
            EXPECT_EQ(0u, ex->count());
        }
    }

    // A transport failure on a watched result raises nothing either; the
    // failed page still echoes its request, with no records and total 0.
    Json::Value drop;
    drop["path"] = "/v1/device/list";
    // Makes the simulator drop the connection in place of an answer, so the error number comes
    // from the transport and not from a reply.
    drop["fault"] = "drop";
    script(drop);
    auto ex = catch_signal(w(), &orv_worker::global_exception);
    auto d = catch_signal(w(), &orv_worker::device_get_list_finished);
    emit api_->device_get_list(kEntId, kGroupA, 3, 7);
    // A longer limit than elsewhere, to leave room for the broken connection to be given up.
    ASSERT_TRUE(d->wait(1, 20000));
    EXPECT_EQ(5, d->result()->err_no);
    EXPECT_EQ(3, std::get<2>(d->last()));
    EXPECT_EQ(7, std::get<3>(d->last()));
    EXPECT_EQ(0, std::get<4>(d->last()));
    EXPECT_TRUE(d->result()->data.empty());
    spin(30);
    EXPECT_EQ(0u, ex->count());
}

// A list longer than the first array costs one more call; a server that
// asks for more room on every call is given up after a bounded number of
// rounds instead of holding a pool thread forever.
// The cache runs the SIM-card check of a cellular camera on its own pool and
// answers queued, also to an asker that no longer waits.
TEST_F(WorkerTest, SimCardCheckAnswersQueuedWithItsVerdict) {
    data_config_t cache(api_.get());
    // The part that the scripted cards have in common; a row adds its status to a copy, so rows do
    // not affect each other.
    Json::Value card;
    card["iccid"] = "89860000000000000043";
    // Card status "1" and "7" give a usable card and "3" does not. The null row scripts nothing
    // and takes the simulator's own card.
    const struct {
        const char* name;
        const char* status;  // null: the data set's card ("1")
        bool verdict;
    } cases[] = {{"card 1", nullptr, true}, {"card 7", "7", true}, {"card 3", "3", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the replies and request counts of the row before, so that the single request
        // expected below belongs to this row.
        reset_sim();
        if (c.status) {
            Json::Value body = card;
            body["card_status"] = c.status;
            script_reply("/v2/gateway/iot/card_detail", envelope(body));
        }
        auto check = catch_signal(&cache, &data_config_t::device_async_check_sim_card_finish);
        // A made-up address that points to nothing: the cache must hand it back without reading
        // through it.
        void* ctx = reinterpret_cast<void*>(0x4a);
        cache.device_check_sim_card_async("pk_4g", "SN4G00001", "devtoken-4g0001", ctx);
        // The check is already counted when the call returns, before its answer has been waited
        // for.
        EXPECT_GE(data_config_t::running_sim_checks(), 1);
        ASSERT_TRUE(check->wait());
        EXPECT_EQ(c.verdict, check->result()->data);
        EXPECT_EQ(ctx, check->result()->context);
        EXPECT_EQ("SN4G00001", std::get<1>(check->last()));
        EXPECT_EQ(1, request_count("/v2/gateway/iot/card_detail"));
        // The answer may arrive before the pool's task has quite ended, so the counter is polled
        // and not compared just once.
        EXPECT_TRUE(wait_until([] { return data_config_t::running_sim_checks() == 0; }));
    }
}

// get_video_play_url() blocks its caller, returns the error number and fills a string, where the
// requests above answer through a signal. It is therefore called from a plain thread.
TEST_F(WorkerTest, ClipPlayUrlForCallersOnTheirOwnThreads) {
    const std::string clip = "oss://iot-sim/clip/" + std::string(kCamSn) + "-e1";
    std::string url;
    // Starts at -1, so the 0 expected below can only come from the call.
    int err = -1;
    // Joining in the same statement means err and url are read after the thread has ended, so no
    // lock is needed. The GUI thread handles no events meanwhile, so the call must be able to
    // finish without them.
    std::thread([&] { err = w()->get_video_play_url(kCamPk, kCamSn, kCamToken, clip, &url); }).join();
    EXPECT_EQ(0, err);
    EXPECT_FALSE(url.empty());
    // A failure leaves no address behind.
    script_reply("/v1/oss/get_play_url", [] {
        Json::Value e;
        e["code"] = 500;
        e["msg"] = "down";
        return e;
    }());
    // Puts an old value in first, so that the empty string below proves that a failed call clears
    // it.
    url = "stale";
    std::thread([&] { err = w()->get_video_play_url(kCamPk, kCamSn, kCamToken, clip, &url); }).join();
    EXPECT_NE(0, err);
    EXPECT_TRUE(url.empty());
}

// When the library reports that the array is too small, the worker asks again with more room. The
// test covers a list that fits on the second call, one that never stops growing, and the same for
// the IoT library, which has its own error number.
TEST_F(WorkerTest, GrowingListsAreBounded) {
    login();
    // Scripted twice because the nine enterprises are asked for twice: once with too small an
    // array and once with enough room.
    script_reply("/v1/ent/list", ent_list_body(9), 2);
    auto ents = catch_signal(w(), &orv_worker::ent_get_list_finished);
    emit api_->ent_get_list();
    ASSERT_TRUE(ents->wait());
    EXPECT_EQ(0, ents->result()->err_no) << ents->result()->err_msg;
    ASSERT_EQ(9u, ents->result()->data.size());
    for (int i = 0; i < 9; ++i) EXPECT_EQ(kEntId + i, ents->result()->data[i]->id);
    EXPECT_EQ(2, request_count("/v1/ent/list"));

    // Sets the request count back to zero; the sign-in is repeated after it.
    ASSERT_TRUE(sim().reset());
    login();
    // Each reply is one enterprise longer than the one before, so room made for the last count is
    // again too small. Three times as many replies are scripted as rounds are allowed, so a worker
    // that did not stop would find more of them and exceed the expected request count.
    for (int n = 7; n < 7 + 3 * orv_worker::kMaxGrowRounds; ++n) script_reply("/v1/ent/list", ent_list_body(n));
    emit api_->ent_get_list();
    // The catcher still holds the answer from the first part, so the total to wait for is 2.
    ASSERT_TRUE(ents->wait(2));
    EXPECT_EQ(4, ents->result()->err_no);
    // A list that could not be had whole is not handed out in part.
    EXPECT_TRUE(ents->result()->data.empty());
    EXPECT_EQ(orv_worker::kMaxGrowRounds, request_count("/v1/ent/list"));

    // The IoT library's "too small" number is its own (3): 30 event types
    // cost two calls.
    Json::Value select(Json::arrayValue);
    for (int i = 0; i < 30; ++i) {
        Json::Value t;
        t["event_type"] = "type" + std::to_string(i);
        t["name"] = "Type " + std::to_string(i);
        t["icon"] = "";
        select.append(t);
    }
    Json::Value data;
    data["select"] = select;
    script_reply("/v1/config/select_event_type", envelope(data), 2);
    auto types = catch_signal(w(), &orv_worker::product_get_event_type_list_finished);
    emit api_->product_get_event_type_list(kCamPk, kCamToken);
    ASSERT_TRUE(types->wait());
    EXPECT_EQ(0, types->result()->err_no) << types->result()->err_msg;
    ASSERT_EQ(30u, types->result()->data.size());
    // The last entry shows that the repeated call returned the complete list and not only what
    // fitted at first.
    EXPECT_STREQ("type29", types->result()->data[29]->event_type);
    EXPECT_EQ(2, request_count("/v1/config/select_event_type"));
}

// Event-clip paging stops when the server hands out a cursor it gave
// before; a clip older than the start ends the list even with a cursor.
TEST_F(WorkerTest, ClipPagingStops) {
    // Builds one message as the cloud list returns it. The time is in the same unit as the start
    // and end of the request, which it is compared with.
    auto item = [](const char* id, int64_t ctime) {
        Json::Value m;
        m["id"] = id;
        m["tname"] = kCamSn;
        m["tdata"]["title"] = "Motion";
        m["tdata"]["cloud_event_type"] = "motion";
        m["tdata"]["ctime"] = Json::Int64(ctime);
        return m;
    };
    // Wraps messages into one page. nextid is the cursor that the worker sends back to get the
    // page after it.
    auto page = [&](std::vector<Json::Value> items, const char* next) {
        Json::Value data;
        data["messages"] = Json::Value(Json::arrayValue);
        for (auto& i : items) data["messages"].append(i);
        data["nextid"] = next;
        return envelope(data);
    };
    auto clips = catch_signal(w(), &orv_worker::device_get_video_message_finished);

    // The same cursor forever.
    script_reply("/v1/message/cloud_list", page({item("c1", 1700000100)}, "again"), -1);
    // The first reply brings the cursor "again" and so does the second. Seeing it a second time
    // ends the paging, so there are two requests although the scripted reply would be served
    // without end.
    emit api_->device_get_video_message(kCamPk, kCamSn, kCamToken, 1700000000, 1900000000, "", 0, nullptr);
    ASSERT_TRUE(clips->wait(1, 20000));
    EXPECT_EQ(0, clips->result()->err_no);
    EXPECT_EQ(2, request_count("/v1/message/cloud_list"));

    // Pages out of order, the third crossing the start.
    ASSERT_TRUE(sim().reset());
    script_reply("/v1/message/cloud_list", page({item("a", 1700000300), item("b", 1700000200)}, "p2"));
    script_reply("/v1/message/cloud_list", page({item("c", 1700000400)}, "p3"));
    script_reply("/v1/message/cloud_list",
                 page({item("d", 1700000150), item("old", 1600000000), item("e", 1700000500)}, "p4"));
    // The third page holds "d" at 1700000150, then "old" from before the start of 1700000000.
    // "old" ends the list there: "e" after it is left out although its time is in range, and the
    // cursor "p4" is not followed, which leaves three requests.
    emit api_->device_get_video_message(kCamPk, kCamSn, kCamToken, 1700000000, 1900000000, "", 0, nullptr);
    ASSERT_TRUE(clips->wait(2, 20000));
    EXPECT_EQ(0, clips->result()->err_no);
    EXPECT_EQ(3, request_count("/v1/message/cloud_list"));
    std::vector<std::string> ids;
    for (auto& c : clips->result()->data) ids.push_back(c->id);
    // The clips are sorted by time across the pages: d ends in 150, b in 200, a in 300 and c in
    // 400, although they arrived as a, b, c, d.
    EXPECT_EQ((std::vector<std::string>{"d", "b", "a", "c"}), ids);
    Json::Value reqs = requests("/v1/message/cloud_list");
    ASSERT_EQ(3u, reqs.size());
    // The second request carries the cursor that the first page gave, and asks for up to 200
    // messages.
    EXPECT_EQ("p2", reqs[1]["query"]["nextid"].asString());
    EXPECT_EQ("200", reqs[1]["query"]["limit"].asString());

    // An event type that does not fit the query is refused, not cut.
    emit api_->device_get_video_message(kCamPk, kCamSn, kCamToken, 0, 0, std::string(64, 'x'), 0, nullptr);
    // Refused with error 2 before anything is sent: the request count below is still 3.
    ASSERT_TRUE(clips->wait(3));
    EXPECT_EQ(2, clips->result()->err_no);
    EXPECT_EQ(3, request_count("/v1/message/cloud_list"));
}

// A device's token is fetched once per day and enterprise, taken from the
// caller when given, and forgotten at log-out.
TEST_F(WorkerTest, DeviceTokensAreCachedPerDayAndForgottenAtLogout) {
    login();
    int64_t clock = 1700000000000LL;
    // Gives the worker a clock that the test controls. It is captured by reference, so adding to
    // the variable moves the worker's time at its next look.
    w()->set_clock([&clock] { return clock; });
    auto info = catch_signal(w(), &orv_worker::device_get_info_finished);

    // A token from the caller is returned as it is, without a request.
    EXPECT_EQ("given", api_->get_device_token(kCamPk, kCamSn, "given"));
    EXPECT_EQ(0, request_count("/v1/device/info"));

    EXPECT_EQ(kCamToken, api_->get_device_token(kCamPk, kCamSn, ""));
    // Served from the cache: the same device on the same day causes no second request.
    EXPECT_EQ(kCamToken, api_->get_device_token(kCamPk, kCamSn, ""));
    EXPECT_EQ(1, request_count("/v1/device/info"));
    ASSERT_TRUE(info->wait());
    // The lookup also answers through the device-info signal. It carries the enterprise from the
    // provider that SetUp() installed, a 0 in second place, and the empty token the caller passed
    // rather than the one that was found.
    EXPECT_EQ(kEntId, std::get<0>(info->last()));
    EXPECT_EQ(0, std::get<1>(info->last()));
    EXPECT_EQ("", std::get<4>(info->last()));
    EXPECT_STREQ(kCamToken, info->result()->data->token);

    // 86400000 milliseconds are 24 hours, so the clock stands at the same time one day later and
    // the cached token no longer counts.
    clock += 86400000LL;  // the next day asks again
    EXPECT_EQ(kCamToken, api_->get_device_token(kCamPk, kCamSn, ""));
    EXPECT_EQ(2, request_count("/v1/device/info"));

    // SetUp() connected the worker to this account object, so clearing it empties the token cache.
    // The clock has not moved, so the new request below is due to the log-out alone.
    acount::instance()->clear();  // log-out
    EXPECT_EQ(kCamToken, api_->get_device_token(kCamPk, kCamSn, ""));
    EXPECT_EQ(3, request_count("/v1/device/info"));

    // An unknown device: empty, nothing cached, the next call asks again.
    EXPECT_EQ("", api_->get_device_token(kCamPk, "NOSUCH", ""));
    EXPECT_EQ("", api_->get_device_token(kCamPk, "NOSUCH", ""));
    // Three requests so far and one for each of the two failed lookups. Had the failure been
    // cached, the count would be 4.
    EXPECT_EQ(5, request_count("/v1/device/info"));
    spin(30);
    // The three lookups that found the device gave a signal each: the first one, the one a day
    // later and the one after the log-out. The two for the unknown device gave none.
    EXPECT_EQ(3u, info->count());
}

// Requests dropped by clear() never answer; running ones still do.
TEST_F(WorkerTest, ClearDropsQueuedRequests) {
    login();
    Json::Value slow;
    slow["path"] = "/v1/ent/list";
    slow["delay_ms"] = 300;
    // Lets the simulator's usual reply through after the delay, so the requests that do run
    // succeed. They are slow enough to be still running when clear() is called.
    slow["pass"] = true;
    slow["times"] = -1;
    script(slow);
    const int threads = QThread::idealThreadCount();
    // More requests than a pool of that many threads can run at once, so some are still waiting in
    // the queue when clear() comes.
    const int sent = threads + 6;
    auto ents = catch_signal(w(), &orv_worker::ent_get_list_finished);
    for (int i = 0; i < sent; ++i) emit api_->ent_get_list();
    spin(100);  // the first ones are running by now
    api_->clear();
    // Four times the delay of a reply: long enough for the running requests to answer, and for
    // dropped ones to be noticed if they had been started after all.
    spin(1200);
    EXPECT_GE(ents->count(), 1u);
    // At most one answer for each thread: a higher count would mean that a queued request had
    // outlived clear().
    EXPECT_LE(ents->count(), static_cast<size_t>(threads));
    for (const auto& c : ents->calls()) EXPECT_EQ(0, std::get<0>(c)->err_no);
}

}  // namespace

// The file and web tasks read the settings and the session they are given,
// afresh for each task, and never the program's settings object behind them.
TEST_F(WorkerTest, FileTasksReadTheSettingsTheyAreGiven) {
    // An address that does not lead to the simulator: a task that read this object would leave the
    // request counts below at 0.
    app_config_t::instance()->platform.web_host = "http://127.0.0.1:1";  // never asked
    std::string web_host = sim().base_url();
    // Replaces the source of settings that the worker has. web_host is captured by reference, so
    // changing the string is enough to give the next task another host.
    w()->set_settings_provider([&web_host] {
        orv_worker_settings_t s;
        s.web_host = web_host;
        return s;
    });
    auto cloud = catch_signal(w(), &orv_worker::cloud_finished);
    emit api_->cloud();
    ASSERT_TRUE(cloud->wait());
    EXPECT_EQ(ORV_OK, cloud->result()->err_no);
    EXPECT_EQ(1, request_count("/app/config.json"));

    // The new host has a path of its own, so the count for the moved address shows that the second
    // task asked for the settings again and did not keep the first ones.
    web_host = sim().base_url() + "/moved";
    emit api_->cloud();
    ASSERT_TRUE(cloud->wait(2));
    EXPECT_EQ(1, request_count("/moved/app/config.json"));

    // Without settings there is no host to ask.
    w()->set_settings_provider(nullptr);
    emit api_->cloud();
    ASSERT_TRUE(cloud->wait(3));
    // Without a provider the task still answers, with this error number, and both request counts
    // stay at 1 because nothing was sent.
    EXPECT_EQ(ORV_NET_DISCONNECT, cloud->result()->err_no);
    EXPECT_EQ(1, request_count("/app/config.json"));
    EXPECT_EQ(1, request_count("/moved/app/config.json"));
}
