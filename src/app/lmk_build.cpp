// lmk build: one route group into a cartridge image and its page map, with the options the window
// would use unless the arguments say otherwise.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/lmk_commands.h"
#include "app/lmk_exit.h"
#include "app/lmk_output.h"
#include "app/lmk_progress.h"
#include "app/lmk_same_file.h"
#include "base/native_path.h"
#include "image/group_build_image.h"
#include "messages/show_mes.h"
#include "settings/settings.h"
#include "base/atomic_file.h"
#include "voice/voice_item.h"

namespace korvis::app {

namespace {

struct BuildCommandOptions {
    std::string group;
    std::string imageFile;  // empty: not written
    std::string mapFile;    // empty: not written
    bool compact = false;
    int tatar = -1;         // -1: from the settings
    int v27 = -1;           // -1: as the window starts (checked)
    int variant = -1;       // -1: from the settings, as the window lists it
    bool lang2 = false;
    bool lang3 = false;
};

// The text variants the window lists for these language switches.
bool VariantListed(int variant, bool lang2, bool lang3) {
    switch (variant) {
        case 0: return true;
        case 1:
        case 3: return lang2;
        case 2:
        case 4: return lang3;
        default: return false;
    }
}

// Every file the build read: the description files and each voice's source, WAV and packed file.
std::vector<std::string> BuildInputs(const image::BuildResult& built) {
    std::vector<std::string> in;
    for (const std::string& f : built.FilesRead) in.push_back(base::NativePath(f));
    for (const voice::TvcVoice* v = voice::FirstVoice(); v; v = v->NextVoice())
        for (const std::string* f : {&v->SourceFile, &v->WavFile, &v->PackedFile})
            if (!f->empty()) in.push_back(base::NativePath(*f));
    return in;
}

struct Output {
    const std::string* path;
    const uint8_t* data;
    size_t size;
};

// The image and its page map belong together: both are written in full under temporary names
// first, and only then put in place, so that a failure leaves the old pair or none.
bool WriteTogether(const std::vector<Output>& outputs) {
    // A folder in the way would only be found when the files are put in place, too late to
    // keep the pair whole.
    for (const Output& o : outputs) {
        std::error_code ec;
        if (std::filesystem::is_directory(*o.path, ec)) {
            messages::ShowMes(messages::MesCode::CannotCreateOutput, messages::MesArg::Text(*o.path));
            return false;
        }
    }
    std::vector<std::unique_ptr<base::AtomicFile>> files;
    for (const Output& o : outputs) {
        auto f = std::make_unique<base::AtomicFile>();
        if (!f->Create(*o.path)) {
            messages::ShowMes(messages::MesCode::CannotCreateOutput, messages::MesArg::Text(*o.path));
            return false;
        }
        if (std::fwrite(o.data, 1, o.size, f->file()) != o.size || std::fflush(f->file()) != 0) {
            messages::ShowMes(messages::MesCode::FileWriteError, messages::MesArg::Text(*o.path));
            return false;
        }
        files.push_back(std::move(f));
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i]->Commit()) continue;
        messages::ShowMes(messages::MesCode::FileWriteError, messages::MesArg::Text(*outputs[i].path));
        // The outputs put in place already would no longer match: they go too.
        for (size_t k = 0; k < i; ++k) std::remove(outputs[k].path->c_str());
        return false;
    }
    return true;
}

// The files the command writes.
std::vector<std::string> OutputsOf(const BuildCommandOptions& o) {
    std::vector<std::string> outputs;
    for (const std::string* f : {&o.imageFile, &o.mapFile})
        if (!f->empty()) outputs.push_back(*f);
    return outputs;
}

// An output over an input or over the other output would destroy a file: refused (with its
// message) before anything is read or written, and once more when every input is known.
bool OutputsApart(const BuildCommandOptions& o, const std::vector<std::string>& outputs) {
    if (outputs.size() == 2 && SameFile(outputs[0], outputs[1])) {
        LmkError("build", "образ и карта страниц - один файл %s; ничего не записано", outputs[0].c_str());
        return false;
    }
    for (const std::string& out : outputs)
        if (SameFile(out, o.group)) {
            LmkError("build", "выходной файл %s - это файл группы; ничего не записано", out.c_str());
            return false;
        }
    return true;
}

int RunBuild(const BuildCommandOptions& o) {
    const std::vector<std::string> outputs = OutputsOf(o);
    if (!OutputsApart(o, outputs)) return lmk_exit::kFailed;

    settings::LoadSettings();
    image::BuildOptions options;
    options.compact = o.compact;  // "Компактное построение" starts unchecked
    options.substituteTatar = o.tatar >= 0 ? o.tatar != 0 : settings::InfoConfig.ChangeTat != 0;
    options.boardsBeforeV27 = o.v27 != 0;  // "Символьные табло ранее v2.7" starts checked
    options.isLang2 = o.lang2 || settings::InfoConfig.IsLang2 != 0;
    options.isLang3 = o.lang3 || settings::InfoConfig.IsLang3 != 0;
    // Like the window's list: the stored variant when it is offered, else the first one.
    int variant = o.variant;
    if (variant < 0)
        variant = VariantListed(settings::InfoConfig.Lang2ToV23, options.isLang2, options.isLang3) ? settings::InfoConfig.Lang2ToV23 : 0;
    options.lang2ToV23 = variant;

    auto image = std::make_unique<image::CartridgeImage>();
    image::TGroupBuildImage builder(*image);
    std::atomic<int> packed{0};
    builder.SetProgress([&packed](image::BuildStep step, const std::string& file) {
        const std::string shown = base::NativePath(file);
        if (step == image::BuildStep::Route) {
            LmkProgressShow("сборка: маршрут ", shown);
            LmkDetail("маршрут %s", shown.c_str());
        } else {
            const int n = ++packed;
            LmkProgressShow("сборка: упаковка голоса " + std::to_string(n) + " ", shown);
            LmkDetail("упаковка %s", shown.c_str());
        }
    });
    const image::BuildResult built = builder.Build(o.group, options);
    LmkProgressClear();
    const uint32_t length = image->ImageLength();
    LmkSay("Необходимо: %u\nТаб1=%d  Таб2=%d", length, built.TableSize, built.DisplaySize);
    if (!built.ok() || length == 0) return lmk_exit::kFailed;

    const std::vector<std::string> inputs = BuildInputs(built);
    for (const std::string& out : outputs)
        if (const std::string* in = SameAsAny(out, inputs)) {
            LmkError("build", "выходной файл %s - это входной файл группы %s; ничего не записано", out.c_str(),
                     in->c_str());
            return lmk_exit::kFailed;
        }
    LmkDetail("прочитано файлов: %zu, голосов: %zu", inputs.size(), built.VoiceCount);

    std::vector<Output> writes;
    if (!o.imageFile.empty()) writes.push_back({&o.imageFile, image->ImageBuffer.data(), length});
    if (!o.mapFile.empty()) writes.push_back({&o.mapFile, image->PageMap.data(), image->PageMap.size()});
    if (!WriteTogether(writes)) return lmk_exit::kFailed;
    for (const Output& w : writes) LmkDetail("записан %s (%zu байт)", w.path->c_str(), w.size);
    return lmk_exit::kSuccess;
}

int Build(const LmkParsed& p) {
    BuildCommandOptions o;
    o.group = p.operands.at(0);
    o.imageFile = p.value("output");
    o.mapFile = p.value("page-map");
    // Of two opposite switches the later one holds.
    for (const auto& [name, value] : p.given) {
        if (name == "compact") o.compact = true;
        if (name == "tatar" || name == "no-tatar") o.tatar = name == "tatar";
        if (name == "v27" || name == "no-v27") o.v27 = name == "v27";
        if (name == "lang2") o.lang2 = true;
        if (name == "lang3") o.lang3 = true;
    }
    long long variant = o.variant;
    if (!p.number("variant", 0, 4, variant))
        return LmkUsageError("build", "вариант текста - число от 0 до 4, а не '%s'", p.value("variant").c_str());
    o.variant = static_cast<int>(variant);
    return RunBuild(o);
}

}  // namespace

const LmkCommand kLmkBuild = {
    {"build",
     "ГРУППА.mrg",
     "собрать группу маршрутов в образ ЛМК",
     1,
     1,
     {
         {"output", 'o', "ОБРАЗ.bin", "записать образ (первые байты до длины образа)"},
         {"page-map", 0, "КАРТА.bin", "записать карту страниц (65536 байт)"},
         {"compact", 0, nullptr, "компактное построение"},
         {"tatar", 0, nullptr, "подменять татарские буквы похожими"},
         {"no-tatar", 0, nullptr, "не подменять татарские буквы"},
         {"v27", 0, nullptr, "символьные табло ранее v2.7 (так по умолчанию)"},
         {"no-v27", 0, nullptr, "символьные табло v2.7 и новее"},
         {"variant", 0, "0..4", "вариант текста для табло"},
         {"lang2", 0, nullptr, "второй язык"},
         {"lang3", 0, nullptr, "третий язык"},
     },
     "Не заданные параметры берутся из настроек, как в окне программы. Печатает длину образа\n"
     "и размеры двух таблиц. Образ и карта страниц записываются вместе или не записываются.\n"},
    Build};

}  // namespace korvis::app
