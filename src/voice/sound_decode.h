#pragma once
// Turns a sound file the reader does not read right (WAV of any encoding or chunk layout, RF64,
// AIFF, FLAC, Ogg Vorbis, Creative Voice files of other codings) into the 8-bit WAV form it does
// read: one unsigned byte per frame from the first channel, at a rate the reader takes.
//
// A rate the reader takes is kept, so that the form packs as the same sound in 8- or 16-bit PCM
// would. Any other rate is resampled to the packed rate that the nearest rate the reader takes
// would give (12000 Hz to 11025, 96000 Hz to 16000), filtered rather than thinned.
#include <cstdint>
#include <string>

namespace korvis::voice {

// 0 on success, or the catalogue code: 2010 when no decoder reads the file or it is damaged,
// 2024 for a channel count or rate beyond reason, 2012 for more sound than a cartridge holds,
// 2009 when the WAV file cannot be created, 2002 when it cannot be written. The WAV file is
// written under a temporary name and appears only when complete. Paths are native.
int32_t DecodeSoundToWav(const std::string& soundPath, const std::string& wavPath);

// The rate the decoded form of a sound at `rate` Hz gets.
uint32_t DecodedRate(uint32_t rate);

}  // namespace korvis::voice
