// Play-settings record: construction values and the defaults applied by set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "play_settings.h"

namespace {

using zplayer::PlaySettings;

// Copies the four bytes at a byte offset, so the float field can be compared by its bit pattern
// too. The offset must be at most 84 in this 88-byte record.
int32_t fieldAt(const zplayer_play_setting_t& s, size_t offset) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(&s) + offset, 4);
    return v;
}

TEST(PlaySettingsTest, LayoutAndConstructionValues) {
    static_assert(sizeof(zplayer_play_setting_t) == 88, "binary interface");
    EXPECT_EQ(offsetof(zplayer_play_setting_t, sound_speed_1), 24u);
    EXPECT_EQ(offsetof(zplayer_play_setting_t, huikan_reopen_time), 64u);
    EXPECT_EQ(offsetof(zplayer_play_setting_t, max_io_buffer), 84u);
    PlaySettings ps;
    zplayer_play_setting_t s = ps.snapshot();
    // Entry i is the value at byte offset i * 4: entry 8, for example, expects 20000 at offset 32.
    // The table ends at offset 68.
    const int32_t expect[] = {0, 0, 300, 5000, 0, 10000, 0 /*float*/, 0, 20000, 0, 2000, 0, 0, 0, 300, 2000, 5000, 1};
    for (size_t i = 0; i < sizeof expect / sizeof expect[0]; ++i) {
        // Entry 6 is offset 24, the float sound speed, which is compared as a float after the
        // loop.
        if (i == 6) continue;
        EXPECT_EQ(fieldAt(s, i * 4), expect[i]) << "offset " << i * 4;
    }
    EXPECT_FLOAT_EQ(s.sound_speed_1, 2.0f);
    EXPECT_EQ(s.use_ipv4, 0);
    EXPECT_EQ(s.max_io_buffer, 0);
}

TEST(PlaySettingsTest, AllDefaultsRecord) {
    zplayer_play_setting_t in;
    for (size_t off = 0; off < 88; off += 4) {
        int32_t v = -1000;
        std::memcpy(reinterpret_cast<char*>(&in) + off, &v, 4);
    }
    // The -1000 just written here would read as a NaN, which set keeps, so a zero takes its place
    // to bring out the 2.0 default.
    in.sound_speed_1 = 0.0f;
    PlaySettings ps;
    ps.set(in);
    zplayer_play_setting_t s;
    ps.get(s);
    // Offsets still expecting -1000 are fields that set passes through unchanged. Defaults applied
    // by set can differ from construction values: offset 8 becomes 6 instead of 300, and offset 60
    // becomes 1000 instead of 2000.
    struct {
        size_t off;
        int32_t value;
    } expect[] = {
        {0, -1000},  {4, -1000}, {8, 6},      {12, 5000},  {16, 0},     {20, 10000}, {28, 0},
        {32, 20000}, {36, 0},    {40, 2000},  {44, 0},     {48, -1000}, {52, 0},     {56, 300},
        {60, 1000},  {64, 0},    {68, -1000}, {72, -1000}, {76, -1000}, {80, 0},     {84, -1000},
    };
    for (auto& e : expect) EXPECT_EQ(fieldAt(s, e.off), e.value) << "offset " << e.off;
    EXPECT_FLOAT_EQ(s.sound_speed_1, 2.0f);
}

TEST(PlaySettingsTest, FieldRules) {
    PlaySettings ps;
    EXPECT_EQ(ps.snapshot().huikan_buffering_max_time, 2000);  // fresh player
    // An unset bufferingFirst becomes 6 for type 1 but 300 for type 0. Negative reopen and ipv4
    // values become 0. A speed of 1e-6 still counts as unset, while 2e-6 is kept.
    struct Case {
        int32_t bufferingType, bufferingFirst, reopen, ipv4;
        float speed;
        int32_t expFirst, expReopen, expIpv4;
        float expSpeed;
    } cases[] = {
        {1, -1000, -5, -3, 1e-6f, 6, 0, 0, 2.0f},
        {0, -1000, -1000, 1, -1e-6f, 300, 0, 1, 2.0f},
        {0, 120, 7000, 0, 1.5f, 120, 7000, 0, 1.5f},
        {0, 120, 7000, 0, 2e-6f, 120, 7000, 0, 2e-6f},
    };
    for (const auto& c : cases) {
        // Each case starts from the record the previous one left, so every field checked below is
        // written anew.
        zplayer_play_setting_t in = ps.snapshot();
        in.buffering_type = c.bufferingType;
        in.buffering_first = c.bufferingFirst;
        in.huikan_reopen_time = c.reopen;
        in.use_ipv4 = c.ipv4;
        in.sound_speed_1 = c.speed;
        in.huikan_buffering_max_time = -1000;
        ps.set(in);
        zplayer_play_setting_t s = ps.snapshot();
        EXPECT_EQ(s.buffering_first, c.expFirst);
        EXPECT_EQ(s.huikan_reopen_time, c.expReopen);
        EXPECT_EQ(s.use_ipv4, c.expIpv4);
        EXPECT_FLOAT_EQ(s.sound_speed_1, c.expSpeed);
        EXPECT_EQ(s.huikan_buffering_max_time, 1000);
    }
}

TEST(PlaySettingsTest, SoundSpeedKeptAsGivenButUsedSafely) {
    // The integer -1000 written over the float field is kept bit for bit.
    zplayer_play_setting_t in = PlaySettings().snapshot();
    // As bits, -1000 is 0xFFFFFC18: all exponent bits set and a non-zero fraction, which is a NaN.
    int32_t minus1000 = -1000;
    std::memcpy(&in.sound_speed_1, &minus1000, 4);
    PlaySettings ps;
    ps.set(in);
    zplayer_play_setting_t s = ps.snapshot();
    // The bits are compared because a NaN is never equal to itself.
    EXPECT_EQ(fieldAt(s, 24), -1000);
    EXPECT_TRUE(std::isnan(s.sound_speed_1));

    // NaN, negative, zero and infinite speeds are replaced by 2.0 at the point of use, while the
    // stored value stays as it is.
    struct {
        float stored, used;
    } cases[] = {{s.sound_speed_1, 2.0f}, {-1000.0f, 2.0f}, {0.0f, 2.0f}, {INFINITY, 2.0f}, {1.5f, 1.5f}};
    for (auto& c : cases) EXPECT_FLOAT_EQ(zplayer::effectiveSoundSpeed(c.stored), c.used);
}

}  // namespace
