/*
 * Lays out and shows the modal message dialogs of ShowMes and carries requests from any thread to
 * the application's thread. ComputeMesGeometry turns measured widths into the dialog's width,
 * position and button places. TMes::Prepare measures the texts and calls it once for the width,
 * works out the height the text needs at that width, then calls it again with that height to get
 * the vertical position. QtMesPresenter reuses one TMes. Requests from other threads wait as
 * Waiting records in a mutex-guarded queue, which ShowWaiting empties on the application's thread,
 * answering each through a promise.
 */
#include "shell/message_dialog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <future>

#include "shell/shell_icons.h"

namespace korvis::shell {

namespace {

constexpr int kIconSize = 41;
constexpr int kMargin = 8;
constexpr int kButtonHeight = 30;
constexpr int kMinButtonWidth = 200;

QString Shown(const std::string& utf8) {
    // Catalogue texts break lines with CR LF, as the informer's tools wrote them.
    return QString::fromUtf8(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Width of the widest line, since the label's lines are measured one by one; an empty text gives
// 0.
int TextWidth(const QFontMetrics& fm, const QString& text) {
    int w = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) w = std::max(w, fm.horizontalAdvance(line));
    return w;
}

}  // namespace

// Worked example: widest caption 50, three buttons, text 400, prompt 300, screen 1024 wide. w =
// max(58, 200) = 200; W = 416, raised to 208·3+8 = 632; left = (1024−632)/2−1 = 195; buttonWidth =
// (632−8)/3−8 = 200; buttonLefts 8, 216, 424.
MesGeometry ComputeMesGeometry(int textWidth, int promptWidth, int widestCaption, int n, QSize screen,
                               int dialogHeight, int helpWidth) {
    MesGeometry g;
    const int w = std::max(widestCaption + 8, kMinButtonWidth);
    int W = std::max(textWidth, promptWidth) + 16;
    if ((w + 8) * n + 8 > W) W = (w + 8) * n + 8;
    // Past the screen's width the dialog is narrowed and the buttons shrink with it, because
    // buttonWidth is derived from W; left is kept at 0 or more, top is not.
    W = std::min(W, screen.width() - 2);
    g.width = W;
    g.left = std::max(0, (screen.width() - W) / 2 - 1);
    g.top = (screen.height() - dialogHeight) / 2 - 1;
    g.promptLeft = (W - promptWidth) / 2 - 8;
    g.helpLeft = W - helpWidth - 10;
    // With no buttons, buttonWidth stays 0 and buttonLefts stays empty.
    if (n > 0) {
        g.buttonWidth = (W - 8) / n - 8;
        for (int k = 1; k <= n; ++k) g.buttonLefts.push_back(8 + (k - 1) * (g.buttonWidth + 8));
    }
    return g;
}

TMes::TMes(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("Сообщение системы ИНФОРМАТОР"));
    setModal(true);
    // All four icons sit in the same place; Prepare shows only one of them for each request.
    for (int i = 0; i < 4; ++i) {
        Icons[i] = new QLabel(this);
        Icons[i]->setObjectName(QStringLiteral("I%1").arg(i));
        Icons[i]->setPixmap(MesIconPixmap(i, kIconSize));
        Icons[i]->setGeometry(kMargin, kMargin, kIconSize, kIconSize);
        Icons[i]->hide();
    }
    LbNum = new QLabel(this);
    LbNum->setObjectName(QStringLiteral("LbNum"));
    QFont bold = LbNum->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    LbNum->setFont(bold);

    MesL1 = new QLabel(this);
    MesL1->setObjectName(QStringLiteral("MesL1"));
    MesL1->setAutoFillBackground(true);
    QPalette info = MesL1->palette();
    info.setColor(QPalette::Window, QColor(255, 255, 225));  // the info (tool-tip) colour
    info.setColor(QPalette::WindowText, Qt::black);
    MesL1->setPalette(info);
    MesL1->setTextInteractionFlags(Qt::TextSelectableByMouse);

    MesL2 = new QLabel(this);
    MesL2->setObjectName(QStringLiteral("MesL2"));

    for (int i = 0; i < 6; ++i) {
        B[i] = new QPushButton(this);
        B[i]->setObjectName(QStringLiteral("B%1").arg(i + 1));
        B[i]->setCursor(Qt::PointingHandCursor);
        B[i]->setToolTip(QStringLiteral("Для выбора нужного варианта нажмите соответствующую кнопку"));
        B[i]->setAutoDefault(false);
        B[i]->hide();
        // The answer is the button's 1-based position; accept() ends exec() in Run.
        connect(B[i], &QPushButton::clicked, this, [this, i] {
            answer_ = i + 1;
            accept();
        });
    }
    MesBB_Help = new QPushButton(QStringLiteral("Помощь"), this);
    MesBB_Help->setObjectName(QStringLiteral("MesBB_Help"));
    MesBB_Help->setToolTip(QStringLiteral("Получение описания сообщения"));
    MesBB_Help->hide();
}

void TMes::Prepare(const messages::MesRequest& request) {
    for (QPushButton* b : B) b->hide();
    for (QLabel* i : Icons) i->hide();
    LbNum->setText(QStringLiteral("№%1").arg(request.code));
    // A request without a row gets icon 3; any other icon value is clamped to 0..3.
    Icons[std::clamp(request.row ? request.row->icon : 3, 0, 3)]->show();

    // Captions past the sixth are dropped.
    buttons_ = std::min<int>(request.buttons.size(), 6);
    const QFontMetrics fm(font());
    int widest = 0;
    for (int p = 0; p < buttons_; ++p) {
        B[p]->setText(QString::fromUtf8(request.buttons[p].caption));
        widest = std::max(widest, fm.horizontalAdvance(B[p]->text()));
    }

    MesL1->setText(Shown(request.text));
    MesL2->setText(QString::fromUtf8(request.prompt));
    // The margins are counted here because MesL1 gets setMargin(kMargin) below.
    const int textWidth = TextWidth(MesL1->fontMetrics(), MesL1->text()) + 2 * kMargin;
    const int promptWidth = TextWidth(MesL2->fontMetrics(), MesL2->text());

    // Without a screen, 1024×768 stands in for the screen size, and the position is not shifted by
    // any screen origin.
    const QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSize screenSize = scr ? scr->geometry().size() : QSize(1024, 768);

    // First the width, then the height that the text needs at that width, then the position.
    MesGeometry g = ComputeMesGeometry(textWidth, promptWidth, widest, buttons_, screenSize, 0,
                                       MesBB_Help->sizeHint().width());
    const int W = g.width;
    const int textBoxWidth = W - 2 * kMargin;
    // A text wider than the screen is wrapped at the dialog's edge rather than cut off.
    MesL1->setWordWrap(textWidth > textBoxWidth);
    MesL1->setMargin(kMargin);
    // A wrapped label asks for its height at the box width; an unwrapped one needs only its
    // natural height.
    const int textHeight = MesL1->wordWrap() ? MesL1->heightForWidth(textBoxWidth) : MesL1->sizeHint().height();

    // From top to bottom: the icon and number row, the text, the prompt, then the buttons.
    const int top1 = kMargin + kIconSize + kMargin;
    LbNum->setGeometry(kMargin + kIconSize + kMargin, kMargin, W - kIconSize - 3 * kMargin, kIconSize);
    MesL1->setGeometry(kMargin, top1, textBoxWidth, textHeight);
    const int top2 = top1 + textHeight + kMargin;
    const int promptHeight = MesL2->sizeHint().height();
    const int top3 = top2 + promptHeight + kMargin;
    const int H = top3 + kButtonHeight + kMargin;

    g = ComputeMesGeometry(textWidth, promptWidth, widest, buttons_, screenSize, H, MesBB_Help->sizeHint().width());
    MesL2->setGeometry(g.promptLeft, top2, promptWidth, promptHeight);
    MesBB_Help->setGeometry(g.helpLeft, kMargin, MesBB_Help->sizeHint().width(), kButtonHeight);
    for (int p = 0; p < buttons_; ++p) {
        B[p]->setGeometry(g.buttonLefts[p], top3, g.buttonWidth, kButtonHeight);
        B[p]->show();
    }
    setFixedSize(W, H);
    // g.left and g.top are measured within the screen, so the screen's origin is added for screens
    // that do not start at 0,0.
    move(scr ? scr->geometry().left() + g.left : g.left, scr ? scr->geometry().top() + g.top : g.top);
    // Reset for each request, so a dialog closed by any means other than a button returns 1.
    answer_ = 1;
}

int TMes::Run(const messages::MesRequest& request) {
    Prepare(request);
    QApplication::beep();
    // With no buttons, no default button is set and the focus is left where it is.
    if (buttons_ > 0) {
        B[0]->setDefault(true);
        B[0]->setFocus();
    }
    exec();
    return answer_;
}

QtMesPresenter::QtMesPresenter() : context_(std::make_unique<QObject>()) {}
QtMesPresenter::~QtMesPresenter() = default;

struct QtMesPresenter::Waiting {
    const messages::MesRequest* request;
    std::promise<int> answer;
};

int QtMesPresenter::PresentHere(const messages::MesRequest& request) {
    // dialogUp_ is set while the shared dialog runs its own loop, so a message raised there cannot
    // reuse the busy dialog.
    if (dialogUp_) {
        // A message of the window's own thread while another is up (raised inside the dialog's
        // loop): shown on top in a dialog of its own.
        TMes extra;
        return extra.Run(request);
    }
    if (!dialog_) dialog_ = std::make_unique<TMes>();
    dialogUp_ = true;
    const int answer = dialog_->Run(request);
    dialogUp_ = false;
    // Messages of other threads that came meanwhile are shown next, one at a time.
    QMetaObject::invokeMethod(context_.get(), [this] { ShowWaiting(); }, Qt::QueuedConnection);
    return answer;
}

void QtMesPresenter::ShowWaiting() {
    // Stops as soon as a dialog is up again. The rest of the queue is handled by the ShowWaiting
    // that PresentHere queues when that dialog ends. The lock is released before presenting.
    while (!dialogUp_) {
        Waiting* next = nullptr;
        {
            const std::lock_guard lock(mutex_);
            if (waiting_.empty()) return;
            next = waiting_.front();
            waiting_.pop_front();
        }
        // set_value wakes the waiting thread in Present. The Waiting record lives on that thread's
        // stack and stays valid until this point.
        next->answer.set_value(PresentHere(*next->request));
    }
}

int QtMesPresenter::Present(const messages::MesRequest& request) {
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object, or on its thread, the request is shown directly on the calling
    // thread.
    if (!app || QThread::currentThread() == app->thread()) return PresentHere(request);
    // Only a pointer to this stack record goes into the queue. It stays valid because this thread
    // blocks in answer.get() until ShowWaiting sets the value.
    Waiting waiting{&request, {}};
    std::future<int> answer = waiting.answer.get_future();
    {
        const std::lock_guard lock(mutex_);
        waiting_.push_back(&waiting);
    }
    QMetaObject::invokeMethod(context_.get(), [this] { ShowWaiting(); }, Qt::QueuedConnection);
    return answer.get();
}

}  // namespace korvis::shell
