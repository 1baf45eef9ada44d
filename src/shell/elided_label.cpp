#include "shell/elided_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

namespace korvis::shell {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString ElidedLabel::Drawn() const {
    return fontMetrics().elidedText(text(), mode_, std::max(0, contentsRect().width() - 2 * margin()));
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right() + 2 * margin(),
            fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
    // The frame as a label draws it, then the text as it fits (the background is filled before).
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), Drawn(), foregroundRole());
}

bool ElidedLabel::event(QEvent* event) {
    // A shortened text without a tooltip of its own shows itself whole on hover.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const QString drawn = Drawn();
        if (drawn != text()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
            return true;
        }
    }
    return QLabel::event(event);
}

}  // namespace korvis::shell
