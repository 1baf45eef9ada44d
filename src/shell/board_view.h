#pragma once
// The boards' texts of one event drawn as the boards show them: one line per text, a grid of
// character cells of the board's width in a fixed-width font, lit in the text's colours on a dark
// face; a text longer than the board runs on in the rows below.
#include <QWidget>
#include <vector>

#include "preview/board_lines.h"

namespace korvis::shell {

class BoardView : public QWidget {
    Q_OBJECT
public:
    explicit BoardView(QWidget* parent = nullptr);

    void setLines(std::vector<preview::BoardLine> lines);
    const std::vector<preview::BoardLine>& lines() const { return lines_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int rowsOf(const preview::BoardLine& line) const;
    int labelWidth() const;

    std::vector<preview::BoardLine> lines_;
    QFont cellFont_;
};

}  // namespace korvis::shell
