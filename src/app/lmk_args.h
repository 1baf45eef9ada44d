#pragma once
// The one command-line parser of lmk. Every command describes its operands and options once, in
// an LmkCommandSpec; the parser (getopt_long underneath) reads the arguments against it and the
// help text is made from it, so the two cannot disagree. -h/--help, -q/--quiet and -v/--verbose
// belong to every command.
#include <string>
#include <utility>
#include <vector>

namespace korvis::app {

struct LmkOptionSpec {
    const char* name;            // the long name, without "--"
    char shortName = 0;          // 0: none
    const char* value = nullptr; // the value's name in the help; nullptr for a switch
    const char* help = "";       // one line, Russian
};

struct LmkParsed;

struct LmkCommandSpec {
    const char* name;
    const char* operands;        // how the operands read in the usage line ("" for none)
    const char* summary;         // what the command does, one line
    int minOperands = 0;
    int maxOperands = 0;
    std::vector<LmkOptionSpec> options;
    const char* details = nullptr;  // more lines after the options, or nullptr
};

// What the parser found, for a command to turn into its own options.
struct LmkParsed {
    std::vector<std::pair<std::string, std::string>> given;  // (long name, value or ""), in order
    std::vector<std::string> operands;
    bool help = false;
    int verbosity = 1;  // 0 with -q, 1 normally, 2 with -v, 3 with -v -v

    bool has(const std::string& name) const;
    // The last value given for `name`, or `fallback`.
    std::string value(const std::string& name, const std::string& fallback = {}) const;
    // Every value given for `name`, in order.
    std::vector<std::string> values(const std::string& name) const;
    // The last value of `name` as an integer within [min, max] into `out`. True also when the
    // option was not given (`out` then as it was); false for any other value.
    bool number(const std::string& name, long long min, long long max, long long& out) const;
};

// Parses `args` (without the program name and the command word). False with `error` set (Russian,
// without the program's name) on an unknown option, a missing or unexpected value, or the wrong
// number of operands. With --help the operands are not counted.
bool ParseLmkArgs(const LmkCommandSpec& spec, const std::vector<std::string>& args, LmkParsed& out,
                  std::string& error);

// The command's help: usage line, summary, operands' and options' lines.
std::string LmkCommandHelp(const LmkCommandSpec& spec);

// An integer operand or option value within [min, max]; false when it is not one.
bool ParseLmkNumber(const std::string& text, long long min, long long max, long long& out);

}  // namespace korvis::app
