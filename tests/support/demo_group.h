#pragma once
// The bundled demo group, copied where a test may write beside it.
#include <filesystem>
#include <string>

// Copies examples/demo into `to` (created), makes every copy writable and dates its sound files
// two days back, as an operator's files are. A voice dated after the current time is refused
// (message 1035), and a file system whose clock runs ahead of this process's would otherwise give
// a copy made a moment ago such a date. Returns the path of the copy's group file.
std::string CopyDemoGroup(const std::filesystem::path& to);
