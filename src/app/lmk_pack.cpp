// lmk pack: one sound file (WAV, VOC, MP3, or any other the decoder reads) into a packed voice file.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/lmk_commands.h"
#include "app/lmk_exit.h"
#include "app/lmk_output.h"
#include "app/lmk_progress.h"
#include "app/lmk_read_progress.h"
#include "app/lmk_same_file.h"
#include "messages/show_mes.h"
#include "voice/packer.h"
#include "voice/sound_packing.h"
#include "base/temporary_files.h"

namespace korvis::app {

namespace {

struct PackOptions {
    std::string in;
    std::string out;
};

bool IsMp3(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".mp3";
}

// A temporary file for the decoded form of an MP3, or of a sound file the reader does not read
// right: in the temporary folder, or, when that is not usable,
// beside the packed file (whose folder must take a new file anyway). Empty when neither works.
std::string MakeDecodedTemporary(const std::string& out) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1 || ec) {
            folder = std::filesystem::absolute(out, ec).parent_path();
            if (ec) return {};
        }
        std::string name = (folder / "lmk-decoded-XXXXXX").string();
        const int fd = mkstemp(name.data());
        if (fd >= 0) {
            close(fd);
            base::RememberTemporary(name);
            return name;
        }
    }
    return {};
}

void RemoveDecoded(const std::string& name) {
    if (name.empty()) return;
    base::ForgetTemporary(name);
    std::remove(name.c_str());
}

int RunPack(const PackOptions& o) {
    if (SameFile(o.in, o.out)) {
        LmkError("pack", "выходной файл %s - это входной файл; ничего не записано", o.out.c_str());
        return lmk_exit::kFailed;
    }
    if (!std::filesystem::exists(o.in)) {
        messages::ShowMes(messages::MesCode::FileNotFound, messages::MesArg::Text(o.in));
        return lmk_exit::kFailed;
    }
    const std::string decoded = MakeDecodedTemporary(o.out);
    if (decoded.empty()) {
        messages::ShowMes(messages::MesCode::CannotCreateOutput, messages::MesArg::Text(o.out));
        return lmk_exit::kFailed;
    }
    voice::SoundPackJob job;
    job.source = o.in;
    job.decoded = decoded;
    job.packed = o.out;
    job.mp3 = IsMp3(o.in);
    job.reuse = voice::DecodedReuse::Never;

    LmkProgressShow("упаковка ", o.in);
    voice::TinfVoice packer(3, 11025, 12);
    int32_t code = packer.ErrorCode;
    if (code == 0) RunShowingRead(o.in, "упаковка ", o.in, [&] { return (code = voice::PackSoundFile(packer, job)) == 0; });
    RemoveDecoded(decoded);
    LmkProgressClear();
    if (code != 0) {
        // Reader codes name the sound file; writer codes name the packed file.
        messages::ShowMes(code, messages::MesArg::Text(voice::IsOutputFault(code) ? o.out : o.in));
        return lmk_exit::kFailed;
    }
    const voice::TinfConvVoice& in = packer.Conv();
    LmkDetail("%s: формат %u, %u Гц, %u бит, каналов %u", o.in.c_str(), in.FormatTag(), in.SampleRate(),
              in.BitsPerSample(), in.Channels());
    std::error_code ec;
    const auto size = std::filesystem::file_size(o.out, ec);
    LmkDetail("%s: упакован в %s (%llu байт)", o.in.c_str(), o.out.c_str(),
           static_cast<unsigned long long>(ec ? 0 : size));
    return lmk_exit::kSuccess;
}

int Pack(const LmkParsed& p) {
    PackOptions o;
    o.in = p.operands.at(0);
    o.out = p.value("output");
    if (o.out.empty()) return LmkUsageError("pack", "не задан выходной файл (-o ВЫХОД.fvp)");
    return RunPack(o);
}

}  // namespace

const LmkCommand kLmkPack = {
    {"pack",
     "ВХОД.wav|ВХОД.voc|ВХОД.mp3 -o ВЫХОД.fvp",
     "упаковать звуковой файл в голос информатора",
     1,
     1,
     {{"output", 'o', "ВЫХОД.fvp", "упакованный файл (обязателен)"}},
     nullptr},
    Pack};

}  // namespace korvis::app
