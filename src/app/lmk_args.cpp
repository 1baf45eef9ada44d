/*
 * Reads a command's arguments and writes its help from one merged list: the command's own options
 * followed by the common ones. TablesOf turns that list into getopt_long's short string and long
 * table, and gives each option a code: its short letter, or 256 plus its index when it has none.
 * FindByCode maps each code getopt_long returns back to its spec, and Take records it in
 * LmkParsed. ParseLmkArgs resets getopt's globals on every call, so calls run one after another,
 * never side by side.
 */
#include "app/lmk_args.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvis::app {

namespace {

// The options every command takes, after its own.
const LmkOptionSpec kCommonOptions[] = {
    {"quiet", 'q', nullptr, "только ошибки"},
    {"verbose", 'v', nullptr, "подробнее; дважды у команд программаторов - и обмен с ними"},
    {"help", 'h', nullptr, "эта справка"},
};

// Long options without a short letter are told apart by values past any character.
constexpr int kLongOnly = 256;

// The index in this vector is what CodeOf uses for long-only options, so TablesOf and FindByCode
// must both be given a vector built by this function.
std::vector<LmkOptionSpec> AllOptions(const LmkCommandSpec& spec) {
    std::vector<LmkOptionSpec> all = spec.options;
    all.insert(all.end(), std::begin(kCommonOptions), std::end(kCommonOptions));
    return all;
}

// For example, 'q' gives 113, and a long-only option at index 3 gives 259; the unsigned char cast
// keeps letters above 127 positive.
int CodeOf(const LmkOptionSpec& o, size_t index) {
    return o.shortName ? static_cast<unsigned char>(o.shortName) : kLongOnly + static_cast<int>(index);
}

const LmkOptionSpec* FindByCode(const std::vector<LmkOptionSpec>& all, int code) {
    for (size_t i = 0; i < all.size(); ++i)
        if (CodeOf(all[i], i) == code) return &all[i];
    return nullptr;
}

// For example, {"count", 'n', "N"} reads "-n, --count=N"; without a short letter, four spaces take
// the place of "-x, " so the long names line up.
std::string OptionText(const LmkOptionSpec& o) {
    std::string s = o.shortName ? std::string("-") + o.shortName + ", " : "    ";
    s += "--";
    s += o.name;
    if (o.value) s += std::string("=") + o.value;
    return s;
}

// Columns of the help counted in characters, not bytes: the texts are Cyrillic.
size_t Utf8Length(const std::string& s) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "Да" is 4 bytes but 2
    // characters.
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

bool LmkParsed::has(const std::string& name) const {
    return std::any_of(given.begin(), given.end(), [&](const auto& g) { return g.first == name; });
}

// Walks from the end so the last repetition wins: --x=1 --x=2 gives "2".
std::string LmkParsed::value(const std::string& name, const std::string& fallback) const {
    for (auto it = given.rbegin(); it != given.rend(); ++it)
        if (it->first == name) return it->second;
    return fallback;
}

// When the option is absent this returns true and leaves `out` untouched; otherwise only the last
// value is checked.
bool LmkParsed::number(const std::string& name, long long min, long long max, long long& out) const {
    return !has(name) || ParseLmkNumber(value(name), min, max, out);
}

std::vector<std::string> LmkParsed::values(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& g : given)
        if (g.first == name) out.push_back(g.second);
    return out;
}

namespace {

// What getopt_long reads the options by: the short letters and the long options.
struct GetoptTables {
    std::string shorts = ":";  // a leading colon: a missing value comes back as ':', not '?'
    std::vector<option> longs;
};

// Each option, short or not, also gets a long entry whose code is the one its short letter
// returns, so both spellings reach the same spec; a value-taking letter gets ':' after it, as in
// "n:".
GetoptTables TablesOf(const std::vector<LmkOptionSpec>& all) {
    GetoptTables t;
    for (size_t i = 0; i < all.size(); ++i) {
        const LmkOptionSpec& o = all[i];
        if (o.shortName) {
            t.shorts += o.shortName;
            if (o.value) t.shorts += ':';
        }
        t.longs.push_back({o.name, o.value ? required_argument : no_argument, nullptr, CodeOf(o, i)});
    }
    // getopt_long finds the end of the long table by this all-zero entry.
    t.longs.push_back({nullptr, 0, nullptr, 0});
    return t;
}

// Our message for what getopt_long refused ('?' an unknown option or a value where none is
// taken, ':' a missing value); `word` is the argument it stopped at.
std::string RefusalText(int c, const char* word, const std::vector<LmkOptionSpec>& all) {
    // Here optopt holds the code of the option that lacks its value; the message names it by its
    // long name when that code is known.
    if (c == ':') {
        const LmkOptionSpec* known = FindByCode(all, optopt);
        return std::string("параметру ") + (known ? std::string("--") + known->name : std::string(word)) +
               " нужно значение (" + (known && known->value ? known->value : "") + ")";
    }
    // A known code with '=' in the word means a switch was given a value; a nonzero code that
    // matches no option is an unknown short letter; anything else gets the general message.
    const LmkOptionSpec* known = optopt ? FindByCode(all, optopt) : nullptr;
    if (known && std::strchr(word, '=')) return std::string("параметр --") + known->name + " не принимает значения";
    if (optopt && !known) return std::string("неизвестный параметр -") + static_cast<char>(optopt);
    return std::string("неизвестный или неоднозначный параметр ") + word;
}

// help, quiet and verbose set flags and are never put in `given`. verbose counts 1 to 2 to 3 and
// stops at 3; after -q, -v gives max(0,1)+1 = 2, while -v -q ends at 0.
void Take(const LmkOptionSpec& o, const char* value, LmkParsed& out) {
    const std::string name = o.name;
    if (name == "help") {
        out.help = true;
    } else if (name == "quiet") {
        out.verbosity = 0;
    } else if (name == "verbose") {
        out.verbosity = std::min(3, std::max(out.verbosity, 1) + 1);
    } else {
        out.given.emplace_back(name, o.value && value ? value : "");
    }
}

// Too many is checked first and names the first extra operand: with maxOperands 1 and operands "a
// b", that is 'b'.
bool OperandsFit(const LmkCommandSpec& spec, const LmkParsed& out, std::string& error) {
    const int n = static_cast<int>(out.operands.size());
    if (n > spec.maxOperands) {
        error = "лишний аргумент '" + out.operands[static_cast<size_t>(spec.maxOperands)] + "'";
        return false;
    }
    if (n < spec.minOperands) {
        error = std::string("не хватает аргументов: ") + spec.operands;
        return false;
    }
    return true;
}

}  // namespace

bool ParseLmkArgs(const LmkCommandSpec& spec, const std::vector<std::string>& args, LmkParsed& out,
                  std::string& error) {
    // `out` is reset first, so nothing from an earlier call stays, even when this call fails.
    out = LmkParsed{};
    const std::vector<LmkOptionSpec> all = AllOptions(spec);
    const GetoptTables tables = TablesOf(all);

    // getopt_long reorders its argv; it gets copies.
    std::string program = std::string("lmk ") + spec.name;
    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    // getopt_long starts reading at index 1, so the program text fills index 0.
    argv.push_back(program.data());
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    // argc leaves out the closing nullptr.
    const int argc = static_cast<int>(argv.size()) - 1;

    // optind = 0 makes GNU getopt start afresh; its messages are replaced by ours.
    optind = 0;
    opterr = 0;
    for (;;) {
        int index = -1;
        // NOLINTNEXTLINE(concurrency-mt-unsafe): arguments are parsed before any thread starts
        const int c = getopt_long(argc, argv.data(), tables.shorts.c_str(), tables.longs.data(), &index);
        if (c == -1) break;
        // getopt_long has normally moved optind past what it just read, so optind - 1 is taken as
        // the word; outside 1..argc the word is empty.
        const char* word = optind > 0 && optind <= argc ? argv[static_cast<size_t>(optind) - 1] : "";
        if (c == '?' || c == ':') {
            error = RefusalText(c, word, all);
            return false;
        }
        if (const LmkOptionSpec* o = FindByCode(all, c)) Take(*o, optarg, out);
    }
    // GNU getopt_long moves operands found between options to the end, so after the loop
    // everything from optind on is an operand.
    for (int i = optind; i < argc; ++i) out.operands.emplace_back(argv[static_cast<size_t>(i)]);
    if (out.help) return true;
    return OperandsFit(spec, out, error);
}

std::string LmkCommandHelp(const LmkCommandSpec& spec) {
    std::string s = std::string("Использование: lmk ") + spec.name + " [ПАРАМЕТРЫ]";
    // An empty operands text adds nothing to the usage line.
    if (*spec.operands) s += std::string(" ") + spec.operands;
    s += "\n" + std::string(spec.summary) + "\n\nПараметры:\n";
    const std::vector<LmkOptionSpec> all = AllOptions(spec);
    size_t width = 0;
    // width is the widest option text in characters; each help text starts two spaces past it, so
    // with widths 11 and 17 the shorter line gets 8 spaces.
    for (const LmkOptionSpec& o : all) width = std::max(width, Utf8Length(OptionText(o)));
    for (const LmkOptionSpec& o : all) {
        const std::string text = OptionText(o);
        s += "  " + text + std::string(width - Utf8Length(text) + 2, ' ') + o.help + "\n";
    }
    if (spec.details) s += std::string("\n") + spec.details;
    return s;
}

bool ParseLmkNumber(const std::string& text, long long min, long long max, long long& out) {
    // Longer than 20 characters cannot be a long long and is refused before strtoll runs.
    if (text.empty() || text.size() > 20) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // errno catches out-of-range values, and *end refuses trailing text such as "12x"; strtoll
    // still accepts a leading sign or spaces, so "+5" passes.
    if (errno != 0 || !end || *end || v < min || v > max) return false;
    out = v;
    return true;
}

}  // namespace korvis::app
