// lmk unpack: what the informer will play from a packed voice file, as an 8-bit WAV file.
#include <cstdio>
#include <string>
#include <vector>

#include "app/lmk_commands.h"
#include "app/lmk_exit.h"
#include "app/lmk_output.h"
#include "app/lmk_read_file.h"
#include "app/lmk_same_file.h"
#include "image/image_layout.h"
#include "messages/show_mes.h"
#include "voice/packed_decoder.h"
#include "voice/sample_rates.h"
#include "voice/wav8_file.h"

namespace korvis::app {

namespace {

struct UnpackOptions {
    std::string in;
    std::string out;
};

// Refuses an output that is the input before reading anything, so nothing is written over the
// packed file. It then reads the whole input, capped at one cartridge image's size, decodes it and
// writes the samples at the rate their code names. Every failure shows one message and returns
// kFailed.
int RunUnpack(const UnpackOptions& o) {
    if (SameFile(o.in, o.out)) {
        LmkError("unpack", "выходной файл %s - это входной файл; ничего не записано", o.out.c_str());
        return lmk_exit::kFailed;
    }
    std::vector<uint8_t> bytes;
    // No packed voice is larger than a cartridge.
    switch (ReadWholeFile(o.in, image::image_layout::kImageSize, bytes)) {
        case ReadFileResult::Ok: break;
        case ReadFileResult::Missing: messages::ShowMes(messages::MesCode::FileNotFound, messages::MesArg::Text(o.in)); return lmk_exit::kFailed;
        case ReadFileResult::Failed: messages::ShowMes(messages::MesCode::FileReadError, messages::MesArg::Text(o.in)); return lmk_exit::kFailed;
        // A path that is not a regular file and an input larger than the cap both count as a bad
        // sound format, not as a read error.
        case ReadFileResult::NotAFile:
        case ReadFileResult::TooLarge: messages::ShowMes(messages::MesCode::BadSoundFormat, messages::MesArg::Text(o.in)); return lmk_exit::kFailed;
    }
    voice::DecodedVoice voice;
    const int32_t rc = voice::DecodePackedVoice(bytes.data(), bytes.size(), voice);
    // The rate is looked up even when decoding failed. A negative rate means the decoded code maps
    // to no rate, and either failure is reported the same way.
    const int32_t rate = voice::SampleRateOfCode(voice.rateCode);
    if (rc != 0 || rate < 0) {
        messages::ShowMes(messages::MesCode::BadSoundFormat, messages::MesArg::Text(o.in));
        return lmk_exit::kFailed;
    }
    // The rate reaches this cast only when it is not negative.
    if (!voice::WriteWav8Mono(o.out, static_cast<uint32_t>(rate), voice.samples)) {
        messages::ShowMes(messages::MesCode::CannotCreateOutput, messages::MesArg::Text(o.out));
        return lmk_exit::kFailed;
    }
    LmkDetail("%s: %zu отсчетов, %d Гц, в %s", o.in.c_str(), voice.samples.size(), rate, o.out.c_str());
    return lmk_exit::kSuccess;
}

int Unpack(const LmkParsed& p) {
    UnpackOptions o;
    o.in = p.operands.at(0);
    o.out = p.value("output");
    // The output is required: without -o the command stops with a usage error before any file is
    // opened.
    if (o.out.empty()) return LmkUsageError("unpack", "не задан выходной файл (-o ВЫХОД.wav)");
    return RunUnpack(o);
}

}  // namespace

const LmkCommand kLmkUnpack = {
    {"unpack",
     "ВХОД.fvp -o ВЫХОД.wav",
     "раскрыть упакованный голос в WAV: то, что сыграет информатор",
     1,
     1,
     {{"output", 'o', "ВЫХОД.wav", "файл WAV (обязателен)"}},
     nullptr},
    Unpack};

}  // namespace korvis::app
