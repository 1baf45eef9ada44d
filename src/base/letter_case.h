#pragma once
// Letter case as the file names of this system know it: written on Windows, compared there
// without regard to case.
#include <string>
#include <string_view>

namespace korvis::base {

// Lower case of ASCII and Cyrillic letters in UTF-8 (А..Я, and Ѐ..Џ with Ё among them); every
// other byte, well-formed or not, stays as it is.
std::string FoldLetterCase(std::string_view text);

}  // namespace korvis::base
