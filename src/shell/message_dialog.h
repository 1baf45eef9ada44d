#pragma once
// The message dialog of korvis and the presenter that shows ShowMes requests in it.
#include <QDialog>
#include <QRect>
#include <QSize>
#include <array>
#include <deque>
#include <mutex>
#include <memory>
#include <vector>

#include "messages/show_mes.h"

class QLabel;
class QPushButton;

namespace korvis::shell {

// Where the dialog puts itself and its buttons, from the measured widths of its texts.
struct MesGeometry {
    int width = 0;        // W
    int left = 0;         // of the dialog on the screen
    int top = 0;
    int promptLeft = 0;   // MesL2
    int helpLeft = 0;
    int buttonWidth = 0;
    std::vector<int> buttonLefts;
};

// textWidth and promptWidth: the client widths of MesL1 and MesL2; widestCaption: the widest
// button caption in the dialog's font; n: the number of buttons.
MesGeometry ComputeMesGeometry(int textWidth, int promptWidth, int widestCaption, int n, QSize screen,
                               int dialogHeight, int helpWidth);

class TMes : public QDialog {
    Q_OBJECT
public:
    explicit TMes(QWidget* parent = nullptr);

    // Shows the request modally; returns the position (1..n) of the button pressed, 1 when the
    // dialog was closed in any other way.
    int Run(const messages::MesRequest& request);

    // Lays the request out without showing it (Run does this first).
    void Prepare(const messages::MesRequest& request);

private:
    // Each has its member's name as its object name; the icons are I0 to I3, the buttons B1 to B6.
    QLabel* LbNum = nullptr;
    QLabel* MesL1 = nullptr;
    QLabel* MesL2 = nullptr;
    std::array<QLabel*, 4> Icons{};  // IGreen, IYellow, IRed, IFail
    std::array<QPushButton*, 6> B{};
    QPushButton* MesBB_Help = nullptr;
    int answer_ = 1;
    int buttons_ = 0;
};

// ShowMes in the window: one TMes, made on first use, reused afterwards. A request from another
// thread is queued for the thread of the application object and shown there when no dialog is
// up; the asking thread waits for its answer with nothing locked, so the window's thread stays
// free to show its own messages meanwhile (those come on top of a dialog that is up).
class QtMesPresenter : public messages::MesPresenter {
public:
    QtMesPresenter();
    ~QtMesPresenter() override;
    int Present(const messages::MesRequest& request) override;

    // The dialog, once made (nullptr before the first message).
    TMes* Dialog() const { return dialog_.get(); }

private:
    struct Waiting;
    int PresentHere(const messages::MesRequest& request);
    void ShowWaiting();

    // Calls queued to the window's thread go through it, so none outlives the presenter. Made on
    // the window's thread.
    std::unique_ptr<QObject> context_;
    std::unique_ptr<TMes> dialog_;
    bool dialogUp_ = false;  // window's thread only
    std::mutex mutex_;       // guards waiting_ only, never held while a dialog is up
    std::deque<Waiting*> waiting_;
};

}  // namespace korvis::shell
