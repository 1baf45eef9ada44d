// The write worker against a scripted programmer: polling, cartridge changes, writing with the
// page map, read-back, the serial number, and the boot worker's flashing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>

#include "base/little_endian.h"
#include "device_helpers.h"
#include "devices/firmware.h"
#include "devices/workers.h"
#include "fake_programmer.h"
#include "support/jumping_clock.h"
#include "support/temp_dir.h"

namespace {

using namespace korvis::base;
using namespace korvis::devices;

// Fixture that runs one TUsbCpr worker thread against a FakeProgrammer; `shared` holds raw
// pointers into `image`, `map` and `clock`, so the worker must be gone before those fields are
// destroyed.
struct Worker {
    JumpingClock clock;
    std::shared_ptr<FakeProgrammer> dev = std::make_shared<FakeProgrammer>();
    WorkShared shared;
    RecordingSink sink;
    // Image buffer starts all 0xFF; the constructor overwrites only its first 64 KiB with a
    // pattern.
    std::vector<uint8_t> image = std::vector<uint8_t>(kImageBufferSize, 0xFF);
    // One entry per 256-byte unit of the image; a nonzero entry marks that unit for writing.
    std::vector<uint8_t> map = std::vector<uint8_t>(kPageMapSize, 0);
    std::vector<uint8_t> readBuffer;
    std::unique_ptr<TUsbCpr> cpr;

    Worker() {
        FirmwareRecord r = BuiltInPrepared().record;
        // Gives the fake programmer the record of the built-in prepared firmware.
        dev->record.assign(r.begin(), r.end());
        // Byte i holds the low byte of i*13+1, so every page has distinct contents; byte 8192, the
        // start of page 32, is 106497 mod 256 = 1.
        for (size_t i = 0; i < 64 * 1024; ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
        shared.ImageBuffer = image.data();
        shared.PageMap = map.data();
        shared.Clock = &clock;
    }
    // The destructor body runs before the members are destroyed, so stop() ends the thread while
    // image, map and clock still exist.
    ~Worker() { stop(); }

    void mark(int from, int to) {
        // The range is inclusive, so mark(32, 40) sets nine entries.
        for (int b = from; b <= to; ++b) map[b] = 1;
    }
    // The default page size of -1 is handed to the fake unchanged; the boot test passes kindReply
    // 112 and page size 128 instead.
    void start(int code, int kindReply = 96, int pageSize = -1) {
        dev->setCartridge(code, pageSize);
        dev->kindReply = kindReply;
        cpr = std::make_unique<TUsbCpr>(0, "/dev/ttyACM0", "/sys/p0", shared, &sink, FakeFactory(dev));
        // The sink is given the worker before Start, so it is set before the thread can send its
        // first report.
        sink.cpr = cpr.get();
        ASSERT_TRUE(cpr->Open());
        cpr->Start();
    }
    void stop() {
        // A fixture that was never started, or whose cpr was already reset, has nothing to stop.
        if (!cpr) return;
        cpr->RequestStop();
        // The end report is awaited before the worker is destroyed, so the command counts the
        // tests read afterwards are final.
        EXPECT_TRUE(WaitFor([&] { return !sink.of(kReportEnd).empty(); }));
        cpr.reset();
    }
    bool waitReport(int message, const std::function<bool(const SeenReport&)>& match) {
        return WaitFor([&] {
            for (const auto& r : sink.of(message))
                if (match(r)) return true;
            return false;
        });
    }
    bool waitCode(uint8_t code) {
        return waitReport(kReportView, [code](const SeenReport& r) { return r.code == code; });
    }
    // Waits until the worker has polled `n` more times.
    void letPollsGoBy(size_t n) {
        // The count is taken relative to now, so polls from before the call do not count toward n.
        const size_t from = dev->count(cmd::kPoll);
        ASSERT_TRUE(WaitFor([&] { return dev->count(cmd::kPoll) >= from + n; }));
    }
    void writeImage(int32_t length) {
        // Set before start() in most tests, so the first cartridge polled already has work
        // waiting.
        shared.ImageLength = length;
        shared.GroupBuilt = true;
        shared.WriteOn = true;
    }
};

std::vector<uint32_t> Range(uint32_t from, uint32_t to) {
    // Requires from <= to + 1; Range(32, 40) yields the nine values 32 to 40.
    std::vector<uint32_t> v(to - from + 1);
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(WriteWorker, WritesExactlyTheMarkedPagesAfterOneAddress) {
    Worker w;
    w.mark(32, 40);
    w.writeImage(41 * 256);
    w.start(36);
    // A view report with code 255 is the point after which these tests check a finished write.
    ASSERT_TRUE(w.waitCode(255));

    // Each marked map entry from 32 to 40 is one 256-byte page on cartridge 36, so the page
    // arguments match the marked range exactly.
    EXPECT_EQ(w.dev->argsOf(19), Range(32, 40));
    // One address for the serial number's page 0, one for the write.
    EXPECT_EQ(w.dev->argsOf(20), (std::vector<uint32_t>{0, 32}));
    const auto cmds = w.dev->commands();
    const auto first22 = std::find(cmds.begin(), cmds.end(), 22);
    const auto first19 = std::find(cmds.begin(), cmds.end(), 19);
    const auto first25 = std::find(cmds.begin(), cmds.end(), 25);
    // std::find returns end() for a command that never came, and end() passes a '<' comparison, so
    // the count checks below are what prove 25 was sent.
    EXPECT_TRUE(first22 < first19 && first19 < first25);
    EXPECT_EQ(w.dev->count(25), 1u);
    EXPECT_EQ(w.dev->count(26), 0u);

    const auto pages = w.dev->pages();
    for (uint32_t p = 32; p <= 40; ++p) {
        ASSERT_TRUE(pages.count(p));
        // Page p must equal the image bytes starting at 256 * p.
        EXPECT_TRUE(std::equal(pages.at(p).begin(), pages.at(p).end(), w.image.begin() + 256 * p)) << p;
    }
    ASSERT_FALSE(w.sink.of(kReportInitBar).empty());
    EXPECT_EQ(w.sink.of(kReportInitBar)[0].value, 0);
    // The last progress is the image rounded up to a page, plus 512.
    EXPECT_EQ(w.sink.of(kReportSetBar).back().value, 41 * 256 + 512);
    ASSERT_EQ(w.sink.outcomes().size(), 1u);
    EXPECT_EQ(w.sink.outcomes()[0].result, WriteOutcome::Result::Written);
    // Nine pages: 32 to 40 inclusive.
    EXPECT_EQ(w.sink.outcomes()[0].pagesWritten, 9);
    EXPECT_EQ(w.shared.CartridgesInProgress, 0);
}

TEST(WriteWorker, LargePagesSkipUnmarkedPagesWithANewAddress) {
    Worker w;
    // On cartridge 44 a page is 512 bytes, so map entry b falls in page b / 2: entries 36 and 37
    // both give page 18, and entry 4000 gives page 2000.
    w.map[33] = 1;      // second half of page 16
    w.map[36] = 1;      // page 18
    w.map[37] = 1;
    w.map[4000] = 1;    // page 2000, far on
    w.writeImage(4001 * 256);
    w.start(44);
    ASSERT_TRUE(w.waitCode(255));
    EXPECT_EQ(w.dev->argsOf(19), (std::vector<uint32_t>{16, 18, 2000}));
    // Pages 16, 18 and 2000 are not adjacent, so each one needs a fresh address after page 0's.
    EXPECT_EQ(w.dev->argsOf(20), (std::vector<uint32_t>{0, 16, 18, 2000}));
    const auto pages = w.dev->pages();
    ASSERT_TRUE(pages.count(16));
    EXPECT_TRUE(std::equal(pages.at(16).begin(), pages.at(16).end(), w.image.begin() + 512 * 16));
}

TEST(WriteWorker, TooSmallCartridgeTurnsRedOnceAndClearsOnRemoval) {
    Worker w;
    w.mark(32, 40);
    // A 2 MiB image on cartridge 36 is refused with status -1; 26 is sent once, and no page is
    // written on any later poll.
    w.writeImage(2 * 1048576);
    w.start(36);
    ASSERT_TRUE(w.waitReport(kReportView, [](const SeenReport& r) { return r.status == -1; }));
    // Several more polls go by without another refusal.
    w.letPollsGoBy(4);
    EXPECT_EQ(w.dev->count(26), 1u);
    EXPECT_EQ(w.dev->count(19), 0u);
    // A different cartridge clears the refusal: its view comes back with status 0, and no further
    // 26 is sent.
    w.dev->setCartridge(1);
    ASSERT_TRUE(w.waitReport(kReportView, [](const SeenReport& r) { return r.code == 1 && r.status == 0; }));
    EXPECT_EQ(w.dev->count(26), 1u);
}

TEST(WriteWorker, PolledFlagBitsAreDroppedFromTheCode) {
    struct Case {
        int polled;
        uint8_t code;
        int pageSize;
    } cases[] = {{37, 36, 256}, {32, 36, 256}, {41, 44, 512}, {0x80 | 52, 52, 512}, {2, 0, 0}};
    for (const Case& c : cases) {
        Worker w;
        // Cartridge 1 goes in first, so the case's value arrives as a change.
        w.start(1);
        ASSERT_TRUE(w.waitCode(1));
        w.dev->setCartridge(c.polled, c.pageSize);
        ASSERT_TRUE(w.waitCode(c.code)) << c.polled;
        EXPECT_EQ(w.cpr->Snapshot().PageSize, c.pageSize) << c.polled;
        // The cartridge stays in: later polls are no change.
        w.letPollsGoBy(3);
        // Exactly two view reports, one for cartridge 1 and one for the case, prove the later
        // polls reported nothing.
        EXPECT_EQ(w.sink.of(kReportView).size(), 2u) << c.polled;
    }
}

TEST(WriteWorker, AfterFirmwareUpdateAsksToReconnectUntilRemoval) {
    Worker w;
    // The port's path is already in Updated when the worker starts, which gives status -2 instead
    // of a write.
    w.shared.Updated.add("/dev/ttyACM0");
    w.mark(32, 40);
    w.writeImage(41 * 256);
    w.start(36);
    ASSERT_TRUE(w.waitReport(kReportView, [](const SeenReport& r) { return r.status == -2; }));
    w.letPollsGoBy(3);
    EXPECT_EQ(w.dev->count(26), 1u);
    EXPECT_EQ(w.dev->count(19), 0u);
    EXPECT_FALSE(w.cpr->Snapshot().Updated);
    w.dev->setCartridge(1);
    ASSERT_TRUE(w.waitReport(kReportView, [](const SeenReport& r) { return r.code == 1 && r.status == 0; }));
    // Normal work again with the next cartridge.
    w.dev->setCartridge(36);
    ASSERT_TRUE(w.waitCode(255));
    // After the removal the next cartridge is written normally: nine pages, 32 to 40.
    EXPECT_EQ(w.dev->count(19), 9u);
}

TEST(WriteWorker, FailedOrStoppedWriteSends26AndNoCompletion) {
    {
        // A page that always fails: the cartridge gets its sessions, then is given up, red, and
        // told once.
        Worker w;
        w.mark(32, 40);
        // Page 35 always fails, so each session writes 32, 33 and 34 before stopping, hence
        // pagesWritten 3.
        w.dev->refusedPages.insert(35);
        w.writeImage(41 * 256);
        w.start(36);
        ASSERT_TRUE(w.waitReport(kReportView, [](const SeenReport& r) { return r.status == StatusNumber(CartridgeStatus::Faulty); }));
        w.letPollsGoBy(4);  // several idle passes
        ASSERT_EQ(w.sink.outcomes().size(), 1u);
        EXPECT_EQ(w.sink.outcomes()[0].result, WriteOutcome::Result::Failed);
        EXPECT_EQ(w.sink.outcomes()[0].pagesWritten, 3);
        EXPECT_EQ(w.sink.outcomes()[0].attempts, kWriteAttempts);
        EXPECT_EQ(w.dev->count(22), static_cast<size_t>(kWriteAttempts));
        // One session start (22) and one session end (26) per attempt, and never the completion
        // 25.
        EXPECT_EQ(w.dev->count(26), static_cast<size_t>(kWriteAttempts));
        EXPECT_EQ(w.dev->count(25), 0u);
        // Taken out, it is forgotten; the next cartridge gets its sessions afresh.
        w.dev->setCartridge(1);
        ASSERT_TRUE(w.waitReport(kReportView, [](const SeenReport& r) { return r.code == 1 && r.status == 0; }));
        w.dev->refusedPages.clear();
        // Same code as before, yet it starts with one attempt again, because the removal cleared
        // the failure.
        w.dev->setCartridge(36);
        ASSERT_TRUE(w.waitCode(255));
        ASSERT_EQ(w.sink.outcomes().size(), 2u);
        EXPECT_EQ(w.sink.outcomes()[1].result, WriteOutcome::Result::Written);
        EXPECT_EQ(w.sink.outcomes()[1].attempts, 1);
    }
    {
        // Writing switched off in the middle: the cartridge is left unfinished, not failed.
        Worker w;
        w.mark(32, 2000);
        w.writeImage(2001 * 256);
        w.start(36);
        // With pages 32 to 2000 marked, the write is still under way when WriteOn is cleared after
        // five pages.
        ASSERT_TRUE(WaitFor([&] { return w.dev->count(19) >= 5; }));
        w.shared.WriteOn = false;
        ASSERT_TRUE(WaitFor([&] { return !w.sink.outcomes().empty(); }));
        EXPECT_EQ(w.sink.outcomes()[0].result, WriteOutcome::Result::Stopped);
        EXPECT_EQ(w.dev->count(26), 1u);
        EXPECT_EQ(w.dev->count(25), 0u);
        EXPECT_LT(w.dev->count(19), 100u);
    }
}

TEST(WriteWorker, StopRequestEndsTheWorkerAtTheNextPage) {
    Worker w;
    w.mark(32, 2000);
    w.writeImage(2001 * 256);
    w.start(36);
    ASSERT_TRUE(WaitFor([&] { return w.dev->count(19) >= 5; }));
    w.cpr->RequestStop();
    ASSERT_TRUE(WaitFor([&] { return !w.sink.of(kReportEnd).empty(); }));
    const size_t pages = w.dev->count(19);
    // The page count must not change for 100 ms after the end report.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(w.dev->count(19), pages);
    EXPECT_EQ(w.dev->count(25), 0u);
    // The write session is ended, not left open, and the last command is its end.
    EXPECT_EQ(w.dev->count(26), 1u);
    EXPECT_EQ(w.dev->commands().back(), 26);
    ASSERT_EQ(w.sink.outcomes().size(), 1u);
    EXPECT_EQ(w.sink.outcomes()[0].result, WriteOutcome::Result::Stopped);
    EXPECT_EQ(w.shared.CartridgesInProgress, 0);
    EXPECT_FALSE(w.cpr->InCartridge());
}

TEST(WriteWorker, VerifyReadsBackAndRefusesADifference) {
    for (bool unreadable : {false, true}) {
        Worker w;
        w.mark(32, 40);
        w.shared.VerifyWrite = true;
        if (unreadable) w.dev->unreadablePages.insert(36);
        w.writeImage(41 * 256);
        w.start(36);
        ASSERT_TRUE(WaitFor([&] { return !w.sink.outcomes().empty(); }));
        const auto result = w.sink.outcomes()[0].result;
        EXPECT_EQ(result, unreadable ? WriteOutcome::Result::VerifyFailed : WriteOutcome::Result::Written);
        w.stop();
        EXPECT_EQ(w.dev->count(25), unreadable ? 0u : 1u);
        // Unreadable page 36 ends the read-back at page 0 plus 32..36, six reads; a clean run
        // reads page 0 plus nine pages, ten.
        EXPECT_GE(w.dev->count(18), unreadable ? 6u : 10u);  // page 0 for the serial, then the pages
    }
}

TEST(WriteWorker, ReadBackOfAWholeCartridgeWritesTwoFiles) {
    TempDir dir;
    Worker w;
    w.readBuffer.assign(kImageBufferSize, 0);
    w.shared.ReadBuffer = w.readBuffer.data();
    w.shared.ReadBackFolder = dir.str();
    w.shared.ImageLength = 10000;
    // Cartridge 52 has 512-byte pages; a whole read replaces ImageLength 10000 with 4194304, which
    // is 8192 pages of 512 bytes.
    w.start(52);
    w.shared.ReadOn = true;
    ASSERT_TRUE(WaitFor([&] { return !w.sink.reads().empty(); }));
    EXPECT_TRUE(w.sink.reads()[0]);
    EXPECT_EQ(w.shared.ImageLength, 4194304);
    EXPECT_FALSE(w.shared.ReadOn);
    EXPECT_TRUE(w.shared.GroupBuilt);
    EXPECT_EQ(w.sink.of(kReportInitBar).at(0).value, 4194304);
    EXPECT_EQ(w.sink.of(kReportSetBar).back().value, 4194304);
    // Waits for the second file to appear, then expects both to be the full 4194304 bytes.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir / "ReadedGrp2.bin"); }));
    EXPECT_EQ(std::filesystem::file_size(dir / "ReadedGrp.bin"), 4194304u);
    EXPECT_EQ(std::filesystem::file_size(dir / "ReadedGrp2.bin"), 4194304u);
    std::ifstream in(dir / "ReadedGrp2.bin", std::ios::binary);
    std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Page 8191 as the programmer sends it.
    EXPECT_EQ(got[8191u * 512 + 3], static_cast<uint8_t>(8191 * 7 + 3));
    std::ifstream img(dir / "ReadedGrp.bin", std::ios::binary);
    std::vector<uint8_t> mine((std::istreambuf_iterator<char>(img)), std::istreambuf_iterator<char>());
    // The first file must match the image buffer as it stands after the read.
    EXPECT_TRUE(std::equal(mine.begin(), mine.end(), w.image.begin()));
}

TEST(WriteWorker, ReadBackWithAnUnreadablePageKeepsNothing) {
    TempDir dir;
    Worker w;
    w.readBuffer.assign(kImageBufferSize, 0);
    w.shared.ReadBuffer = w.readBuffer.data();
    w.shared.ReadBackFolder = dir.str();
    w.shared.ImageLength = 10000;
    // Page 100 of cartridge 36 cannot be read, so progress never reaches 100 * 256 = 25600 and
    // nothing is kept.
    w.dev->unreadablePages.insert(100);
    w.start(36);
    w.shared.ReadOn = true;
    ASSERT_TRUE(WaitFor([&] { return !w.sink.reads().empty(); }));
    EXPECT_FALSE(w.sink.reads()[0]);
    EXPECT_EQ(w.shared.ImageLength, 10000);
    EXPECT_FALSE(w.shared.ReadOn);
    EXPECT_FALSE(w.shared.GroupBuilt);
    w.stop();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    for (const auto& r : w.sink.of(kReportSetBar)) EXPECT_LT(r.value, 100 * 256);
}

TEST(WriteWorker, SerialNumberComesFromPageZeroAndCanBeSet) {
    Worker w;
    std::vector<uint8_t> page0(256, 0);
    // The serial is the first four bytes of page 0 in little-endian order.
    WriteLe32(page0.data(), 100123);
    w.start(1);
    ASSERT_TRUE(w.waitCode(1));
    w.dev->setCartridge(36);
    w.dev->setPage(0, page0);
    ASSERT_TRUE(w.waitReport(kReportView, [](const SeenReport& r) { return r.code == 36 && r.serial == 100123; }));
    const size_t reads = w.dev->count(18);

    w.cpr->SetCartridgeSerial(250000);
    // The command carrying the new serial is already recorded when SetCartridgeSerial returns.
    EXPECT_EQ(w.dev->argsOf(27), std::vector<uint32_t>{250000});
    // Re-identified: page 0 read again, a fresh report, and the request handled.
    ASSERT_TRUE(WaitFor([&] { return w.dev->count(18) > reads; }));
    ASSERT_TRUE(WaitFor([&] { return w.cpr->Snapshot().Control == kControlRun; }));
    // At least three views: cartridge 1, cartridge 36 with its serial, and the re-identification.
    EXPECT_GE(w.sink.of(kReportView).size(), 3u);
}

TEST(BootWorker, FlashesThePagesThenTheRecordPageAndRestarts) {
    PreparedFirmware fw;
    std::vector<uint8_t> file(BuiltInFirmware().begin(), BuiltInFirmware().begin() + 512);
    // The first two bytes give the code size, 1000; the file is padded to 512 + 1000 bytes with
    // 0x3C.
    WriteLe16(&file[0], 1000);
    file.resize(512 + 1000, 0x3C);
    TempDir dir;
    dir.write("small.has", std::string(file.begin(), file.end()));
    // The second file differs only in bytes 8 to 11; both have a code size of 1000.
    WriteLe32(&file[8], 0xFFFFFFFF);
    dir.write("newest.has", std::string(file.begin(), file.end()));
    FindFirmware(fw, {dir.str()});
    ASSERT_EQ(fw.codeSize(), 1000);

    for (bool refuse : {false, true}) {
        Worker w;
        w.shared.Firmware = &fw;
        // Refusing page 3 leaves pages 0, 1 and 2 flashed, hence the progress values 1, 2, 3.
        if (refuse) w.dev->refusedPages.insert(3);
        w.start(1, 112, 128);
        ASSERT_EQ(w.cpr->Snapshot().ThreadProc, TUsbCpr::Proc::Boot);
        // Done when the restart (30) is sent, or when 19 has been tried four times: pages 0 to 2
        // plus the refused page 3.
        ASSERT_TRUE(WaitFor([&] { return w.dev->count(30) == 1 || w.dev->count(19) == 4; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // It stays until the programmer's removal asks it to stop.
        EXPECT_TRUE(w.sink.of(kReportEnd).empty());
        w.cpr->RequestStop();
        ASSERT_TRUE(WaitFor([&] { return !w.sink.of(kReportEnd).empty(); }));

        ASSERT_EQ(w.sink.of(kReportInitBoot).size(), 1u);
        // 1000 bytes in 128-byte pages is 8 pages, the last one partial.
        EXPECT_EQ(w.sink.of(kReportInitBoot)[0].value, 8);
        std::vector<int32_t> done;
        for (const auto& r : w.sink.of(kReportSetBoot)) done.push_back(r.value);
        if (!refuse) {
            EXPECT_EQ(done, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
            // One address for code pages 0 to 7, written in a row, and one for the record page.
            EXPECT_EQ(w.dev->argsOf(20), (std::vector<uint32_t>{0, 0x2F80}));
            // Eight code pages plus the record page.
            EXPECT_EQ(w.dev->count(19), 9u);
            const auto pages = w.dev->pages();
            // The last code page is partly 0xFF; the record page carries the record at 0x60.
            EXPECT_EQ(pages.at(7)[1000 - 7 * 128 - 1], 0x3C);
            // Page 7 covers bytes 896 to 999 of the code: index 103 is the last code byte, and
            // index 104 is the first of the 0xFF fill.
            EXPECT_EQ(pages.at(7)[1000 - 7 * 128], 0xFF);
            EXPECT_TRUE(std::equal(fw.record.begin(), fw.record.end(), pages.at(0x2F80).begin() + 0x60));
            EXPECT_EQ(w.dev->count(30), 1u);
            EXPECT_TRUE(w.shared.Updated.contains("/dev/ttyACM0"));
            EXPECT_EQ(w.sink.of(kReportEnd)[0].value, 1);
        } else {
            EXPECT_EQ(done, (std::vector<int32_t>{1, 2, 3}));
            EXPECT_EQ(w.dev->count(30), 0u);
            EXPECT_FALSE(w.shared.Updated.contains("/dev/ttyACM0"));
            EXPECT_EQ(w.sink.of(kReportEnd)[0].value, 0);
        }
        // Released here, so the fixture's destructor finds no worker and skips stop(); that end
        // report was already awaited above.
        w.cpr.reset();
    }
}

}  // namespace
