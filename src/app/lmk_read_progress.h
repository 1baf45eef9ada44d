#pragma once
// Progress of work that reads one file from start to end (packing a voice, decoding an MP3),
// without the work's help: the work runs on a thread of its own while the progress line follows
// how far the process has read the file, as the kernel keeps it for the open file.
#include <functional>
#include <string>

namespace korvis::app {

// Runs `work` and returns its result, showing `label`, a bar and `shown` meanwhile. With no
// progress line (not a terminal, -q) it runs on the calling thread and nothing else happens.
bool RunShowingRead(const std::string& path, const std::string& label, const std::string& shown,
                    const std::function<bool()>& work);

// How far this process has read `path` through any descriptor open on it, or -1 when none is open.
long long ReadPositionOf(const std::string& path);

}  // namespace korvis::app
