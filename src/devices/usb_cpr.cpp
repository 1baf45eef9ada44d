// The programmer link: transfer primitives, Open with its identification and sizing, Close.
#include "devices/usb_cpr.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <chrono>
#include <thread>

#include "base/little_endian.h"
#include "devices/firmware.h"
#include "devices/workers.h"
#include "messages/show_mes.h"

namespace korvis::devices {

namespace {

// The programmer's own time between a command and its reply; it waits on no other thread.
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The programmer answers within milliseconds; the limits only bound how long a dead link blocks.
const SerialTimeouts kLinkTimeouts{50, 50, 100, 50, 100};

}  // namespace

// Each known reply maps to a kind, and 89 and 90 share kind 5. Any other reply, including -1 from
// a failed Query, gives 0.
int8_t KindOfReply(int reply) {
    switch (reply) {
    case 84: return 7;
    case 85: return 1;
    case 86: return 2;
    case 87: return 3;
    case 88: return 4;
    case 89:
    case 90: return 5;
    case 96: return kKindApplication;
    case 112: return kKindBoot;
    default: return 0;
    }
}

// In each entry, page count times page size equals megabytes times 1048576: 4 MB at 512 bytes
// gives 8192 pages.
CartridgeType CartridgeOfCode(uint8_t code) {
    switch (code) {
    case 36: return {1, 256, 4096};
    case 44: return {2, 512, 4096};
    case 52: return {4, 512, 8192};
    case 60: return {8, 256, 32768};
    default: return {};
    }
}

uint8_t TypeOfPolledCode(uint8_t code) {
    // The three special codes pass through before masking, because masking would change them: 255
    // would become 60.
    if (code == kCodeNone || code == kCodeDone || code == kCodeFaulty) return code;
    // Only bits 2 to 5 stay. Polled 55 becomes 52, and polled 35 becomes 32 and then 36.
    code &= 0x3C;
    if (code == 32) return 36;
    if (code == 40) return 44;
    return code;
}

TUsbCpr::TUsbCpr(int32_t slot, std::string portName, std::string devicePath, WorkShared& shared, ReportSink* sink,
                 SerialPortFactory openPort)
    : ReportWnd(sink),
      Slot(slot),
      PortName(std::move(portName)),
      DevicePath(std::move(devicePath)),
      shared(shared),
      openPort_(std::move(openPort)) {}

// After a hand-over the worker frees the object itself (MarkWorkerEnded), so the destructor may
// run on the worker's own thread. A thread cannot join itself, so it is detached instead.
TUsbCpr::~TUsbCpr() {
    if (hThread.joinable()) {
        if (hThread.get_id() == std::this_thread::get_id())
            hThread.detach();
        else
            hThread.join();
    }
    // The port closes under io_ once the thread has been joined or detached.
    std::lock_guard<std::mutex> lock(io_);
    if (hCom) hCom->close();
}

UsbCprSnapshot TUsbCpr::Snapshot() const {
    UsbCprSnapshot s;
    s.Slot = Slot;
    s.PortName = PortName;
    s.DevicePath = DevicePath;
    s.ThreadProc = ThreadProc;
    s.Opened = Opened;
    s.Kind = Kind;
    s.FwRecord = FwRecord;
    s.NeedsFirmware = NeedsFirmware;
    s.Updated = Updated;
    s.OpenFailure = OpenFailure;
    s.Code = Code;
    s.PrevCode = PrevCode;
    s.Control = Control;
    s.Status = Status;
    s.Serial = Serial;
    s.FlashMb = FlashMb;
    s.FlashBytes = FlashBytes;
    s.Value17 = Value17;
    s.PageSize = PageSize;
    s.PageCount = PageCount;
    s.LastIoOk = LastIoOk;
    s.SilentPolls = SilentPolls;
    s.BootFinished = BootFinished;
    return s;
}

bool TUsbCpr::WriteBytes(const uint8_t* data, size_t n) {
    // Opened is checked before io_ is taken, so a closed link fails without waiting for the mutex.
    if (!Opened) return false;
    std::lock_guard<std::mutex> lock(io_);
    if (!hCom) return false;
    SerialIo r = hCom->write(data, n);
    // LastIoOk records whether the call itself worked. A time-out leaves it true, but the transfer
    // still fails because of its short count.
    LastIoOk = r.ok;
    return r.ok && r.done == n;
}

bool TUsbCpr::ReadBytes(uint8_t* dst, size_t n) {
    if (!Opened) return false;
    std::lock_guard<std::mutex> lock(io_);
    if (!hCom) return false;
    SerialIo r = hCom->read(dst, n);
    LastIoOk = r.ok;
    return r.ok && r.done == n;
}

bool TUsbCpr::SendCmd(uint8_t c) { return WriteBytes(&c, 1); }

bool TUsbCpr::ReadByte(uint8_t* dst) { return ReadBytes(dst, 1); }

// Sends one command byte, gives the programmer kQuery ms, then reads one byte into Buf[0]. A
// failed send, or a reply that does not arrive within the link time-outs, gives -1.
int TUsbCpr::Query(uint8_t c) {
    if (!SendCmd(c)) return -1;
    SleepMs(waits::kQuery);
    if (!ReadByte(&Buf[0])) return -1;
    return Buf[0];
}

bool TUsbCpr::SetAddress(uint32_t a) {
    if (PageSize == 0) return false;
    // Sends the command, then the address's low two bytes, low byte first; higher bits are
    // dropped. Address 0x012345 sends 0x45 then 0x23.
    const uint8_t bytes[3] = {cmd::kSetAddress, static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)};
    WriteBytes(bytes, sizeof bytes);
    return true;
}

bool TUsbCpr::WritePage(const uint8_t* src) {
    // Stop at the first failed step: data bytes sent after a lost command byte would be read by
    // the programmer as commands.
    if (!SendCmd(cmd::kWritePage)) return false;
    if (!WriteBytes(src, static_cast<size_t>(PageSize.load()))) return false;
    uint8_t reply = 0;
    if (!ReadByte(&reply)) return false;
    return reply == cmd::kPageOk;
}

bool TUsbCpr::ReadPage(uint8_t* dst) {
    SendCmd(cmd::kReadPage);
    return ReadBytes(dst, static_cast<size_t>(PageSize.load()));
}

int32_t TUsbCpr::ReadSerial() {
    uint8_t b[4] = {};
    if (!SendCmd(cmd::kReadSerial) || !ReadBytes(b, 4)) return -1;
    // The four reply bytes are read least significant first.
    return static_cast<int32_t>(base::ReadLe32(b));
}

bool TUsbCpr::SendSerial(int32_t number) {
    uint8_t b[5] = {cmd::kSetSerial};
    // The command byte is followed by the number's four bytes, least significant first.
    base::WriteLe32(b + 1, static_cast<uint32_t>(number));
    return WriteBytes(b, sizeof b);
}

bool TUsbCpr::DiscardInput() {
    if (!Opened) return false;
    std::lock_guard<std::mutex> lock(io_);
    return hCom && hCom->discardInput();
}

bool NeedsNewFirmware(const FirmwareRecord& record, uint32_t available) {
    const uint16_t codeSize = RecordCodeSize(record);
    return codeSize == 0xFFFF || RecordWordA(record) == 0xFFFF ||
           (codeSize != 0 && available > RecordVersion(record));
}

CartridgeType CartridgeOfSizeReply(int reply) {
    // Bits 4 to 7 give the megabytes: reply 0x40 gives 4 MB at 512-byte pages, 8192 pages. 1 MB
    // and 8 MB use 256-byte pages, so 8 MB gives 32768 pages.
    if (reply < 0) return {};
    const int8_t mb = static_cast<int8_t>((reply >> 4) & 15);
    if (mb == 0) return {};
    const int32_t pageSize = (mb == 1 || mb == 8) ? 256 : 512;
    return {mb, pageSize, mb * 1048576 / pageSize};
}

bool TUsbCpr::Open() {
    // Calling Open on a link that is already open changes nothing.
    if (Opened) return true;
    // Sizes are cleared first so a failed open leaves no page size for SetAddress or PageCount to
    // use.
    LastIoOk = true;
    FlashBytes = 0;
    PageSize = 0;
    PageCount = 0;

    if (!OpenLink()) return FailOpen(OpenFault::Port);
    Code = 0;
    PrevCode = 0x81;
    Kind = Identify();
    if (Kind == 0) return FailOpen(OpenFault::NoProgrammer);
    // A boot-loader programmer is not sized; it gets the boot worker straight away.
    if (Kind == kKindBoot) {
        ThreadProc = Proc::Boot;
        return true;
    }

    if (shared.Updated.take(PortName)) Updated = true;
    Value17 = Query(cmd::kValue17);
    if (Kind == kKindApplication) {
        // The record is compared against the loaded firmware when there is one, otherwise against
        // the built-in one.
        const PreparedFirmware& fw = shared.Firmware ? *shared.Firmware : BuiltInPrepared();
        if (NeedsNewFirmware(FwRecord, fw.version())) {
            NeedsFirmware = true;
            // Only a full open sends the restart. A probe goes on to size the cartridge with the
            // firmware the programmer has.
            if (!ProbeOnly) {
                SendCmd(cmd::kRestart);
                return FailOpen(OpenFault::Firmware);
            }
        }
        // Only the application kind is sized. Other kinds keep PageSize 0, so PageCount stays 0
        // below.
        if (!SizeCartridge()) return FailOpen(OpenFault::Cartridge);
    }

    // 2 MB gives 2097152 bytes, which at a page size of 512 is 4096 pages.
    FlashBytes = FlashMb * 1048576;
    // The check keeps a kind that was not sized from dividing by zero.
    if (PageSize != 0) PageCount = FlashBytes / PageSize;
    // A serial that cannot be read is kept as -1.
    Serial = ReadSerial();
    ThreadProc = Proc::Write;
    return true;
}

bool TUsbCpr::Probe() {
    ProbeOnly = true;
    return Open();
}

bool TUsbCpr::FailOpen(OpenFault why) {
    // The failure is recorded before the end report, so the report's handler can read it from a
    // snapshot.
    OpenFailure = why;
    RequestStop();
    if (ReportWnd) ReportWnd->report(kReportEnd, Slot, 0);
    return false;
}

bool TUsbCpr::OpenLink() {
    {
        std::lock_guard<std::mutex> lock(io_);
        hCom = openPort_ ? openPort_() : nullptr;
        // A missing factory and a port that does not open both end here. The port object is
        // dropped, so Close and the primitives find no port.
        if (!hCom || !hCom->open(PortName)) {
            // The operator reads what to do right after the port's name.
            const std::string advice = hCom ? hCom->openFailureAdvice() : std::string();
            hCom.reset();
            messages::ShowMes(messages::MesCode::NoLinkWithInformer, messages::MesArg::Text(advice.empty() ? PortName : PortName + " (" + advice + ")"));
            return false;
        }
        // Opened is true only if the port accepts the time-outs; a port that refuses them is
        // unusable.
        Opened = hCom->setTimeouts(kLinkTimeouts);
    }
    if (!Opened) {
        messages::ShowMes(messages::MesCode::NoLinkWithInformer, messages::MesArg::Text(PortName));
        {
            // Close() acts only on an open link; the half-set-up port goes all the same.
            std::lock_guard<std::mutex> lock(io_);
            hCom->close();
            hCom.reset();
        }
        Close();
        return false;
    }
    std::lock_guard<std::mutex> lock(io_);
    // Bytes the programmer sent before the open are dropped, so the first reply read belongs to
    // the identification.
    hCom->discardInput();
    hCom->setTimeouts(kLinkTimeouts);
    return true;
}

int8_t TUsbCpr::Identify() {
    // Any failed Query gives -1, which KindOfReply maps to 0.
    int8_t kind = KindOfReply(Query(cmd::kIdentify));
    // Kind 3 is asked to switch. Only a kPageOk reply makes it the application kind; otherwise it
    // stays 3.
    if (kind == 3) {
        const uint8_t sw[2] = {cmd::kSwitchKind, cmd::kSwitchKindArg};
        // A failed switch write clears Opened, so every later primitive fails at once.
        Opened = WriteBytes(sw, 2);
        uint8_t reply = 0;
        if (ReadByte(&reply) && reply == cmd::kPageOk) kind = kKindApplication;
    }
    if (kind == kKindApplication || kind == kKindBoot) {
        // The record is zeroed first, so a failed or short read leaves zeros instead of bytes from
        // an earlier open.
        FwRecord.fill(0);
        if (SendCmd(cmd::kReadRecord)) ReadBytes(FwRecord.data(), FwRecord.size());
    }
    return kind;
}

bool TUsbCpr::SizeCartridge() {
    const int polled = Query(cmd::kPoll);
    // If the poll gets no reply, the open fails as OpenFault::Cartridge.
    if (polled < 0) return false;
    // Read as the worker reads every later poll: a cartridge that is in at open is handled
    // exactly like one put in later, and its first poll counts as a change.
    const uint8_t code = TypeOfPolledCode(static_cast<uint8_t>(polled));
    Code = code;
    // PrevCode is one less than the code, with 0 wrapping to 255, so it always differs from Code:
    // code 52 leaves PrevCode 51.
    PrevCode = static_cast<uint8_t>(code - 1);
    // A done cartridge is sized by asking it, any other code by the table. In the table an unknown
    // code gives 0 MB and page size 0.
    const CartridgeType t = code == kCodeDone ? CartridgeOfSizeReply(Query(cmd::kCartSize)) : CartridgeOfCode(code);
    // Only a done code that yields no size fails the open. An empty or unknown slot opens with no
    // size.
    if (code == kCodeDone && t.flashMb == 0) return false;
    FlashMb = t.flashMb;
    PageSize = t.pageSize;
    return true;
}

void TUsbCpr::Close() {
    // Only an open link is closed. Fields not reset here, PageCount and Serial among them, keep
    // their values.
    if (!Opened) return;
    {
        std::lock_guard<std::mutex> lock(io_);
        if (hCom) hCom->close();
        hCom.reset();
    }
    Opened = false;
    FlashMb = 0;
    Kind = 0;
    FlashBytes = 0;
    PageSize = 0;
}

void TUsbCpr::Start() {
    // A running worker, or an object for which Open chose no worker, is left alone, so a second
    // Start does nothing.
    if (hThread.joinable() || ThreadProc == Proc::None) return;
    // proc is captured by value, so the thread picks its worker from ThreadProc as it was at
    // Start.
    const Proc proc = ThreadProc;
    hThread = std::thread([this, proc] {
#ifdef __linux__
        // The worker's waits are the protocol's and end at deadlines: let the kernel wake it
        // close to them rather than up to its default 50 us slack later.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
        // The worker first waits kThreadStart on the worker clock, and a stop requested meanwhile
        // ends that wait early.
        Wait(waits::kThreadStart);
        if (proc == Proc::Boot)
            BootWorker(*this);
        else
            WriteWorker(*this);
    });
}

bool TUsbCpr::MarkWorkerEnded() {
    // exchange does the check and the mark in one step, so this call and the owner's
    // HandOverToWorker agree on who frees the object. If the owner already handed over, the worker
    // deletes the object and returns false.
    if (owner_.exchange(Owner::Ended) != Owner::Worker) return true;
    delete this;
    return false;
}

bool TUsbCpr::HandOverToWorker() {
    // The stop goes after the hand-over, or the worker could end and report to the owner that
    // is going; and through a copy, since once the worker owns the object it may free it at any
    // moment (which is also why the thread is detached first).
    std::stop_source stop = stop_;
    hThread.detach();
    // handed is false when the worker had already marked itself ended, and the owner then still
    // frees the object.
    const bool handed = owner_.exchange(Owner::Worker) != Owner::Ended;
    stop.request_stop();
    return handed;
}

void TUsbCpr::RequestStop() { stop_.request_stop(); }

void TUsbCpr::Wake() {
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        // A counter, not a flag, lets Wait tell a wake that came after it began from one that came
        // before.
        ++wakes_;
    }
    woken_.notify_all();
}

bool TUsbCpr::Wait(int ms) {
    std::unique_lock<std::mutex> lock(waitMutex_);
    // Only wakes counted after this point end the wait early.
    const uint32_t seen = wakes_;
    WorkerClock& clock = *shared.Clock;
    clock.waitUntil(woken_, lock, stop_.get_token(), clock.after(std::chrono::milliseconds(ms)),
                    [&] { return wakes_ != seen; });
    // The result reflects only the stop, not whether the time ran out or a wake came.
    return !stop_.stop_requested();
}

bool TUsbCpr::WaitFor(int ms, const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(waitMutex_);
    WorkerClock& clock = *shared.Clock;
    // With an empty stop token a stop does not end this wait; only done or the time limit ends it.
    return clock.waitUntil(woken_, lock, std::stop_token(), clock.after(std::chrono::milliseconds(ms)), done);
}

void TUsbCpr::WaitForStop() {
    std::unique_lock<std::mutex> lock(waitMutex_);
    // The predicate never holds, so only the stop request returns from this wait.
    woken_.wait(lock, stop_.get_token(), [] { return false; });
}

void TUsbCpr::NotePaused(bool seen) {
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        // The flag is set under waitMutex_ and then notified, so a WaitFor that tests PauseNoted
        // sees the change.
        pauseNoted_ = seen;
    }
    woken_.notify_all();
}

void TUsbCpr::Pause(int ms) {
    // Sleeps until a deadline on the worker clock; neither a stop nor a wake shortens it.
    WorkerClock& clock = *shared.Clock;
    clock.sleepUntil(clock.after(std::chrono::milliseconds(ms)));
}

void TUsbCpr::PauseWorker() {
    // The old note is cleared before the request, so a note left from an earlier pause cannot end
    // the next wait early.
    NotePaused(false);
    Control = kControlPause;
    Wake();
}

void TUsbCpr::SetCartridgeSerial(int32_t number) {
    WorkerClock& clock = *shared.Clock;
    // The deadline is taken before the pause request, so the programmer gets kPauseBeforeSerial ms
    // from here even when the worker notes the pause sooner or never.
    const WorkerClock::TimePoint deadline = clock.after(std::chrono::milliseconds(waits::kPauseBeforeSerial));
    PauseWorker();
    // The worker keeps off the port from its next pass on; the programmer gets its quiet time all
    // the same.
    WaitFor(waits::kPauseBeforeSerial, [this] { return PauseNoted(); });
    clock.sleepUntil(deadline);
    SendSerial(number);
    Serial = number;
    uint8_t expected = kControlPause;
    // Only a pause that still stands becomes a re-identify; a Control value changed meanwhile is
    // left as it is.
    Control.compare_exchange_strong(expected, kControlReidentify);
    Wake();
}

}  // namespace korvis::devices
