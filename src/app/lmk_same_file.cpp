/*
 * Compares two paths in three ways, cheapest first: lexically, then with symlinks resolved, then
 * by file identity when both files exist.
 */
#include "app/lmk_same_file.h"

#include <filesystem>
#include <system_error>

namespace korvis::app {

namespace fs = std::filesystem;

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // The lexical match catches "out.wav" against "./out.wav" even when neither file exists yet.
    const fs::path pa = fs::absolute(a, ec).lexically_normal();
    const fs::path pb = fs::absolute(b, ec).lexically_normal();
    if (!pa.empty() && pa == pb) return true;
    // weakly_canonical resolves links in the existing part of a path, so a symlink to the image
    // counts as the image.
    const fs::path ca = fs::weakly_canonical(a, ec);
    const bool haveA = !ec;
    const fs::path cb = fs::weakly_canonical(b, ec);
    if (haveA && !ec && ca == cb) return true;
    // Hard links and other names of one file: only files that exist can be compared.
    if (!fs::exists(a, ec) || !fs::exists(b, ec)) return false;
    return fs::equivalent(a, b, ec) && !ec;
}

const std::string* SameAsAny(const std::string& path, const std::vector<std::string>& others) {
    for (const std::string& o : others)
        if (SameFile(path, o)) return &o;
    return nullptr;
}

}  // namespace korvis::app
