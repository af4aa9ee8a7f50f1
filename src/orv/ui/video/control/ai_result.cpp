/*
 * Turns the JSON text of an AI message into frame_ and paints that frame over a video picture.
 * setAiMessage parses a changed text once; paintAi may then run any number of times on the result,
 * scaling boxes and landmarks from the message's base size to the overlay. Parsing and painting
 * share vehicle_count_: a parse sets it, and a paint that finds the frame expired zeroes it and
 * empties the record text.
 */
#include "orv/ui/video/control/ai_result.h"

#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/json/json_helpers.h"
#include "common/utils/time_utils.h"

namespace {

// Pixel values beyond this are off any screen; clamping keeps the float to
// int conversion defined and the painter's arithmetic small.
constexpr double kPixelLimit = 1000000.0;

// NaN and infinities become 0, other values are clamped and then lose their fraction: 3e9 gives
// 1000000 and -2.7 gives -2.
int to_pixel(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::max(-kPixelLimit, std::min(kPixelLimit, v)));
}

// The value when it is an array, else an empty array. Returned by value:
// callers pass temporaries.
Json::Value as_array(Json::Value v) { return v.isArray() ? v : Json::Value(Json::arrayValue); }

// Returns null for an entry without a rect object, so callers must test the result. The confidence
// is read from inside rect, not from the entry, and a type name longer than its field is cut.
std::shared_ptr<object_item_t> make_object(const std::string& type, const Json::Value& entry) {
    const Json::Value rect = json_get_member(entry, "rect");
    if (!rect.isObject()) return nullptr;
    auto item = std::make_shared<object_item_t>();
    std::snprintf(item->type, sizeof(item->type), "%s", type.c_str());
    item->x = json_get_int(rect, "x", 0);
    item->y = json_get_int(rect, "y", 0);
    item->w = json_get_int(rect, "w", 0);
    item->h = json_get_int(rect, "h", 0);
    item->conf = static_cast<float>(json_get_double(rect, "conf", 0.0));
    return item;
}

QPen make_pen(const QColor& color, int width, Qt::PenStyle style = Qt::SolidLine) {
    QPen pen(color);
    pen.setWidth(width);
    pen.setStyle(style);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    return pen;
}

// The first custom parameter named one of the given names; null when none.
Json::Value find_parameter(const Json::Value& params, const char* a, const char* b) {
    // The array returned by as_array lives until the loop ends, and p refers into it; the match
    // therefore has to be returned as a copy.
    for (const Json::Value& p : as_array(params)) {
        const std::string name = json_get_string(p, "name", "");
        if (name == a || (b && name == b)) return p;
    }
    return Json::Value();
}

}  // namespace

// Leaves the skills in place; clear() drops them too. A landmark of -1 means that no face landmark
// is present, and the zero base size is replaced by a default before anything is divided by it.
void ai_frame_t::reset() {
    objects.clear();
    landmark = -1;
    std::memset(landmark_pts, 0, sizeof(landmark_pts));
    base_width = 0;
    base_height = 0;
    ts = 0;
}

void ai_frame_t::clear() {
    reset();
    skills.clear();
}

AiResultLayer::AiResultLayer() : clock_(now_ms) {}

void AiResultLayer::setClock(clock_t clock) { clock_ = clock ? std::move(clock) : clock_t(now_ms); }

void AiResultLayer::setRecordText(const QString& text) {
    if (record_text_) record_text_(text, false);
}

// The result tells whether the text changed, not whether it could be parsed. The text is
// remembered before parsing, so repeating a message that yielded nothing does not parse it again.
bool AiResultLayer::setAiMessage(const QString& text) {
    if (text == message_) return false;
    message_ = text;
    parseAiMessage(text.toUtf8().toStdString());
    return true;
}

void AiResultLayer::updateVehicleCountText() {
    setRecordText(vehicle_count_ > 0 ? QString::fromUtf8("车辆数量：%1").arg(vehicle_count_) : QString());
}

void AiResultLayer::parseAiMessage(const std::string& text) {
    if (text.empty()) {
        frame_.clear();
        vehicle_count_ = 0;
        return;
    }
    const Json::Value root = json_parse(text.c_str());
    // When parsing yields null the previous frame and vehicle count stay as they were; only an
    // empty text or a new root replaces them.
    if (!root.isNull()) {
        Json::Value ai_part = root;
        Json::Value skills;
        const Json::Value data = json_get_member(root, "data");
        // Two layouts are accepted. With a "data" member the AI part and the skills are taken from
        // inside it; without one the root itself is the AI part and there are no skills.
        if (!data.isNull()) {
            ai_part = json_get_member(data, "ai_result");
            skills = json_get_member(data, "skill_infos");
        }

        frame_.clear();
        vehicle_count_ = 0;
        // A base size that is not positive would divide by zero when drawing.
        frame_.base_width = json_get_int(ai_part, "base_width", ai_frame_t::kDefaultBaseWidth);
        if (frame_.base_width <= 0) frame_.base_width = ai_frame_t::kDefaultBaseWidth;
        frame_.base_height = json_get_int(ai_part, "base_height", ai_frame_t::kDefaultBaseHeight);
        if (frame_.base_height <= 0) frame_.base_height = ai_frame_t::kDefaultBaseHeight;
        frame_.ts = json_get_int64(ai_part, "ts", 0);

        const Json::Value skill_list = as_array(skills);
        const Json::ArrayIndex skill_count = std::min<Json::ArrayIndex>(skill_list.size(), kMaxSkills);
        for (Json::ArrayIndex i = 0; i < skill_count; ++i) {
            const Json::Value& s = skill_list[i];
            const Json::Value config = json_get_member(s, "skill_config");
            skill_info_t skill;
            skill.skill_id = json_get_string(config, "skill_id", "");
            skill.skill_environment = json_get_int(config, "skill_environment", 0);
            skill.skill_name = json_get_string(config, "skill_name", "");
            skill.skill_version = json_get_string(config, "skill_version", "");
            skill.custom_parameters = json_get_member(config, "custom_parameters");
            for (const Json::Value& r : as_array(json_get_member(s, "skill_results"))) {
                skill_result_t result;
                result.action =
                    json_get_string(json_get_member(json_get_member(r, "event_info"), "payload"), "action", "");
                const Json::Value event_objects = json_get_member(r, "event_objects");
                if (event_objects.isObject()) {
                    for (const std::string& type : event_objects.getMemberNames()) {
                        const Json::Value& list = event_objects[type];
                        if (!list.isArray()) continue;
                        const Json::ArrayIndex n = std::min<Json::ArrayIndex>(list.size(), kMaxObjectsPerType);
                        // The count is the length of the list after the cap, entries without a
                        // rect included, and it replaces the earlier value: lists of 3 and then 5
                        // vehicles leave 5.
                        if (type == "vehicle") vehicle_count_ = static_cast<int>(n);
                        for (Json::ArrayIndex k = 0; k < n; ++k) {
                            auto item = make_object(type, list[k]);
                            if (item) result.objects.push_back(item);
                        }
                    }
                }
                // A result without an action is discarded together with its objects, so the first
                // result that paintAi looks at is the first one with an action. The vehicle count
                // above is taken either way.
                if (!result.action.empty()) skill.results.push_back(std::move(result));
            }
            frame_.skills.push_back(std::move(skill));
        }

        // Has to come after the base size is set, because parseObjects measures vehicles against
        // frame_.base_width.
        if (!ai_part.isNull()) parseObjects(json_get_member(ai_part, "objects"));
    }
    // A count of zero leaves the shown text alone here; updateVehicleCountText is the call that
    // empties it.
    if (vehicle_count_ >= 1) setRecordText(QString::fromUtf8("车辆数量：%1").arg(vehicle_count_));
}

void AiResultLayer::parseObjects(const Json::Value& objects) {
    if (!objects.isObject()) return;
    for (const std::string& type : objects.getMemberNames()) {
        const Json::Value& list = objects[type];
        if (!list.isArray()) continue;
        const Json::ArrayIndex n = std::min<Json::ArrayIndex>(list.size(), kMaxObjectsPerType);
        for (Json::ArrayIndex k = 0; k < n; ++k) {
            const Json::Value& entry = list[k];
            auto item = make_object(type, entry);
            if (!item) continue;
            if (type == "vehicle") {
                // Keeps cars with a confidence of at least 0.2 that span at least 4% of the base
                // width. With a base width of 1920 the limit is 76.8, so a box 76 wide is skipped
                // and one 77 wide is kept. Objects inside skill results do not pass through this
                // filter.
                if (json_get_string(entry, "sub_type", "") != "car" || item->conf < 0.2 ||
                    item->w < frame_.base_width * 0.04)
                    continue;
            } else if (type == "face") {
                const Json::Value landmark = json_get_member(entry, "landmark");
                if (landmark.isObject()) {
                    // The index counts within the message's face list, not within frame_.objects.
                    // When several faces carry a landmark, the last one read sets it.
                    frame_.landmark = static_cast<int>(k);
                    const Json::Value pts = as_array(json_get_member(landmark, "landmark_pts"));
                    const Json::ArrayIndex count = std::min<Json::ArrayIndex>(pts.size(), ai_frame_t::kLandmarkCount);
                    for (Json::ArrayIndex p = 0; p < count; ++p) {
                        frame_.landmark_pts[p][0] = static_cast<float>(json_get_int(pts[p], "x", 0));
                        frame_.landmark_pts[p][1] = static_cast<float>(json_get_int(pts[p], "y", 0));
                    }
                }
            }
            frame_.objects.push_back(item);
        }
    }
}

QColor AiResultLayer::objectColor(const char* type) {
    const std::string t = type ? type : "";
    if (t == "vehicle") return QColor(255, 0, 0);
    if (t == "body") return QColor(255, 147, 114);
    if (t == "face") return QColor(100, 243, 253);
    if (t == "hand") return QColor(96, 117, 255);
    if (t == "pet") return QColor(252, 149, 251);
    if (t == "parcel") return QColor(255, 255, 255);
    return QColor(255, 255, 0);
}

// The region's coordinates are fractions of the picture: x 0.5 at width 640 gives 320. The points
// are relative to the picture's corner, so the caller adds the offset of the picture in the
// overlay. An index outside the region list gives an empty vector.
QVector<QPointF> AiResultLayer::regionPoints(const skill_info_t& skill, int index, int width, int height) {
    QVector<QPointF> points;
    const Json::Value param = find_parameter(skill.custom_parameters, "comm_check_region", "check_region");
    const Json::Value regions = as_array(json_get_member(param, "value"));
    if (index < 0 || static_cast<Json::ArrayIndex>(index) >= regions.size()) return points;
    const Json::Value polygon = json_get_member(regions[index], "polygon");
    for (const Json::Value& p : as_array(json_get_member(polygon, "value"))) {
        const double x = json_get_double(p, "x", 0.0) * width;
        const double y = json_get_double(p, "y", 0.0) * height;
        points.push_back(QPointF(to_pixel(x), to_pixel(y)));
    }
    return points;
}

void AiResultLayer::paintAi(QPainter& painter, int overlayWidth, int overlayHeight) {
    // The picture is taken as 16:9, centred in the overlay.
    const double ratio = 0.5625;
    int W = overlayWidth;
    int H = static_cast<int>(W * ratio);
    // An overlay of 800 by 400 would need a height of 450, so the height becomes 400 and the width
    // 711; offX is then 44 and offY 0.
    if (overlayHeight < H) {
        H = overlayHeight;
        W = static_cast<int>(H / ratio);
    }
    const int offX = (overlayWidth - W) / 2;
    const int offY = (overlayHeight - H) / 2;
    const int d = overlayWidth > 680 ? 3 : 1;
    painter.setPen(make_pen(QColor(255, 0, 0), d));

    const skill_info_t* skill = nullptr;
    for (const skill_info_t& s : frame_.skills) {
        if (s.skill_environment == 4 || s.skill_id == kSkillId) {
            skill = &s;
            break;
        }
    }
    // Without a matching skill nothing at all is drawn, neither the plain objects nor the
    // landmarks.
    if (!skill) return;
    const std::vector<std::shared_ptr<object_item_t>>* candidates =
        skill->results.empty() ? nullptr : &skill->results.front().objects;

    // Results older than the skill allows are not drawn.
    int64_t allowed = skill->skill_environment == 4 ? 86400 : 3600;
    // The parameter, in seconds, overrides the default chosen above; if it is there without a
    // usable value, a day is assumed.
    const Json::Value duration = find_parameter(skill->custom_parameters, "comm_time_duration", nullptr);
    if (!duration.isNull()) allowed = json_get_int(duration, "value", 86400);
    allowed *= 1000;
    // For environment 4 a positive limit is raised to at least an hour: 60 seconds become 3600000
    // ms. A limit of zero or less is left alone and switches the age check off.
    if (allowed > 0 && skill->skill_environment == 4) allowed = std::max<int64_t>(allowed, 3600000);
    if (allowed > 0 && frame_.ts > 0) {
        // As an unsigned number, the age of a frame stamped later than the clock is huge, so such
        // a frame counts as expired.
        const uint64_t age = static_cast<uint64_t>(clock_() - frame_.ts);
        if (age > static_cast<uint64_t>(allowed)) {
            // The frame itself is kept, so later paints repeat this check. The count stays 0 until
            // a different message is parsed.
            vehicle_count_ = 0;
            setRecordText(QString());
            return;
        }
    }

    const QVector<QPointF> region = regionPoints(*skill, 0, W, H);
    // A polygon needs three points. One with more than 20 is not drawn, though the pen and brush
    // are set for it all the same.
    if (region.size() > 2) {
        painter.setPen(make_pen(QColor(0, 200, 136), d, Qt::DashLine));
        painter.setBrush(QColor(0, 200, 136, 51));
        if (region.size() <= 20) painter.drawPolygon(QPolygonF(region).translated(offX, offY), Qt::OddEvenFill);
    }
    // Back to a transparent brush, or the boxes below would be filled with the region's green.
    painter.setBrush(QColor(0, 0, 0, 0));

    const double bw = frame_.base_width > 0 ? frame_.base_width : ai_frame_t::kDefaultBaseWidth;
    const double bh = frame_.base_height > 0 ? frame_.base_height : ai_frame_t::kDefaultBaseHeight;
    // The objects of the skill's first result take the place of the frame's plain objects; those
    // are drawn only when that result is missing or has none.
    const auto& boxes = (candidates && !candidates->empty()) ? *candidates : frame_.objects;
    for (const auto& o : boxes) {
        painter.setPen(make_pen(objectColor(o->type), d));
        // Scales from base to picture and then shifts into the overlay: with base width 1920, W
        // 711 and offX 44, x 960 becomes 399.5 and is cut to 399. Width and height are scaled
        // without the offset.
        const int left = to_pixel(static_cast<float>(o->x) * W / bw + offX);
        const int top = to_pixel(static_cast<float>(o->y) * H / bh + offY);
        const int width = to_pixel(static_cast<float>(o->w) * W / bw);
        const int height = to_pixel(static_cast<float>(o->h) * H / bh);
        painter.drawRect(left, top, width, height);
    }

    // The landmark belongs to the frame, so it is drawn even when the boxes came from a skill
    // result. Its dots use the pen set last, normally that of the last box.
    if (frame_.landmark != -1) {
        QVector<QPoint> points;
        points.reserve(ai_frame_t::kLandmarkCount);
        for (const auto& p : frame_.landmark_pts)
            points.push_back(QPoint(to_pixel(p[0] * W / bw + offX), to_pixel(p[1] * H / bh + offY)));
        painter.drawPoints(points.constData(), points.size());
    }
}
