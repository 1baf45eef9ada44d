#pragma once
// Files that other runs rely on (packed voices, decoded MP3s, description files, read-back
// images) are written under a temporary name in the target's folder and renamed over the target
// only when complete, so that a failure never leaves a half-written file that a later run would
// take for whole, nor destroys the file that was there.
#include <cstdio>
#include <string>
#include <string_view>

namespace korvis::base {

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile() { Discard(); }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file beside `target`. False when it cannot be created.
    bool Create(const std::string& target);
    std::FILE* file() const { return file_; }
    // Flushes, closes and renames over the target. False (and nothing left behind) on any error.
    bool Commit();
    // Closes and removes the temporary file.
    void Discard();

private:
    std::string target_;
    std::string temp_;
    std::FILE* file_ = nullptr;
};

// Replaces `target` with `bytes` through an AtomicFile. False on any error, the target then as it
// was and no temporary left behind.
bool WriteFileAtomically(const std::string& target, std::string_view bytes);

}  // namespace korvis::base
