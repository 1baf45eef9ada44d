// The program's device side against simulated programmers over pseudo-terminals: what went over
// the wire (the simulator's log) and what the cartridges hold afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "devices/panel_view.h"
#include "devices/workers.h"
#include "sim/device_bench.h"
#include "support/recording_presenter.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

using namespace korvis::devices;

// Every marked block of the image is on the cartridge, and everything else is still blank.
void ExpectCartridgeHoldsImage(const DeviceBench& bench, const Bytes& cart) {
    // An empty cartridge would give the loop below no blocks to check, so it is refused first.
    ASSERT_FALSE(cart.empty());
    // Only the offset of the first mismatching byte is kept for the failure message; the
    // post-increment check records it when the count goes from 0 to 1.
    size_t differences = 0, firstDifference = 0;
    for (size_t block = 0; block < cart.size() / 256; ++block) {
        // Block b covers bytes b*256 to b*256+255 of both the image and the cartridge, so block 32
        // is bytes 8192 to 8447.
        const bool marked = bench.pageMap[block] != 0;
        for (size_t i = 0; i < 256; ++i) {
            // Unmarked blocks must read 0xFF, so a write that strays outside the marked range
            // shows up here as a difference.
            const uint8_t want = marked ? bench.image[block * 256 + i] : 0xFF;
            if (cart[block * 256 + i] != want && differences++ == 0) firstDifference = block * 256 + i;
        }
    }
    EXPECT_EQ(differences, 0u) << "first at byte " << firstDifference;
}

// A slot counts as gone once the table returns no programmer for it, as after an unplug.
bool SlotGone(const DeviceBench& bench, int slot) { return bench.table.slot(slot) == nullptr; }

}  // namespace

// Each case builds its own bench with one programmer, so logs and outcomes never mix between
// cases.
TEST(DeviceEndToEnd, WritesOnlyTheMarkedPagesAfterOneAddress) {
    struct Case {
        // The cartridge code put in before start().
        uint8_t code;
        // The page number of the first page command, counted in the cartridge's own page size.
        uint16_t firstPage;
        // How many page commands (0x13) the write should send.
        int pages;
    };
    // Blocks 32 to 40: pages 32 to 40 of 256 bytes, or pages 16 to 20 of 512.
    const Case cases[] = {{36, 32, 9}, {44, 16, 5}};
    // Code 36 has 256-byte pages, so blocks 32 to 40 are the 9 pages from 32. Code 44 has 512-byte
    // pages, so bytes 8192 to 10495 fall in pages 8192/512 = 16 to 10495/512 = 20, which is 5
    // pages.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        DeviceBench bench;
        korvis::sim::SimProgrammer* p = bench.sim.add();
        p->insert(c.code);
        bench.mark(32, 40);
        bench.start();
        ASSERT_NE(bench.table.slot(0), nullptr);
        // WriteOn is set only after the slot is checked; runUntil then keeps polling until the
        // simulator reports the write complete.
        bench.shared.WriteOn = true;
        ASSERT_TRUE(bench.runUntil([&] { return p->writeComplete(); }));

        // The write, from its start to the completion command; the worker's next polls may
        // already be in the log.
        auto wire = From(Commands(p->log()), 0x16);
        // From keeps the log from the 0x16 session start onward, so an empty result means no
        // session began.
        ASSERT_FALSE(wire.empty());
        const auto done = std::find_if(wire.begin(), wire.end(), [](const auto& e) { return e.command == 0x19; });
        ASSERT_NE(done, wire.end());
        // Cutting after the first 0x19 drops any polls logged after completion, so the counts
        // below cover this write only.
        wire.erase(done + 1, wire.end());
        std::vector<int64_t> pages;
        for (const auto& e : wire)
            if (e.command == 0x13) pages.push_back(e.address);
        std::vector<int64_t> expected;
        for (int k = 0; k < c.pages; ++k) expected.push_back(c.firstPage + k);
        EXPECT_EQ(pages, expected);
        // There must be exactly one 0x14, and it must come right after 0x16: the pages follow a
        // single address.
        ASSERT_EQ(CountCommand(wire, 0x14), 1);
        EXPECT_EQ(wire[1].command, 0x14);
        // The argument bytes are the first page as a low byte, then 0: {32, 0} for code 36 and
        // {16, 0} for code 44.
        EXPECT_EQ(wire[1].args, (Bytes{uint8_t(c.firstPage), 0}));
        EXPECT_EQ(wire.back().command, 0x19);
        // A successful write sends no 0x1A; the stop and failure cases below expect it.
        EXPECT_EQ(CountCommand(wire, 0x1A), 0);
        ExpectCartridgeHoldsImage(bench, p->cartridge());

        // Done, and nothing more is written while the cartridge stays in.
        ASSERT_TRUE(bench.runUntil([&] { return bench.table.slot(0)->Snapshot().Code == 255; }));
        // A predicate that never holds turns runUntil into a fixed 400 ms of polling, and its
        // result is not checked.
        bench.runUntil([] { return false; }, 400ms);
        // This counts over the whole log, not the cut wire, so any page sent after completion
        // would push the count above c.pages.
        EXPECT_EQ(CountCommand(p->log(), 0x13), c.pages);
        ASSERT_EQ(bench.outcomes.size(), 1u);
        // There is exactly one outcome, and every page on the wire is counted as written.
        EXPECT_EQ(bench.outcomes[0].second.result, WriteOutcome::Result::Written);
        EXPECT_EQ(bench.outcomes[0].second.pagesWritten, c.pages);
    }
}

TEST(DeviceEndToEnd, TooSmallCartridgeTurnsRedOnceAndClearsOnRemoval) {
    DeviceBench bench;
    korvis::sim::SimProgrammer* p = bench.sim.add();
    bench.mark(32, 40);
    // A 2 MiB image cannot fit code 36, which the sizing case shows to be a 1 MB cartridge.
    bench.shared.ImageLength = 2 * 1048576;
    bench.shared.WriteOn = true;
    bench.start();
    // The cartridge goes in only after the first view report, so the size check runs on a change
    // found by a poll, not at open.
    ASSERT_TRUE(bench.runUntil([&] { return bench.count(kReportView) >= 1; }));
    p->insert(36);
    // The case waits until the newest view value is -1, the red state.
    ASSERT_TRUE(bench.runUntil([&] { return !bench.views.empty() && bench.views.back().second == -1; }));
    // The extra half second gives later polls the chance to send 0x1A again.
    bench.runUntil([] { return false; }, 500ms);  // several more polls
    auto log = p->log();
    // Several polls still produce one 0x1A and no page command at all.
    EXPECT_EQ(CountCommand(log, 0x1A), 1);
    EXPECT_EQ(CountCommand(log, 0x13), 0);
    EXPECT_EQ(bench.table.slot(0)->Snapshot().Status, CartridgeStatus::TooSmall);

    // Code changes at the poll; the view report follows once the change is handled.
    const size_t viewsBefore = bench.views.size();
    p->remove();
    ASSERT_TRUE(bench.runUntil(
        [&] { return bench.table.slot(0)->Snapshot().Code == 1 && bench.views.size() > viewsBefore; }));
    EXPECT_EQ(bench.views.back().second, 0);
    EXPECT_EQ(bench.table.slot(0)->Snapshot().Status, CartridgeStatus::Normal);
    // Removing the cartridge sends no further 0x1A.
    EXPECT_EQ(CountCommand(p->log(), 0x1A), 1);
}

TEST(DeviceEndToEnd, TwoProgrammersWriteAtTheSameTime) {
    DeviceBench bench;
    korvis::sim::SimProgrammer* a = bench.sim.add();
    korvis::sim::SimProgrammer* b = bench.sim.add();
    // Codes 44 and 52 are 2 MB and 4 MB cartridges in the other cases, so the marked range fits
    // both.
    a->insert(44);
    b->insert(52);
    // Blocks 32 to 192 are 161 blocks (41216 bytes), enough pages for the two writes to overlap in
    // time.
    bench.mark(32, 32 + 160);
    bench.start();
    // Both programmers must hold slots before writing is turned on.
    ASSERT_EQ(bench.table.UsbCprCount(), 2);
    bench.shared.WriteOn = true;
    // The last progress report follows command 25; the poll after it sees 255.
    ASSERT_TRUE(bench.runUntil(
        [&] { return bench.table.slot(0)->Snapshot().Code == 255 && bench.table.slot(1)->Snapshot().Code == 255; }));

    auto span = [](const std::vector<korvis::sim::LogEntry>& log) {
        // first starts at the largest duration so the earliest page time replaces it, and second
        // starts at zero for the latest.
        std::pair<std::chrono::microseconds, std::chrono::microseconds> s{std::chrono::microseconds::max(), {}};
        for (const auto& e : log)
            if (e.command == 0x13) s = {std::min(s.first, e.time), std::max(s.second, e.time)};
        return s;
    };
    const auto sa = span(a->log()), sb = span(b->log());
    // Two time spans overlap exactly when each starts before the other ends; together these two
    // checks show the writes ran side by side.
    EXPECT_LT(sa.first, sb.second);
    EXPECT_LT(sb.first, sa.second);
    ExpectCartridgeHoldsImage(bench, a->cartridge());
    ExpectCartridgeHoldsImage(bench, b->cartridge());
    // Each slot's bar ends at ImageLength rounded to its page size, plus 512.
    const int32_t last = bench.shared.ImageLength + 512;
    for (int slot : {0, 1}) {
        // Each slot gets one InitBar, and the reverse search finds that slot's last SetBar.
        EXPECT_EQ(bench.count(kReportInitBar, slot), 1);
        const auto it = std::find_if(bench.reports.rbegin(), bench.reports.rend(),
                                     [&](const Report& r) { return r.slot == slot && r.message == kReportSetBar; });
        ASSERT_NE(it, bench.reports.rend());
        EXPECT_EQ(it->value, last);
    }
}

TEST(DeviceEndToEnd, StopDuringWriteSendsFailureAfterTheCurrentPage) {
    DeviceBench bench;
    korvis::sim::SimProgrammer* p = bench.sim.add();
    p->insert(36);
    // The 2001 marked blocks are far more than get written before the stop.
    bench.mark(32, 32 + 2000);
    bench.start();
    bench.shared.WriteOn = true;
    // Waiting for at least 20 page commands puts the stop in the middle of the write.
    ASSERT_TRUE(bench.runUntil([&] { return CountCommand(p->log(), 0x13) >= 20; }));
    // Clearing WriteOn is the stop request.
    bench.shared.WriteOn = false;
    // Command 26 has no reply: the simulator may log it after the worker has moved on.
    ASSERT_TRUE(bench.runUntil([&] { return !bench.outcomes.empty() && CountCommand(p->log(), 0x1A) == 1; }));

    const auto wire = From(Commands(p->log()), 0x16);
    const int pages = CountCommand(wire, 0x13);
    // Fewer than 2001 pages shows the write did not reach the end, and no 0x19 shows it was not
    // declared complete.
    EXPECT_LT(pages, 2001);
    EXPECT_EQ(CountCommand(wire, 0x19), 0);
    // 26 follows the last page directly.
    auto lastPage = std::find_if(wire.rbegin(), wire.rend(), [](const auto& e) { return e.command == 0x13; });
    // With reverse iterators, lastPage - 1 is the entry logged just after the last page; it must
    // exist and be 0x1A.
    ASSERT_NE(lastPage, wire.rbegin());
    EXPECT_EQ((lastPage - 1)->command, 0x1A);
    EXPECT_EQ(bench.outcomes[0].second.result, WriteOutcome::Result::Stopped);
    // pagesWritten equals the page commands on the wire, so the page in flight at the stop counts
    // as written.
    EXPECT_EQ(bench.outcomes[0].second.pagesWritten, pages);
    const Bytes cart = p->cartridge();
    // With code 36's 256-byte pages, page n is block n. If 25 pages went, blocks 32 to 56 match
    // the image and byte 57*256 is still blank.
    EXPECT_TRUE(std::equal(cart.begin() + 32 * 256, cart.begin() + (32 + pages) * 256, bench.image.begin() + 32 * 256));
    EXPECT_EQ(cart[(32 + pages) * 256], 0xFF);
}

TEST(DeviceEndToEnd, UnplugDuringWriteEndsThatWorkerOnly) {
    DeviceBench bench;
    korvis::sim::SimProgrammer* a = bench.sim.add();
    korvis::sim::SimProgrammer* b = bench.sim.add();
    a->insert(44);
    // Both cartridges use code 44, so both have 512-byte pages.
    b->insert(44);
    bench.mark(32, 32 + 200);
    bench.start();
    ASSERT_EQ(bench.table.UsbCprCount(), 2);
    // The fault is set on a only, and b's write must still finish.
    a->inject({korvis::sim::Fault::Type::UnplugDuringWrite, -1, 10, 1});
    bench.shared.WriteOn = true;
    // The wait needs both a's slot to vanish and b's write to complete.
    ASSERT_TRUE(bench.runUntil([&] { return SlotGone(bench, 0) && b->writeComplete(); }));
    // Slot 0 gets exactly one End report and leaves one programmer in the table.
    EXPECT_EQ(bench.count(kReportEnd, 0), 1);
    EXPECT_EQ(bench.table.UsbCprCount(), 1);
    EXPECT_NE(bench.table.slot(1), nullptr);
    EXPECT_FALSE(a->writeComplete());
    EXPECT_EQ(CountCommand(a->log(), 0x13), 11);  // ten written, the eleventh lost with the device
    const Bytes cart = a->cartridge();
    // Ten 512-byte pages from page 16 are bytes 8192 to 13311, which is blocks 32 to 51; block 52
    // onward stays 0xFF.
    EXPECT_TRUE(std::equal(cart.begin() + 32 * 256, cart.begin() + 52 * 256, bench.image.begin() + 32 * 256));
    EXPECT_EQ(cart[52 * 256], 0xFF);
    ExpectCartridgeHoldsImage(bench, b->cartridge());
}

TEST(DeviceEndToEnd, FlagBitsAroundTheTypeAreNotAChange) {
    DeviceBench bench;
    korvis::sim::SimProgrammer* p = bench.sim.add();
    bench.start();
    ASSERT_TRUE(bench.runUntil([&] { return bench.count(kReportView) >= 1; }));
    const int viewsBefore = bench.count(kReportView);
    // 37 is 36 with its lowest bit set, and the slot is expected to show Code 36.
    p->insert(37);
    ASSERT_TRUE(bench.runUntil(
        [&] { return bench.table.slot(0)->Snapshot().Code == 36 && bench.count(kReportView) > viewsBefore; }));
    const int views = bench.count(kReportView);
    // No new view report in another half second shows the set bit is not taken as a new cartridge
    // at every poll.
    bench.runUntil([] { return false; }, 500ms);
    EXPECT_EQ(bench.count(kReportView), views);
    TUsbCpr* cpr = bench.table.slot(0);
    // 4096 pages of 256 bytes is 1 MiB, which matches FlashMb 1.
    EXPECT_EQ(cpr->Snapshot().FlashMb, 1);
    EXPECT_EQ(cpr->Snapshot().PageSize, 256);
    EXPECT_EQ(cpr->Snapshot().PageCount, 4096);
}

TEST(DeviceEndToEnd, OpenSizesACartridgeThatWaitsToBeChanged) {
    struct Case {
        uint8_t code;
        uint8_t sizeReply;
        int8_t mb;
        int32_t pageSize;
        int32_t pageCount;
    };
    // In each row pageSize times pageCount is mb MiB: 512*8192 = 4 MiB, 256*4096 = 1 MiB,
    // 256*32768 = 8 MiB. The size replies 0x10, 0x40 and 0x80 go with 1, 4 and 8.
    const Case cases[] = {{52, 0x40, 4, 512, 8192}, {36, 0x10, 1, 256, 4096}, {60, 0x80, 8, 256, 32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.sizeReply));
        DeviceBench bench;
        korvis::sim::SimProgrammer* p = bench.sim.add();
        p->insert(c.code);
        // The cartridge is marked as already written, yet its size must still be read when the
        // slot opens.
        p->setWriteComplete(true);
        bench.start();
        // The slot is read right after start(), so sizing has happened during open.
        TUsbCpr* cpr = bench.table.slot(0);
        ASSERT_NE(cpr, nullptr);
        EXPECT_EQ(cpr->Snapshot().FlashMb, c.mb);
        EXPECT_EQ(cpr->Snapshot().PageSize, c.pageSize);
        EXPECT_EQ(cpr->Snapshot().PageCount, c.pageCount);
        const auto log = Commands(p->log());
        auto poll = std::find_if(log.begin(), log.end(), [](const auto& e) { return e.command == 0x01; });
        ASSERT_NE(poll, log.end());
        // The command right after the first 0x01 poll must be 0x18, answered with the case's size
        // byte.
        ASSERT_NE(poll + 1, log.end());
        EXPECT_EQ((poll + 1)->command, 0x18);
        EXPECT_EQ((poll + 1)->reply, Bytes{c.sizeReply});
    }
    // A size of nothing is no programmer to work with: the slot goes again, without a message.
    RecordingPresenter mes;
    DeviceBench bench;
    korvis::sim::SimProgrammer* p = bench.sim.add();
    p->insert(52);
    p->setWriteComplete(true);
    // A size reply of 0 leaves no slot and no programmer counted.
    p->setSizeReply(0x00);
    bench.start();
    EXPECT_EQ(bench.table.slot(0), nullptr);
    EXPECT_EQ(bench.table.UsbCprCount(), 0);
    EXPECT_TRUE(mes.Codes().empty());
}

TEST(DeviceEndToEnd, KindThreeIsSwitchedToKindEight) {
    DeviceBench bench;
    korvis::sim::SimProgrammerConfig config;
    // The config makes the programmer answer identification with kKindReply3.
    config.kindReply = korvis::sim::kKindReply3;
    korvis::sim::SimProgrammer* p = bench.sim.add(config);
    p->insert(44);
    bench.start();
    TUsbCpr* cpr = bench.table.slot(0);
    ASSERT_NE(cpr, nullptr);
    // After the switch the slot reports kind 8, sized at 2 MB.
    EXPECT_EQ(cpr->Snapshot().Kind, 8);
    EXPECT_EQ(cpr->Snapshot().FlashMb, 2);
    const auto log = Commands(p->log());
    ASSERT_GE(log.size(), 3u);
    // The opening exchange must be, in order: 0x0F, then 0x04 with argument 0x07 answered by 0x20,
    // then 0x1D.
    EXPECT_EQ(log[0].command, 0x0F);
    EXPECT_EQ(log[1].command, 0x04);
    EXPECT_EQ(log[1].args, Bytes{0x07});
    EXPECT_EQ(log[1].reply, Bytes{0x20});
    EXPECT_EQ(log[2].command, 0x1D);
}

TEST(DeviceEndToEnd, FirmwareUpdateFromAnOldApplicationBackToReconnect) {
    struct Case {
        const char* what;
        FirmwareRecord record;
    };
    // One record is a version behind kBuiltInVersion; the other has the built-in version but code
    // size 0xFFFF.
    const Case cases[] = {
        {"older version", korvis::sim::MakeFirmwareRecord(kBuiltInVersion - 1, kBuiltInCodeSize, 1, 0)},
        {"no application", korvis::sim::MakeFirmwareRecord(kBuiltInVersion, 0xFFFF, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingPresenter mes;
        DeviceBench bench;
        korvis::sim::SimProgrammerConfig config;
        config.record = c.record;
        korvis::sim::SimProgrammer* p = bench.sim.add(config);
        p->insert(44);
        // The port is saved now so the slot that comes back can be compared with it.
        const std::string port = p->port();
        bench.start();
        // The old application is sent into its boot loader and its slot goes at once.
        EXPECT_EQ(bench.table.slot(0), nullptr);
        EXPECT_EQ(bench.table.UsbCprCount(), 0);

        // Boot loader, flashing, restart, and the new application with the cartridge to reconnect.
        // Status turns -2 at the poll, before the cartridge is read again; the view report
        // comes when the worker is done with it.
        ASSERT_TRUE(bench.runUntil([&] {
            // The slot may be absent during the update, so cpr is checked before use.
            TUsbCpr* cpr = bench.table.slot(0);
            return cpr && cpr->Snapshot().Kind == 8 && !bench.views.empty() &&
                   bench.views.back() == std::pair<int, int32_t>{0, -2};
        }));
        // Firmware goes out in 128-byte pages, rounded up: a code size of 300 bytes would take
        // (300+127)/128 = 3 pages.
        const int pages = (bench.firmware.codeSize() + 127) / 128;
        ASSERT_EQ(bench.count(kReportInitBoot), 1);
        const auto init = std::find_if(bench.reports.begin(), bench.reports.end(),
                                       [](const Report& r) { return r.message == kReportInitBoot; });
        // InitBoot carries the page count, and there is one SetBoot report per page.
        EXPECT_EQ(init->value, pages);
        EXPECT_EQ(bench.count(kReportSetBoot), pages);
        // The End report is searched from InitBoot onward and must carry 1.
        const auto end = std::find_if(init, bench.reports.end(), [](const Report& r) { return r.message == kReportEnd; });
        ASSERT_NE(end, bench.reports.end());
        EXPECT_EQ(end->value, 1);
        // The slot that comes back has the same port name as before the update.
        EXPECT_EQ(bench.table.slot(0)->Snapshot().PortName, port);

        const auto log = Commands(p->log());
        EXPECT_EQ(CountCommand(log, 0x1E), 2);  // into the boot loader, and back
        const Bytes flash = p->flash();
        // The first pages*128 bytes of flash must equal the firmware code.
        EXPECT_TRUE(std::equal(flash.begin(), flash.begin() + pages * 128, bench.firmware.code()));
        // Bytes 0x2F80 to 0x2FFF (128 bytes) must also match the firmware image, whatever the code
        // size.
        EXPECT_TRUE(std::equal(flash.begin() + 0x2F80, flash.begin() + 0x3000, bench.firmware.code() + 0x2F80));
        // The record the programmer stores must equal the bench firmware's record.
        EXPECT_EQ(p->record(), bench.firmware.record);
        EXPECT_TRUE(mes.Codes().empty());

        // Taking the cartridge out ends the reconnect state.
        p->remove();
        // After removal the slot's status must return to Normal.
        ASSERT_TRUE(bench.runUntil([&] { return bench.table.slot(0)->Snapshot().Status == CartridgeStatus::Normal; }));
    }
}

TEST(DeviceEndToEnd, ReadBackOfAFourMegabyteCartridge) {
    TempDir dir;
    DeviceBench bench;
    bench.shared.ReadBackFolder = dir.str();
    Bytes content(4 * 1048576);
    // i*13 repeats every 256 bytes and i>>12 shifts it every 4 KB, so blocks differ and a page
    // read from the wrong place changes the file.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 13 + (i >> 12));
    korvis::sim::SimProgrammer* p = bench.sim.add();
    p->insert(52, content);
    bool finished = false, readOk = false;
    // The comma operator sets both flags in one statement.
    bench.queue.setReadHandler([&](int, bool ok, int32_t) { finished = true, readOk = ok; });
    bench.start();
    // Reading is turned on only after the first view report.
    ASSERT_TRUE(bench.runUntil([&] { return bench.count(kReportView) >= 1; }));
    bench.shared.ReadOn = true;
    // The 60 s limit leaves time for a whole 4 MB read.
    ASSERT_TRUE(bench.runUntil([&] { return finished; }, 60s));
    EXPECT_TRUE(readOk);
    // After the read, ImageLength is 4194304, the full 4 MiB.
    EXPECT_EQ(bench.shared.ImageLength, 4194304);
    // ReadedGrp2.bin may appear after the handler reports, so the case waits for it separately.
    ASSERT_TRUE(bench.runUntil([&] { return std::filesystem::exists(dir / "ReadedGrp2.bin"); }, 10s));
    EXPECT_EQ(std::filesystem::file_size(dir / "ReadedGrp.bin"), 4194304u);
    EXPECT_EQ(std::filesystem::file_size(dir / "ReadedGrp2.bin"), 4194304u);
    std::ifstream in(dir / "ReadedGrp2.bin", std::ios::binary);
    Bytes read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second file must equal content byte for byte.
    EXPECT_TRUE(read == content);
}

TEST(DeviceEndToEnd, ReadBackThatLosesAPageWritesNoFiles) {
    TempDir dir;
    DeviceBench bench;
    bench.shared.ReadBackFolder = dir.str();
    korvis::sim::SimProgrammer* p = bench.sim.add();
    p->insert(36);
    // readOk starts true, so only the handler's false can pass the check below.
    bool finished = false, readOk = true;
    bench.queue.setReadHandler([&](int, bool ok, int32_t) { finished = true, readOk = ok; });
    bench.start();
    ASSERT_TRUE(bench.runUntil([&] { return bench.count(kReportView) >= 1; }));
    // A NoReply fault on command 0x12 leaves one read exchange unanswered.
    p->inject({korvis::sim::Fault::Type::NoReply, 0x12, 100, 1});
    bench.shared.ReadOn = true;
    ASSERT_TRUE(bench.runUntil([&] { return finished; }, 60s));
    EXPECT_FALSE(readOk);
    // The 300 ms wait catches a file that would be written late.
    bench.runUntil([] { return false; }, 300ms);
    EXPECT_FALSE(std::filesystem::exists(dir / "ReadedGrp.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "ReadedGrp2.bin"));
}

TEST(DeviceEndToEnd, SerialNumberGoesToTheCartridgeAndIsReadBack) {
    DeviceBench bench;
    korvis::sim::SimProgrammer* p = bench.sim.add();
    p->insert(36);
    bench.start();
    ASSERT_TRUE(bench.runUntil([&] { return bench.count(kReportView) >= 1; }));
    const int views = bench.count(kReportView);
    // The serial is set straight on the slot, and a new view report shows it was handled.
    bench.table.slot(0)->SetCartridgeSerial(100123);
    ASSERT_TRUE(bench.runUntil([&] { return bench.count(kReportView) > views; }));
    EXPECT_EQ(bench.table.slot(0)->Snapshot().Serial, 100123);
    const Bytes cart = p->cartridge();
    // 100123 is 0x0001871B, stored low byte first as 1B 87 01 00.
    EXPECT_EQ(Bytes(cart.begin(), cart.begin() + 4), (Bytes{0x1B, 0x87, 0x01, 0x00}));
}

// Cartridges and programmers that misbehave: each case ends in a state the operator sees, with a
// bounded number of write sessions and nothing on the wire that the command set does not allow.
TEST(DeviceEndToEnd, MisbehavingCartridgesEndInAStateTheOperatorSees) {
    struct Case {
        const char* what;
        uint8_t code;             // put in before the programmer is opened
        bool verify;
        std::vector<korvis::sim::Fault> faults;
        WriteOutcome::Result result;
        int sessions;             // write sessions (command 22) for the cartridge
        bool complete;            // command 25 went, the programmer answers 255
        CartridgeStatus status;   // afterwards
    };
    // Page 40 lies inside the marked range 32 to 60.
    const int64_t badPage = 40;
    const Case cases[] = {
        {"flag bits 37 at open", 37, false, {}, WriteOutcome::Result::Written, 1, true, CartridgeStatus::Normal},
        {"flag bits 45 at open", 45, false, {}, WriteOutcome::Result::Written, 1, true, CartridgeStatus::Normal},
        {"flag bits 53 at open", 53, false, {}, WriteOutcome::Result::Written, 1, true, CartridgeStatus::Normal},
        {"flag bits 61 at open", 61, false, {}, WriteOutcome::Result::Written, 1, true, CartridgeStatus::Normal},
        {"a page that always fails", 36, false, {{korvis::sim::Fault::Type::RefusePage, -1, 0, -1, {}, badPage}},
         WriteOutcome::Result::Failed, kWriteAttempts, false, CartridgeStatus::Faulty},
        {"a page that fails once", 36, false, {{korvis::sim::Fault::Type::RefusePage, -1, 0, 1, {}, badPage}},
         WriteOutcome::Result::Written, 2, true, CartridgeStatus::Normal},
        {"verified", 44, true, {}, WriteOutcome::Result::Written, 2, true, CartridgeStatus::Normal},
        {"verified with flag bits at open", 45, true, {}, WriteOutcome::Result::Written, 2, true, CartridgeStatus::Normal},
        {"a page kept wrong", 36, true, {{korvis::sim::Fault::Type::CorruptPage, -1, 0, 1, {}, badPage}},
         WriteOutcome::Result::VerifyFailed, 1, false, CartridgeStatus::Faulty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceBench bench;
        korvis::sim::SimProgrammer* p = bench.sim.add();
        p->insert(c.code);
        // Faults go in before start(), so they apply from the first session.
        for (const korvis::sim::Fault& f : c.faults) p->inject(f);
        bench.mark(32, 60);
        bench.shared.VerifyWrite = c.verify;
        bench.shared.WriteOn = true;
        bench.start();
        ASSERT_NE(bench.table.slot(0), nullptr);
        ASSERT_TRUE(bench.runUntil([&] { return !bench.outcomes.empty(); }));
        // Time for more passes: a given-up cartridge gets no more sessions.
        bench.runUntil([] { return false; }, 600ms);
        // There is still only one outcome after the extra wait.
        ASSERT_EQ(bench.outcomes.size(), 1u);
        const WriteOutcome& o = bench.outcomes[0].second;
        EXPECT_EQ(o.result, c.result);
        // A verified write is declared complete in a session of its own, not another attempt.
        EXPECT_EQ(o.attempts, c.sessions - (c.verify && c.complete ? 1 : 0));
        const auto log = p->log();
        EXPECT_EQ(CountCommand(log, 0x16), c.sessions);
        EXPECT_EQ(CountCommand(log, 0x19), c.complete ? 1 : 0);
        EXPECT_EQ(p->writeComplete(), c.complete);
        // Zero session breaks and zero violations mean the wire never broke a session or sent
        // anything the simulator flags.
        EXPECT_EQ(SessionBreaks(log), 0);
        EXPECT_EQ(p->violations(), 0);
        TUsbCpr* cpr = bench.table.slot(0);
        ASSERT_NE(cpr, nullptr);
        EXPECT_EQ(cpr->Snapshot().Status, c.status);
        // ViewUsbDevice turns the snapshot into the panel's state text and colour.
        const PanelView view = ViewUsbDevice(cpr->Snapshot(), true, false);
        // Only faulty cartridges are checked on the panel and removed; the others must hold the
        // image.
        if (c.status == CartridgeStatus::Faulty) {
            EXPECT_EQ(view.state, "ЛМК неисправен");
            EXPECT_EQ(view.colour, PanelColour::Red);
            // Taken out, the panel clears; the programmer is ready for the next cartridge.
            p->remove();
            ASSERT_TRUE(bench.runUntil([&] {
                const UsbCprSnapshot s = cpr->Snapshot();
                // kCodeNone together with Normal status is the cleared state the panel returns to.
                return s.Code == kCodeNone && s.Status == CartridgeStatus::Normal;
            }));
        } else {
            ExpectCartridgeHoldsImage(bench, p->cartridge());
        }
    }
}
