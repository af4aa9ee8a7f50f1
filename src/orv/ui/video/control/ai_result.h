// The AI layer of a cell's overlay: the model of one AI message (the
// detections a camera's on-board skills report, from the stream's SEI data or
// from the platform's latest AI information), how the message is read, the
// vehicle count of the overlay's record row, and the drawing of the check
// region, the detection boxes and the face landmarks over the picture.
//
// GUI thread only. The overlay owns one AiResultLayer, hands it every message
// through setAiMessage, repaints when that returns true, and calls paintAi
// from its paintEvent while AI results are shown. The record row is reached
// through the callback given to setRecordTextHandler.
//
// Messages are untrusted text: every member is read leniently (a missing
// member or one of another kind gives its default), lists are capped, base
// sizes that are not positive fall back to 960 x 544, and coordinates are
// clamped before they become pixels.
#pragma once

#include <QColor>
#include <QPointF>
#include <QString>
#include <QVector>

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;

// One detected object, shared between a skill result and the frame.
struct object_item_t {
    char type[128] = {0};            // the member name it was listed under ("vehicle", "face", ...)
    char extra[128] = {0};           // kept empty
    int x = 0, y = 0, w = 0, h = 0;  // in the message's base coordinates
    float conf = 0.0f;
};

struct skill_result_t {
    std::string action;  // never empty in a kept result
    std::vector<std::shared_ptr<object_item_t>> objects;
};

struct skill_info_t {
    std::string skill_id;
    int skill_environment = 0;
    std::string skill_name;
    std::string skill_version;
    Json::Value custom_parameters;
    std::vector<skill_result_t> results;
};

struct ai_frame_t {
    static constexpr int kLandmarkCount = 186;
    static constexpr int kDefaultBaseWidth = 960;
    static constexpr int kDefaultBaseHeight = 544;

    std::vector<std::shared_ptr<object_item_t>> objects;
    int landmark = -1;  // array position of the last face with landmarks, -1 when none
    float landmark_pts[kLandmarkCount][2] = {{0}};
    int base_width = 0;
    int base_height = 0;
    int64_t ts = 0;  // ms since 1970
    std::vector<skill_info_t> skills;

    // Objects, marker, landmarks, base size and time stamp.
    void reset();
    // reset() and the skill list.
    void clear();
};

class AiResultLayer {
public:
    // Text for the overlay's record row, and whether it is a recording time.
    typedef std::function<void(const QString& text, bool recording)> record_text_handler;
    // Milliseconds since 1970 (test seam; now_ms by default).
    typedef std::function<int64_t()> clock_t;

    static constexpr int kMaxSkills = 10;
    static constexpr int kMaxObjectsPerType = 30;
    static constexpr const char* kSkillId = "627011260653402112";

    AiResultLayer();

    void setRecordTextHandler(record_text_handler handler) { record_text_ = std::move(handler); }
    void setClock(clock_t clock);

    // Stores and reads a new message; false (nothing done) when the text is
    // the stored one. The caller repaints on true.
    bool setAiMessage(const QString& text);
    // Reads a UTF-8 message into the frame; see the file comment.
    void parseAiMessage(const std::string& text);
    // "车辆数量：%1" while the vehicle count is above 0, else an empty text.
    void updateVehicleCountText();
    // Draws the AI results over an overlay of the given size.
    void paintAi(QPainter& painter, int overlayWidth, int overlayHeight);

    static QColor objectColor(const char* type);
    // Points of region `index` of the skill's check region, scaled to the
    // picture size; empty when there is none.
    static QVector<QPointF> regionPoints(const skill_info_t& skill, int index, int width, int height);

    const ai_frame_t& frame() const { return frame_; }
    int vehicleCount() const { return vehicle_count_; }
    const QString& message() const { return message_; }

private:
    void parseObjects(const Json::Value& objects);
    void setRecordText(const QString& text);

    ai_frame_t frame_;
    QString message_;
    int vehicle_count_ = 0;
    record_text_handler record_text_;
    clock_t clock_;
};
