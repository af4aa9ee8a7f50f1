// PCM helpers of the audio tests: tones, levels and frequency measurement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zplayer_test {

// Interleaved 16-bit sine of the given frequency, amplitude and length.
std::vector<int16_t> makeTone(double freq, int sampleRate, int channels, double seconds, int amplitude,
                              double phase = 0.0);
inline std::vector<uint8_t> asBytes(const std::vector<int16_t>& s) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    return std::vector<uint8_t>(p, p + s.size() * 2);
}

// Amplitude of the component at freq in channel ch of interleaved PCM
// (Goertzel over the whole span), in sample units.
double toneAmplitude(const int16_t* pcm, size_t frames, int channels, int ch, int sampleRate, double freq);

// The strongest frequency in [lo, hi] Hz, scanned in steps of step Hz.
double dominantFrequency(const int16_t* pcm, size_t frames, int channels, int sampleRate, double lo, double hi,
                         double step);

std::vector<int16_t> readPcmFile(const std::string& path);

}  // namespace zplayer_test
