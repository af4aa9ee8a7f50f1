// Shared set-up of the event tests: the live-view fixture (signed-in data
// layer, hub, department tree) with the departments of the busy camera
// loaded, and the times of that camera's events in the simulator.
#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

#include "live_test_env.h"

class EventItemWidget;
class VideoEventPageWidget;

namespace event_test {

// The simulator's busy camera: 25 clips two minutes apart from kDayTs on,
// motion and person in turn (motion first), and an hour after the first one
// an event with a picture and no clip, of a type the product does not name.
constexpr const char* kBusyDevice = "dev-000003";
constexpr const char* kBusySn = "SN000003";
constexpr int64_t kDayTs = 1700481600;
constexpr int kClipCount = 25;
constexpr int64_t kNoClipTs = kDayTs + 3600;

// The bound of a wait for the platform's answers and the pictures they lead
// to: beside parallel builds (load 30) the simulator makes its pictures with
// FFmpeg and OpenSSL on first use and the ten cards' pictures come one after
// the other, which took more than the usual 10 s there.
constexpr int kAnswerWaitMs = 60000;

inline QDateTime localTime(int64_t ts) { return QDateTime::fromSecsSinceEpoch(ts, Qt::LocalTime); }

class EventFixture : public live_test::LiveFixture {
protected:
    void SetUp() override;
};

// The event page over the fixture's hub, shown, with no minimum spinner.
class EventPageFixture : public EventFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // The card of a row of the page shown (null past the last).
    EventItemWidget* card(int row) const;
    // Chooses the busy camera, waits for its first answer and its product's
    // event types, then queries the range [from, from + minutes] of that day
    // and waits for the answer.
    void showRange(int64_t from, int minutes);

    std::unique_ptr<VideoEventPageWidget> page_;
};

}  // namespace event_test
