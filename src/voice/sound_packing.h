#pragma once
// Packing a sound file in any form the program reads. WAV and VOC files that the reader reads
// right are packed as they are (their packed bytes never depend on a decoder). MP3 files, and
// sound files that the reader refuses as not its format or not supported, are decoded into the
// 8-bit WAV form first and that form is packed; what no decoder reads keeps the reader's code.
#include <cstdint>
#include <string>

namespace korvis::voice {

class TinfVoice;

// When an existing decoded form may be packed instead of decoding again.
enum class DecodedReuse {
    IfPresent,        // whenever it exists
    IfNotOlder,       // when it is not older than the source
    Never,            // always decode (a scratch file)
};

struct SoundPackJob {
    std::string source;   // native paths
    std::string decoded;  // where the decoded form is (or goes)
    std::string packed;
    bool mp3 = false;
    DecodedReuse reuse = DecodedReuse::IfNotOlder;
    uint32_t sourceTime = 0;  // MS-DOS date-time of the source, for IfNotOlder
};

// Packs the job; 0, or the catalogue code of the failure, which is also left in packer.ErrorCode.
// Nothing half-made is left behind.
int32_t PackSoundFile(TinfVoice& packer, const SoundPackJob& job);

// Codes about the files the program writes rather than the sound file: a message with one of
// them names the file that could not be written.
bool IsOutputFault(int32_t code);

}  // namespace korvis::voice
