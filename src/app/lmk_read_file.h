#pragma once
// A whole input file into memory, with a limit, for the commands that read one at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvis::app {

enum class ReadFileResult { Ok, Missing, NotAFile, TooLarge, Failed };

ReadFileResult ReadWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>& out);

}  // namespace korvis::app
