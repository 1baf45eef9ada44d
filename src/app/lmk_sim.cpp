// lmk sim: simulated programmers on pseudo-terminals for trying lmk and the window without
// hardware. Their port links live in a folder; a program started with KORVIS_SIM=<folder> works
// with them as with real programmers, arrivals and removals included.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "app/lmk_commands.h"
#include "app/lmk_exit.h"
#include "app/lmk_input_lines.h"
#include "app/lmk_interrupt.h"
#include "app/lmk_output.h"
#include "sim/programmer_source.h"
#include "sim/simulator.h"

namespace korvis::app {

namespace {

// Help text of the interactive prompt, also used as the command's long help in kLmkSim. N is the
// programmer's index as List prints it, counting from 0.
const char kHelp[] =
    "Команды (N - номер программатора в списке 'list'):\n"
    "  list                         программаторы и их ЛМК\n"
    "  add [КОД]                    еще один программатор, с ЛМК кода КОД\n"
    "  plug N | unplug N            подключить или отключить его\n"
    "  insert N КОД | remove N      вставить чистый ЛМК (36 1 МБ, 44 2 МБ, 52 4 МБ, 60 8 МБ, 0 неисправный), вынуть\n"
    "  reinsert N                   вынуть ЛМК и вставить его же снова\n"
    "  version N V                  версия его программы (старее, чем у korvis, - будет обновлена)\n"
    "  fault N no-reply [CMD]       следующая команда (CMD десятичным числом или любая) без ответа\n"
    "  fault N refuse [PAGE]        следующая запись страницы отвергается; с PAGE - каждая запись этой страницы\n"
    "  fault N corrupt [PAGE]       следующая запись страницы (с PAGE - каждая этой) сохраняет измененный байт\n"
    "  fault N slow MS [CMD]        ответы на MS миллисекунд позже\n"
    "  fault N unplug               он пропадает при следующей записи страницы\n"
    "  fault N clear                больше без сбоев\n"
    "  log N [K]                    его последние K команд (по умолчанию 20)\n"
    "  quit                         конец (также Ctrl-D)\n";

// Folder for the port links when --dir is not given. It is under XDG_RUNTIME_DIR when that is set
// and not empty; otherwise it is a /tmp folder whose name carries the user's id, so two users do
// not share one.
std::string DefaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe): before threads
    if (runtime && *runtime) return std::string(runtime) + "/korvis-sim";
    return "/tmp/korvis-sim-" + std::to_string(getuid());
}

// Base 0 accepts decimal, 0x-prefixed hex and 0-prefixed octal. It succeeds only when the whole
// string is consumed: "12" parses, while "12x" and "" do not.
bool ParseInt(const std::string& s, long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtol(s.c_str(), &end, 0);
    return end && !*end;
}

// One line per programmer: its port or "disconnected", a boot loader mark, its cartridge code or
// no cartridge, and a mark when a write has completed.
void List(const sim::Simulator& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const sim::SimProgrammer* p = s.programmer(i);
        const auto code = p->cartridgeCode();
        std::printf("%zu: %s%s, %s%s\n", i, p->plugged() ? p->port().c_str() : "(отключен)",
                    p->bootMode() ? ", загрузчик" : "",
                    code ? ("ЛМК кода " + std::to_string(*code)).c_str() : "нет ЛМК",
                    p->writeComplete() ? ", записан" : "");
    }
}

// Prints the last k log entries, or all of them when there are fewer. Each shows its time count
// divided by a million, the command and its arguments in hex, the address, and the reply in hex
// when it is 4 bytes or fewer, else only its length. An entry with command < 0 is only a note.
void ShowLog(const sim::SimProgrammer& p, size_t k) {
    const auto log = p.log();
    for (size_t i = log.size() > k ? log.size() - k : 0; i < log.size(); ++i) {
        const sim::LogEntry& e = log[i];
        std::printf("%10.3f ", static_cast<double>(e.time.count()) / 1e6);
        if (e.command >= 0) {
            std::printf("cmd %02X", e.command);
            for (uint8_t a : e.args) std::printf(" %02X", a);
            if (e.address >= 0) std::printf(" @%lld", static_cast<long long>(e.address));
            if (!e.reply.empty() && e.reply.size() <= 4) {
                std::printf(" ->");
                for (uint8_t r : e.reply) std::printf(" %02X", r);
            } else if (!e.reply.empty()) {
                std::printf(" -> %zu байт", e.reply.size());
            }
            if (!e.note.empty()) std::printf(" (%s)", e.note.c_str());
        } else {
            std::printf("%s", e.note.c_str());
        }
        std::printf("\n");
    }
}

// Adds a programmer with a cartridge of the given code, or code 44 when none is given or it does
// not parse. The list stops at 16 programmers, and an add that returns null prints nothing.
void AddProgrammer(sim::Simulator& s, const std::vector<std::string>& w) {
    long code = 44;
    if (w.size() > 1 && !ParseInt(w[1], code)) code = 44;
    if (s.size() >= 16) {
        std::printf("не больше 16 программаторов\n");
    } else if (sim::SimProgrammer* p = s.add()) {
        p->insert(static_cast<uint8_t>(code));
        std::printf("%zu: %s\n", s.size() - 1, p->port().c_str());
    }
}

// `fault N KIND [ARGS]`: the fault to inject, or nothing when the line was `clear` (done here) or
// names no fault (said here).
std::optional<sim::Fault> ParseFault(sim::SimProgrammer& p, const std::vector<std::string>& w) {
    // A fault fires once by default. A named page, or a slow reply, sets times to -1 so that it
    // repeats.
    sim::Fault f;
    f.times = 1;
    long cmd = -1;
    long v = 0;
    if (w[2] == "no-reply") {
        f.type = sim::Fault::Type::NoReply;
        if (w.size() > 3 && ParseInt(w[3], cmd)) f.command = static_cast<int>(cmd);
    } else if (w[2] == "refuse" || w[2] == "corrupt") {
        f.type = w[2] == "refuse" ? sim::Fault::Type::RefusePage : sim::Fault::Type::CorruptPage;
        // A page named: that page, every time it is written.
        long page = -1;
        // A negative or unparsable page leaves the fault as a one-shot on the next page write.
        if (w.size() > 3 && ParseInt(w[3], page) && page >= 0) {
            f.address = page;
            f.times = -1;
        }
    } else if (w[2] == "slow" && w.size() > 3 && ParseInt(w[3], v) && v >= 0) {
        f.type = sim::Fault::Type::SlowReply;
        f.delay = std::chrono::milliseconds(v);
        f.times = -1;
        if (w.size() > 4 && ParseInt(w[4], cmd)) f.command = static_cast<int>(cmd);
    } else if (w[2] == "unplug") {
        f.type = sim::Fault::Type::UnplugDuringWrite;
    } else if (w[2] == "clear") {
        p.clearFaults();
        return std::nullopt;
    } else {
        std::printf("какой сбой? (см. 'help')\n");
        return std::nullopt;
    }
    return f;
}

// A command for programmer N (w[1]).
void ProgrammerCommand(sim::SimProgrammer& p, const std::vector<std::string>& w) {
    const std::string& c = w[0];
    long v = 0;
    if (c == "plug") {
        std::printf(p.plug() ? "%s\n" : "не удалось подключить\n", p.port().c_str());
    } else if (c == "unplug") {
        p.unplug();
    } else if (c == "insert" && w.size() > 2 && ParseInt(w[2], v) && v >= 0 && v <= 255) {
        p.insert(static_cast<uint8_t>(v));
    } else if (c == "remove") {
        p.remove();
    } else if (c == "reinsert") {
        if (const auto code = p.cartridgeCode()) {
            std::vector<uint8_t> memory = p.cartridge();
            p.remove();
            p.insert(*code, std::move(memory));
        }
    } else if (c == "version" && w.size() > 2 && ParseInt(w[2], v) && v >= 0) {
        p.setFirmwareVersion(static_cast<uint32_t>(v));
    } else if (c == "log") {
        // Shows 20 entries unless a positive count is given.
        long k = 20;
        if (w.size() > 2) ParseInt(w[2], k);
        ShowLog(p, static_cast<size_t>(k > 0 ? k : 20));
    } else if (c == "fault" && w.size() > 2) {
        if (const std::optional<sim::Fault> f = ParseFault(p, w)) p.inject(*f);
    } else {
        std::printf("неизвестная команда (см. 'help')\n");
    }
}

// One command line; false to end.
bool Command(sim::Simulator& s, const std::string& line) {
    // Splits the line on whitespace and ignores empty lines. Commands that take no programmer
    // number are handled first. The rest need w[1] to be an existing index, so ProgrammerCommand
    // always gets a real programmer.
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    if (w.empty()) return true;
    const std::string& c = w[0];
    if (c == "quit" || c == "exit") return false;
    if (c == "help" || c == "?") {
        std::printf("%s", kHelp);
        return true;
    }
    if (c == "list") {
        List(s);
        return true;
    }
    if (c == "add") {
        AddProgrammer(s, w);
        return true;
    }
    long n = -1;
    if (w.size() < 2 || !ParseInt(w[1], n) || n < 0 || static_cast<size_t>(n) >= s.size()) {
        std::printf("какой программатор? (см. 'list', 'help')\n");
        return true;
    }
    ProgrammerCommand(*s.programmer(static_cast<size_t>(n)), w);
    return true;
}

// The defaults of 2 programmers with code 44 match the option help in kLmkSim.
struct SimOptions {
    std::string folder;
    long count = 2;
    long code = 44;
    bool serve = false;
};

// Creates the simulator in the folder and adds `count` programmers, each with a cartridge of
// `code`. It prints where they are and the variable to export. It then either waits for Ctrl-C or
// SIGTERM (--serve), or reads commands from stdin until "quit" or end of input.
int RunSim(const SimOptions& o) {
    const std::string& folder = o.folder;
    const long count = o.count, code = o.code;
    const bool serve = o.serve;
    CatchInterrupt();
    sim::Simulator s(folder);
    // An empty folder() means the simulator could not set up the folder.
    if (s.folder().empty()) {
        LmkError("sim", "не удалось использовать папку %s", folder.c_str());
        return lmk_exit::kFailed;
    }
    for (long i = 0; i < count; ++i) {
        sim::SimProgrammer* p = s.add();
        if (!p) {
            LmkError("sim", "нет псевдотерминала для программатора");
            return lmk_exit::kFailed;
        }
        p->insert(static_cast<uint8_t>(code));
    }
    // The printed export line lets lmk or the window in another terminal find the port links.
    std::printf("Имитируемых программаторов: %ld, в %s\nВ другом терминале: export %s=%s\n", count,
                folder.c_str(), sim::kSimFolderVariable, folder.c_str());
    List(s);
    std::fflush(stdout);

    if (serve) {
        WaitForInterrupt();
        return lmk_exit::kSuccess;
    }
    std::printf("Команды - 'help'.\n");
    // The prompt is shown only when stdin is a terminal, so piped commands give output without
    // prompts.
    const bool prompt = isatty(STDIN_FILENO) != 0;
    InputLines input(STDIN_FILENO);
    std::string line;
    for (;;) {
        if (prompt) std::printf("sim> ");
        std::fflush(stdout);
        if (!input.next(line) || !Command(s, line)) break;
    }
    // Ends the line the last prompt left open when input ended, for example with Ctrl-D.
    if (prompt) std::printf("\n");
    return lmk_exit::kSuccess;
}

int Sim(const LmkParsed& p) {
    SimOptions o;
    o.folder = p.value("dir", DefaultFolder());
    o.serve = p.has("serve");
    long long count = o.count, code = o.code;
    // The 1..16 range for -n matches the limit AddProgrammer keeps.
    if (!p.number("number", 1, 16, count)) return LmkUsageError("sim", "-n - число от 1 до 16");
    if (!p.number("insert", 0, 255, code)) return LmkUsageError("sim", "--insert - код ЛМК от 0 до 255");
    o.count = static_cast<long>(count);
    o.code = static_cast<long>(code);
    return RunSim(o);
}

}  // namespace

// Registers the command: no operands, options for the folder, the count, the starting cartridge
// code and serve mode, with the prompt's help as its long help.
const LmkCommand kLmkSim = {
    {"sim",
     "",
     "имитируемые программаторы на псевдотерминалах, для проб без оборудования",
     0,
     0,
     {{"dir", 0, "ПАПКА", "куда класть ссылки портов ($XDG_RUNTIME_DIR/korvis-sim или /tmp/korvis-sim-UID)"},
      {"number", 'n', "N", "сколько программаторов (1..16, по умолчанию 2)"},
      {"insert", 0, "КОД", "ЛМК в каждом при запуске (по умолчанию 44: 2 МБ; 1 - нет ЛМК)"},
      {"serve", 0, nullptr, "без приглашения: работать до Ctrl-C или SIGTERM"}},
     kHelp},
    Sim};

}  // namespace korvis::app
