#include "base/letter_case.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvis::base;

TEST(FoldLetterCase, LowersAsciiAndCyrillicOnly) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"VOICE\\Stop1.WAV", "voice\\stop1.wav"},
        {"АБВ ЭЮЯ абв", "абв эюя абв"},
        {"ЁЖИК Ђ Џ Ѐ", "ёжик ђ џ ѐ"},  // the letters before А (U+0400..U+040F)
        {"ёЁ", "ёё"},
        {"Ω Ä ß", "Ω Ä ß"},  // other scripts are left alone
        // Bytes that are no two-byte letter stay as they are.
        {std::string("\xD0", 1), std::string("\xD0", 1)},
        {std::string("\xD0" "A", 2), std::string("\xD0" "a", 2)},
        {std::string("\xC0\x80Z", 3), std::string("\xC0\x80z", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(FoldLetterCase(c.in), c.out);
    }
}
