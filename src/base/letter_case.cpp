/*
 * Lowers ASCII letters and two-byte Cyrillic capitals in one pass; every other byte is copied
 * unchanged.
 */
#include "base/letter_case.h"

namespace korvis::base {

std::string FoldLetterCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c + 32);
        } else if ((c == 0xD0 || c == 0xD1) && i + 1 < text.size()) {
            const unsigned char d = static_cast<unsigned char>(text[i + 1]);
            unsigned cp = ((c & 0x1Fu) << 6) | (d & 0x3Fu);
            // A lead byte with no continuation byte after it is copied alone.
            if ((d & 0xC0) != 0x80) {
                out += static_cast<char>(c);
                continue;
            }
            // For Я (D0 AF), 0x42F becomes 0x44F and is written as D1 8F.
            if (cp >= 0x410 && cp <= 0x42F) cp += 0x20;       // А..Я
            else if (cp >= 0x400 && cp <= 0x40F) cp += 0x50;  // Ѐ..Џ
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace korvis::base
