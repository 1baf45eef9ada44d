/*
 * Writes 16-bit mono PCM as WAV through libsndfile into a base::AtomicFile. The file is committed
 * only after every sample is written and the sound file is closed; any failure returns false with
 * a Russian message.
 */
#include "preview/wav16_file.h"

#include <sndfile.h>

#include <cstdio>

#include "base/atomic_file.h"

namespace korvis::preview {

bool WriteWav16Mono(const std::string& nativePath, int32_t rate, const std::vector<int16_t>& samples,
                    std::string& error) {
    base::AtomicFile file;
    if (!file.Create(nativePath)) {
        error = "не удалось создать файл: " + nativePath;
        return false;
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // SF_FALSE tells libsndfile not to close the descriptor, which stays with the AtomicFile.
    SNDFILE* sf = sf_open_fd(fileno(file.file()), SFM_WRITE, &info, SF_FALSE);
    if (!sf) {
        error = "не удалось записать WAV: " + nativePath + ": " + sf_strerror(nullptr);
        return false;
    }
    const auto count = static_cast<sf_count_t>(samples.size());
    const bool written = sf_write_short(sf, samples.data(), count) == count;
    // sf_close runs even after a failed write, and before Commit, so libsndfile can finish the
    // header sizes before the file takes its final name.
    const bool closed = sf_close(sf) == 0;
    if (!written || !closed || !file.Commit()) {
        error = "ошибка записи файла: " + nativePath;
        return false;
    }
    return true;
}

}  // namespace korvis::preview
