// The AI layer of the cell overlay: messages are read field by field with
// their limits, boxes, regions and landmarks land on the right pixels of a
// picture painted into an image, stale results are not drawn, and hostile
// text never crashes the reader or the painter.
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orv/ui/video/control/ai_result.h"

namespace {

// Both the layer clock and the stamps in the messages derive from this one value, in milliseconds,
// so an age in a test is exact and does not depend on when the test runs.
constexpr int64_t kNow = 1760000000000LL;

// A skill that selects drawing (environment 4) with one result whose
// event objects are given, and an AI part with the given members.
std::string skill_message(const std::string& event_objects, const std::string& ai_part = "{}",
                          const std::string& config = R"("skill_environment": 4)",
                          const std::string& action = "detect") {
    // The arguments are pasted in as raw JSON text without escaping. event_objects and ai_part
    // must be complete values, config is a list of members without its braces so that a caller can
    // add custom_parameters, and action goes between quotes that are already there.
    return R"({"data": {"ai_result": )" + ai_part + R"(, "skill_infos": [{"skill_config": {)" + config +
           R"(}, "skill_results": [{"event_info": {"payload": {"action": ")" + action + R"("}}, "event_objects": )" +
           event_objects + "}]}]}}";
}

// A canvas of exactly the overlay's size. Lines that the layer puts past the right or bottom edge
// are clipped by the image, which is why some expected boxes in the tests lack their last row or
// column.
struct Painted {
    QImage image;
    // A new QImage holds uninitialised pixels. The transparent fill is what lets empty() and box()
    // treat what they find as drawn by the layer.
    explicit Painted(int w, int h) : image(w, h, QImage::Format_ARGB32) { image.fill(Qt::transparent); }
    // Bounding box of the pixels of exactly this colour (opaque).
    QRect box(const QColor& c) const {
        // A default QRect is null, and uniting it with a pixel gives just that pixel, so the
        // result stays null when the colour is nowhere in the image. Blended or translucent pixels
        // have another value and do not count.
        QRect r;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == c.rgba()) r |= QRect(x, y, 1, 1);
        return r;
    }
    // Compares all four channels, alpha included, so a translucent fill of the same hue is not
    // counted with an opaque line.
    int count(QRgb rgba) const {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == rgba) ++n;
        return n;
    }
    // Looks at alpha alone, whatever the colour, so it also catches drawing in a colour that the
    // test did not expect.
    bool empty() const {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0) return false;
        return true;
    }
};

// Each call starts from a fresh image, so repeated paints of one layer never add up.
Painted paint(AiResultLayer& layer, int w, int h) {
    Painted out(w, h);
    QPainter p(&out.image);
    layer.paintAi(p, w, h);
    return out;
}

// A layer with a fixed clock that also keeps each text sent to the record row, in order. The
// handler captures this, so a Layer must not be copied or moved after it is built.
struct Layer {
    AiResultLayer ai;
    std::vector<QString> record;
    Layer() {
        ai.setClock([] { return kNow; });
        ai.setRecordTextHandler([this](const QString& t, bool recording) {
            EXPECT_FALSE(recording);
            record.push_back(t);
        });
    }
};

}  // namespace

// Boxes land where the base coordinates say, scaled to a 16:9 picture
// centred in the overlay (1-pixel lines up to 680 pixels wide, 3 above).
TEST(AiResult, BoxesAtTheirPixels) {
    // A one-pixel outline covers one pixel more than its scaled size. In the first case x = 96 *
    // 640 / 960 = 64 and y = 136 * 360 / 544 = 90, while the size 192 x 272 becomes 128 x 180 and
    // is drawn as 129 x 181. With the 3-pixel line of the wide overlay, 256 x 360 at (128, 180)
    // becomes 259 x 363 at (127, 179).
    const struct {
        const char* name;
        std::string message;
        int w, h;
        QColor color;
        QRect expect;  // bounding box of the drawn outline; null: nothing drawn
    } cases[] = {
        // 640 x 360 is the whole overlay: x scales by 640/960, y by 360/544.
        {"vehicle of the skill's first result",
         skill_message(R"({"vehicle": [{"rect": {"x": 96, "y": 136, "w": 192, "h": 272}}]})"), 640, 360,
         QColor(255, 0, 0), QRect(64, 90, 129, 181)},
        {"face colour", skill_message(R"({"face": [{"rect": {"x": 0, "y": 0, "w": 96, "h": 68}}]})"), 640, 360,
         QColor(100, 243, 253), QRect(0, 0, 65, 46)},
        {"unknown type is yellow", skill_message(R"({"cat": [{"rect": {"x": 480, "y": 272, "w": 48, "h": 68}}]})"), 640,
         360, QColor(255, 255, 0), QRect(320, 180, 33, 46)},
        // An overlay lower than 16:9: the picture is 480 x 270 wide, centred at x = 80.
        {"pillar box", skill_message(R"({"body": [{"rect": {"x": 0, "y": 0, "w": 960, "h": 544}}]})"), 640, 270,
         QColor(255, 147, 114), QRect(80, 0, 481, 270)},  // the bottom line falls below the overlay
        // A letter box: 400 x 225 picture in 400 x 300, offset 37 down.
        {"letter box", skill_message(R"({"pet": [{"rect": {"x": 480, "y": 0, "w": 480, "h": 272}}]})"), 400, 300,
         QColor(252, 149, 251), QRect(200, 37, 200, 113)},  // the right line falls outside
        // 3-pixel lines above 680 pixels: one pixel more on each side.
        {"wide overlay", skill_message(R"({"hand": [{"rect": {"x": 96, "y": 136, "w": 192, "h": 272}}]})"), 1280, 720,
         QColor(96, 117, 255), QRect(127, 179, 259, 363)},
        // Base size from the message; a base that is not positive is 960 x 544.
        {"own base size",
         skill_message(R"({"vehicle": [{"rect": {"x": 100, "y": 50, "w": 200, "h": 100}}]})",
                       R"({"base_width": 640, "base_height": 360})"),
         640, 360, QColor(255, 0, 0), QRect(100, 50, 201, 101)},
        {"zero base size",
         skill_message(R"({"vehicle": [{"rect": {"x": 96, "y": 136, "w": 192, "h": 272}}]})",
                       R"({"base_width": 0, "base_height": -5})"),
         640, 360, QColor(255, 0, 0), QRect(64, 90, 129, 181)},
        // Without candidates of the skill, the frame's own objects are drawn.
        {"frame objects", skill_message("{}", R"({"objects": {"parcel": [{"rect": {"x": 96, "y": 136, "w": 192,
            "h": 272}}]}})"),
         640, 360, QColor(255, 255, 255), QRect(64, 90, 129, 181)},
        {"skill by id",
         skill_message(R"({"vehicle": [{"rect": {"x": 96, "y": 136, "w": 192, "h": 272}}]})", "{}",
                       R"("skill_environment": 1, "skill_id": "627011260653402112")"),
         640, 360, QColor(255, 0, 0), QRect(64, 90, 129, 181)},
        // No drawing skill: nothing, though the frame holds objects.
        {"no skill", R"({"objects": {"parcel": [{"rect": {"x": 96, "y": 136, "w": 192, "h": 272}}]}})", 640, 360,
         QColor(255, 255, 255), QRect()},
        {"other skill",
         skill_message(R"({"vehicle": [{"rect": {"x": 96, "y": 136, "w": 192, "h": 272}}]})", "{}",
                       R"("skill_environment": 1, "skill_id": "1")"),
         640, 360, QColor(255, 0, 0), QRect()},
    };
    // A new layer for each case keeps the frame of the previous message out of the next picture.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layer l;
        ASSERT_TRUE(l.ai.setAiMessage(QString::fromStdString(c.message)));
        Painted p = paint(l.ai, c.w, c.h);
        // Where nothing is expected the whole image must be untouched. Checking the case's colour
        // alone would miss a box drawn in another one.
        if (c.expect.isNull()) {
            EXPECT_TRUE(p.empty());
        } else {
            EXPECT_EQ(c.expect, p.box(c.color));
        }
    }
}

// The two widths sit on either side of the limit: 680 still gets the thin line, 681 the thick one.
TEST(AiResult, LineWidthFollowsOverlayWidth) {
    const std::string msg = skill_message(R"({"vehicle": [{"rect": {"x": 96, "y": 136, "w": 192, "h": 272}}]})");
    for (int w : {680, 681}) {
        Layer l;
        l.ai.setAiMessage(QString::fromStdString(msg));
        Painted p = paint(l.ai, w, 400);
        const QRect box = p.box(QColor(255, 0, 0));
        // Without a box, the scan below would start from the coordinates of a null rectangle.
        ASSERT_FALSE(box.isNull()) << w;
        // The left edge's thickness: red pixels in the box's middle row.
        int thick = 0;
        // The middle row crosses the outline at its left and right edges and nowhere else, so the
        // run of red from the left ends where the hollow inside begins. The bound at the right
        // edge keeps x inside the image even if the box were filled.
        for (int x = box.left(); x < box.right() && p.image.pixel(x, box.center().y()) == QColor(255, 0, 0).rgba(); ++x)
            ++thick;
        EXPECT_EQ(w > 680 ? 3 : 1, thick) << w;
    }
}

TEST(AiResult, CheckRegionNeedsThreeToTwentyPoints) {
    // Builds the members of a skill_config whose region has n points, given as fractions of the
    // picture. The points jump between the corners of a centred square: the first three are (0.25,
    // 0.25), (0.75, 0.75) and (0.25, 0.75), which already enclose an area, so n = 3 has something
    // to draw.
    auto region = [](int n) {
        std::string pts;
        for (int i = 0; i < n; ++i) {
            const double x = (i % 2) ? 0.75 : 0.25;
            const double y = (i % 3 == 0) ? 0.25 : 0.75;
            pts += std::string(i ? "," : "") + "{\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) + "}";
        }
        // The parameter named "other" comes first and holds a plain number, so the reader has to
        // pass over it and search by name.
        return R"("skill_environment": 4, "custom_parameters": [{"name": "other", "value": 1},
            {"name": "comm_check_region", "value": [{"polygon": {"value": [)" +
               pts + "]}}]}]";
    };
    const QRgb dash = QColor(0, 200, 136).rgba();
    // Values just outside and just inside both limits. A region of 21 points is not cut down to 20
    // but left out altogether, unlike the object lists, which are shortened.
    for (int n : {2, 3, 4, 20, 21}) {
        Layer l;
        l.ai.setAiMessage(QString::fromStdString(skill_message("{}", "{}", region(n))));
        Painted p = paint(l.ai, 640, 360);
        const bool drawn = p.count(dash) > 0;
        EXPECT_EQ(n >= 3 && n <= 20, drawn) << n;
    }
    // A triangle's outline covers its corners, scaled to the picture.
    Layer l;
    // This region is named check_region, while the lambda above uses comm_check_region; the layer
    // has to accept both names.
    l.ai.setAiMessage(QString::fromStdString(skill_message(
        "{}", "{}", R"("skill_environment": 4, "custom_parameters": [{"name": "check_region", "value": [{"polygon":
            {"value": [{"x": 0.25, "y": 0.25}, {"x": 0.75, "y": 0.25}, {"x": 0.25, "y": 0.75}]}}]}])")));
    Painted p = paint(l.ai, 640, 360);
    // The corner (0.25, 0.25) lies at (0.25 * 640, 0.25 * 360) = (160, 90). A dashed line begins
    // with a dash, so the first corner is a pixel that can be relied on to have the line's colour.
    EXPECT_EQ(dash, p.image.pixel(160, 90));
    // Inside: the translucent fill.
    const QRgb inside = p.image.pixel(200, 120);
    EXPECT_GT(qAlpha(inside), 0);
    EXPECT_LT(qAlpha(inside), 255);
}

TEST(AiResult, LandmarksAndTheirLimit) {
    std::string pts;
    for (int i = 0; i < 200; ++i) pts += std::string(i ? "," : "") + "{\"x\": " + std::to_string(i) + ", \"y\": 68}";
    // Both face boxes are one unit wide at the origin, far from row 45, so face-coloured pixels in
    // that row can come from the landmarks alone. The first face has no landmark and the second
    // carries all 200 points.
    const std::string msg = skill_message(
        "{}", R"({"objects": {"face": [{"rect": {"x": 0, "y": 0, "w": 1, "h": 1}}, {"rect": {"x": 0, "y": 0, "w": 1,
            "h": 1}, "landmark": {"landmark_pts": [)" +
                  pts + "]}}]}}");
    Layer l;
    l.ai.setAiMessage(QString::fromStdString(msg));
    const ai_frame_t& f = l.ai.frame();
    EXPECT_EQ(1, f.landmark);
    // Point i has x = i, so the stored coordinate also shows that the points kept their order.
    // They are stored in base units, and scaling happens when they are painted.
    EXPECT_EQ(185.0f, f.landmark_pts[185][0]);
    EXPECT_EQ(68.0f, f.landmark_pts[185][1]);
    // Drawn at (x * 640 / 960, 68 * 360 / 544) = (x * 2/3, 45) with the last box's pen.
    Painted p = paint(l.ai, 640, 360);
    // With x * 2/3, point 180 falls on column 120, point 185 on 123 and point 189 on 126. The test
    // therefore holds the cut between points 185 and 189.
    const QRgb face = QColor(100, 243, 253).rgba();
    EXPECT_EQ(face, p.image.pixel(120, 45));  // point 180
    EXPECT_EQ(face, p.image.pixel(123, 45));  // point 185
    EXPECT_NE(face, p.image.pixel(126, 45));  // point 189 was not kept
}

TEST(AiResult, ReadingRules) {
    {  // Only 10 of 11 skills; 31 vehicles give 30; an empty action drops the result but counts.
        // One skill too many, with the ids "0" to "10"; the surplus is dropped while the rest of
        // the message is still read.
        std::string skills;
        for (int i = 0; i < 11; ++i)
            skills += std::string(i ? "," : "") + R"({"skill_config": {"skill_id": ")" + std::to_string(i) + R"("}})";
        Layer l;
        l.ai.parseAiMessage(R"({"data": {"skill_infos": [)" + skills + "]}}");
        EXPECT_EQ(10u, l.ai.frame().skills.size());

        std::string vehicles;
        for (int i = 0; i < 31; ++i) vehicles += std::string(i ? "," : "") + R"({"rect": {"x": 1}})";
        Layer v;
        // These vehicles have neither sub_type nor conf and are kept all the same: the filter
        // tested further down applies to the frame's "objects", not to a skill's event_objects.
        // Parsing alone also reports the count to the record row, without a paint.
        v.ai.parseAiMessage(skill_message("{\"vehicle\": [" + vehicles + "]}"));
        ASSERT_EQ(1u, v.ai.frame().skills.size());
        ASSERT_EQ(1u, v.ai.frame().skills[0].results.size());
        EXPECT_EQ(30u, v.ai.frame().skills[0].results[0].objects.size());
        EXPECT_EQ(30, v.ai.vehicleCount());
        ASSERT_FALSE(v.record.empty());
        EXPECT_EQ(QString::fromUtf8("车辆数量：30"), v.record.back());

        // The empty last argument becomes the action. The skill itself stays in the frame with no
        // results, and its two vehicles are still counted.
        Layer e;
        e.ai.parseAiMessage(
            skill_message(R"({"vehicle": [{"rect": {}}, {"rect": {}}]})", "{}", R"("skill_environment": 4)", ""));
        EXPECT_TRUE(e.ai.frame().skills[0].results.empty());
        EXPECT_EQ(2, e.ai.vehicleCount());
    }
    {  // The vehicle filter of "objects".
        // Both limits are inclusive: a width of 39 and a conf of 0.2 pass, while 38 or 0.19 fail.
        // A truck fails however large and certain it is, and so does an entry without a rect,
        // since a conf beside the missing rect does not replace the one inside it.
        const struct {
            const char* entry;
            bool kept;
        } cases[] = {
            {R"({"sub_type": "car", "rect": {"x": 0, "w": 39, "conf": 0.2}})", true},
            {R"({"sub_type": "car", "rect": {"x": 0, "w": 39, "conf": 0.19}})", false},
            {R"({"sub_type": "car", "rect": {"x": 0, "w": 38, "conf": 0.9}})", false},
            {R"({"sub_type": "truck", "rect": {"x": 0, "w": 100, "conf": 0.9}})", false},
            {R"({"sub_type": "car", "conf": 0.9})", false},
        };
        for (const auto& c : cases) {
            Layer l;
            l.ai.parseAiMessage(std::string(R"({"objects": {"vehicle": [)") + c.entry + "]}}");
            EXPECT_EQ(c.kept ? 1u : 0u, l.ai.frame().objects.size()) << c.entry;
        }
    }
    {  // Same text once; empty text clears but keeps the record row; bad text keeps the boxes.
        Layer l;
        const QString msg = QString::fromStdString(skill_message(R"({"vehicle": [{"rect": {"x": 1}}]})"));
        EXPECT_TRUE(l.ai.setAiMessage(msg));
        // The return value tells whether the text differs from the last one, not whether it could
        // be read. The repeat returns false and sends nothing to the record row, while the
        // unreadable text below returns true.
        EXPECT_FALSE(l.ai.setAiMessage(msg));
        EXPECT_EQ(1u, l.record.size());
        EXPECT_TRUE(l.ai.setAiMessage("not json {"));
        EXPECT_EQ(1u, l.ai.frame().skills.size());
        EXPECT_TRUE(l.ai.setAiMessage(""));
        EXPECT_TRUE(l.ai.frame().skills.empty());
        EXPECT_EQ(0, l.ai.vehicleCount());
        EXPECT_EQ(2u, l.record.size());  // only the "not json" pass repeated the old count
        // Clearing the message leaves the old count standing in the record row. It takes this call
        // to send the empty text that a count of 0 gives.
        l.ai.updateVehicleCountText();
        EXPECT_EQ(QString(), l.record.back());
    }
}

TEST(AiResult, StaleResultsAreNotDrawn) {
    const std::string box = R"({"vehicle": [{"rect": {"x": 96, "y": 136, "w": 192, "h": 272}}]})";
    // Gives the frame a stamp that is age_ms before the layer's clock; a negative age puts it in
    // the future.
    auto ts = [](int64_t age_ms) { return "{\"ts\": " + std::to_string(kNow - age_ms) + "}"; };
    // The limit itself is still fresh: 3600000 ms is drawn and 3601000 ms is not. With environment
    // 4 the default is a day, so 86401000 ms is one second too old. A duration of 60 s hides a 61
    // s old result of the skill chosen by id, yet with environment 4 a result 3000 s old is still
    // drawn.
    const struct {
        const char* name;
        std::string ai_part;
        std::string config;
        bool drawn;
    } cases[] = {
        {"one hour for other environments", ts(3600000), R"("skill_id": "627011260653402112")", true},
        {"3601 s is stale", ts(3601000), R"("skill_id": "627011260653402112")", false},
        {"environment 4 keeps a day", ts(3601000), R"("skill_environment": 4)", true},
        {"a day and a second", ts(86401000), R"("skill_environment": 4)", false},
        {"60 s duration still allows an hour with environment 4", ts(3000000),
         R"("skill_environment": 4, "custom_parameters": [{"name": "comm_time_duration", "value": 60}])", true},
        {"60 s duration elsewhere", ts(61000),
         R"("skill_id": "627011260653402112", "custom_parameters": [{"name": "comm_time_duration", "value": 60}])",
         false},
        {"stamp 0 is never stale", "{\"ts\": 0}", R"("skill_id": "627011260653402112")", true},
        {"a stamp ahead of the clock is stale", ts(-1000), R"("skill_environment": 4)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layer l;
        l.ai.setAiMessage(QString::fromStdString(skill_message(box, c.ai_part, c.config)));
        // Reading the message has already reported its vehicle count. Dropping that entry leaves
        // just what the paint sends.
        l.record.clear();
        Painted p = paint(l.ai, 640, 360);
        EXPECT_EQ(c.drawn, !p.empty());
        if (!c.drawn) {
            // Painting a stale result also blanks the record row, exactly once, so that the count
            // does not outlive the boxes.
            ASSERT_EQ(1u, l.record.size());
            EXPECT_EQ(QString(), l.record[0]);
        }
    }
}

TEST(AiResult, HostileTextNeverCrashes) {
    // Brackets that are opened 5000 times and never closed test a reader that descends one level
    // for each of them.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "[";
    std::string wide = R"({"objects": {"vehicle": [)";
    for (int i = 0; i < 5000; ++i) wide += std::string(i ? "," : "") + R"({"sub_type": "car", "rect": {"w": 999}})";
    wide += "]}}";
    const std::string long_type = "{\"objects\": {\"" + std::string(100000, 'x') + "\": [{\"rect\": {}}]}}";
    // Besides broken JSON, these are well-formed messages with a wrong type at some level, such as
    // a number for an object or null inside a list, and numbers that do not fit an int or a float
    // once they are scaled.
    const std::vector<std::string> texts = {
        deep,
        wide,
        long_type,
        "\xff\xfe\x00garbage",
        R"({"data": 5})",
        R"({"data": {"ai_result": [], "skill_infos": {"a": 1}}})",
        R"({"data": {"ai_result": {"objects": []}, "skill_infos": [5, "x", null, {"skill_config": 7}]}})",
        R"({"objects": {"face": [{"rect": {"x": 1}, "landmark": {"landmark_pts": 5}}]}})",
        R"({"objects": {"face": [{"rect": {"x": 1}, "landmark": {"landmark_pts": [1, "a", {"x": 1e300}]}}]}})",
        R"({"objects": {"vehicle": "car", "face": {"rect": 1}, "body": [{"rect": "x"}, 7]}})",
        skill_message(R"({"vehicle": [{"rect": {"x": 2147483647, "y": -2147483648, "w": 2147483647, "h": 1e300}}]})",
                      R"({"base_width": 1, "base_height": 1, "ts": -9223372036854775808})"),
        skill_message(R"({"vehicle": 5, "face": [null, {"rect": null}]})", R"({"base_width": "x", "ts": "y"})"),
        skill_message("{}", "{}",
                      R"("skill_environment": 4, "custom_parameters": [{"name": "comm_check_region", "value": [
                         {"polygon": {"value": [{"x": 1e308, "y": -1e308}, {"x": "nan"}, {"x": 1e300, "y": 2},
                         {"x": 0.5}]}}]}, {"name": "comm_time_duration", "value": -5}])"),
        skill_message("{}", "{}",
                      R"("skill_environment": 4, "custom_parameters": [{"name": "comm_check_region", "value": 3},
                         {"name": "comm_time_duration", "value": 2147483647}])"),
        skill_message("{}", "{}", R"("skill_environment": 4, "custom_parameters": {"name": "check_region"})"),
    };
    // Each text goes in both ways. QString::fromUtf8 replaces invalid bytes before the layer sees
    // them, whereas parseAiMessage receives the bytes as they are.
    for (const std::string& t : texts) {
        Layer l;
        l.ai.setAiMessage(QString::fromUtf8(t.data(), static_cast<int>(t.size())));
        l.ai.parseAiMessage(t);
        for (QSize s : {QSize(640, 360), QSize(1, 1), QSize(0, 0), QSize(2000, 100)}) {
            // A painter cannot start on a null image, so the image is at least 1 x 1 while the
            // layer is still given the size 0 x 0, where a scale computed by division could go
            // wrong.
            QImage image(qMax(1, s.width()), qMax(1, s.height()), QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            QPainter p(&image);
            l.ai.paintAi(p, s.width(), s.height());
        }
        l.ai.updateVehicleCountText();
    }
    // No value is checked here because the drawing of such texts is not fixed; getting this far
    // without a crash is the result.
    SUCCEED();
}

// Each member of a full message in turn holds a value of the wrong kind, a
// number out of any range, a huge array, deep nesting or invalid UTF-8: the
// reader and the painter return, whatever they make of it.
TEST(AiResult, HostileValueAtEveryMemberNeverCrashes) {
    // "<name>" marks a member's value; the good values follow.
    const std::string message =
        R"({"data": {"ai_result": {"base_width": <bw>, "base_height": <bh>, "ts": <ts>, "objects": <objects>},)"
        R"( "skill_infos": [{"skill_config": {"skill_environment": <env>, "skill_id": <sid>, "custom_parameters":)"
        R"( [{"name": "comm_check_region", "value": [{"polygon": {"value": <polygon>}}]},)"
        R"( {"name": "comm_time_duration", "value": <duration>}]}, "skill_results": [{"event_info": {"payload":)"
        R"( {"action": <action>}}, "event_objects": {"vehicle": [{"rect": <rect>}]}}]}]}})";
    // <x> is shared: it is a base coordinate in <rect> and <pts> but a fraction of the picture in
    // <polygon>, so a single hostile value for it reaches boxes, landmarks and region together.
    // The stamp equals the clock and the vehicle passes the filter, which keeps the rest of the
    // message drawable.
    const std::vector<std::pair<std::string, std::string>> good = {
        {"<bw>", "1920"},
        {"<bh>", "1080"},
        {"<ts>", std::to_string(kNow)},
        {"<objects>", R"({"vehicle": [{"sub_type": <sub>, "rect": <rect>}], "face": [{"rect": <rect>, "landmark": )"
                      R"({"landmark_pts": <pts>}}]})"},
        {"<env>", "4"},
        {"<sid>", "\"s\""},
        {"<polygon>", R"([{"x": <x>, "y": 0.1}, {"x": 0.5, "y": 0.1}, {"x": 0.5, "y": 0.5}])"},
        {"<duration>", "86400"},
        {"<action>", "\"detect\""},
        {"<rect>", R"({"x": <x>, "y": 10, "w": 300, "h": 200, "conf": 0.9})"},
        {"<sub>", "\"car\""},
        {"<pts>", R"([{"x": <x>, "y": 1}, {"x": 2, "y": 2}])"},
        {"<x>", "100"},
    };
    std::string huge = "[1";
    for (int i = 0; i < 5000; ++i) huge += ",1e300";
    huge += "]";
    // The nested arrays are closed again, so this text is valid JSON, unlike the unclosed brackets
    // of the test above. None of the values contains a marker, which the replacement below relies
    // on to come to an end.
    const std::vector<std::string> hostile = {
        "null",
        "true",
        "\"\"",
        "\"abc\"",
        "\"\xff\xfe\"",
        "18446744073709551615",
        "-9223372036854775808",
        "1e19",
        "-1e19",
        "1e308",
        "-1e308",
        "0",
        "-1",
        "[]",
        "{}",
        "[1]",
        R"({"x": {"y": 1}})",
        std::string(900, '[') + std::string(900, ']'),
        huge,
    };
    // Returns the message with one member set to value and the others to their good values. For
    // <x>, each <rect> is first written out in full and then every <x> in it gets the hostile
    // value. For <rect>, the hostile value takes the place of the whole object, so no <x> appears
    // there.
    auto fill = [&](std::string text, const std::string& name, const std::string& value) {
        // Replaced outside in, as the good values hold markers of their own.
        for (bool again = true; again;) {
            // Each pass replaces at most one occurrence of each marker, and a replacement can
            // bring in new ones, so passes repeat until one finds nothing. A good value that led
            // back to its own marker would make this endless.
            again = false;
            for (const auto& g : good) {
                const size_t at = text.find(g.first);
                if (at == std::string::npos) continue;
                text.replace(at, g.first.size(), g.first == name ? value : g.second);
                again = true;
            }
        }
        return text;
    };
    {
        // The good message draws, so each hostile one reaches the painter.
        Layer l;
        // An empty name matches no marker, so each member gets its good value.
        const std::string text = fill(message, std::string(), std::string());
        ASSERT_TRUE(l.ai.setAiMessage(QString::fromStdString(text)));
        EXPECT_FALSE(paint(l.ai, 640, 360).empty());
    }
    // 13 members with 19 values each give 247 messages, each read by a fresh layer so that a
    // failure belongs to one pair.
    for (const auto& member : good) {
        for (const std::string& v : hostile) {
            const std::string text = fill(message, member.first, v);
            // The value is cut to 40 characters because the huge array would otherwise flood the
            // output of a failing case.
            SCOPED_TRACE(member.first + " = " + v.substr(0, 40));
            Layer l;
            l.ai.setAiMessage(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
            // The pictures are discarded; returning is enough. At 2000 x 10 the line is 3 pixels
            // wide while the picture is just 10 high, so even ordinary boxes shrink to almost
            // nothing.
            for (QSize size : {QSize(640, 360), QSize(2000, 10)}) paint(l.ai, size.width(), size.height());
        }
    }
}
