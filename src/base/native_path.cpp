/*
 * Turns resolved names into openable paths. The slashed name is used when it exists as written.
 * Otherwise each component is tried exactly, and only a component that does not exist is matched
 * without regard to case by scanning its folder in MatchEntry.
 */
#include "base/native_path.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/letter_case.h"

namespace korvis::base {

namespace {

bool Exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// The one entry of `folder` equal to `name` without regard to case; nothing for none or several.
std::optional<std::string> MatchEntry(const std::string& folder, std::string_view name) {
    std::error_code ec;
    // An empty folder is the first component of a relative path, so the working folder is scanned.
    std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec);
    if (ec) return std::nullopt;
    const std::string want = FoldLetterCase(name);
    std::optional<std::string> found;
    bool ambiguous = false;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (FoldLetterCase(entry) == want) {
            // Scanning goes on after a match, so a second entry that differs only in case makes
            // the name ambiguous.
            if (found) ambiguous = true;
            found = entry;
        }
    }
    // A read error part-way through gives nothing rather than a match from a partial listing.
    if (ec) return std::nullopt;
    if (ambiguous) return std::nullopt;
    return found;
}

}  // namespace

std::string ToNativeSlashes(std::string_view resolvedName) {
    std::string s(resolvedName);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::optional<std::string> FindNativePath(std::string_view resolvedName) {
    const std::string s = ToNativeSlashes(resolvedName);
    if (s.empty()) return std::nullopt;
    if (Exists(s)) return s;

    std::vector<std::string_view> parts;
    std::string_view rest(s);
    std::string cur;
    // A leading slash is kept as the root because splitting drops empty components, so "a//b"
    // becomes a/b.
    if (rest.front() == '/') cur = "/";
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    for (std::string_view part : parts) {
        std::string next = cur;
        if (!next.empty() && next.back() != '/') next += '/';
        // Dot components are appended as written and never case-matched.
        if (part == "." || part == "..") {
            cur = next + std::string(part);
            continue;
        }
        std::string exact = next + std::string(part);
        if (Exists(exact)) {
            cur = std::move(exact);
            continue;
        }
        std::optional<std::string> entry = MatchEntry(cur, part);
        if (!entry) return std::nullopt;
        cur = next + *entry;
    }
    // This check matters when the last components were dots, since those were appended without
    // checking.
    if (!Exists(cur)) return std::nullopt;
    return cur;
}

std::string NativePath(std::string_view resolvedName) {
    if (std::optional<std::string> found = FindNativePath(resolvedName)) return *found;
    return ToNativeSlashes(resolvedName);
}

}  // namespace korvis::base
