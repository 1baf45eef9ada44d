// lmk inspect: what an image file will make the informer say and show, as text or as JSON.
#include <cstdio>
#include <string>
#include <vector>

#include "app/lmk_commands.h"
#include "app/lmk_exit.h"
#include "app/lmk_inspect_json.h"
#include "app/lmk_output.h"
#include "app/lmk_read_file.h"
#include "image/image_inspector.h"
#include "image/image_layout.h"

namespace korvis::app {

namespace {

struct InspectOptions {
    std::string image;
    bool json = false;
};

int RunInspect(const InspectOptions& o) {
    std::vector<uint8_t> bytes;
    // The file must be no larger than the image layout's size; anything bigger comes back as
    // TooLarge before it is read.
    switch (ReadWholeFile(o.image, image::image_layout::kImageSize, bytes)) {
        case ReadFileResult::Ok: break;
        case ReadFileResult::Missing: LmkError("inspect", "нет файла %s", o.image.c_str()); return lmk_exit::kFailed;
        case ReadFileResult::NotAFile: LmkError("inspect", "%s - не файл", o.image.c_str()); return lmk_exit::kFailed;
        case ReadFileResult::TooLarge:
            LmkError("inspect", "%s больше образа ЛМК (16 МБ)", o.image.c_str());
            return lmk_exit::kFailed;
        case ReadFileResult::Failed: LmkError("inspect", "не удалось прочитать %s", o.image.c_str()); return lmk_exit::kFailed;
    }
    const image::InspectedImage image = image::InspectImage(bytes.data(), bytes.size());
    // Frees the file's bytes before the account is printed; from here on only the inspection
    // result is used.
    bytes = {};
    if (o.json) {
        WriteInspectionJson(image, stdout);
    } else {
        const std::string text = image::FormatInspection(image);
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    // The account is printed in full either way; the status is 1 only when the inspection found
    // some problem.
    return image.problems.empty() ? lmk_exit::kSuccess : lmk_exit::kFailed;
}

int Inspect(const LmkParsed& p) {
    InspectOptions o;
    // at() throws if there is no operand. Run in lmk_main catches that and turns it into an
    // internal-error message with status 1.
    o.image = p.operands.at(0);
    o.json = p.has("json");
    return RunInspect(o);
}

}  // namespace

// This command is listed in kCommands in lmk_main, which is how it is found by name.
const LmkCommand kLmkInspect = {
    {"inspect",
     "ОБРАЗ.bin",
     "показать, что образ заставит информатор говорить и показывать",
     1,
     1,
     {{"json", 0, nullptr, "вывод в JSON (поля описаны в man lmk)"}},
     "Читает любой файл до 16 МБ. Код 1, если в образе найдены ошибки (они перечислены в конце).\n"},
    Inspect};

}  // namespace korvis::app
