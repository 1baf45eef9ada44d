#include "voice/mp3_decode.h"

#include <mpg123.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/atomic_file.h"
#include "voice/wav8_file.h"

namespace korvis::voice {

namespace {

// Bytes after the last decoded frame are either a tag that players pass over or the rest of a
// frame that the file was cut in: the decoder drops such a frame without a word.
bool EndsInTagOrNothing(std::FILE* f, long lastFrameEnd) {
    if (std::fseek(f, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(f);
    if (size < 0 || lastFrameEnd > size) return false;
    if (lastFrameEnd == size) return true;
    char tail[11] = {};
    if (std::fseek(f, lastFrameEnd, SEEK_SET) != 0) return false;
    const size_t n = std::fread(tail, 1, sizeof tail, f);
    const std::string_view t(tail, n);
    return t.starts_with("TAG") || t.starts_with("APETAGEX") || t.starts_with("LYRICSBEGIN") || t.starts_with("3DI") ||
           t.starts_with("ID3");
}

bool WholeFileDecoded(mpg123_handle* mh, const std::string& mp3Path) {
    mpg123_frameinfo info{};
    const off_t lastFrame = mpg123_framepos(mh);
    if (lastFrame < 0 || mpg123_info(mh, &info) != MPG123_OK) return false;
    std::FILE* f = std::fopen(mp3Path.c_str(), "rb");
    if (!f) return false;
    const bool whole = EndsInTagOrNothing(f, static_cast<long>(lastFrame) + info.framesize);
    std::fclose(f);
    return whole;
}

int Decode(mpg123_handle* mh, const std::string& mp3Path, const std::string& wavPath) {
    // The decoder's own notes would only clutter the operator's terminal, and a stream it has to
    // search through for the next frame is damaged: it stops there with an error instead.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_RESYNC, 0);
    if (mpg123_open(mh, mp3Path.c_str()) != MPG123_OK) return kMp3Unreadable;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK) return kMp3Unreadable;
    if (encoding != MPG123_ENC_SIGNED_16) return kMp3OtherEncoding;
    mpg123_format_none(mh);
    mpg123_format(mh, rate, channels, encoding);
    const size_t block = mpg123_outblock(mh);
    std::vector<unsigned char> buf(block > 0 ? block : 16384);
    std::vector<uint8_t> out;

    base::AtomicFile f;
    if (!f.Create(wavPath)) return kMp3CannotWrite;
    uint8_t header[kWav8HeaderSize];
    FillWav8Header(header, static_cast<uint16_t>(channels), static_cast<uint32_t>(rate), 0);
    bool written = std::fwrite(header, 1, sizeof header, f.file()) == sizeof header;

    const size_t frameBytes = 2u * static_cast<size_t>(channels > 0 ? channels : 1);
    uint32_t dataSize = 0;
    int rc = MPG123_OK;
    for (;;) {
        size_t done = 0;
        rc = mpg123_read(mh, buf.data(), buf.size(), &done);
        const size_t frames = done / frameBytes;
        out.resize(frames);
        for (size_t k = 0; k < frames; ++k) {
            short sample;  // the decoder delivers host byte order
            std::memcpy(&sample, buf.data() + k * frameBytes, sizeof sample);
            out[k] = Mp3SampleToWavByte(sample);
        }
        if (frames) written = std::fwrite(out.data(), 1, frames, f.file()) == frames && written;
        dataSize += static_cast<uint32_t>(frames);
        if (rc != MPG123_OK) break;
    }
    // Anything but the regular end (an error, a change of format) or a file that yields no sound
    // or ends inside a frame would give a voice that is not the file's.
    if (rc != MPG123_DONE || dataSize == 0 || !WholeFileDecoded(mh, mp3Path)) return kMp3Damaged;
    std::fflush(f.file());
    FillWav8Header(header, static_cast<uint16_t>(channels), static_cast<uint32_t>(rate), dataSize);
    std::fseek(f.file(), 0, SEEK_SET);
    written = std::fwrite(header, 1, sizeof header, f.file()) == sizeof header && written;
    std::fseek(f.file(), 0, SEEK_END);
    return written && f.Commit() ? 0 : kMp3CannotWrite;
}

}  // namespace

int DecodeMp3ToWav(const std::string& mp3Path, const std::string& wavPath) {
    if (mpg123_init() != MPG123_OK) return kMp3Unreadable;
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) {
        mpg123_exit();
        return kMp3Unreadable;
    }
    const int result = Decode(mh, mp3Path, wavPath);
    mpg123_close(mh);
    mpg123_delete(mh);
    mpg123_exit();
    return result;
}

}  // namespace korvis::voice
