/*
 * Prints lines for a person, controlled by one verbosity level held here. LmkSay writes to stdout
 * from level 1, and LmkDetail writes to stderr from level 2. LmkError always writes to stderr with
 * "lmk COMMAND: " in front. Every line goes through Line, which clears the progress line, adds a
 * newline and flushes.
 */
#include "app/lmk_output.h"

#include <cstdio>
#include <string>

#include "app/lmk_exit.h"
#include "app/lmk_progress.h"

namespace korvis::app {

namespace {

// Stays at 1, normal, until SetLmkVerbosity sets another level.
int gLevel = 1;

void Line(std::FILE* out, const char* prefix, const char* format, va_list args) {
    // A progress line on the terminal is cleared first, so that the text does not run into it.
    LmkProgressClear();
    if (prefix) std::fputs(prefix, out);
    std::vfprintf(out, format, args);
    std::fputc('\n', out);
    // Flushing each line makes it leave the buffer at once, so stdout and stderr lines appear in
    // the order they were printed.
    std::fflush(out);
}

}  // namespace

void SetLmkVerbosity(int level) { gLevel = level; }
int LmkVerbosity() { return gLevel; }

void LmkSay(const char* format, ...) {
    if (gLevel < 1) return;
    va_list args;
    va_start(args, format);
    Line(stdout, nullptr, format, args);
    va_end(args);
}

void LmkDetail(const char* format, ...) {
    if (gLevel < 2) return;
    va_list args;
    va_start(args, format);
    Line(stderr, nullptr, format, args);
    va_end(args);
}

void LmkError(const char* command, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string prefix = std::string("lmk ") + command + ": ";
    Line(stderr, prefix.c_str(), format, args);
    va_end(args);
}

int LmkUsageError(const char* command, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string prefix = std::string("lmk ") + command + ": ";
    // The help hint goes after the formatted text as a second line, using the same va_list.
    const std::string text = std::string(format) + "\nПодробнее: lmk " + command + " --help";
    Line(stderr, prefix.c_str(), text.c_str(), args);
    va_end(args);
    return lmk_exit::kUsage;
}

}  // namespace korvis::app
