#pragma once
// The account of `lmk inspect --json`: the same content as the text, with fixed English field
// names that scripts may rely on (listed in the manual page).
#include <cstdint>
#include <cstdio>

namespace korvis::image {
struct InspectedImage;
}  // namespace korvis::image

namespace korvis::app {

// The JSON token of a script step's code, the same in every account lmk writes.
const char* ScriptKind(uint8_t code);

// Writes the account as one JSON object and a newline.
void WriteInspectionJson(const image::InspectedImage& image, std::FILE* out);

}  // namespace korvis::app
