// Where a view cell's stream comes from. The cell, its open record
// (orv_open_param_t::play_type) and the player back ends all use these
// numbers; the video page's own play type (live, playback, events) is a
// different enumeration and is converted at the one place the cell reports
// to the page.
#pragma once

#include <cstdint>

enum class PlaySource : int32_t {
    Live = 0,
    DeviceRecording = 1,
    CloudRecording = 2,
};

// The numbers travel as plain integers in the open record and through the
// cell's public calls; any value converts, an unknown one compares unequal to
// every source.
constexpr PlaySource play_source_of(int32_t value) { return static_cast<PlaySource>(value); }
constexpr int32_t play_source_value(PlaySource source) { return static_cast<int32_t>(source); }

// A stored recording, on the device or in the cloud (it has a timeline,
// pauses and seeks).
constexpr bool is_recording(PlaySource source) {
    return source == PlaySource::DeviceRecording || source == PlaySource::CloudRecording;
}
