#pragma once
// Whether an output would overwrite an input or another output. Checked before anything is
// written, so that a slip on the command line never destroys a file.
#include <string>
#include <vector>

namespace korvis::app {

// True when `a` and `b` name one file: the same path once made absolute and normal, the same path
// once links are resolved, or, when both exist, the same file on disk.
bool SameFile(const std::string& a, const std::string& b);

// The first of `others` that is the same file as `path`, or nullptr.
const std::string* SameAsAny(const std::string& path, const std::vector<std::string>& others);

}  // namespace korvis::app
