#include "shell/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QDir>
#include <QScreen>
#include <QStandardPaths>
#include <QTime>
#include <QScrollArea>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/version.h"
#include "devices/panel_view.h"
#include "devices/usb_cpr.h"
#include "devices/workers.h"
#include "image/group_build_image.h"
#include "messages/show_mes.h"
#include "model/lexer.h"
#include "model/standard_words.h"
#include "settings/settings.h"
#include "shell/device_panel.h"
#include "shell/elided_label.h"
#include "shell/preview_window.h"
#include "shell/shell_icons.h"
#include "station/text_variants.h"
#include "voice/voice_item.h"

namespace korvis::shell {

namespace {

constexpr int kStartHeight = 332;
constexpr int kPanelStep = 41;
constexpr int kPanelTop = 20;

QString Hint(const char* text) {
    // The hints were written with CR LF line breaks.
    return QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

double NowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Where the scrolled panel area starts in the device box (below its title); panel n stays at
// 41 n + 20 in the box while the area is not scrolled.
constexpr int kScrollTop = 16;

// The device group box: its scroll area fills it below the title.
class DeviceBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;
    void setInner(QWidget* inner) { inner_ = inner; }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QGroupBox::resizeEvent(e);
        if (inner_) inner_->setGeometry(0, kScrollTop, width(), std::max(0, height() - kScrollTop));
    }

private:
    QWidget* inner_ = nullptr;
};

// What the scroll area scrolls: the panels at fixed places, one row of 41 pixels per slot,
// stretched to its width.
class PanelArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        for (QObject* child : children())
            if (auto* panel = qobject_cast<DevicePanel*>(child)) panel->resize(std::max(100, width() - 16), 40);
    }
};

}  // namespace

TProgF::TProgF(Environment env, QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("TProgF"));
    setWindowIcon(AppIcon());
    MakeActions();
    MakeControls();

    station_ = std::make_unique<station::Station>(std::move(env));
    station_->setSlotObserver(this);
    station::Station* st = station_.get();
    connect(st, &station::Station::reported, this, &TProgF::HandleReport);
    connect(st, &station::Station::cartridgeFinished, this, &TProgF::ShowTotals);
    connect(st, &station::Station::changed, this, [this] {
        UpdateActions();
        ShowTotals();
    });
    connect(st, &station::Station::buildFinished, this, &TProgF::OnBuildFinished);
    connect(st, &station::Station::waitingForCartridges, this, [this] {
        buildTick_->stop();
        labAction->setText(QStringLiteral("Ожидание окончания записи ЛМК"));
    });
    connect(st, &station::Station::workersEnded, this, &TProgF::OnWorkersEnded);
    connect(st, &station::Station::programmerLostMidWrite, this, [this](const QString& port) {
        labAction->setText(QStringLiteral("Программатор %1 отключен во время записи ЛМК (%2)")
                               .arg(port, QLocale::system().toString(QTime::currentTime(), QLocale::ShortFormat)));
    });
    connect(st, &station::Station::logNotWritten, this, [this](const QString& path) {
        labAction->setText(QStringLiteral("Не удалось дописать журнал записи: ") + path);
    });
    station_->setLogFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    connect(lbListGL, &QListWidget::itemSelectionChanged, this, &TProgF::SelectionChanged);

    buildTick_ = new QTimer(this);
    buildTick_->setInterval(100);
    connect(buildTick_, &QTimer::timeout, this, &TProgF::ShowBuildProgress);
    // The date line stays current through a day's work (and past midnight).
    clockTick_ = new QTimer(this);
    clockTick_->setInterval(10 * 1000);
    connect(clockTick_, &QTimer::timeout, this, &TProgF::ShowTime);
    clockTick_->start();
    FormCreate();
}

TProgF::~TProgF() {
    // A window destroyed without its close (a test, an exception) still ends its workers first;
    // their last reports no longer reach the window.
    station_->disconnect(this);
    buildTick_->stop();
    clockTick_->stop();
    station_->EndNow();
    station_.reset();
}

void TProgF::MakeActions() {
    auto make = [this](const char* name, const char* caption, const char* hint, ToolGlyph glyph) {
        auto* a = new QAction(ToolIcon(glyph), QString::fromUtf8(caption), this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(Hint(hint));
        a->setStatusTip(Hint(hint));
        return a;
    };
    aAddGrp = make("aAddGrp", "Добавить", "Добавить в список групп маршрутов", ToolGlyph::AddGroup);
    aDelGrp = make("aDelGrp", "Удалить", "Удалить группу маршрутов из списка", ToolGlyph::DeleteGroup);
    aBuild = make("aBuild", "Построить",
                  "Упаковать голосовые файлы, проверить и построить описание группы маршрутов", ToolGlyph::Build);
    aPutInfoMr = make("aPutInfoMr", "Зашить", "Зашить описание группы маршрутов и/или рекламы в ЛМК", ToolGlyph::Write);
    aStop = make("aStop", "Прервать", "Прервать процесс связи с UsbCpr", ToolGlyph::Stop);
    aLoadFromLMK = make("aLoadFromLMK", "Загрузить из ЛМК", "Загрузить содержимое из ЛМК", ToolGlyph::Load);
    aSetSer = make("aSetSer", "Уст. серийный №", "Установить серийный № ЛМК", ToolGlyph::Serial);
    aAbout = make("aAbout", "О программе...", "Общие сведения о программе Korvis", ToolGlyph::About);
    aExit = make("aExit", "Выход", "Закрыть окно работы с информаторами", ToolGlyph::Exit);
    aExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4));
    aViewMr = make("aViewMr", "Структура", "Показать структуру построенного маршрута", ToolGlyph::View);
    aNewMode = make("aNewMode", "Новый метод",
                    "Зашить новым методом описание группы маршрутов и/или рекламы в информаторы", ToolGlyph::NewMode);
    aCmpInfoMr = make("aCmpInfoMr", "Сравнить", "Сравнить описание группы маршрутов и/или рекламы с содержимым ЛМК",
                      ToolGlyph::Compare);
    aClearInfo = make("aClearInfo", "Очистить", "Очистить память в ЛМК", ToolGlyph::Clear);
    aPreview = make("aPreview", "Просмотр и прослушивание...",
                    "Показать тексты табло и прослушать озвучку построенной группы маршрутов", ToolGlyph::View);
    for (QAction* hidden : {aLoadFromLMK, aViewMr, aSetSer, aNewMode, aCmpInfoMr, aClearInfo}) hidden->setVisible(false);

    connect(aAddGrp, &QAction::triggered, this, &TProgF::aAddGrpExecute);
    connect(aDelGrp, &QAction::triggered, this, &TProgF::aDelGrpExecute);
    connect(aBuild, &QAction::triggered, this, &TProgF::aBuildExecute);
    connect(aPutInfoMr, &QAction::triggered, this, &TProgF::aPutInfoMrExecute);
    connect(aStop, &QAction::triggered, this, &TProgF::aStopExecute);
    connect(aLoadFromLMK, &QAction::triggered, this, &TProgF::aLoadFromLMKExecute);
    connect(aSetSer, &QAction::triggered, this, &TProgF::aSetSerExecute);
    connect(aAbout, &QAction::triggered, this, &TProgF::aAboutExecute);
    connect(aExit, &QAction::triggered, this, &TProgF::aExitExecute);
    connect(aPreview, &QAction::triggered, this, &TProgF::aPreviewExecute);
}

void TProgF::MakeControls() {
    QFont font = QApplication::font();
    setFont(font);
    setMinimumSize(724, 392);
    resize(995, 821);
    MakeToolBar();

    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(6);
    row->addWidget(MakeLeftColumn(central), 2);
    row->addWidget(MakeDeviceBox(central), 3);
    setCentralWidget(central);
    // Never smaller than the columns need: a layout given less than its minimum squeezes its
    // widgets below theirs and draws the information panel's lines over each other.
    setMinimumSize(minimumSize().expandedTo(minimumSizeHint()));
    MakeGroupDialog();
}

void TProgF::MakeToolBar() {
    ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(22, 22));
    ToolBar1->setFixedHeight(28 + 4);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    ToolBar1->addAction(aAddGrp);
    ToolBar1->addAction(aDelGrp);
    ToolBar1->addSeparator();
    ToolBar1->addAction(aPutInfoMr);
    ToolBar1->addAction(aBuild);
    ToolBar1->addAction(aLoadFromLMK);
    ToolBar1->addSeparator();
    ToolBar1->addAction(aStop);
    ToolBar1->addSeparator();
    ToolBar1->addAction(aAbout);
    ToolBar1->addAction(aExit);
    ToolBar1->addSeparator();
    ToolBar1->addAction(aViewMr);
    ToolBar1->addAction(aSetSer);
    ToolBar1->addAction(aNewMode);
    ToolBar1->addAction(aCmpInfoMr);
    ToolBar1->addAction(aClearInfo);
    edSerNum = new QLineEdit(ToolBar1);
    edSerNum->setObjectName(QStringLiteral("edSerNum"));
    edSerNum->setValidator(new QIntValidator(0, 2147483647, edSerNum));
    edSerNum->setFixedWidth(90);
    edSerNumAction = ToolBar1->addWidget(edSerNum);
}

// The date, the options, the information panel, the group list and the totals, top to bottom.
QWidget* TProgF::MakeLeftColumn(QWidget* parent) {
    auto* left = new QWidget(parent);
    auto* col = new QVBoxLayout(left);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    lbTimeSys = new QLabel(left);
    lbTimeSys->setObjectName(QStringLiteral("lbTimeSys"));
    lbTimeSys->setAutoFillBackground(true);
    lbTimeSys->setMargin(3);
    QPalette info = lbTimeSys->palette();
    info.setColor(QPalette::Window, QColor(255, 255, 225));
    info.setColor(QPalette::WindowText, Qt::black);
    lbTimeSys->setPalette(info);
    col->addWidget(lbTimeSys);

    MakeOptions(left, col);
    MakeInfoPanel(left, col);
    MakeGroupList(left, col);

    labTotals = new QLabel(left);
    labTotals->setObjectName(QStringLiteral("labTotals"));
    col->addWidget(labTotals);
    // A long path is shortened in its middle: where it starts and the day's file name stay.
    labLog = new ElidedLabel(Qt::ElideMiddle, left);
    labLog->setObjectName(QStringLiteral("labLog"));
    col->addWidget(labLog);

    // As narrow as its captions allow, no narrower: a cut caption is as unreadable as an overlap.
    left->setMaximumWidth(480);
    return left;
}

void TProgF::MakeOptions(QWidget* column, QVBoxLayout* col) {
    ckFillTab = new QCheckBox(QStringLiteral("Компактное построение"), column);
    ckFillTab->setObjectName(QStringLiteral("ckFillTab"));
    ckFillTab->setToolTip(QStringLiteral("Строить компактно таблицы группы маршрутов"));
    ckV27 = new QCheckBox(QStringLiteral("Символьные табло ранее v2.7"), column);
    ckV27->setObjectName(QStringLiteral("ckV27"));
    ckV27->setToolTip(QStringLiteral("Генерировать информацию с учетом особенностей символьных табло ранее v2.7"));
    ckV27->setChecked(true);
    ckChangeLetter = new QCheckBox(QStringLiteral("Выполнять подмену татарских букв похожими"), column);
    ckChangeLetter->setObjectName(QStringLiteral("ckChangeLetter"));
    ckChangeLetter->setChecked(true);
    for (QCheckBox* ck : {ckFillTab, ckV27, ckChangeLetter}) {
        col->addWidget(ck);
        // A click, not a programmatic change: the start state from the settings is no option change.
        connect(ck, &QCheckBox::clicked, this, [this] { OptionChanged(); });
    }

    labVariant = new QLabel(QStringLiteral("Вариант текстов для символьных табло:"), column);
    col->addWidget(labVariant);
    cbLang2ToV23 = new QComboBox(column);
    cbLang2ToV23->setObjectName(QStringLiteral("cbLang2ToV23"));
    // The variants are long; the box takes the column's width and shortens what it shows.
    cbLang2ToV23->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbLang2ToV23->setMinimumContentsLength(12);
    col->addWidget(cbLang2ToV23);
    connect(cbLang2ToV23, &QComboBox::currentIndexChanged, this, &TProgF::VariantChanged);
}

void TProgF::MakeInfoPanel(QWidget* column, QVBoxLayout* col) {
    gbProc = new QGroupBox(QStringLiteral("Общая информационная панель"), column);
    gbProc->setObjectName(QStringLiteral("gbProc"));
    auto* proc = new QVBoxLayout(gbProc);
    proc->setSpacing(2);
    // One line each, shortened rather than wrapped: a wrapped line would need a height the
    // column cannot promise at the window's minimum size, and the lines would be drawn over
    // each other.
    labAction = new ElidedLabel(Qt::ElideMiddle, gbProc);
    labAction->setObjectName(QStringLiteral("labAction"));
    labFile = new ElidedLabel(Qt::ElideLeft, gbProc);
    labFile->setObjectName(QStringLiteral("labFile"));
    labFill = new ElidedLabel(Qt::ElideRight, gbProc);
    labFill->setObjectName(QStringLiteral("labFill"));
    labFillTbs = new QLabel(QStringLiteral("Табл1:"), gbProc);
    labFillTbs->setObjectName(QStringLiteral("labFillTbs"));
    for (QLabel* l : {labAction, labFile, labFill, labFillTbs}) {
        l->setMinimumHeight(l->fontMetrics().height());
        proc->addWidget(l);
    }
    col->addWidget(gbProc);
}

void TProgF::MakeGroupList(QWidget* column, QVBoxLayout* col) {
    labGroups = new QLabel(QStringLiteral("Список доступных групп маршрутов"), column);
    col->addWidget(labGroups);
    lbListGL = new QListWidget(column);
    lbListGL->setObjectName(QStringLiteral("lbListGL"));
    lbListGL->setToolTip(QStringLiteral("Список группп маршрутов"));
    lbListGL->setContextMenuPolicy(Qt::CustomContextMenu);
    lbListGL->setTextElideMode(Qt::ElideLeft);
    col->addWidget(lbListGL, 1);
    pmListGL = new QMenu(this);
    pmListGL->setObjectName(QStringLiteral("pmListGL"));
    pmListGL->addAction(aAddGrp);
    pmListGL->addAction(aDelGrp);
    pmListGL->addSeparator();
    pmListGL->addAction(aPreview);
    connect(lbListGL, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmListGL->popup(lbListGL->viewport()->mapToGlobal(at)); });
    // A double click anywhere in the list adds a group, on a line or below the last one.
    lbListGL->viewport()->installEventFilter(this);
}

// The programmers' panels, one row per slot, scrolled when the box is too low for them.
QWidget* TProgF::MakeDeviceBox(QWidget* parent) {
    auto* box = new DeviceBox(QStringLiteral("Список доступных устройств"), parent);
    gbComPort = box;
    gbComPort->setObjectName(QStringLiteral("gbComPort"));
    gbComPort->setMinimumWidth(478 + 16);
    scComPort = new QScrollArea(gbComPort);
    scComPort->setObjectName(QStringLiteral("scComPort"));
    scComPort->setFrameShape(QFrame::NoFrame);
    scComPort->setWidgetResizable(true);
    scComPort->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panelArea_ = new PanelArea;
    scComPort->setWidget(panelArea_);
    box->setInner(scComPort);
    for (int n = 0; n < devices::UsbCprTable::kSlots; ++n) {
        pnCom[n] = new DevicePanel(n, panelArea_);
        pnCom[n]->move(8, kPanelStep * n + kPanelTop - kScrollTop);
        pnCom[n]->hide();
    }
    return gbComPort;
}

void TProgF::MakeGroupDialog() {
    opDlgG = new QFileDialog(this, QStringLiteral("Выбор файла описания группы маршрутов"));
    opDlgG->setObjectName(QStringLiteral("opDlgG"));
    opDlgG->setNameFilter(QStringLiteral("Группа маршрутов (*.mrg)"));
    opDlgG->setDefaultSuffix(QStringLiteral("mrg"));
    opDlgG->setFileMode(QFileDialog::ExistingFile);
    opDlgG->setAcceptMode(QFileDialog::AcceptOpen);
    opDlgG->setOption(QFileDialog::DontUseNativeDialog, true);
}

void TProgF::FormCreate() {
    setWindowTitle(QStringLiteral("Запись группы маршрутов в ЛМК через USB v" KORVIS_VERSION_SHORT));
    cbLang2ToV23->setToolTip(Hint("Выберите вариант включения текстов\r\nдля символьных табло до версий 2.3 или последующих"));
    ckChangeLetter->setToolTip(
        Hint("Генерировать тексты символьных табло с подменой татарских букв похожими\r\n(для символьных табло версий до 2.9)"));
    edSerNumAction->setVisible(false);
    aSetSer->setEnabled(false);
    resize(width(), kStartHeight);

    // The firmware image and the image buffers are the station's, made with it; the name
    // character table is a constant of the image library.

    systemVersion_ = QuerySystemVersion();
    settings::LoadSettings();
    ckChangeLetter->setChecked(settings::InfoConfig.ChangeTat != 0);
    FillVariants();

    lbListGL->clear();
    if (settings::InfoConfig.GrpName && !settings::InfoConfig.GrpName->empty()) {
        const QString last = QString::fromStdString(*settings::InfoConfig.GrpName);
        if (QFileInfo(last).isFile()) AddGroup(last);
    }
    model::InitLexer();

    labFile->clear();
    labAction->clear();
    labFill->clear();
    if (lbListGL->count() > 0) lbListGL->setCurrentRow(0);

    std::string error;
    if (!station_->Start(error))
        QMessageBox::warning(nullptr, QApplication::applicationName(), QString::fromStdString(error));
    ShowTime();
    UpdateActions();
}

void TProgF::ShowTime() {
    const QDateTime now = QDateTime::currentDateTime();
    const int sundayFirst = now.date().dayOfWeek() % 7 + 1;  // Qt counts from Monday = 1
    lbTimeSys->setText(QLocale::system().toString(now, QLocale::ShortFormat) + QLatin1Char(' ') +
                       QString::fromUtf8(model::WeekdayNames[sundayFirst]));
}

void TProgF::FillVariants() {
    const QSignalBlocker quiet(cbLang2ToV23);
    cbLang2ToV23->clear();
    variantCodes_.clear();
    for (const station::TextVariant& v : station::OfferedTextVariants(settings::InfoConfig)) {
        cbLang2ToV23->addItem(QString::fromUtf8(v.text));
        variantCodes_.push_back(v.code);
    }
    cbLang2ToV23->setEnabled(settings::InfoConfig.IsLang2 != 0 || settings::InfoConfig.IsLang3 != 0);
    settings::InfoConfig.Lang2ToV23 = static_cast<uint8_t>(station::ChosenTextVariant(settings::InfoConfig));
    const auto at = std::find(variantCodes_.begin(), variantCodes_.end(), settings::InfoConfig.Lang2ToV23);
    const int chosen = at == variantCodes_.end() ? 0 : static_cast<int>(at - variantCodes_.begin());
    cbLang2ToV23->setCurrentIndex(chosen);
}

void TProgF::OptionChanged() {
    station_->InvalidateBuild();
    UpdateActions();
}

void TProgF::VariantChanged(int index) {
    settings::InfoConfig.Lang2ToV23 = static_cast<uint8_t>(index >= 0 && index < static_cast<int>(variantCodes_.size())
                                                     ? variantCodes_[index]
                                                     : 0);
    station_->InvalidateBuild();
    UpdateActions();
}

void TProgF::UpdateActions() {
    const bool sel = lbListGL->currentRow() >= 0 && lbListGL->currentItem() && lbListGL->currentItem()->isSelected();
    const devices::WorkShared& shared = station_->Shared();
    const devices::UsbCprTable& devices = station_->Devices();
    const bool busy = shared.ReadOn || shared.WriteOn;
    const bool built = shared.GroupBuilt;
    // While a build runs GroupBuilt is clear; only a second build is kept from starting. The
    // options and the list stay live: changing them makes the running build stale.
    const bool building = station_->Building();

    aDelGrp->setEnabled(sel);
    aPutInfoMr->setEnabled(devices.UsbCprCount() > 0 && sel && built && !busy);

    bool load = false;
    if (devices.UsbCprCount() == 1) {
        for (int s = 0; s < devices::UsbCprTable::kSlots; ++s)
            if (const devices::TUsbCpr* cpr = devices.slot(s)) load = cpr->Snapshot().PageSize != 0;
    }
    // A hidden action never reports itself enabled, so the rule's result is kept apart.
    loadAllowed_ = load && !busy && !building;
    aLoadFromLMK->setEnabled(loadAllowed_);
    aSetSer->setEnabled(loadAllowed_ && edSerNumAction->isVisible());
    aBuild->setEnabled(sel && !built && !building);
    aPreview->setEnabled(built && !building);
    ckFillTab->setEnabled(!busy);
    aStop->setEnabled(busy);
    aExit->setEnabled(!busy && !closing_);
}

bool TProgF::AddGroup(const QString& path) {
    for (int i = 0; i < lbListGL->count(); ++i)
        if (lbListGL->item(i)->text() == path) {
            messages::ShowMes(messages::MesCode::GroupAlreadyListed);
            return false;
        }
    lbListGL->addItem(path);
    lbListGL->setCurrentRow(lbListGL->count() - 1);
    UpdateActions();
    return true;
}

void TProgF::OpenGroup(const QString& path) {
    const QFileInfo group(path);
    if (!group.isFile()) {
        messages::ShowMes(messages::MesCode::NoGroup, messages::MesArg::Text(path.toStdString()));
        return;
    }
    // The list changed: an image built before belongs to another selection.
    if (AddGroup(QDir::cleanPath(group.absoluteFilePath()))) station_->InvalidateBuild();
    UpdateActions();
}

void TProgF::TakeHandedGroup(const QString& path) {
    // Forward first, so that a message about the group shows over the window it concerns.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    if (!path.isEmpty()) OpenGroup(path);
}

void TProgF::aAddGrpExecute() {
    opDlgG->selectFile(QString());
    if (opDlgG->exec() == QDialog::Accepted) {
        const QStringList files = opDlgG->selectedFiles();
        if (!files.isEmpty() && !files.first().isEmpty()) AddGroup(files.first());
    }
    station_->InvalidateBuild();
    UpdateActions();
}

void TProgF::aDelGrpExecute() {
    const int row = lbListGL->currentRow();
    if (row >= 0 && lbListGL->currentItem() && lbListGL->currentItem()->isSelected()) {
        delete lbListGL->takeItem(row);
        // The line before the one removed takes its place; removing the first leaves none.
        if (row > 0) {
            lbListGL->setCurrentRow(row - 1);
        } else {
            lbListGL->setCurrentRow(-1);
            lbListGL->clearSelection();
        }
        station_->InvalidateBuild();
        UpdateActions();
    }
    const QListWidgetItem* now = lbListGL->currentRow() >= 0 ? lbListGL->currentItem() : nullptr;
    if (now && now->isSelected() && !now->text().isEmpty() && now->text() != QStringLiteral(" "))
        settings::InfoConfig.GrpName = now->text().toStdString();
    else
        settings::InfoConfig.GrpName.reset();
}

void TProgF::StartBuild(bool thenWrite) {
    if (station_->Building()) return;
    const int row = lbListGL->currentRow();
    if (row < 0) return;
    const QString path = lbListGL->item(row)->text();
    ShowTime();
    settings::InfoConfig.GrpName = path.toStdString();

    image::BuildOptions options = station::SavedBuildOptions(settings::InfoConfig);
    options.compact = ckFillTab->isChecked();
    options.substituteTatar = ckChangeLetter->isChecked();
    options.boardsBeforeV27 = ckV27->isChecked();
    if (!station_->StartBuild(path.toStdString(), options, thenWrite)) return;

    // What the last build needed no longer describes anything until this one ends.
    builtGroup_.clear();
    labFill->clear();
    labFillTbs->clear();
    labAction->setText(QStringLiteral("Построение группы маршрутов"));
    labFile->setText(path);
    buildClock_.start();
    buildTick_->start();
    UpdateActions();
}

void TProgF::ShowBuildProgress() {
    const station::Station::BuildProgress now = station_->Progress();
    if (!now.any) return;
    const QString action = now.step == image::BuildStep::PackVoice ? QStringLiteral("Упаковка голосового файла")
                                                            : QStringLiteral("Построение маршрута");
    labAction->setText(QStringLiteral("%1 (%2 сек)").arg(action).arg(buildClock_.elapsed() / 1000));
    labFile->setText(QString::fromStdString(now.file));
}

void TProgF::OnBuildFinished(bool /*ok*/) {
    buildTick_->stop();
    labAction->clear();
    labFile->clear();
    builtGroup_ = QString::fromStdString(settings::InfoConfig.GrpName.value_or(std::string()));
    labFillTbs->setText(QStringLiteral("Таб1=") + QString::number(station_->Builder().LastResult().TableSize) +
                        QStringLiteral("  Таб2=") + QString::number(station_->Builder().LastResult().DisplaySize));
    SelectionChanged();
}

void TProgF::SelectionChanged() {
    // "Необходимо" is what the last build needs; under another group of the list it says whose.
    if (!builtGroup_.isEmpty() && !station_->Building()) {
        QString fill = QStringLiteral("Необходимо: ") + QString::number(station_->Shared().ImageLength.load());
        const QListWidgetItem* item = lbListGL->currentItem();
        if (!item || !item->isSelected() || item->text() != builtGroup_)
            fill += QStringLiteral(" (") + QFileInfo(builtGroup_).fileName() + QLatin1Char(')');
        labFill->setText(fill);
    }
    UpdateActions();
}

void TProgF::ShowTotals() {
    const station::Station::Counts t = station_->Totals();
    labTotals->setText(QStringLiteral("Записано ЛМК: %1, с ошибкой: %2").arg(t.written).arg(t.failed));
    labLog->setText(QStringLiteral("Журнал записи: ") + QDir::toNativeSeparators(station_->LogPath()));
    for (int n = 0; n < devices::UsbCprTable::kSlots; ++n) {
        const station::Station::Counts c = station_->SlotCounts(n);
        pnCom[n]->SetCounts(c.written, c.failed);
    }
}

void TProgF::aBuildExecute() { StartBuild(false); }

void TProgF::aPutInfoMrExecute() {
    if (station_->Building()) return;
    secondCloseGoesThrough_ = false;
    if (!station_->Shared().GroupBuilt)
        StartBuild(true);  // writing follows a successful build
    else
        station_->StartWrite();
    UpdateActions();
}

void TProgF::aStopExecute() {
    station_->Stop();
    secondCloseGoesThrough_ = false;
    UpdateActions();
}

void TProgF::aLoadFromLMKExecute() {
    if (!loadAllowed_) return;
    station_->StartRead();
    UpdateActions();
}

void TProgF::aSetSerExecute() {
    bool ok = false;
    const int32_t number = edSerNum->text().toInt(&ok);
    if (!ok) return;  // nothing typed: no number to give the cartridge
    station_->SetSerial(number);
}

void TProgF::aAboutExecute() {
    if (!about_) about_ = std::make_unique<TAboutF>(systemVersion_, this);
    about_->exec();
}

void TProgF::aPreviewExecute() {
    if (!station_->Shared().GroupBuilt || station_->Building()) return;
    const image::CartridgeImage& image = station_->WorkImage();
    PreviewForm::Open({image.ImageBuffer.begin(), image.ImageBuffer.begin() + image.ImageLength()},
                      QString::fromStdString(settings::InfoConfig.GrpName.value_or(std::string())), this);
}

void TProgF::aExitExecute() {
    station_->Stop();
    close();
}

void TProgF::EndOnRequest() {
    askNothing_ = true;
    // A dialog waiting for its answer would hold the ending up (a build waits for its message):
    // each gets the answer of its closing.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) dialog->reject();
    // A close refused while writing goes through here: aExit switches writing off first.
    secondCloseGoesThrough_ = true;
    aExitExecute();
}

void TProgF::closeEvent(QCloseEvent* event) {
    if (closeReady_) {
        event->accept();
        return;
    }
    event->ignore();
    if (closing_) return;
    if (!aExit->isEnabled() && !secondCloseGoesThrough_) {
        if (station_->Shared().WriteOn) {
            aExit->setEnabled(true);
            // Reports may disable aExit again before the operator's second try; that try still
            // goes through.
            secondCloseGoesThrough_ = true;
        }
        event->ignore();
        return;
    }
    // The window closes once every worker has ended (and a running build with them).
    closing_ = true;
    UpdateActions();
    station_->EndWorkers();
    if (station_->Idle()) {
        FinishClose();
        event->accept();
    }
}

void TProgF::OnWorkersEnded() {
    if (!closing_) return;
    FinishClose();
    close();
}

void TProgF::FinishClose() {
    voice::ReleaseAllVoices();
    if (!settings::SaveSettings()) {
        if (askNothing_)
            std::fprintf(stderr, "korvis: не удалось сохранить настройки программы\n");
        else
            QMessageBox::warning(this, windowTitle(), QStringLiteral("Не удалось сохранить настройки программы"));
    }
    closing_ = false;
    closeReady_ = true;
}

void TProgF::EnsurePanelVisible(int slot) {
    // Panel n sits at 41 n + 20 in the device box; a box lower than 41 n + 60 cannot show it, so
    // the window grows until the box is 41 n + 68 high.
    // The window is never grown past the screen's free height; the panels scroll beyond that.
    LayOutPanels();
    const int box = DeviceBoxHeight();
    if (box >= PanelBoxNeeded(slot)) return;
    const int target = std::min(height() + PanelBoxGrown(slot) - box, ScreenRoom());
    if (target > height()) resize(width(), target);
}

int TProgF::ScreenRoom() const {
    const QScreen* s = screen();
    if (!s) return QWIDGETSIZE_MAX;
    // Before the window is shown its frame is not known yet; showEvent fits it again.
    const int frame = std::max(0, frameGeometry().height() - geometry().height());
    return s->availableGeometry().height() - frame;
}

void TProgF::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    QTimer::singleShot(0, this, [this] {
        if (height() > ScreenRoom()) resize(width(), std::max(minimumHeight(), ScreenRoom()));
    });
}

void TProgF::LayOutPanels() {
    // The scrolled area is as high as the lowest panel shown needs.
    int lowest = -1;
    for (int n = 0; n < devices::UsbCprTable::kSlots; ++n)
        if (!pnCom[n]->isHidden()) lowest = n;
    panelArea_->setMinimumHeight(lowest < 0 ? 0 : PanelBoxGrown(lowest) - kScrollTop);
}

int TProgF::DeviceBoxHeight() {
    // Before the window is first shown (programmers found at start) its layout has not run yet.
    if (layout()) layout()->activate();
    if (centralWidget() && centralWidget()->layout()) centralWidget()->layout()->activate();
    return gbComPort->height();
}

bool TProgF::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lbListGL->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        if (aAddGrp->isEnabled()) aAddGrpExecute();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TProgF::slotAttached(int slot, const devices::UsbCprSnapshot& cpr) {
    DevicePanel* p = pnCom[slot];
    p->move(8, kPanelStep * slot + kPanelTop - kScrollTop);
    p->resize(std::max(100, panelArea_->width() - 16), 40);
    p->show();
    EnsurePanelVisible(slot);
    p->SetPort(QString::fromStdString(cpr.PortName));
}

void TProgF::slotOpened(int slot, const devices::UsbCprSnapshot& cpr) {
    DevicePanel* p = pnCom[slot];
    p->SetState(QStringLiteral("Устройство открыто"));
    p->SetSize(QString::fromStdString(devices::SizeText(cpr.FlashMb, cpr.Value17)));
}

void TProgF::slotRemoved(int slot) {
    pnCom[slot]->hide();
    LayOutPanels();
}

void TProgF::HandleReport(int message, int slot, int32_t value) {
    if (slot < 0 || slot >= devices::UsbCprTable::kSlots || !station_->Devices().slot(slot)) return;
    switch (message) {
    case devices::kReportView: OnViewUsbDevice(slot); break;
    case devices::kReportEnd: OnDelUsbDevice(slot); break;
    case devices::kReportInitBar: OnInitBarUsbDevice(slot, value); break;
    case devices::kReportSetBar: OnSetBarUsbDevice(slot, value); break;
    case devices::kReportInitBoot: OnInitBarUsbBoot(slot, value); break;
    case devices::kReportSetBoot: OnSetBarUsbDevice(slot, value); break;
    default: break;
    }
}

void TProgF::OnViewUsbDevice(int slot) {
    const devices::UsbCprSnapshot cpr = station_->Devices().slot(slot)->Snapshot();
    pnCom[slot]->Apply(devices::ViewUsbDevice(cpr, station_->Shared().WriteOn, station_->Shared().ReadOn));
    UpdateActions();
}

void TProgF::OnDelUsbDevice(int /*slot*/) {
    // The station frees the slot once this report is handled; the panel goes with it.
}

void TProgF::OnInitBarUsbDevice(int slot, int32_t maximum) {
    const devices::UsbCprSnapshot cpr = station_->Devices().slot(slot)->Snapshot();
    DevicePanel* p = pnCom[slot];
    const devices::PanelView v = devices::InitBarView(cpr, station_->Shared().ReadOn);
    p->SetColour(v.colour);
    p->SetState(QString::fromStdString(v.state));
    p->InitBar(maximum != 0 ? maximum : station_->Shared().ImageLength.load());
    barStarted_[static_cast<size_t>(slot)] = NowSeconds();
}

void TProgF::OnSetBarUsbDevice(int slot, int32_t done) {
    pnCom[slot]->SetBar(done, NowSeconds() - barStarted_[static_cast<size_t>(slot)]);
    if (!station_->Shared().WriteOn && !station_->Shared().ReadOn) UpdateActions();
}

void TProgF::OnInitBarUsbBoot(int slot, int32_t pages) {
    const devices::UsbCprSnapshot cpr = station_->Devices().slot(slot)->Snapshot();
    DevicePanel* p = pnCom[slot];
    p->Apply(devices::InitBootView(cpr, station_->Firmware().major(), station_->Firmware().minor()));
    p->InitBar(pages != 0 ? pages : p->BarMaximum());
    barStarted_[static_cast<size_t>(slot)] = NowSeconds();
}

}  // namespace korvis::shell
