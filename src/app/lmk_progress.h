#pragma once
// The one progress line of lmk: on stderr, only when stderr is a terminal that is not TERM=dumb
// and -q was not given, redrawn in place and cut to the terminal's width so that it never wraps.
// Safe to call from several threads (voices are packed side by side).
#include <string>
#include <utility>
#include <vector>

namespace korvis::app {

// Decided once, from the terminal and the verbosity; call after SetLmkVerbosity.
void LmkProgressSetUp();
bool LmkProgressEnabled();
// Replaces the line with `label` followed by `detail`; when the two do not fit, the start of
// `detail` gives way (the end of a file name says the most).
void LmkProgressShow(const std::string& label, const std::string& detail = {});
// Several lines at once (one per programmer), each fitted like the single line, redrawn in place.
void LmkProgressShowLines(const std::vector<std::pair<std::string, std::string>>& lines);
// Removes the line (or lines), so that ordinary output can follow.
void LmkProgressClear();

// `text` cut to `columns` characters: the start of the detail goes first, then the label's end.
std::string FitProgressLine(const std::string& label, const std::string& detail, int columns);
// "[#####.....]  42%" of `width` characters in all.
std::string ProgressBar(long long done, long long total, int width);

}  // namespace korvis::app
