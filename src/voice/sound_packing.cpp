/*
 * Packs one sound job. A non-MP3 source is first handed straight to the packer. Only when the
 * reader refuses it as a bad or unsupported format is it decoded into the 8-bit WAV form, or an
 * existing form reused, and that form packed. MP3 sources always go through the decoded form. The
 * failure code ends up in packer.ErrorCode.
 */
#include "voice/sound_packing.h"

#include "messages/mes_code.h"

#include <sys/stat.h>

#include "base/dos_time.h"
#include "voice/mp3_decode.h"
#include "voice/packer.h"
#include "voice/sound_decode.h"

namespace korvis::voice {

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// With IfNotOlder, a missing decoded file or one whose date-time cannot be read counts as not
// current, so it is decoded again.
bool DecodedIsCurrent(const SoundPackJob& job) {
    switch (job.reuse) {
        case DecodedReuse::Never: return false;
        case DecodedReuse::IfPresent: return Exists(job.decoded);
        case DecodedReuse::IfNotOlder: {
            const auto time = Exists(job.decoded) ? base::FileDosDateTime(job.decoded) : std::nullopt;
            return time && *time >= job.sourceTime;
        }
    }
    return false;
}

// Maps the MP3 decoder's result to catalogue codes; any nonzero result not named here is reported
// as a bad sound format.
int32_t Mp3Code(int result) {
    switch (result) {
        case 0: return 0;
        case kMp3OtherEncoding: return messages::MesNumber(messages::MesCode::UnsupportedSoundFormat);
        case kMp3CannotWrite: return messages::MesNumber(messages::MesCode::CannotCreateOutput);
        default: return messages::MesNumber(messages::MesCode::BadSoundFormat);
    }
}

// Makes the decoded form when it is not current; 0 or the code of the failure.
int32_t Decode(const SoundPackJob& job, int32_t readerCode) {
    // A current decoded form is packed as it stands, without decoding.
    if (DecodedIsCurrent(job)) return 0;
    if (job.mp3) return Mp3Code(DecodeMp3ToWav(job.source, job.decoded));
    const int32_t code = DecodeSoundToWav(job.source, job.decoded);
    // A file no decoder reads is reported as the reader saw it.
    return code == messages::MesNumber(messages::MesCode::BadSoundFormat) ? readerCode : code;
}

}  // namespace

bool IsOutputFault(int32_t code) {
    return code == messages::MesNumber(messages::MesCode::CannotCreateOutput) || code == messages::MesNumber(messages::MesCode::FileWriteError);
}

int32_t PackSoundFile(TinfVoice& packer, const SoundPackJob& job) {
    if (!job.mp3) {
        if (packer.Pack(job.packed, job.source)) return 0;
        // Only the two format refusals go on to the decoder; any other failure, such as a read
        // error, is returned as the reader set it.
        const int32_t readerCode = packer.ErrorCode;
        if (readerCode != messages::MesNumber(messages::MesCode::BadSoundFormat) &&
            readerCode != messages::MesNumber(messages::MesCode::UnsupportedSoundFormat))
            return readerCode;
        if (const int32_t code = Decode(job, readerCode); code != 0) return packer.ErrorCode = code;
    } else if (const int32_t code = Decode(job, messages::MesNumber(messages::MesCode::BadSoundFormat)); code != 0) {
        return packer.ErrorCode = code;
    }
    // Clears the first attempt's refusal before the decoded form is packed.
    packer.ErrorCode = 0;
    return packer.Pack(job.packed, job.decoded) ? 0 : packer.ErrorCode;
}

}  // namespace korvis::voice
