#pragma once
// The 8-bit unsigned PCM WAV file the program writes (decoded MP3s, unpacked voices): a 46-byte
// header with an 18-byte format record.
#include <cstdint>
#include <string>
#include <vector>

namespace korvis::voice {

inline constexpr size_t kWav8HeaderSize = 46;

// The unsigned byte of one signed 16-bit sample: its high byte, moved to the unsigned range.
inline uint8_t Wav8Byte(int16_t sample) { return static_cast<uint8_t>((static_cast<uint16_t>(sample) >> 8) ^ 0x80); }

void FillWav8Header(uint8_t header[kWav8HeaderSize], uint16_t channels, uint32_t rate, uint32_t dataSize);

// Writes a mono file from signed 8-bit samples (complete or not at all). False on failure.
bool WriteWav8Mono(const std::string& nativePath, uint32_t rate, const std::vector<int8_t>& samples);

}  // namespace korvis::voice
