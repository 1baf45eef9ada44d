#include "shell/device_panel.h"

#include "shell/elided_label.h"

#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <cmath>

namespace korvis::shell {

QColor PanelRgb(devices::PanelColour c) {
    switch (c) {
    case devices::PanelColour::Red: return QColor(255, 0, 0);
    case devices::PanelColour::Lime: return QColor(0, 255, 0);
    default: return QColor(227, 227, 227);  // the light edge colour of 3-D controls
    }
}

namespace {
constexpr int kStatWidth = 264;
constexpr int kBarWidth = 356;
constexpr int kRowHeight = 18;
}  // namespace

DevicePanel::DevicePanel(int index, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("pnCom%1").arg(index));
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    setAutoFillBackground(true);
    resize(478, 40);

    auto label = [this](const char* name, int index, const QString& text, Qt::Alignment align) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QStringLiteral("%1%2").arg(QLatin1String(name)).arg(index));
        l->setAlignment(align | Qt::AlignVCenter);
        return l;
    };
    lbStat = label("lbStat", index, QStringLiteral("Не определен"), Qt::AlignRight);
    // A port name can be a long device path; shortened at its start, it keeps the device's own
    // name and the cartridge's serial number in sight, and its tooltip has it whole.
    lbCom = new ElidedLabel(Qt::ElideLeft, this);
    lbCom->setObjectName(QStringLiteral("lbCom%1").arg(index));
    lbCom->setText(QStringLiteral("Com00"));
    lbCom->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    lbCom->setAutoFillBackground(true);
    QPalette yellow = lbCom->palette();
    yellow.setColor(QPalette::Window, QColor(255, 255, 0));
    yellow.setColor(QPalette::WindowText, QColor(0, 0, 128));
    lbCom->setPalette(yellow);
    lbIdent = label("lbIdent", index, QStringLiteral("0 M"), Qt::AlignRight);
    pbProg = new QProgressBar(this);
    pbProg->setObjectName(QStringLiteral("pbProg%1").arg(index));
    pbProg->setTextVisible(false);
    pbProg->setRange(0, 100);
    pbProg->setValue(0);
    labProc = label("labProc", index, QStringLiteral("0%"), Qt::AlignLeft);
    labCount = label("labCount", index, QString(), Qt::AlignRight);
    labCount->setToolTip(QStringLiteral("Записано ЛМК / с ошибкой с начала записи"));
    SetCounts(0, 0);
    SetColour(devices::PanelColour::Normal);
}

void DevicePanel::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    // Fixed parts on the left, the rest of the width to the port and size labels.
    const int w = width();
    // The size text is short ("16M + 0К"); a port name can be a long device path, so the port
    // label takes everything else.
    const int ident = 64;
    const int com = std::max(0, w - kStatWidth - ident - 16);
    lbStat->setGeometry(3, 2, kStatWidth, kRowHeight);
    lbCom->setGeometry(kStatWidth + 7, 2, com, kRowHeight);
    lbIdent->setGeometry(kStatWidth + 11 + com, 2, ident, kRowHeight);
    // The counts keep their place at the right end; the bar gives way to them on a narrow panel.
    const int count = 110;
    const int barWidth = std::min(kBarWidth, std::max(40, w - 110 - count));
    pbProg->setGeometry(3, 21, barWidth, 16);
    labProc->setGeometry(barWidth + 8, 20, std::max(0, w - barWidth - 14 - count), kRowHeight);
    labCount->setGeometry(w - count - 4, 20, count, kRowHeight);
}

void DevicePanel::SetColour(devices::PanelColour c) {
    colour_ = c;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, PanelRgb(c));
    setPalette(pal);
}

void DevicePanel::SetTexts(const QString& state, const QString& size, const QString& port) {
    SetPort(port);
    SetSize(size);
    SetState(state);
}

void DevicePanel::SetState(const QString& state) { lbStat->setText(state); }

void DevicePanel::SetSize(const QString& size) { lbIdent->setText(size); }

void DevicePanel::SetPort(const QString& port) {
    lbCom->setText(port);
    lbCom->setToolTip(port);
}

DevicePanel::Texts DevicePanel::Shown() const {
    return {lbStat->text(),   lbCom->text(),   lbCom->Drawn(),     lbIdent->text(), labProc->text(),
            labCount->text(), pbProg->value(), pbProg->maximum()};
}

void DevicePanel::Apply(const devices::PanelView& view) {
    SetColour(view.colour);
    SetTexts(QString::fromStdString(view.state), QString::fromStdString(view.size), QString::fromStdString(view.port));
    if (view.resetProgress) ResetProgress();
}

void DevicePanel::InitBar(int64_t maximum) {
    maximum_ = maximum;
    // QProgressBar counts in int; byte counts of a 16 MB cartridge fit, but keep the scale safe.
    pbProg->setRange(0, static_cast<int>(std::clamp<int64_t>(maximum, 1, INT32_MAX)));
    pbProg->setValue(0);
    labProc->setText(QStringLiteral("0%"));
}

void DevicePanel::SetBar(int64_t done, double elapsedSeconds) {
    pbProg->setValue(static_cast<int>(std::clamp<int64_t>(done, 0, pbProg->maximum())));
    labProc->setText(QString::fromStdString(devices::ProgressText(done, maximum_, elapsedSeconds)));
}

void DevicePanel::SetCounts(int written, int failed) {
    labCount->setText(QStringLiteral("зап. %1 / ош. %2").arg(written).arg(failed));
}

void DevicePanel::ResetProgress() {
    pbProg->setValue(0);
    labProc->setText(QStringLiteral("0%"));
}

}  // namespace korvis::shell
