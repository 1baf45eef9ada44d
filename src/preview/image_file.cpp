/*
 * Reads a file into a byte vector with one fread() and refuses a file larger than a cartridge,
 * while shorter files are accepted.
 */
#include "preview/image_file.h"

#include <cstdio>
#include <memory>

#include "image/image_layout.h"

namespace korvis::preview {

bool LoadImageFile(const std::string& nativePath, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(nativePath.c_str(), "rb"), &std::fclose);
    if (!f) {
        error = "не удалось открыть файл образа: " + nativePath;
        return false;
    }
    // One byte more than a cartridge holds tells a too large file from a full one.
    bytes.resize(image::image_layout::kImageSize + 1);
    // got reaching kImageSize + 1 can only mean the file is larger than a cartridge.
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), f.get());
    if (std::ferror(f.get())) {
        // Every failure leaves bytes empty.
        bytes.clear();
        error = "ошибка чтения файла образа: " + nativePath;
        return false;
    }
    if (got > image::image_layout::kImageSize) {
        bytes.clear();
        error = "файл больше образа ЛМК (16 МБ): " + nativePath;
        return false;
    }
    bytes.resize(got);
    // This frees the extra byte reserved for the size check, along with any other spare room.
    bytes.shrink_to_fit();
    return true;
}

}  // namespace korvis::preview
