/*
 * Reads a regular file whole into a vector and refuses anything larger than a limit. The result
 * says why a read failed: the path is missing, it is not a regular file, the file is too large, or
 * there was a read error.
 */
#include "app/lmk_read_file.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace korvis::app {

ReadFileResult ReadWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>& out) {
    out.clear();
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return ReadFileResult::Missing;
    // A folder or a device would read as an error or as an endless stream.
    if (!std::filesystem::is_regular_file(status)) return ReadFileResult::NotAFile;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return ReadFileResult::Failed;
    uint8_t buf[65536];
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, f.get());
        // Written as n > limit - out.size() so that it cannot overflow: out.size() never exceeds
        // limit here. A file of exactly limit bytes is accepted.
        if (n > limit - out.size()) return ReadFileResult::TooLarge;
        out.insert(out.end(), buf, buf + n);
        // A short read means end of file or an error; ferror below tells the two apart.
        if (n < sizeof buf) break;
    }
    return std::ferror(f.get()) ? ReadFileResult::Failed : ReadFileResult::Ok;
}

}  // namespace korvis::app
