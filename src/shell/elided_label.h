#pragma once
// A one-line label that never widens its column and never draws past its edge: a text wider than
// the label is drawn shortened with "…" (at the start, to keep a path's file or device name in
// sight, or in the middle), and the whole text is shown as a tooltip. text() stays the whole text.
#include <QLabel>
#include <QString>

namespace korvis::shell {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    // The text as drawn at the label's present width.
    QString Drawn() const;
    // As wide as an ellipsis, one line high: the text gives way instead of the layout.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    Qt::TextElideMode mode_;
};

}  // namespace korvis::shell
