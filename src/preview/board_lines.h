#pragma once
// The texts the boards show for one event, in the order of its display list, each with its type
// and its characters as the board draws them: the board character set read back to letters, and
// the colour codes of free texts turned into the colour of the characters after them.
#include <cstdint>
#include <string>
#include <vector>

#include "image/image_inspector.h"

namespace korvis::preview {

enum class BoardColour : uint8_t { Normal, Green, Red, Yellow };

struct BoardCell {
    std::string utf8;          // one character
    BoardColour colour = BoardColour::Normal;
    bool lineCode = false;     // the line code of a free text (written @/), drawn as a mark
};

struct BoardLine {
    uint8_t type = 0;
    std::string typeName;      // as the inspector names it
    std::string text;          // as the inspector prints it (codes in their @ form)
    bool separator = false;    // a control text (separators, 0x1F): no characters
    std::vector<BoardCell> cells;
};

// The width of a board line in characters: a text of two languages is at most 31.
inline constexpr int kBoardColumns = 32;

std::vector<BoardLine> EventBoardLines(const image::InspectedEvent& event);

}  // namespace korvis::preview
