#include "app/lmk_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "app/lmk_output.h"

namespace korvis::app {

namespace {

std::mutex gMutex;
bool gEnabled = false;
int gShown = 0;  // lines on the screen; the cursor stays at the end of the last one

// Takes the lines away and leaves the cursor where the first one began.
void Erase() {
    if (gShown == 0) return;
    std::string s = "\r";
    for (int i = 1; i < gShown; ++i) s += "\033[A";
    s += "\033[J";
    std::fputs(s.c_str(), stderr);
    gShown = 0;
}

int Columns() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    const char* c = std::getenv("COLUMNS");  // NOLINT(concurrency-mt-unsafe): nothing sets it
    const int n = c ? std::atoi(c) : 0;
    return n > 0 ? n : 80;
}

size_t CharCount(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// The byte offset where character `k` starts (or the end).
size_t OffsetOfChar(const std::string& s, size_t k) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((s[i] & 0xC0) == 0x80) continue;
        if (n++ == k) return i;
    }
    return s.size();
}

}  // namespace

void LmkProgressSetUp() {
    const char* term = std::getenv("TERM");  // NOLINT(concurrency-mt-unsafe): before any thread
    std::lock_guard lock(gMutex);
    gEnabled = LmkVerbosity() >= 1 && isatty(STDERR_FILENO) && !(term && std::strcmp(term, "dumb") == 0);
}

bool LmkProgressEnabled() {
    std::lock_guard lock(gMutex);
    return gEnabled;
}

std::string FitProgressLine(const std::string& label, const std::string& detail, int columns) {
    // The last column stays free: a character there makes some terminals wrap.
    const size_t room = columns > 1 ? static_cast<size_t>(columns) - 1 : 0;
    const size_t labelChars = CharCount(label), detailChars = CharCount(detail);
    if (labelChars + detailChars <= room) return label + detail;
    if (labelChars + 1 < room) {
        const size_t keep = room - labelChars - 1;  // one for the ellipsis
        return label + "…" + detail.substr(OffsetOfChar(detail, detailChars - keep));
    }
    return label.substr(0, OffsetOfChar(label, room));
}

std::string ProgressBar(long long done, long long total, int width) {
    const int percent = total > 0 ? static_cast<int>(std::min(done, total) * 100 / total) : 0;
    const int cells = width > 8 ? width - 8 : 0;
    const int full = cells * percent / 100;
    char tail[16];
    std::snprintf(tail, sizeof tail, "] %3d%%", percent);
    return "[" + std::string(static_cast<size_t>(full), '#') + std::string(static_cast<size_t>(cells - full), '.') +
           tail;
}

void LmkProgressShow(const std::string& label, const std::string& detail) {
    LmkProgressShowLines({{label, detail}});
}

void LmkProgressShowLines(const std::vector<std::pair<std::string, std::string>>& lines) {
    std::lock_guard lock(gMutex);
    if (!gEnabled) return;
    const int columns = Columns();
    std::string out;
    for (const auto& [label, detail] : lines) {
        if (!out.empty()) out += "\n";
        out += FitProgressLine(label, detail, columns);
    }
    Erase();
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    gShown = static_cast<int>(lines.size());
}

void LmkProgressClear() {
    std::lock_guard lock(gMutex);
    Erase();
    std::fflush(stderr);
}

}  // namespace korvis::app
