#pragma once
// Turns an MP3 voice file into the 8-bit WAV file the packer reads: one unsigned byte per decoded
// frame, from its first channel.
#include <string>

#include "voice/wav8_file.h"

namespace korvis::voice {

inline constexpr int kMp3Unreadable = -1;     // cannot be opened, or no format found
inline constexpr int kMp3OtherEncoding = -2;  // the decoder would not deliver signed 16-bit samples
inline constexpr int kMp3Damaged = -3;        // a decoding error, a change of format, no frames, or cut in a frame
inline constexpr int kMp3CannotWrite = -4;    // the WAV file cannot be created or written

// 0 on success, or one of the codes above; the decoder stays quiet. The WAV file is written under
// a temporary name and appears only when complete, never for a failure. Paths are native.
int DecodeMp3ToWav(const std::string& mp3Path, const std::string& wavPath);

// The WAV byte of one decoded 16-bit sample.
inline unsigned char Mp3SampleToWavByte(short sample) { return Wav8Byte(sample); }

}  // namespace korvis::voice
