// lmk: the command-line twin of the korvis window.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/lmk_commands.h"
#include "app/lmk_exit.h"
#include "app/lmk_output.h"
#include "app/lmk_progress.h"
#include "app/lmk_wire_trace.h"
#include "base/version.h"
#include "messages/show_mes.h"

namespace korvis::app {

namespace {

// Find and the help listing both go through this array in order, so a name's first entry wins and
// help shows them in this order.
const LmkCommand* const kCommands[] = {&kLmkBuild, &kLmkInspect, &kLmkPreview, &kLmkPack,     &kLmkUnpack, &kLmkDevices,
                                       &kLmkWrite, &kLmkRead,    &kLmkSetSerial, &kLmkSim};

// Every general help text ends with this table. Its 0, 1, 2 and 3 match the lmk_exit values the
// commands return.
const char kStatuses[] =
    "Коды завершения (у всех команд):\n"
    "  0  выполнено всё, что было задано\n"
    "  1  операция не удалась (сообщение на stderr говорит почему)\n"
    "  2  ошибка в командной строке\n"
    "  3  lmk write остановлена оператором раньше, чем записано --count ЛМК\n";

void PrintHelp(FILE* out) {
    std::fprintf(out, "lmk %s - сборка групп маршрутов и запись ЛМК для информаторов\n\n", KORVIS_VERSION);
    std::fprintf(out, "Использование: lmk КОМАНДА [ПАРАМЕТРЫ] [АРГУМЕНТЫ]\n\nКоманды:\n");
    // %-11s pads each name to 11 columns so that the summaries line up.
    for (const LmkCommand* c : kCommands) std::fprintf(out, "  %-11s %s\n", c->spec.name, c->spec.summary);
    std::fprintf(out,
                 "\n  lmk КОМАНДА --help, lmk help КОМАНДА   справка по команде\n"
                 "  lmk --version                         версия программы\n\n"
                 "У каждой команды: -q (только ошибки), -v (подробнее), -h (справка).\n\n%s",
                 kStatuses);
}

// A plain linear search; it returns null for a name that is not in kCommands.
const LmkCommand* Find(const char* name) {
    for (const LmkCommand* c : kCommands)
        if (!std::strcmp(name, c->spec.name)) return c;
    return nullptr;
}

// Catalogue messages go to stderr as usual, after the progress line is taken away.
class LmkMesPresenter : public messages::ConsoleMesPresenter {
public:
    // Takes away the progress line first, so that the catalogue message does not run into it on
    // the terminal.
    int Present(const messages::MesRequest& request) override {
        LmkProgressClear();
        return messages::ConsoleMesPresenter::Present(request);
    }
};

// A bad command line returns status 2 before anything is set up. --help also returns before
// verbosity, progress or trace are touched. A trace that cannot be set up gives status 1 before
// the command runs.
int Run(const LmkCommand& command, const std::vector<std::string>& words) {
    LmkParsed parsed;
    std::string error;
    if (!ParseLmkArgs(command.spec, words, parsed, error)) {
        return LmkUsageError(command.spec.name, "%s", error.c_str());
    }
    if (parsed.help) {
        std::fputs(LmkCommandHelp(command.spec).c_str(), stdout);
        return lmk_exit::kSuccess;
    }
    SetLmkVerbosity(parsed.verbosity);
    LmkProgressSetUp();
    std::string traceError;
    if (!SetUpLmkWireTrace(parsed.verbosity, parsed.value("trace"), traceError)) {
        LmkError(command.spec.name, "%s", traceError.c_str());
        return lmk_exit::kFailed;
    }
    // Static, so it lives on after Run returns, since its address is handed to SetMesPresenter.
    static LmkMesPresenter presenter;
    messages::SetMesPresenter(&presenter);
    RemoveTemporariesOnSignal();
    // Whatever goes wrong below ends as a message and status 1, never as an abort.
    try {
        const int status = command.run(parsed);
        // On the exception paths the progress line is cleared by LmkError instead, which goes
        // through Line.
        LmkProgressClear();
        return status;
    } catch (const std::bad_alloc&) {
        LmkError(command.spec.name, "не хватает памяти");
    } catch (const std::exception& e) {
        LmkError(command.spec.name, "внутренняя ошибка: %s", e.what());
    } catch (...) {
        LmkError(command.spec.name, "внутренняя ошибка");
    }
    return lmk_exit::kFailed;
}

}  // namespace

int LmkMain(int argc, char** argv) {
    if (argc < 2) {
        PrintHelp(stderr);
        return lmk_exit::kUsage;
    }
    const std::string first = argv[1];
    // "help" on its own does the same as --help. "help COMMAND" is handled further down.
    if (first == "--help" || first == "-h" || (first == "help" && argc == 2)) {
        PrintHelp(stdout);
        return lmk_exit::kSuccess;
    }
    if (first == "--version") {
        std::printf("lmk %s\n", KORVIS_VERSION);
        return lmk_exit::kSuccess;
    }
    if (first == "help") {
        // argc is at least 3 here, because "help" with argc 2 already returned, so argv[2] exists.
        const LmkCommand* c = Find(argv[2]);
        // Extra words after the command name are refused with status 2, the same as an unknown
        // name.
        if (!c || argc > 3) {
            std::fprintf(stderr, "lmk help: нет такой команды '%s'\nКоманды: lmk --help\n", argv[2]);
            return lmk_exit::kUsage;
        }
        std::fputs(LmkCommandHelp(c->spec).c_str(), stdout);
        return lmk_exit::kSuccess;
    }
    const LmkCommand* c = Find(argv[1]);
    if (!c) {
        std::fprintf(stderr, "lmk: неизвестная команда '%s'\n\n", argv[1]);
        PrintHelp(stderr);
        return lmk_exit::kUsage;
    }
    // Only the words after the command name reach the parser. For example, "lmk inspect a.bin
    // --json" gives {"a.bin", "--json"}.
    return Run(*c, std::vector<std::string>(argv + 2, argv + argc));
}

}  // namespace korvis::app

// The process exit status is whatever LmkMain returns.
int main(int argc, char** argv) { return korvis::app::LmkMain(argc, argv); }
