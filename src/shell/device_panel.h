#pragma once
// One programmer's panel in the main window: state, port and serial number, cartridge size,
// progress.
#include <QColor>
#include <QFrame>
#include <QString>
#include <cstdint>

#include "devices/panel_view.h"

class QLabel;
class QProgressBar;

namespace korvis::shell {

class ElidedLabel;

// The panel's colours; which one a state gets is the device layer's rule (devices/panel_view.h).
QColor PanelRgb(devices::PanelColour c);

class DevicePanel : public QFrame {
    Q_OBJECT
public:
    explicit DevicePanel(int index, QWidget* parent = nullptr);

    void SetColour(devices::PanelColour c);
    devices::PanelColour Colour() const { return colour_; }
    void SetTexts(const QString& state, const QString& size, const QString& port);
    void SetState(const QString& state);
    void SetSize(const QString& size);
    void SetPort(const QString& port);
    // Texts, colour and (when the view says so) the progress reset of one view.
    void Apply(const devices::PanelView& view);
    // Progress bar maximum; the position stops at it.
    void InitBar(int64_t maximum);
    void SetBar(int64_t done, double elapsedSeconds);
    void ResetProgress();
    // Cartridges written and failed through this programmer since writing was switched on.
    void SetCounts(int written, int failed);
    int64_t BarMaximum() const { return maximum_; }

    // What the panel shows, as the operator reads it.
    struct Texts {
        QString state;
        QString port;       // whole, as in the tooltip
        QString portDrawn;  // as drawn: a long path loses its start, never its end
        QString size;
        QString progress;
        QString counts;
        int barValue = 0;
        int barMaximum = 0;
    };
    Texts Shown() const;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QLabel* lbStat = nullptr;
    ElidedLabel* lbCom = nullptr;
    QLabel* lbIdent = nullptr;
    QProgressBar* pbProg = nullptr;
    QLabel* labProc = nullptr;
    QLabel* labCount = nullptr;
    devices::PanelColour colour_ = devices::PanelColour::Normal;
    int64_t maximum_ = 0;
};

}  // namespace korvis::shell
