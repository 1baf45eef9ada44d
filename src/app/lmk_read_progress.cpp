/*
 * Shows a progress bar for work that reads a file, without the work's help. The work runs on its
 * own thread while the calling thread polls every 100 ms. Each poll reads the offset the kernel
 * keeps under /proc for this process's descriptor on that file.
 */
#include "app/lmk_read_progress.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <system_error>

#include "app/lmk_progress.h"

namespace korvis::app {

namespace fs = std::filesystem;

long long ReadPositionOf(const std::string& path) {
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    if (ec) return -1;
    // Each open descriptor is a link in /proc/self/fd. The first one that resolves to the
    // canonical path gives the number on the "pos:" line of its fdinfo. With two descriptors on
    // one file, whichever the directory lists first wins.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(fd.path(), linkError) != target || linkError) continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        std::string key;
        long long pos = -1;
        while (info >> key)
            if (key == "pos:" && info >> pos) return pos;
    }
    return -1;
}

bool RunShowingRead(const std::string& path, const std::string& label, const std::string& shown,
                    const std::function<bool()>& work) {
    if (!LmkProgressEnabled()) return work();
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    const long long total = ec ? 0 : static_cast<long long>(size);
    // The work's exceptions come back through the future, to the command's boundary.
    std::future<bool> done = std::async(std::launch::async, work);
    // No bar is drawn until a descriptor is open and while the size is unknown (0). done.get()
    // also rethrows any exception the work threw.
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        const long long pos = ReadPositionOf(path);
        if (pos >= 0 && total > 0) LmkProgressShow(label + ProgressBar(pos, total, 30) + " ", shown);
    }
    return done.get();
}

}  // namespace korvis::app
