// The video page's reading of a jump request (offscreen, no widgets).
#include <gtest/gtest.h>

#include "orv/ui/video/video_page_widget.h"

namespace {

// Each row gives parseJumpRequest a raw text and the three values it must return. A request is
// valid when data.info holds a non-empty id and a did of 0 or more, written as a number or as a
// string of digits. A missing did reads as -1, and what could be read is kept even in an invalid
// request: an empty id with did 12 still returns 12. 2147483648 is one more than a signed 32-bit
// number holds.
TEST(VideoPageJump, ReadsTheDepartmentAsA64BitNumber) {
    const struct {
        const char* extend;
        bool valid;
        int64_t did;
        const char* id;
    } cases[] = {
        {R"({"data":{"info":{"id":"dev-1","did":9007199254741002}}})", true, 9007199254741002LL, "dev-1"},
        {R"({"data":{"info":{"id":"dev-1","did":2147483648}}})", true, 2147483648LL, "dev-1"},
        {R"({"data":{"info":{"id":"dev-1","did":"9007199254741002"}}})", true, 9007199254741002LL, "dev-1"},
        {R"({"data":{"info":{"id":"dev-1","did":12}}})", true, 12, "dev-1"},
        {R"({"data":{"info":{"id":"dev-1","did":0}}})", true, 0, "dev-1"},
        {R"({"data":{"info":{"id":"dev-1","did":-1}}})", false, -1, "dev-1"},
        {R"({"data":{"info":{"id":"dev-1"}}})", false, -1, "dev-1"},
        {R"({"data":{"info":{"id":"","did":12}}})", false, 12, ""},
        {R"({"data":{"info":"dev-1"}})", false, -1, ""},
        {R"({"info":{"id":"dev-1","did":12}})", false, -1, ""},
        {"not json", false, -1, ""},
        {"", false, -1, ""},
    };
    for (const auto& c : cases) {
        const VideoPageWidget::JumpRequest r = VideoPageWidget::parseJumpRequest(QString::fromUtf8(c.extend));
        EXPECT_EQ(c.valid, r.valid) << c.extend;
        EXPECT_EQ(c.did, r.did) << c.extend;
        EXPECT_EQ(QString::fromUtf8(c.id), r.id) << c.extend;
    }
}

}  // namespace
