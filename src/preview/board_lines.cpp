/*
 * Turns each display text of an event into a BoardLine, keeping the inspector's type name and
 * printed text and splitting the raw board bytes into cells. Colour codes change the colour of the
 * cells after them without making a cell of their own. The line code becomes a marker cell, and
 * every other byte is read back to UTF-8 one byte at a time.
 */
#include "preview/board_lines.h"

#include "image/image_layout.h"
#include "image/recoding.h"

namespace korvis::preview {

using namespace image::image_layout;

namespace {

// Free-text codes as the builder writes them from @G, @R, @Y and @/.
constexpr uint8_t kCodeGreen = 0x01;
constexpr uint8_t kCodeRed = 0x02;
constexpr uint8_t kCodeYellow = 0x03;
constexpr uint8_t kCodeLine = 0x04;

// The colour starts as Normal for each text and lasts until the next colour code.
std::vector<BoardCell> Cells(const std::string& board) {
    std::vector<BoardCell> cells;
    BoardColour colour = BoardColour::Normal;
    for (const char ch : board) {
        const auto c = static_cast<uint8_t>(ch);
        switch (c) {
            case kCodeGreen: colour = BoardColour::Green; continue;
            case kCodeRed: colour = BoardColour::Red; continue;
            case kCodeYellow: colour = BoardColour::Yellow; continue;
            // The line code takes the current colour and is drawn as a pilcrow with lineCode set.
            case kCodeLine: cells.push_back({"¶", colour, true}); continue;
            default: break;
        }
        // Each byte is converted on its own, so each cell comes from one board byte.
        cells.push_back({image::BoardTextToUtf8(std::string(1, ch)), colour, false});
    }
    return cells;
}

}  // namespace

std::vector<BoardLine> EventBoardLines(const image::InspectedEvent& event) {
    std::vector<BoardLine> lines;
    for (const image::InspectedText& t : event.display) {
        BoardLine line;
        line.type = t.type;
        line.typeName = image::DisplayTypeName(t.type);
        line.text = t.utf8;
        // A line is a separator only when it has no bytes and is one of these three control types.
        line.separator = t.bytes.empty() &&
                         (t.type == kFirstSeparator || t.type == kSecondSeparator || t.type == kControlText0);
        line.cells = Cells(t.bytes);
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace korvis::preview
