#pragma once
// Reads a cartridge image file whole. A file larger than a cartridge is not an image.
#include <cstdint>
#include <string>
#include <vector>

namespace korvis::preview {

// True with `bytes` filled; otherwise false with `error` (Russian) saying why.
bool LoadImageFile(const std::string& nativePath, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace korvis::preview
