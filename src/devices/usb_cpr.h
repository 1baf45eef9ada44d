#pragma once
// One connection to one cartridge programmer: its port, identification, the cartridge in it,
// and the byte commands that the workers drive it with.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "devices/commands.h"
#include "devices/firmware.h"
#include "devices/report_sink.h"
#include "devices/serial_port.h"
#include "devices/work_shared.h"

namespace korvis::devices {

// Status of a slot: what keeps its worker from writing until the cartridge is taken out. Its
// number is the value of the view report (1026).
enum class CartridgeStatus : int32_t {
    Normal = 0,
    TooSmall = -1,   // the image does not fit the cartridge
    Reconnect = -2,  // new firmware: the cartridge must be put in again
    Faulty = -3,     // the write failed every attempt, or read back different
};
constexpr int32_t StatusNumber(CartridgeStatus s) { return static_cast<int32_t>(s); }

// Write sessions one cartridge gets before it is given up as faulty.
constexpr int kWriteAttempts = 3;

// Requests to the worker besides the stop (TUsbCpr::RequestStop).
enum : uint8_t { kControlRun = 0, kControlPause = 2, kControlReidentify = 3 };

// Programmer kinds after identification; 0 = not identified.
constexpr int8_t kKindApplication = 8;
constexpr int8_t kKindBoot = 9;

// The kind for a reply to command 15, or 0 when the reply names no programmer.
int8_t KindOfReply(int reply);

struct CartridgeType {
    int8_t flashMb = 0;
    int32_t pageSize = 0;
    int32_t pageCount = 0;
};
// The table of cartridge codes 36, 44, 52 and 60; anything else has no size.
CartridgeType CartridgeOfCode(uint8_t code);
// The cartridge type a polled code stands for: the programmer sets flag bits around the type
// (bits 2 to 5), and the older codes 32 and 40 are 36 and 44; 0, 1 and 255 stay as they are.
uint8_t TypeOfPolledCode(uint8_t code);

// Whether a programmer whose firmware record is `record` must get new firmware before it works:
// an erased record, or one older than the `available` version (a record of code size 0 is never
// older).
bool NeedsNewFirmware(const FirmwareRecord& record, uint32_t available);
// The size of a written cartridge (polled 255) from its answer to command 24, whose bits 4 to 7
// are megabytes (-1: no answer); flashMb 0 when the answer gives no size.
CartridgeType CartridgeOfSizeReply(int reply);

// Why Open failed.
enum class OpenFault {
    None,
    Port,          // the port could not be opened or set up (message 1041 was shown)
    NoProgrammer,  // no reply, or a reply that names no programmer, to the identification
    Cartridge,     // the cartridge could not be polled or sized
    Firmware,      // sent into its boot loader for new firmware; it comes back as a new device
};

struct UsbCprSnapshot;

class TUsbCpr {
public:
    enum class Proc { None, Write, Boot };

    // `portName` is what Open opens, `devicePath` the device it belongs to; both fixed for the
    // object's life.
    TUsbCpr(int32_t slot, std::string portName, std::string devicePath, WorkShared& shared, ReportSink* sink,
            SerialPortFactory openPort);
    ~TUsbCpr();
    TUsbCpr(const TUsbCpr&) = delete;
    TUsbCpr& operator=(const TUsbCpr&) = delete;

    // What others read of the programmer, each field as it stands now. While the worker runs it
    // may change between two snapshots, but a report's handler sees it as the worker left it.
    UsbCprSnapshot Snapshot() const;

    // Transfer primitives; each fails at once when the port is not open.
    bool WriteBytes(const uint8_t* data, size_t n);
    bool ReadBytes(uint8_t* dst, size_t n);
    bool SendCmd(uint8_t c);
    bool ReadByte(uint8_t* dst);
    // The reply byte (0-255), or -1.
    int Query(uint8_t c);
    // A page number for a cartridge, a byte address in boot mode; sends nothing while PageSize is 0.
    bool SetAddress(uint32_t a);
    bool WritePage(const uint8_t* src);
    bool ReadPage(uint8_t* dst);
    // The cartridge's serial number, or -1.
    int32_t ReadSerial();
    // Sends 1B and the number.
    bool SendSerial(int32_t number);
    bool DiscardInput();

    // Opens, identifies and sizes the programmer and picks its worker. On failure the stop is
    // requested and the end report (1027) has been sent; the caller frees the slot.
    bool Open();
    // Open for listing programmers without changing them: identify and size only; a programmer
    // that needs new firmware is not sent into its boot loader (NeedsFirmware tells).
    bool Probe();
    void Close();

    // Starts the worker chosen by Open (the suspended thread resumed). Once the worker has sent
    // its end report it no longer touches this object.
    void Start();
    // True while the worker writes or reads a cartridge.
    bool InCartridge() const { return inCartridge_.load(); }
    // True once the worker has begun its end report.
    bool WorkerEnded() const { return owner_ == Owner::Ended; }
    // A worker was started and has not ended: it still uses the object.
    bool WorkerRunning() const { return hThread.joinable() && !WorkerEnded(); }
    // The thread of a worker that has ended, for its owner to join once the worker has returned
    // from its end report (which is where the owner frees the object).
    std::thread TakeThread() { return std::move(hThread); }
    // Called by a worker right before its end report. False when its owner has gone: the object
    // is then freed here and the worker makes no report and returns at once.
    bool MarkWorkerEnded();

    // Asks the worker to end: it leaves any wait at once and ends at the next page at the latest.
    void RequestStop();
    bool StopRequested() const { return stop_.stop_requested(); }
    // Ends the worker's current wait early (a new request in Control); a stop needs no wake.
    void Wake();
    // The worker's wait between polls: `ms` on the worker clock, ended early by a stop or a wake.
    // False when a stop was requested.
    bool Wait(int ms);
    // Waits on the worker clock until `done` holds (tested at every wake) or `ms` passed.
    bool WaitFor(int ms, const std::function<bool()>& done);
    // Waits for the stop request, however long it takes.
    void WaitForStop();
    // The worker clock's sleep: time the programmer needs, not ended by a stop.
    void Pause(int ms);

    // Asks the worker to keep off the port from its next pass on (it then only waits); the
    // request stands until SetCartridgeSerial ends it.
    void PauseWorker();
    // The main window's "set serial number": pauses the worker, sends command 27 and makes the
    // worker read the cartridge again. Runs on the main thread; waits 500 ms on the worker clock.
    void SetCartridgeSerial(int32_t number);

    // Called when the owner goes before the worker has ended: the stop is requested, and the
    // worker makes no more reports and frees the object itself as it ends. False when the worker
    // had already ended (the owner then frees the object).
    bool HandOverToWorker();
    // Where the worker reports: ReportWnd, or nobody once the owner has gone.
    ReportSink* Sink() const { return owner_ == Owner::Table ? ReportWnd : nullptr; }

private:
    // The slot's thread: it keeps the cartridge fields while it runs.
    friend class CprWorker;
    friend class CartridgeScope;

    // Open's steps.
    bool FailOpen(OpenFault why);
    bool OpenLink();
    int8_t Identify();
    bool SizeCartridge();
    // Set by the worker when it has seen the pause request and keeps off the port; cleared by the
    // main thread before it asks for a pause.
    void NotePaused(bool seen);
    bool PauseNoted() const { return pauseNoted_; }

    // Fields, named as the programmer's record has them. Those the main thread reads while the
    // worker runs are atomic; the rest are set before the worker starts, or are the worker's.
    std::unique_ptr<SerialPort> hCom;
    std::thread hThread;
    ReportSink* ReportWnd = nullptr;
    const int32_t Slot;
    Proc ThreadProc = Proc::None;
    std::atomic<int32_t> Serial{0};
    std::atomic<CartridgeStatus> Status{CartridgeStatus::Normal};
    std::atomic<int32_t> FlashBytes{0};
    std::atomic<int32_t> Value17{0};
    std::atomic<bool> Updated{false};
    std::atomic<bool> Opened{false};
    std::atomic<int8_t> FlashMb{0};
    std::atomic<int8_t> Kind{0};
    std::atomic<uint8_t> Code{0};
    std::atomic<uint8_t> PrevCode{0};
    std::atomic<uint8_t> Control{kControlRun};
    std::atomic<bool> LastIoOk{false};
    std::atomic<int32_t> PageSize{0};
    std::atomic<int32_t> PageCount{0};
    std::atomic<int32_t> CurPage{0};  // the worker's
    FirmwareRecord FwRecord{};
    std::array<uint8_t, 513> Buf{};  // the worker's
    const std::string PortName;
    const std::string DevicePath;
    bool ProbeOnly = false;
    bool NeedsFirmware = false;
    OpenFault OpenFailure = OpenFault::None;

    // Polls in a row that got no reply (the worker counts, 0 after a reply): a programmer that
    // has stopped answering, for callers that must not wait on it for ever.
    std::atomic<int> SilentPolls{0};

    // The boot worker's result once it has done what it can: 1 flashed and restarted, 0 failed
    // (the programmer stays in its boot loader until it is plugged in again); -1 before.
    std::atomic<int> BootFinished{-1};

    // The worker's own count of write sessions for the cartridge in now, and when the first began.
    int WriteAttempts = 0;
    std::chrono::steady_clock::time_point CartridgeStarted{};

    WorkShared& shared;

    SerialPortFactory openPort_;
    // The port is the worker's, but the main thread sends command 27 while the worker pauses.
    std::mutex io_;
    std::atomic<bool> inCartridge_{false};

    std::stop_source stop_;
    std::mutex waitMutex_;
    std::condition_variable_any woken_;
    uint32_t wakes_ = 0;  // under waitMutex_
    std::atomic<bool> pauseNoted_{false};

    // Who frees the object: its owner, or the worker once its owner has gone. Ended is the
    // worker's last touch of the object.
    enum class Owner : uint8_t { Table, Worker, Ended };
    std::atomic<Owner> owner_{Owner::Table};
};

// A programmer as others see it: the panel's texts, the station's record of a cartridge, lmk's
// device lines. The fields are the programmer's own, under the same names.
struct UsbCprSnapshot {
    int32_t Slot = 0;
    std::string PortName;
    std::string DevicePath;
    TUsbCpr::Proc ThreadProc = TUsbCpr::Proc::None;
    bool Opened = false;
    int8_t Kind = 0;
    FirmwareRecord FwRecord{};
    bool NeedsFirmware = false;
    bool Updated = false;
    OpenFault OpenFailure = OpenFault::None;
    uint8_t Code = 0;
    uint8_t PrevCode = 0;
    uint8_t Control = kControlRun;
    CartridgeStatus Status = CartridgeStatus::Normal;
    int32_t Serial = 0;
    int8_t FlashMb = 0;
    int32_t FlashBytes = 0;
    int32_t Value17 = 0;
    int32_t PageSize = 0;
    int32_t PageCount = 0;
    bool LastIoOk = false;
    int SilentPolls = 0;
    int BootFinished = -1;
};

}  // namespace korvis::devices
