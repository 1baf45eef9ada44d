#pragma once
// Images for the preview tests: a generated group whose voices are real packed voices (so that
// they decode), and the demo group built from its sources.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "preview/image_preview.h"
#include "voice/packed_decoder.h"

namespace previewfix {

// Overwrites the packed file of `source` (as WritePackedVoice names it) with a decodable voice:
// a silence run, `blocks` code blocks of pseudo-random codes and the closing 0x00.
void WriteDecodableVoice(const std::filesystem::path& folder, const std::string& source, uint8_t rateCode,
                         uint32_t seed, int blocks = 3);

// Builds the group file; the image is cut to its length. Fails the calling test on a failed build.
std::vector<uint8_t> BuildImage(const std::string& groupFile);

// The demo group copied into `folder` and built with a second language.
std::vector<uint8_t> BuildDemo(const std::filesystem::path& folder);

// Decodes a packed voice file whole.
korvis::voice::DecodedVoice DecodeFile(const std::filesystem::path& packed);

// Every packed file in `voiceFolder` by the image offset where the image holds its data.
std::map<uint32_t, std::filesystem::path> PackedFilesByOffset(const std::filesystem::path& voiceFolder,
                                                              const korvis::preview::ImagePreview& preview);

}  // namespace previewfix
