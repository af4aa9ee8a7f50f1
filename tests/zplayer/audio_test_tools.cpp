/*
 * Makes sine PCM and measures it again without any shared state. A tone's level is found by
 * correlating one channel with a cosine and a sine of the wanted frequency, and the frequency
 * search repeats that measurement across a range.
 */
#include "audio_test_tools.h"

#include <cmath>
#include <fstream>
#include <iterator>

namespace zplayer_test {

std::vector<int16_t> makeTone(double freq, int sampleRate, int channels, double seconds, int amplitude, double phase) {
    size_t frames = static_cast<size_t>(seconds * sampleRate);
    std::vector<int16_t> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        int16_t v = static_cast<int16_t>(std::lround(amplitude * std::sin(phase + 2 * M_PI * freq * i / sampleRate)));
        for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
    }
    return out;
}

// A sine of amplitude 8000 sums to about 8000 * frames / 2, hence the factor 2 / frames. The
// result is most exact when the span holds whole periods.
double toneAmplitude(const int16_t* pcm, size_t frames, int channels, int ch, int sampleRate, double freq) {
    if (frames == 0) return 0;
    double w = 2 * M_PI * freq / sampleRate;
    double re = 0, im = 0;
    for (size_t i = 0; i < frames; ++i) {
        double x = pcm[i * channels + ch];
        re += x * std::cos(w * i);
        im -= x * std::sin(w * i);
    }
    return 2.0 * std::sqrt(re * re + im * im) / frames;
}

// Measures channel 0 only and rescans the PCM for each step. The step must be positive; on a tie
// the lower frequency wins.
double dominantFrequency(const int16_t* pcm, size_t frames, int channels, int sampleRate, double lo, double hi,
                         double step) {
    double best = lo, bestA = -1;
    for (double f = lo; f <= hi; f += step) {
        double a = toneAmplitude(pcm, frames, channels, 0, sampleRate, f);
        if (a > bestA) {
            bestA = a;
            best = f;
        }
    }
    return best;
}

std::vector<int16_t> readPcmFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out(bytes.size() / 2);
    // Samples are little-endian: bytes 0x34, 0x12 become 0x1234. An odd last byte is ignored.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] =
            static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return out;
}

}  // namespace zplayer_test
