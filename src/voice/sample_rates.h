#pragma once
// The informer's sample-rate table. A packed voice's rate code is an index into it; only the first
// three entries are ever produced.
#include <cstdint>

namespace korvis::voice {

inline constexpr int32_t kSampleRates[7] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
inline constexpr int kSampleRateCount = 7;

// The rate of a rate code, or -1 when the code is outside the table.
inline int32_t SampleRateOfCode(int code) { return code >= 0 && code < kSampleRateCount ? kSampleRates[code] : -1; }

// The rates the sound reader takes, the packed rate code each gives, and how many frames make one
// packed sample (the others are dropped).
struct ReaderRate {
    uint32_t rate;
    uint8_t rateClass;
    int32_t factor;
};
inline constexpr ReaderRate kReaderRates[] = {
    {8000, 0, 1},  {11025, 1, 1}, {16000, 2, 1}, {22050, 1, 2},
    {24000, 0, 3}, {32000, 2, 2}, {44100, 1, 4}, {48000, 2, 3},
};

// The row of a rate the reader takes, or nullptr.
inline const ReaderRate* FindReaderRate(uint32_t rate) {
    for (const ReaderRate& r : kReaderRates)
        if (r.rate == rate) return &r;
    return nullptr;
}

}  // namespace korvis::voice
