/*
 * Simulates one USB programmer on a pseudo-terminal, run by a device thread of its own. The
 * constructor starts run(), which opens or closes the terminal whenever plug() or unplug() changes
 * wantPlugged_, and otherwise serves commands. Serving reads a command byte, then its fixed
 * argument bytes (and the page data of a page write), lets the handler found by FindCommand build
 * a reply under mu_, applies injected faults, logs the turn and writes the reply. The test-side
 * setters and getters share state with the thread through mu_; cv_ wakes waiters on every log
 * entry and plug change, and the eventfd wakeFd_ breaks the thread out of poll.
 */
#include "sim/sim_programmer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/little_endian.h"

namespace korvis::sim {

namespace {

// How long the rest of a command may take to arrive after its first byte.
constexpr int kArgTimeoutMs = 1000;

// Notes are joined with ", ", so one turn can carry several, such as a fault note after a
// handler's note.
void AddNote(LogEntry& e, const std::string& note) { e.note = e.note.empty() ? note : e.note + ", " + note; }

}  // namespace

// Only bits 2 to 5 of the code choose the geometry, so 33 gives the same as 32 and 61 the same as
// 60; any other code gets an empty geometry, which cartridgeUsableLocked refuses.
CartridgeGeometry GeometryOfCode(uint8_t code) {
    switch (code & 0x3C) {
        case 32:
        case 36: return {1, 256};
        case 40:
        case 44: return {2, 512};
        case 52: return {4, 512};
        case 60: return {8, 256};
        default: return {};
    }
}

// Puts the code size little-endian at byte 0, the version little-endian at byte 4 and major/minor
// at bytes 14 and 15; the other set bytes are fixed.
devices::FirmwareRecord MakeFirmwareRecord(uint32_t version, uint16_t codeSize, uint8_t major, uint8_t minor) {
    devices::FirmwareRecord r{};
    base::WriteLe16(&r[0], codeSize);
    base::WriteLe32(&r[4], version);
    r[13] = 3;
    r[14] = major;
    r[15] = minor;
    r[20] = 0x94;
    r[21] = 0x82;
    return r;
}

SimProgrammer::SimProgrammer(int id, SimProgrammerConfig config, std::chrono::steady_clock::time_point epoch,
                             Listener listener, std::string linkFolder)
    : id_(id), epoch_(epoch), listener_(std::move(listener)), config_(config), flash_(kFlashSize, 0xFF),
      linkFolder_(std::move(linkFolder)) {
    boot_ = config.bootMode;
    // The record sits inside the flash image, so onReadRecord, setFirmwareVersion and a boot-mode
    // read of that page all see the same bytes.
    std::copy(config.record.begin(), config.record.end(), flash_.begin() + kRecordOffset);
    // Non-blocking, so wake() never blocks and serve can drain the counter with a single read.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, once every member the thread touches is set.
    thread_ = std::thread([this] { run(); });
}

SimProgrammer::~SimProgrammer() {
    {
        std::lock_guard lock(mu_);
        // Clearing wantPlugged_ as well makes a restart in progress give up instead of reopening.
        stop_ = true;
        wantPlugged_ = false;
    }
    // The condition variable reaches a thread waiting in run or restart, and the eventfd reaches
    // one blocked in poll; both are needed.
    cv_.notify_all();
    wake();
    thread_.join();
    // Closed only after join, because the thread polls this descriptor until it ends.
    if (wakeFd_ >= 0) close(wakeFd_);
}

std::string SimProgrammer::devicePath() const { return "/sys/devices/virtual/korvis-sim/lmk" + std::to_string(id_); }

std::string SimProgrammer::port() const {
    std::lock_guard lock(mu_);
    return port_;
}

std::string SimProgrammer::ttyPath() const {
    std::lock_guard lock(mu_);
    return tty_;
}

std::string SimProgrammer::friendlyName() const {
    std::string p = port();
    // Empty while unplugged, because port_ is cleared on every removal.
    return p.empty() ? std::string() : "LMK USB Programmer (" + p + ")";
}

bool SimProgrammer::plugged() const {
    std::lock_guard lock(mu_);
    return plugged_;
}

bool SimProgrammer::bootMode() const {
    std::lock_guard lock(mu_);
    return boot_;
}

bool SimProgrammer::plug() {
    std::unique_lock lock(mu_);
    wantPlugged_ = true;
    cv_.notify_all();
    // The lock is released so the thread can take mu_ and open the terminal, then taken again to
    // wait up to 5 s for the result.
    lock.unlock();
    wake();
    lock.lock();
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return plugged_ || stop_; });
    return plugged_;
}

void SimProgrammer::unplug() {
    std::unique_lock lock(mu_);
    wantPlugged_ = false;
    cv_.notify_all();  // a restart waiting to come back gives up
    lock.unlock();
    wake();
    lock.lock();
    // The wait also covers a restart in progress, which sees wantPlugged_ cleared and stays away.
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return (!plugged_ && !restarting_) || stop_; });
}

bool SimProgrammer::waitPlugged(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // Waiting past restarting_ means that, after a restart command, this returns once the device
    // is back in its other mode.
    cv_.wait_for(lock, timeout, [&] { return (plugged_ && !restarting_) || stop_; });
    return plugged_;
}

bool SimProgrammer::waitUnplugged(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return !plugged_; });
}

void SimProgrammer::insert(uint8_t code) {
    CartridgeGeometry g = GeometryOfCode(code);
    // A blank cartridge of the code's full size, erased to 0xFF; an unrecognised code gives the
    // empty geometry's size.
    insert(code, std::vector<uint8_t>(g.bytes(), 0xFF));
}

void SimProgrammer::insert(uint8_t code, std::vector<uint8_t> memory) {
    // Inserting kCodeNone is a removal.
    if (code == devices::kCodeNone) {
        remove();
        return;
    }
    {
        std::lock_guard lock(mu_);
        // Resetting first clears any sizeReply override and the write-done flag of the previous
        // cartridge.
        cart_ = Cartridge{};
        cart_.code = code;
        cart_.geometry = code == devices::kCodeFaulty ? CartridgeGeometry{} : GeometryOfCode(code);
        // The given memory is cut or padded with 0xFF to the geometry's size.
        memory.resize(cart_.geometry.bytes(), 0xFF);
        cart_.memory = std::move(memory);
    }
    addEvent("cartridge " + std::to_string(code) + " inserted");
}

void SimProgrammer::remove() {
    {
        std::lock_guard lock(mu_);
        cart_ = Cartridge{};
    }
    addEvent("cartridge removed");
}

void SimProgrammer::setSizeReply(std::optional<uint8_t> reply) {
    std::lock_guard lock(mu_);
    cart_.sizeReply = reply;
}

void SimProgrammer::setWriteComplete(bool done) {
    std::lock_guard lock(mu_);
    // Done can only be set while a cartridge is in.
    cart_.done = done && cart_.code != devices::kCodeNone;
}

std::vector<uint8_t> SimProgrammer::cartridge() const {
    std::lock_guard lock(mu_);
    return cart_.memory;
}

std::optional<uint8_t> SimProgrammer::cartridgeCode() const {
    std::lock_guard lock(mu_);
    if (cart_.code == devices::kCodeNone) return std::nullopt;
    return cart_.code;
}

bool SimProgrammer::writeComplete() const {
    std::lock_guard lock(mu_);
    return cart_.done;
}

void SimProgrammer::setKindReply(uint8_t reply) {
    std::lock_guard lock(mu_);
    config_.kindReply = reply;
    // A new kind reply undoes an earlier accepted kind switch.
    switched_ = false;
}

void SimProgrammer::setValue17(uint8_t value) {
    std::lock_guard lock(mu_);
    config_.value17 = value;
}

void SimProgrammer::setRecord(const devices::FirmwareRecord& record) {
    std::lock_guard lock(mu_);
    std::copy(record.begin(), record.end(), flash_.begin() + kRecordOffset);
}

void SimProgrammer::setFirmwareVersion(uint32_t version) {
    std::lock_guard lock(mu_);
    base::WriteLe32(&flash_[kRecordOffset + 4], version);
}

devices::FirmwareRecord SimProgrammer::record() const {
    std::lock_guard lock(mu_);
    devices::FirmwareRecord r;
    std::copy_n(flash_.begin() + kRecordOffset, r.size(), r.begin());
    return r;
}

std::vector<uint8_t> SimProgrammer::flash() const {
    std::lock_guard lock(mu_);
    return flash_;
}

void SimProgrammer::inject(const Fault& fault) {
    std::lock_guard lock(mu_);
    faults_.push_back(fault);
}

void SimProgrammer::clearFaults() {
    std::lock_guard lock(mu_);
    faults_.clear();
}

std::vector<LogEntry> SimProgrammer::log() const {
    std::lock_guard lock(mu_);
    return log_;
}

int SimProgrammer::violations() const {
    std::lock_guard lock(mu_);
    return violations_;
}

void SimProgrammer::clearLog() {
    std::lock_guard lock(mu_);
    log_.clear();
}

bool SimProgrammer::waitLog(const std::function<bool(const std::vector<LogEntry>&)>& done,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    // The predicate runs again on every notify, and each log entry notifies.
    return cv_.wait_for(lock, timeout, [&] { return done(log_); });
}

void SimProgrammer::addLogLocked(LogEntry entry) {
    // Times are measured from the epoch passed to the constructor.
    entry.time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - epoch_);
    log_.push_back(std::move(entry));
    cv_.notify_all();
}

void SimProgrammer::addLog(LogEntry entry) {
    std::lock_guard lock(mu_);
    addLogLocked(std::move(entry));
}

void SimProgrammer::addEvent(const std::string& note) {
    LogEntry e;
    e.note = note;
    addLog(std::move(e));
}

void SimProgrammer::wake() {
    uint64_t one = 1;
    // Adds one to the eventfd counter, which makes it readable for poll.
    if (wakeFd_ >= 0) [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

// Caller holds mu_. With skip = 2 and times = 1, the first two matching occasions pass (each
// consumes one skip), the third strikes and erases the fault. A negative `times` is never counted
// down and strikes on every later occasion; command and address of -1 match anything.
std::optional<Fault> SimProgrammer::strikeLocked(Fault::Type type, int command, int64_t address) {
    // A fault strikes `times` times after `skip` occasions; NoReply and SlowReply only on their
    // command when they name one.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->type != type) continue;
        if ((type == Fault::Type::NoReply || type == Fault::Type::SlowReply) && it->command != -1 &&
            it->command != command)
            continue;
        if (it->address != -1 && it->address != address) continue;
        if (it->times == 0) continue;  // spent, or never meant to strike
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        const Fault struck = *it;
        // Erasing invalidates `it`, but the copy is returned at once.
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        return struck;
    }
    return std::nullopt;
}

bool SimProgrammer::takeFault(Fault::Type type, int command, int64_t address) {
    return strikeLocked(type, command, address).has_value();
}

std::chrono::milliseconds SimProgrammer::slowDelayLocked(int command) {
    const std::optional<Fault> slow = strikeLocked(Fault::Type::SlowReply, command);
    return slow ? slow->delay : std::chrono::milliseconds(0);
}

int SimProgrammer::pageSizeLocked() const {
    if (boot_) return kBootPageSize;
    // Without a usable cartridge the data of a page write is still taken off the line.
    return cart_.geometry.pageSize ? cart_.geometry.pageSize : 256;
}

// ---- the device thread ----

void SimProgrammer::run() {
    // mu_ is held except around the terminal, the events and serving, so API calls never wait on
    // those.
    std::unique_lock lock(mu_);
    while (!stop_) {
        if (wantPlugged_ && !plugged_) {
            lock.unlock();
            // openPty takes mu_ itself at its end, so it must be called unlocked.
            bool ok = openPty();
            lock.lock();
            if (!ok) {
                // A terminal that cannot be opened cancels the plug request.
                wantPlugged_ = false;
                cv_.notify_all();
                continue;
            }
            // The device is announced before plug() returns, as a real one is by the time
            // anybody could look.
            std::string p = port_;
            lock.unlock();
            addEvent("plugged in at " + p);
            // The arrival goes out before plugged_ is set, so when plug() returns true the
            // listener has already heard of it.
            emit(SimEvent::Type::Arrival, p);
            lock.lock();
            plugged_ = true;
            cv_.notify_all();
            continue;
        }
        if (!wantPlugged_ && plugged_) {
            std::string p = port_;
            // Cleared under the lock before closing, so port() never names a closed terminal.
            port_.clear();
            lock.unlock();
            closePty();
            addEvent("unplugged");
            emit(SimEvent::Type::Removal, p);
            lock.lock();
            plugged_ = false;
            cv_.notify_all();
            continue;
        }
        if (plugged_) {
            lock.unlock();
            serve();
            lock.lock();
        } else {
            // Sleeps until a stop or a plug change gives the loop something to do.
            cv_.wait(lock, [&] { return stop_ || wantPlugged_ != plugged_; });
        }
    }
    // On stop, a still-plugged device is closed and its removal reported.
    if (plugged_) {
        std::string p = port_;
        port_.clear();
        lock.unlock();
        closePty();
        emit(SimEvent::Type::Removal, p);
        lock.lock();
        plugged_ = false;
        cv_.notify_all();
    }
}

bool SimProgrammer::openPty() {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) return false;
    char name[128];
    // ptsname_r names the slave side, which becomes the tty path and the link target.
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
        close(m);
        return false;
    }
    // Holding the slave open keeps the master from hanging up while no program has it open,
    // as a real device stays there between a program's sessions.
    int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        close(m);
        return false;
    }
    std::string port = name;
    if (!linkFolder_.empty()) {
        port = linkFolder_ + "/ttyLMK" + std::to_string(id_);
        // The link is made under a temporary name and renamed over the final one, so the ttyLMK<n>
        // name appears whole, already pointing at the new terminal. A stale temporary is removed
        // first.
        const std::string temp = port + ".new";
        ::unlink(temp.c_str());
        if (symlink(name, temp.c_str()) != 0 || rename(temp.c_str(), port.c_str()) != 0) {
            ::unlink(temp.c_str());
            close(s);
            close(m);
            return false;
        }
    }
    // Non-blocking, so reads and writes in serve and writeAll return EAGAIN instead of stalling.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    master_ = m;
    slaveKeep_ = s;
    // The new port is published with a fresh protocol state: address 0, no kind switch and no
    // write session.
    std::lock_guard lock(mu_);
    port_ = port;
    tty_ = name;
    address_ = 0;
    switched_ = false;
    inSession_ = false;
    return true;
}

void SimProgrammer::closePty() {
    // The link goes before the terminal closes, so a folder watcher sees the removal first.
    if (!linkFolder_.empty()) ::unlink((linkFolder_ + "/ttyLMK" + std::to_string(id_)).c_str());
    if (master_ >= 0) close(master_);
    if (slaveKeep_ >= 0) close(slaveKeep_);
    master_ = slaveKeep_ = -1;
}

void SimProgrammer::emit(SimEvent::Type type, const std::string& port) {
    if (!listener_) return;
    SimEvent e{type, devicePath(), "LMK USB Programmer (" + port + ")", port};
    listener_(e);
}

// Serves commands until a plug or stop request needs the run loop.
void SimProgrammer::serve() {
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // No timeout: only the terminal or a wake ends the wait.
        int r = poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t v;
            [[maybe_unused]] ssize_t n = read(wakeFd_, &v, sizeof v);
            std::lock_guard lock(mu_);
            // A wake while still wanted is ignored after draining the counter, so serving carries
            // on.
            if (stop_ || !wantPlugged_) return;
        }
        if (fds[0].revents & POLLIN) {
            uint8_t c;
            ssize_t n = read(master_, &c, 1);
            if (n == 1) {
                handle(c);
                std::lock_guard lock(mu_);
                // The command may have ended the connection: an unplug fault clears wantPlugged_,
                // and a failed restart clears it too.
                if (!plugged_ || stop_ || !wantPlugged_) return;
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Cannot happen while the slave is held open; avoid spinning if it does.
            poll(fds + 1, 1, 10);
        }
    }
}

// Reads exactly n bytes within timeoutMs in total; false at the deadline, on unplug or stop, or on
// a poll error.
bool SimProgrammer::readExact(uint8_t* dst, size_t n, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t got = 0;
    while (got < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{master_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int r = poll(fds, 2, static_cast<int>(left.count()));
        if (r < 0 && errno != EINTR) return false;
        if (fds[1].revents & POLLIN) {
            std::lock_guard lock(mu_);
            if (stop_ || !wantPlugged_) return false;
        }
        if (fds[0].revents & POLLIN) {
            ssize_t k = read(master_, dst + got, n - got);
            if (k > 0) got += static_cast<size_t>(k);
        }
    }
    return true;
}

// On EAGAIN, waits up to 1 s for the terminal to take more; false if it never does or a write
// fails.
bool SimProgrammer::writeAll(const uint8_t* src, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t k = write(master_, src + done, n - done);
        if (k > 0) {
            done += static_cast<size_t>(k);
            continue;
        }
        if (k < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd fd{master_, POLLOUT, 0};
        if (poll(&fd, 1, 1000) <= 0) return false;
    }
    return true;
}

const SimProgrammer::Command* SimProgrammer::FindCommand(uint8_t code) {
    // Each entry is a command byte, the count of argument bytes that follow it, and its handler.
    static constexpr Command kCommands[] = {
        {devices::cmd::kPoll, 0, &SimProgrammer::onPoll},
        {devices::cmd::kSwitchKind, 1, &SimProgrammer::onSwitchKind},
        {devices::cmd::kIdentify, 0, &SimProgrammer::onIdentify},
        {devices::cmd::kValue17, 0, &SimProgrammer::onValue17},
        {devices::cmd::kReadPage, 0, &SimProgrammer::onReadPage},
        {devices::cmd::kWritePage, 0, &SimProgrammer::onWritePage},
        {devices::cmd::kSetAddress, 2, &SimProgrammer::onSetAddress},
        {devices::cmd::kWriteBegin, 0, &SimProgrammer::onBeginWrite},
        {devices::cmd::kCartSize, 0, &SimProgrammer::onCartridgeSize},
        {devices::cmd::kWriteDone, 0, &SimProgrammer::onWriteDone},
        {devices::cmd::kWriteFailed, 0, &SimProgrammer::onWriteFailed},
        {devices::cmd::kSetSerial, 4, &SimProgrammer::onSetSerial},
        {devices::cmd::kReadSerial, 0, &SimProgrammer::onReadSerial},
        {devices::cmd::kReadRecord, 0, &SimProgrammer::onReadRecord},
        {devices::cmd::kRestart, 0, &SimProgrammer::onRestart},
    };
    // An unknown byte returns nullptr; handle then reads no arguments and logs it without a reply.
    for (const Command& c : kCommands)
        if (c.code == code) return &c;
    return nullptr;
}

void SimProgrammer::handle(uint8_t command) {
    Turn turn;
    turn.entry.command = command;
    const Command* known = FindCommand(command);
    // Arguments are read without the lock, since reading can take up to kArgTimeoutMs.
    if (!takeParameters(known, turn)) return;

    std::chrono::milliseconds delay{0};
    bool silent = false;
    {
        std::lock_guard lock(mu_);
        // Judged before the handler acts, so kWriteBegin or kWriteDone is checked against the
        // session as it stood.
        judgeSessionLocked(turn);
        if (known)
            (this->*known->act)(turn);
        else
            AddNote(turn.entry, "unknown command");
        delay = replyFaultsLocked(turn, silent);
        // A page read's reply, a whole page, is not copied into the log.
        if (!silent && command != devices::cmd::kReadPage) turn.entry.reply = turn.reply;
        addLogLocked(turn.entry);
    }

    // An unplug during a page write sends no reply; the run loop closes the terminal.
    if (turn.unplugNow) {
        std::lock_guard lock(mu_);
        wantPlugged_ = false;  // the run loop closes the terminal and reports the removal
        return;
    }
    if (!silent && !turn.reply.empty()) {
        // The delay and the write happen outside the lock, so a slow reply does not hold up API
        // calls.
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        writeAll(turn.reply.data(), turn.reply.size());
    }
    // Runs after any reply has been written.
    if (turn.restartNow) restart();
}

bool SimProgrammer::takeParameters(const Command* command, Turn& turn) {
    // They are on the line whatever the programmer makes of them.
    const size_t argCount = command ? command->args : 0;
    if (argCount) {
        turn.entry.args.resize(argCount);
        if (!readExact(turn.entry.args.data(), argCount, kArgTimeoutMs)) {
            turn.entry.note = "incomplete command";
            addLog(std::move(turn.entry));
            return false;
        }
    }
    // Only a page write carries data, sized by the current mode: kBootPageSize in boot mode,
    // otherwise the cartridge's page size.
    if (turn.entry.command != devices::cmd::kWritePage) return true;
    size_t size = 0;
    std::chrono::microseconds programming{0};
    {
        std::lock_guard lock(mu_);
        size = static_cast<size_t>(pageSizeLocked());
        programming = config_.pageWriteTime;
    }
    turn.data.resize(size);
    if (!readExact(turn.data.data(), size, kArgTimeoutMs)) {
        turn.entry.note = "incomplete page";
        addLog(std::move(turn.entry));
        return false;
    }
    // Stands in for the programming time before the reply.
    if (programming.count() > 0) std::this_thread::sleep_for(programming);
    return true;
}

void SimProgrammer::judgeSessionLocked(Turn& turn) {
    // Judged before the command acts.
    const int c = turn.entry.command;
    // A session runs from kWriteBegin to kWriteDone or kWriteFailed. Inside it only page writes,
    // address changes and the two endings are allowed, so a poll there counts one violation, as
    // does kWriteDone outside a session.
    const bool allowedInSession =
        c == devices::cmd::kWritePage || c == devices::cmd::kSetAddress || c == devices::cmd::kWriteDone || c == devices::cmd::kWriteFailed;
    if ((inSession_ && !allowedInSession) || (!inSession_ && c == devices::cmd::kWriteDone)) {
        ++violations_;
        turn.entry.note = kNoteBreaksSession;
    }
    if (c == devices::cmd::kWriteBegin) inSession_ = true;
    if (c == devices::cmd::kWriteDone || c == devices::cmd::kWriteFailed) inSession_ = false;
}

std::chrono::milliseconds SimProgrammer::replyFaultsLocked(Turn& turn, bool& silent) {
    const int c = turn.entry.command;
    // Only a turn that has a reply and no unplug can go unanswered.
    if (!turn.unplugNow && !turn.reply.empty() && takeFault(Fault::Type::NoReply, c)) {
        silent = true;
        AddNote(turn.entry, "not answered");
    }
    // Only a reply that goes out can be slow: a command without one, or one left unanswered,
    // is no occasion, or a strike would be spent on nothing.
    std::chrono::milliseconds delay{0};
    if (!turn.unplugNow && !silent && !turn.reply.empty()) delay = slowDelayLocked(c);
    if (delay.count() > 0) AddNote(turn.entry, "reply delayed " + std::to_string(delay.count()) + " ms");
    return delay;
}

bool SimProgrammer::cartridgeUsableLocked() const {
    return cart_.code != devices::kCodeNone && cart_.code != devices::kCodeFaulty && cart_.geometry.pageSize;
}

void SimProgrammer::onPoll(Turn& turn) {
    // Answers kCodeDone once a write is finished, otherwise the cartridge code, which is kCodeNone
    // when the slot is empty.
    turn.reply.push_back(cart_.code != devices::kCodeNone && cart_.done ? devices::kCodeDone : cart_.code);
}

void SimProgrammer::onSwitchKind(Turn& turn) {
    // The switch is accepted only in application mode, when the configured kind reply is
    // kKindReply3 and the argument matches.
    if (!boot_ && config_.kindReply == kKindReply3 && turn.entry.args[0] == devices::cmd::kSwitchKindArg) {
        switched_ = true;
        turn.reply.push_back(devices::cmd::kPageOk);
    } else {
        turn.reply.push_back(0x00);
    }
}

void SimProgrammer::onIdentify(Turn& turn) { turn.reply.push_back(boot_ ? kKindReplyBoot : config_.kindReply); }

void SimProgrammer::onValue17(Turn& turn) {
    if (!boot_) turn.reply.push_back(config_.value17);
}

void SimProgrammer::onReadPage(Turn& turn) {
    // Boot mode reads the flash by byte address in kBootPageSize steps; a cartridge is read by
    // page number, so address 3 with 256-byte pages gives bytes 768 to 1023. Past the end the
    // reply stays empty and the address does not move.
    if (boot_) {
        turn.entry.address = address_;
        if (address_ + kBootPageSize <= kFlashSize) {
            turn.reply.assign(flash_.begin() + address_, flash_.begin() + address_ + kBootPageSize);
            address_ += kBootPageSize;
        }
    } else if (cartridgeUsableLocked()) {
        const uint32_t ps = cart_.geometry.pageSize;
        turn.entry.address = address_;
        if ((address_ + 1) * ps <= cart_.memory.size()) {
            turn.reply.assign(cart_.memory.begin() + address_ * ps, cart_.memory.begin() + (address_ + 1) * ps);
            ++address_;
        }
    }
    if (turn.reply.empty()) AddNote(turn.entry, "nothing to read");
}

void SimProgrammer::onWritePage(Turn& turn) {
    const uint8_t c = devices::cmd::kWritePage;
    turn.entry.address = address_;
    // Faults are tried in order: unplug, then refusal, then corruption only for a write the
    // cartridge takes.
    if (takeFault(Fault::Type::UnplugDuringWrite, c, address_)) {
        AddNote(turn.entry, "unplugged during the page write");
        turn.unplugNow = true;
        return;
    }
    if (takeFault(Fault::Type::RefusePage, c, address_)) {
        AddNote(turn.entry, "page refused");
        turn.reply.push_back(0x00);
        return;
    }
    std::vector<uint8_t>& data = turn.data;
    if (boot_) {
        if (address_ + kBootPageSize <= kFlashSize) {
            std::copy(data.begin(), data.end(), flash_.begin() + address_);
            address_ += kBootPageSize;
            turn.reply.push_back(devices::cmd::kPageOk);
        } else {
            AddNote(turn.entry, "beyond the flash");
            turn.reply.push_back(0x00);
        }
        return;
    }
    const bool usable = cartridgeUsableLocked();
    // With 4 MB of 512-byte pages, for example, addresses 0 to 8191 fit and 8192 is refused.
    if (usable && (address_ + 1) * data.size() <= cart_.memory.size()) {
        if (takeFault(Fault::Type::CorruptPage, c, address_)) {
            AddNote(turn.entry, "page kept with a changed byte");
            // The lowest bit of the first byte is flipped, and the page is still acknowledged.
            data[0] ^= 0x01;
        }
        std::copy(data.begin(), data.end(), cart_.memory.begin() + address_ * data.size());
        ++address_;
        turn.reply.push_back(devices::cmd::kPageOk);
    } else {
        AddNote(turn.entry, usable ? "beyond the cartridge" : "no cartridge to write");
        turn.reply.push_back(0x00);
    }
}

// A little-endian 16-bit value from the two argument bytes: a page number for a cartridge, a byte
// address in boot mode.
void SimProgrammer::onSetAddress(Turn& turn) { address_ = base::ReadLe16(turn.entry.args.data()); }

void SimProgrammer::onBeginWrite(Turn& turn) {
    address_ = 0;
    turn.reply.push_back(devices::cmd::kPageOk);
}

void SimProgrammer::onCartridgeSize(Turn& turn) {
    // A set size reply wins; otherwise the megabytes go in the high nibble, so 2 MB answers 0x20.
    turn.reply.push_back(cart_.sizeReply ? *cart_.sizeReply : static_cast<uint8_t>(cart_.geometry.megabytes << 4));
}

void SimProgrammer::onWriteDone(Turn& /*turn*/) {
    // Sends no reply; a later poll answers kCodeDone.
    if (cart_.code != devices::kCodeNone) cart_.done = true;
}

// Has no effect of its own beyond ending the write session in judgeSessionLocked.
void SimProgrammer::onWriteFailed(Turn& /*turn*/) {}

void SimProgrammer::onSetSerial(Turn& turn) {
    // The serial number is the first four bytes of the cartridge's memory.
    if (cart_.memory.size() >= 4)
        std::copy(turn.entry.args.begin(), turn.entry.args.end(), cart_.memory.begin());
    else
        AddNote(turn.entry, "no cartridge for the serial number");
}

void SimProgrammer::onReadSerial(Turn& turn) {
    if (cart_.memory.size() >= 4)
        turn.reply.assign(cart_.memory.begin(), cart_.memory.begin() + 4);
    else
        turn.reply.assign(4, 0xFF);
}

void SimProgrammer::onReadRecord(Turn& turn) {
    // The 32 record bytes are read straight from the flash image.
    turn.reply.assign(flash_.begin() + kRecordOffset, flash_.begin() + kRecordOffset + 32);
}

void SimProgrammer::onRestart(Turn& turn) { turn.restartNow = true; }

void SimProgrammer::restart() {
    // A restart drops the USB connection; the device re-enumerates in its other mode.
    std::string p;
    {
        std::lock_guard lock(mu_);
        // restarting_ is set first, so waitPlugged and unplug do not treat the short unplugged
        // stretch as settled.
        restarting_ = true;
        p = port_;
    }
    closePty();
    bool toBoot;
    {
        std::lock_guard lock(mu_);
        port_.clear();
        boot_ = !boot_;
        toBoot = boot_;
        cart_.done = false;
    }
    addEvent(std::string("restarting into the ") + (toBoot ? "boot loader" : "application"));
    emit(SimEvent::Type::Removal, p);
    std::unique_lock lock(mu_);
    plugged_ = false;
    cv_.notify_all();
    // Waits restartDelay, returning early if an unplug or a stop comes in.
    cv_.wait_for(lock, config_.restartDelay, [&] { return stop_ || !wantPlugged_; });
    bool back = !stop_ && wantPlugged_;
    lock.unlock();
    bool ok = back && openPty();
    if (ok) {
        std::string np = port();
        addEvent("plugged in at " + np);
        emit(SimEvent::Type::Arrival, np);
    }
    lock.lock();
    restarting_ = false;
    if (ok) plugged_ = true;
    else wantPlugged_ = false;
    cv_.notify_all();
}

}  // namespace korvis::sim
