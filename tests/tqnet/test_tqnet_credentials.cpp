// Start checks, licences and keys, business information and the log.
#include "tqnet_fixture.h"

#include <cstdlib>

using namespace tqnet_test;

namespace {

// The result points into `texts` and owns nothing: the strings must outlive it and stay unchanged
// while it is used, so never pass a temporary.
std::vector<const char*> pointers(const std::vector<std::string>& texts) {
    std::vector<const char*> out;
    for (const auto& t : texts) out.push_back(t.c_str());
    return out;
}

}  // namespace

// The numbers of the IoT simulator's license_fields() for a fixed input (its
// Python test holds the same vector), so both sides keep one formula.
TEST_F(TqnetTest, AcceptsTheLicenceVectorOfTheSimulator) {
    // The signed text joins product id, serial number, auth time, random number and a last field
    // with "|". The first four are the values handed to the licence call below; 86400 is not
    // passed, so the library has to supply the same number itself.
    EXPECT_EQ("7e7d882fdf854f93f9eabee74fff6aaf", mac("vector-secret", "2001|KV0000000001|1700000000|12345|86400"));
    // Replaces the secret for this test, since the vector was computed with "vector-secret".
    setenv("TQNET_LICENSE_SECRET", "vector-secret", 1);
    ASSERT_EQ(TQNET_OK, TQNVDSetDeviceProductIdOfLicense("KV0000000001", "2001", 1700000000u, 12345,
                                                         "7e7d882fdf854f93f9eabee74fff6aaf"));
    ASSERT_EQ(TQNET_OK, TQNVDHandShake("KV0000000001"));
    // The key belongs to index 2; sent under another index it would be refused, as the "keys under
    // other indexes" case below shows.
    const int32_t index[] = {2};
    const char* key[] = {"06d9455e2c3b957dfb00558bb89304ed"};
    EXPECT_EQ(TQNET_OK, TQNVDUpdateSecretKey("KV0000000001", 1, index, key, 3600));
}

// Runs the same three steps for each case and compares their codes. A refused handshake leaves
// both later steps with TQNET_ERR_NO_HANDSHAKE, while bad keys after a good handshake give
// TQNET_ERR_AUTH for the keys and for the signed session.
TEST_F(TqnetTest, HandshakeKeysAndSessionFollowTheLicence) {
    struct Case {
        const char* name;
        // Applied to a freshly issued licence before the library sees it; some cases change the
        // environment or set a fault instead.
        std::function<void(Licence&)> change;
        int handshake, keys, session;
    };
    const int ok = TQNET_OK, auth = TQNET_ERR_AUTH, none = TQNET_ERR_NO_HANDSHAKE;
    const Case cases[] = {
        {"good licence", [](Licence&) {}, ok, ok, ok},
        {"authorization altered", [](Licence& l) { l.authorization[0] = l.authorization[0] == 'a' ? 'b' : 'a'; }, auth,
         none, none},
        {"other product id", [](Licence& l) { l.product_id = "2002"; }, auth, none, none},
        {"other random number", [](Licence& l) { l.rand_num += 1; }, auth, none, none},
        {"other auth time", [](Licence& l) { l.auth_time -= 1; }, auth, none, none},
        {"licence of another camera",
         [](Licence& l) { l.authorization = issue_licence(kSecret, "TQ0000000777").authorization; }, auth, none, none},
        {"issued with another secret", [](Licence& l) { l = issue_licence("other-secret", l.sn); }, auth, none, none},
        {"no secret configured", [](Licence&) { unsetenv("TQNET_LICENSE_SECRET"); }, auth, none, none},
        {"every key wrong",
         [](Licence& l) {
             // As long as the 32-character key of the vector test, so the case turns on the key's
             // content and not on its length.
             for (auto& k : l.keys) k = std::string(32, '0');
         },
         ok, auth, auth},
        {"one good key of three",
         [](Licence& l) {
             // Only keys[1] stays good: one match among the three is enough for the update and for
             // a signed session.
             l.keys[0] = std::string(32, '0');
             l.keys[2] = std::string(32, '0');
         },
         ok, ok, ok},
        {"keys under other indexes",
         [](Licence& l) {
             // The key texts stay right and only their indexes change, which shows that the index
             // is part of the check.
             l.indexes = {4, 5, 6};
         },
         ok, auth, auth},
        {"wrong-credentials fault", [](Licence&) { tqnet_test_set_fault(kSnAac, TQNET_FAULT_WRONG_CREDENTIALS, 1); },
         auth, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the same camera, so a handshake, accepted keys or a fault left from the
        // case before would change the result of the next one.
        tqnet_test_reset();
        // Set again in each round because the "no secret configured" case removes it, and the case
        // after that expects a good handshake.
        setenv("TQNET_LICENSE_SECRET", kSecret, 1);
        Licence l = issue_licence(kSecret, kSnAac);
        c.change(l);
        ASSERT_EQ(TQNET_OK, TQNVDSetDeviceLLType(kSnAac, 3));
        // Succeeds even for an altered licence: this call only stores the values, and the
        // handshake is where a wrong one shows.
        ASSERT_EQ(TQNET_OK, TQNVDSetDeviceProductIdOfLicense(kSnAac, l.product_id.c_str(), l.auth_time, l.rand_num,
                                                             l.authorization.c_str()));
        EXPECT_EQ(c.handshake, TQNVDHandShake(kSnAac));
        // Taken after change(), so the pointers lead to the altered keys; `l` lives until the end
        // of the round.
        auto keys = pointers(l.keys);
        EXPECT_EQ(c.keys, TQNVDUpdateSecretKey(kSnAac, 3, l.indexes.data(), keys.data(), 3600));
        std::string sid = new_sid();
        // The seventh argument, 1 here, turns the sign rule on, so the session depends on the keys
        // as well as on the handshake.
        EXPECT_EQ(c.session,
                  TQNVDCreateSession(sid.c_str(), kSnAac, 1, 2, TQNVD_PLAY_LIVE, 1, 1, 3, "u", "r", "u", ""));
    }
}

TEST_F(TqnetTest, UnlicensedCameraOpensOnlyWithoutSignRule) {
    ASSERT_EQ(TQNET_OK, TQNVDSetDeviceLLType(kSnAac, 3));
    // With no licence set the handshake succeeds, whereas a wrong licence makes it fail in the
    // cases above. The missing licence shows only when a session asks for the sign rule.
    ASSERT_EQ(TQNET_OK, TQNVDHandShake(kSnAac));
    std::string a = new_sid(), b = new_sid();
    EXPECT_EQ(TQNET_ERR_AUTH, TQNVDCreateSession(a.c_str(), kSnAac, 1, 2, TQNVD_PLAY_LIVE, 1, 1, 3, "u", "r", "u", ""));
    // Differs from the refused call only in the seventh argument, 0 for no sign rule. Using the
    // same session id once more then gives TQNET_ERR_SESSION_EXISTS.
    EXPECT_EQ(TQNET_OK, TQNVDCreateSession(b.c_str(), kSnAac, 1, 2, TQNVD_PLAY_LIVE, 1, 0, 3, "u", "r", "u", ""));
    EXPECT_EQ(TQNET_ERR_SESSION_EXISTS,
              TQNVDCreateSession(b.c_str(), kSnAac, 1, 2, TQNVD_PLAY_LIVE, 1, 0, 3, "u", "r", "u", ""));
}

TEST_F(TqnetTest, KeysAndSessionsNeedAHandshake) {
    Licence l = issue_licence(kSecret, kSnAac);
    auto keys = pointers(l.keys);
    // Good keys, but neither a licence nor a handshake so far.
    EXPECT_EQ(TQNET_ERR_NO_HANDSHAKE, TQNVDUpdateSecretKey(kSnAac, 3, l.indexes.data(), keys.data(), 3600));
    ASSERT_EQ(TQNET_OK, TQNVDSetDeviceProductIdOfLicense(kSnAac, l.product_id.c_str(), l.auth_time, l.rand_num,
                                                         l.authorization.c_str()));
    EXPECT_EQ(TQNET_ERR_NO_HANDSHAKE, TQNVDUpdateSecretKey(kSnAac, 3, l.indexes.data(), keys.data(), 3600))
        << "a licence alone is no handshake";
    std::string sid = new_sid();
    // The sign rule is off here, so the refusal comes from the missing handshake alone.
    EXPECT_EQ(TQNET_ERR_NO_HANDSHAKE,
              TQNVDCreateSession(sid.c_str(), kSnAac, 1, 2, TQNVD_PLAY_LIVE, 1, 0, 3, "u", "r", "u", ""));
    // Counts of 0 and 21 are refused as parameters although there is no handshake either, so the
    // count is checked first. Only three keys stand behind the 21, so the arrays must not be read
    // before that check.
    EXPECT_EQ(TQNET_ERR_PARAM, TQNVDUpdateSecretKey(kSnAac, 0, l.indexes.data(), keys.data(), 3600));
    EXPECT_EQ(TQNET_ERR_PARAM, TQNVDUpdateSecretKey(kSnAac, 21, l.indexes.data(), keys.data(), 3600));
}

TEST_F(TqnetTest, StartChecksItsArguments) {
    // Each of these four calls has one bad argument: upper-case hex digits, 15 digits in place of
    // 16, a blank app id and a null app id.
    EXPECT_EQ(TQNET_ERR_PARAM, TQNVDcore_on_app_start("app", "0123456789ABCDEF", "v", "windows", "win10", "b"));
    EXPECT_EQ(TQNET_ERR_PARAM, TQNVDcore_on_app_start("app", "0123456789abcde", "v", "windows", "win10", "b"));
    EXPECT_EQ(TQNET_ERR_PARAM, TQNVDcore_on_app_start("  ", "0123456789abcdef", "v", "windows", "win10", "b"));
    EXPECT_EQ(TQNET_ERR_PARAM, TQNVDcore_on_app_start(nullptr, "0123456789abcdef", "v", "windows", "win10", "b"));
    TQInitParam param{};
    EXPECT_EQ(TQNET_ERR_PARAM, TQInit("./", "machine", "app", &param)) << "the block starts with 20";
    // The event callback is valid here, so the zeroed block is what gets refused; the next call
    // passes null for both.
    EXPECT_EQ(TQNET_ERR_PARAM, TQNVDInit(&Recorder::on_event, &param, &Recorder::on_media));
    EXPECT_EQ(TQNET_ERR_PARAM, TQNVDInit(nullptr, nullptr, &Recorder::on_media));
}

TEST_F(TqnetTest, BusinessInfoIsRecordedAsReceived) {
    // Kept in strings of the test's own, so that a buffer can be overwritten after the call to
    // show whether the library copied it.
    std::string play_key = "pk-123", relay = "http://relay.example/live/1", ukey = "uk-456";
    TQNVDBusinessInfo info{};
    info.business_type = 2;
    info.sn = kSnAac;
    info.reserved_text[0] = info.reserved_text[1] = info.reserved_text[2] = "";
    info.play_key = play_key.c_str();
    info.relay_stream = relay.c_str();
    info.ukey = ukey.c_str();
    info.enable = 1;
    ASSERT_EQ(TQNET_OK, TQNVDSetDeviceBusinessInfo(&info));
    play_key.assign("overwritten");  // the SDK keeps its own copy
    TQNetTestBusinessInfo got{};
    ASSERT_EQ(TQNET_OK, tqnet_test_get_business_info(kSnAac, &got));
    // Counts the accepted calls for this camera; the second call below raises it to 2, and the
    // texts read back are then those of the latest call.
    EXPECT_EQ(1, got.calls);
    EXPECT_EQ(2, got.business_type);
    EXPECT_EQ(1, got.enable);
    EXPECT_EQ(1, got.reserved_texts_empty);
    EXPECT_STREQ("pk-123", got.play_key);
    EXPECT_STREQ("http://relay.example/live/1", got.relay_stream);
    EXPECT_STREQ("uk-456", got.ukey);

    info.ukey = nullptr;  // no "p2p" object: an empty text
    ASSERT_EQ(TQNET_OK, TQNVDSetDeviceBusinessInfo(&info));
    ASSERT_EQ(TQNET_OK, tqnet_test_get_business_info(kSnAac, &got));
    EXPECT_EQ(2, got.calls);
    EXPECT_STREQ("", got.ukey);
    // This camera never received business information, so there is no record to return.
    EXPECT_EQ(TQNET_ERR_PARAM, tqnet_test_get_business_info(kSnAlaw, &got));
    info.sn = "";
    EXPECT_EQ(TQNET_ERR_PARAM, TQNVDSetDeviceBusinessInfo(&info));
}

// Takes a camera through a session, a token and business information, then searches each log line
// for the secret values.
TEST_F(TqnetTest, LogCarriesNoSecrets) {
    Licence l = issue_licence(kSecret, kSnAac);
    std::string sid = open_session(kSnAac, TQNVD_PLAY_LIVE);
    ASSERT_EQ(TQNET_OK, TQNVDTransferTokenToDevice(sid.c_str(), "vekto"));
    TQNVDBusinessInfo info{};
    info.business_type = 2;
    info.sn = kSnAac;
    // Distinctive texts, so a match in the log can only come from this field.
    info.play_key = "play-key-secret";
    info.ukey = "ukey-secret";
    ASSERT_EQ(TQNET_OK, TQNVDSetDeviceBusinessInfo(&info));
    // The token check finishes later than the call that starts it; waiting lets its log lines
    // arrive before they are read.
    ASSERT_TRUE(Recorder::get().wait_event(sid, NVDEVENT_TOKEN_CHECK));
    ASSERT_EQ(TQNET_OK, TQNVDDestroySession(sid.c_str()));
    // The lines are read after the close event, so those written while the session ends are
    // searched too.
    ASSERT_TRUE(Recorder::get().wait_event(sid, NVDEVENT_SESSION_CLOSED));
    auto lines = Recorder::get().log_lines();
    // Without a minimum number of lines, an empty log would pass the search below.
    ASSERT_GT(lines.size(), 5u);
    std::vector<std::string> secrets = {
        l.authorization, "app-id-secret-1", "0123456789abcdef", "vekto", "play-key-secret", "ukey-secret", kSecret};
    // The licence's keys join the list, so a key written to the log fails the test as well.
    secrets.insert(secrets.end(), l.keys.begin(), l.keys.end());
    for (const auto& line : lines)
        for (const auto& s : secrets) EXPECT_EQ(std::string::npos, line.find(s)) << line;
}
