/*
 * Draws each board text as a label in the widget font, then a dark grid of fixed-width cells
 * coloured per character; separator lines draw only a name and a rule. sizeHint and paintEvent
 * must agree: both take the cell size from cellFont_ in the same way and advance by the same
 * heights per line, so the widget's fixed height fits what is drawn.
 */
#include "shell/board_view.h"

#include <QFontDatabase>
#include <QPainter>
#include <algorithm>

namespace korvis::shell {

namespace {

// kPad pads the label column, the board face and the gap after each line; kCellGap is the space
// between cells.
constexpr int kPad = 6;
constexpr int kCellGap = 1;

QColor CellColour(const preview::BoardCell& cell) {
    // A line-code cell is grey whatever colour it carries.
    if (cell.lineCode) return QColor(120, 120, 120);
    switch (cell.colour) {
        case preview::BoardColour::Green: return QColor(80, 230, 80);
        case preview::BoardColour::Red: return QColor(255, 70, 50);
        case preview::BoardColour::Yellow: return QColor(255, 235, 60);
        case preview::BoardColour::Normal: break;
    }
    return QColor(255, 176, 0);  // the amber of the boards' LEDs
}

}  // namespace

// The system's fixed-width font, in bold and at least 11 points; the fixed vertical policy makes
// the height follow sizeHint.
BoardView::BoardView(QWidget* parent) : QWidget(parent), cellFont_(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {
    cellFont_.setBold(true);
    cellFont_.setPointSize(std::max(cellFont_.pointSize(), 11));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void BoardView::setLines(std::vector<preview::BoardLine> lines) {
    lines_ = std::move(lines);
    // updateGeometry is needed because a new set of lines changes the height hint.
    updateGeometry();
    update();
}

int BoardView::rowsOf(const preview::BoardLine& line) const {
    if (line.separator) return 0;
    // Ceiling division: with N columns, N cells take 1 row and N + 1 take 2; an empty text still
    // takes 1 row.
    return std::max(1, (static_cast<int>(line.cells.size()) + preview::kBoardColumns - 1) / preview::kBoardColumns);
}

int BoardView::labelWidth() const {
    int w = 0;
    // Separator names count too, since they are drawn in the same column.
    for (const preview::BoardLine& l : lines_) w = std::max(w, fontMetrics().horizontalAdvance(QString::fromStdString(l.typeName)));
    return w + 2 * kPad;
}

QSize BoardView::sizeHint() const {
    const QFontMetrics cell(cellFont_);
    // 'W' stands for the widest glyph, so every character fits its cell.
    const int cw = cell.horizontalAdvance(QLatin1Char('W')) + kCellGap;
    const int ch = cell.height() + kCellGap;
    int h = kPad;
    for (const preview::BoardLine& l : lines_) h += l.separator ? fontMetrics().height() : rowsOf(l) * ch + kPad;
    return {labelWidth() + preview::kBoardColumns * cw + 2 * kPad, h + kPad};
}

void BoardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFontMetrics cell(cellFont_);
    const int cw = cell.horizontalAdvance(QLatin1Char('W')) + kCellGap;
    const int ch = cell.height() + kCellGap;
    const int left = labelWidth();
    // The kPad added here is split as kPad/2 on each side of the grid.
    const int boardWidth = preview::kBoardColumns * cw + kPad;
    int y = kPad;
    for (const preview::BoardLine& l : lines_) {
        // Font and pen are reset on every line because the cell loop leaves cellFont_ and a cell
        // colour set.
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        if (l.separator) {
            const int h = fontMetrics().height();
            p.setPen(palette().color(QPalette::Mid));
            p.drawText(QRect(kPad, y, left - kPad, h), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(l.typeName));
            p.drawLine(left, y + h / 2, left + boardWidth, y + h / 2);
            y += h;
            continue;
        }
        const int rows = rowsOf(l);
        p.drawText(QRect(kPad, y, left - kPad, ch), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(l.typeName));
        p.fillRect(QRect(left, y, boardWidth, rows * ch + kPad / 2), QColor(20, 18, 16));
        p.setFont(cellFont_);
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < preview::kBoardColumns; ++col) {
                const QRect r(left + kPad / 2 + col * cw, y + kPad / 4 + row * ch, cw - kCellGap, ch - kCellGap);
                p.fillRect(r, QColor(36, 32, 28));
                const size_t i = static_cast<size_t>(row) * preview::kBoardColumns + static_cast<size_t>(col);
                // Cells past the end of the text stay as empty dark cells.
                if (i >= l.cells.size()) continue;
                p.setPen(CellColour(l.cells[i]));
                p.drawText(r, Qt::AlignCenter, QString::fromStdString(l.cells[i].utf8));
            }
        y += rows * ch + kPad;
    }
}

}  // namespace korvis::shell
