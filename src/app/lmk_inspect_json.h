#pragma once
// The account of `lmk inspect --json`: the same content as the text, with fixed English field
// names that scripts may rely on (listed in the manual page).
#include <cstdio>

struct InspectedImage;

// Writes the account as one JSON object and a newline.
void WriteInspectionJson(const InspectedImage& image, std::FILE* out);
