#pragma once
// What lmk prints for a person, by how much was asked for: -q leaves only errors, -v adds detail.
// Results a command exists to give (inspect's account, the list of devices, JSON) are printed
// whatever the level. Every text is Russian and UTF-8.
#include <cstdarg>

namespace korvis::app {

// 0 quiet, 1 normal, 2 detail (-v), 3 detail and wire trace (-v -v).
void SetLmkVerbosity(int level);
int LmkVerbosity();

// A line about the work done, on stdout; not with -q.
void LmkSay(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line of detail, on stderr; only with -v.
void LmkDetail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "lmk COMMAND: text" on stderr, always.
void LmkError(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A command line the command cannot use: LmkError's line, then where its help is. Returns the
// usage exit status.
int LmkUsageError(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace korvis::app
