#pragma once
// The main window of korvis: the group list, the build options, the build, writing into
// cartridges and the panels of up to 16 programmers.
#include <QMainWindow>
#include <QElapsedTimer>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "devices/serial_port.h"
#include "devices/usb_cpr_table.h"
#include "devices/work_shared.h"
#include "image/cartridge_image.h"
#include "shell/about_window.h"
#include "station/station.h"

class QScrollArea;
class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QSocketNotifier;
class QTimer;
class QToolBar;
class QVBoxLayout;

namespace korvis::shell {

class DevicePanel;
class TAboutF;

// The device box's height below which panel `slot` does not fit, and the height it is grown to
// (as far as the screen allows; past that the panels scroll).
constexpr int PanelBoxNeeded(int slot) { return 41 * slot + 60; }
constexpr int PanelBoxGrown(int slot) { return 41 * slot + 68; }

class TProgF : public QMainWindow, private devices::SlotObserver {
    Q_OBJECT
public:
    // Where programmers come from and how their ports are opened: the udev source and POSIX
    // ports in the program, the simulator in tests and demonstrations.
    using Environment = station::Station::Environment;

    explicit TProgF(Environment env, QWidget* parent = nullptr);
    ~TProgF() override;

    // Appends a group file to the list and selects it; message 1025 and false when it is listed.
    bool AddGroup(const QString& path);
    // A group named when korvis starts: added and selected when the file is there (its full,
    // clean path is the line), message 1026 naming `path` as given when it is not.
    void OpenGroup(const QString& path);
    void UpdateActions();
    // One report of a worker (1026 to 1031), on the main thread; a report for an empty slot is
    // ignored.
    void HandleReport(int message, int slot, int32_t value);

    // The variant code of each position of cbLang2ToV23.
    const std::vector<int>& VariantCodes() const { return variantCodes_; }
    station::Station& station() { return *station_; }
    devices::WorkShared& Shared() { return station_->Shared(); }
    devices::UsbCprTable& Devices() { return station_->Devices(); }
    // The image the workers write from (the last build, published between cartridges).
    const image::CartridgeImage& WorkImage() const { return station_->WorkImage(); }
    image::TGroupBuildImage& Builder() { return station_->Builder(); }
    bool Building() const { return station_->Building(); }
    // Whether aLoadFromLMK may run now (the action itself is hidden, and hidden actions are never
    // enabled).
    bool LoadFromLMKAllowed() const { return loadAllowed_; }
    // cppcheck-suppress CastIntegerToAddressAtReturn ; pnCom holds pointers, cppcheck misreads the array
    DevicePanel* Panel(int slot) const { return pnCom[slot]; }
    TAboutF* AboutWindow() const { return about_.get(); }

public slots:
    // A group handed over by a second start of korvis (or none): the window comes forward and
    // opens it as it would the group of its own command line.
    void TakeHandedGroup(const QString& path);
    void aAddGrpExecute();
    void aDelGrpExecute();
    void aBuildExecute();
    void aPutInfoMrExecute();
    void aStopExecute();
    void aLoadFromLMKExecute();
    void aSetSerExecute();
    void aAboutExecute();
    void aExitExecute();
    void aPreviewExecute();
    // Ends the window as aExit does, but asks nothing and waits for no answer: writing and
    // reading are switched off, open dialogs are dismissed, the workers end, the settings are
    // saved and the window closes. korvis does this on SIGTERM, SIGHUP and Ctrl-C.
    void EndOnRequest();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void MakeActions();
    void MakeControls();
    void MakeToolBar();
    QWidget* MakeLeftColumn(QWidget* parent);
    void MakeOptions(QWidget* column, QVBoxLayout* col);
    void MakeInfoPanel(QWidget* column, QVBoxLayout* col);
    void MakeGroupList(QWidget* column, QVBoxLayout* col);
    QWidget* MakeDeviceBox(QWidget* parent);
    void MakeGroupDialog();
    void FormCreate();
    void ShowTime();
    void FillVariants();
    void OptionChanged();
    void VariantChanged(int index);
    void StartBuild(bool thenWrite);
    void ShowBuildProgress();
    void OnBuildFinished(bool ok);
    void OnWorkersEnded();
    void FinishClose();
    void SelectionChanged();
    void ShowTotals();
    void EnsurePanelVisible(int slot);
    int DeviceBoxHeight();
    // The height the window may take on its screen, frame included.
    int ScreenRoom() const;
    void LayOutPanels();

    // Reports of the workers, on the main thread.
    void OnViewUsbDevice(int slot);
    void OnDelUsbDevice(int slot);
    void OnInitBarUsbDevice(int slot, int32_t maximum);
    void OnSetBarUsbDevice(int slot, int32_t done);
    void OnInitBarUsbBoot(int slot, int32_t pages);

    // SlotObserver.
    void slotAttached(int slot, const devices::UsbCprSnapshot& cpr) override;
    void slotOpened(int slot, const devices::UsbCprSnapshot& cpr) override;
    void slotRemoved(int slot) override;

    // The window's controls. Each has its member's name as its object name, by which the tests
    // find it.
    QAction* aAddGrp = nullptr;
    QAction* aDelGrp = nullptr;
    QAction* aPutInfoMr = nullptr;
    QAction* aBuild = nullptr;
    QAction* aLoadFromLMK = nullptr;
    QAction* aStop = nullptr;
    QAction* aAbout = nullptr;
    QAction* aExit = nullptr;
    QAction* aViewMr = nullptr;
    QAction* aSetSer = nullptr;
    QAction* aNewMode = nullptr;
    QAction* aCmpInfoMr = nullptr;
    QAction* aClearInfo = nullptr;
    QAction* aPreview = nullptr;  // in the group list's pop-up menu, once the group is built

    QToolBar* ToolBar1 = nullptr;
    QLineEdit* edSerNum = nullptr;
    QAction* edSerNumAction = nullptr;  // the tool bar's place of edSerNum; hidden with it
    QLabel* lbTimeSys = nullptr;
    QCheckBox* ckFillTab = nullptr;
    QCheckBox* ckV27 = nullptr;
    QCheckBox* ckChangeLetter = nullptr;
    QLabel* labVariant = nullptr;
    QComboBox* cbLang2ToV23 = nullptr;
    QGroupBox* gbProc = nullptr;
    QLabel* labAction = nullptr;
    QLabel* labFile = nullptr;
    QLabel* labFill = nullptr;
    QLabel* labFillTbs = nullptr;
    QLabel* labGroups = nullptr;
    QListWidget* lbListGL = nullptr;
    QMenu* pmListGL = nullptr;
    QLabel* labTotals = nullptr;  // cartridges written and failed since writing was switched on
    QLabel* labLog = nullptr;     // where the record of the cartridges goes
    QGroupBox* gbComPort = nullptr;
    QScrollArea* scComPort = nullptr;  // the panels, scrolled when they do not fit
    std::array<DevicePanel*, devices::UsbCprTable::kSlots> pnCom{};
    // When each panel's bar last started, for its elapsed seconds.
    std::array<double, devices::UsbCprTable::kSlots> barStarted_{};
    QFileDialog* opDlgG = nullptr;

    std::unique_ptr<station::Station> station_;
    std::unique_ptr<TAboutF> about_;
    SystemVersion systemVersion_;
    QTimer* buildTick_ = nullptr;  // the build's progress in the information panel
    QTimer* clockTick_ = nullptr;  // lbTimeSys once a minute
    QElapsedTimer buildClock_;
    QWidget* panelArea_ = nullptr;  // what scComPort scrolls
    QString builtGroup_;            // the group whose image the workers write from

    std::vector<int> variantCodes_;
    bool secondCloseGoesThrough_ = false;
    bool askNothing_ = false;   // ending on request: nobody is there to answer a dialog
    bool closing_ = false;      // workers are asked to end; the close follows their end
    bool closeReady_ = false;   // they have ended: the next close goes through
    bool loadAllowed_ = false;
};

}  // namespace korvis::shell
