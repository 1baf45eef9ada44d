// The simulated programmer on its own, spoken to byte by byte: what the host-side tests build on.
#include <gtest/gtest.h>

#include <thread>

#include "sim/simulator.h"
#include "sim/raw_link.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

using namespace korvis::devices;
using namespace korvis::sim;

// A fixed pattern: byte i is (seed + 7*i) truncated to 8 bits. For seed 1, bytes 0, 1 and 37 are
// 1, 8 and 4. Pages with different seeds differ at every byte, so a page landing in the wrong
// place is caught.
Bytes Page(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// `a` is taken by value so that it can be extended and returned. This lets a command header and
// its page be written as one expression.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// For each code, 0x01 echoes the code and 0x18 gives the size reply. The cartridge holds (size
// reply >> 4) MiB, so code 52 gives 0x40 and 4 MiB.
TEST(Simulator, SizeReplyFollowsTheCartridgeType) {
    struct Case {
        uint8_t code;
        uint8_t sizeReply;
        size_t pageSize;
    };
    const Case cases[] = {{36, 0x10, 256}, {32, 0x10, 256}, {44, 0x20, 512}, {40, 0x20, 512},
                          {52, 0x40, 512}, {60, 0x80, 256}, {37, 0x10, 256}};
    korvis::sim::Simulator bench;
    korvis::sim::SimProgrammer* p = bench.add();
    ASSERT_NE(p, nullptr);
    RawLink link(p->port());
    ASSERT_TRUE(link.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        p->insert(c.code);
        EXPECT_EQ(link.ask({0x01}, 1), Bytes{c.code});
        EXPECT_EQ(link.ask({0x18}, 1), Bytes{c.sizeReply});
        // For example, 0x20 >> 4 = 2, and 2 * 1048576 gives 2097152 bytes for code 44.
        EXPECT_EQ(p->cartridge().size(), size_t(c.sizeReply >> 4) * 1048576);
        // A page read returns exactly one page.
        EXPECT_EQ(link.ask({0x14, 0, 0, 0x12}, c.pageSize).size(), c.pageSize);
        // Nothing more may arrive within 20 ms, which shows that the read did not overrun the page
        // size.
        EXPECT_TRUE(link.receive(1, 20ms).empty());
    }
}

TEST(Simulator, PagesLandWhereThePointerStandsAndItStepsOnePage) {
    korvis::sim::Simulator bench;
    korvis::sim::SimProgrammer* p = bench.add();
    ASSERT_NE(p, nullptr);
    p->insert(44);  // 512-byte pages
    RawLink link(p->port());
    const Bytes a = Page(512, 1), b = Page(512, 2);
    // The address bytes are low byte first, so 32, 0 is page 32. 0x20 is the answer to an accepted
    // page.
    EXPECT_EQ(link.ask(Cat({0x14, 32, 0, 0x13}, a), 1), Bytes{0x20});
    // No address is sent, so this page must land at page 33 because the pointer stepped after the
    // first write.
    EXPECT_EQ(link.ask(Cat({0x13}, b), 1), Bytes{0x20});
    // Read back from page 32: a, then b without setting the address again.
    EXPECT_EQ(link.ask({0x14, 32, 0, 0x12}, 512), a);
    EXPECT_EQ(link.ask({0x12}, 512), b);

    const Bytes mem = p->cartridge();
    EXPECT_EQ(Bytes(mem.begin() + 32 * 512, mem.begin() + 33 * 512), a);
    EXPECT_EQ(Bytes(mem.begin() + 33 * 512, mem.begin() + 34 * 512), b);
    // The bytes just before page 32 and just after page 33 stay 0xFF, so neither write spilled
    // over.
    EXPECT_EQ(mem[32 * 512 - 1], 0xFF);
    EXPECT_EQ(mem[34 * 512], 0xFF);
}

TEST(Simulator, WriteCompleteAnswers255UntilTheCartridgeIsTakenOut) {
    korvis::sim::Simulator bench;
    korvis::sim::SimProgrammer* p = bench.add();
    p->insert(52);
    RawLink link(p->port());
    // After 0x19, polling with 0x01 answers 255 instead of the cartridge code. Only taking the
    // cartridge out ends this: the poll then answers 1, and a new insert brings back the real
    // code.
    EXPECT_EQ(link.ask({0x16}, 1).size(), 1u);  // a write begins
    link.send({0x19});
    EXPECT_EQ(link.ask({0x01}, 1), Bytes{255});
    EXPECT_EQ(link.ask({0x18}, 1), Bytes{0x40});  // the size is still there to ask
    EXPECT_EQ(link.ask({0x01}, 1), Bytes{255});
    p->remove();
    EXPECT_EQ(link.ask({0x01}, 1), Bytes{1});
    p->insert(52);
    EXPECT_EQ(link.ask({0x01}, 1), Bytes{52});
}

TEST(Simulator, SerialNumberIsTheFirstFourBytesOfTheCartridge) {
    korvis::sim::Simulator bench;
    korvis::sim::SimProgrammer* p = bench.add();
    p->insert(36);
    RawLink link(p->port());
    // 0x1B carries four bytes. 0x1C must return them unchanged, and a read of page 0 shows that
    // they sit at the start of the cartridge in the order sent.
    link.send({0x1B, 0x9B, 0x86, 0x01, 0x00});  // 100,251
    EXPECT_EQ(link.ask({0x1C}, 4), (Bytes{0x9B, 0x86, 0x01, 0x00}));
    EXPECT_EQ(link.ask({0x14, 0, 0, 0x12}, 4), (Bytes{0x9B, 0x86, 0x01, 0x00}));
}

TEST(Simulator, NoCartridgeOrFaultyOneHasNothingToTransfer) {
    // Codes 0, 1 and 12 are each echoed by the poll, but a page read returns nothing. A page write
    // is answered 0x00 rather than the 0x20 of an accepted page.
    for (uint8_t code : {uint8_t(0), uint8_t(1), uint8_t(12)}) {
        SCOPED_TRACE(int(code));
        korvis::sim::Simulator bench;
        korvis::sim::SimProgrammer* p = bench.add();
        p->insert(code);
        RawLink link(p->port());
        EXPECT_EQ(link.ask({0x01}, 1), Bytes{code});
        EXPECT_TRUE(link.ask({0x12}, 256).empty());
        EXPECT_EQ(link.ask(Cat({0x13}, Page(256, 0)), 1), Bytes{0x00});
    }
}

// With kKindReply3, 0x0F answers 87 where the default answers 96. 0x04 then answers 0x20 only when
// its argument is 0x07.
TEST(Simulator, KindThreeSwitchesOnlyWithItsArgument) {
    korvis::sim::SimProgrammerConfig config;
    config.kindReply = korvis::sim::kKindReply3;
    korvis::sim::Simulator bench;
    korvis::sim::SimProgrammer* p = bench.add(config);
    RawLink link(p->port());
    EXPECT_EQ(link.ask({0x0F}, 1), Bytes{87});
    EXPECT_EQ(link.ask({0x04, 0x06}, 1), Bytes{0x00});
    EXPECT_EQ(link.ask({0x04, 0x07}, 1), Bytes{0x20});
}

TEST(Simulator, RestartLeavesAndComesBackInTheOtherMode) {
    korvis::sim::Simulator bench;
    std::string error;
    // The monitor runs before add(), and takeEvents() throws away that first arrival. Only the
    // restart's own events are counted below.
    ASSERT_TRUE(bench.startMonitor(error));
    korvis::sim::SimProgrammer* p = bench.add();
    bench.takeEvents();
    const std::string port = p->port(), tty = p->ttyPath();
    {
        RawLink link(p->port());
        EXPECT_EQ(link.ask({0x0F}, 1), Bytes{96});
        // 0x1E makes the programmer leave and come back. The wait checks that the last log note
        // starts with "plugged in", and waitPlugged confirms it. Both waits happen while the old
        // link is still open.
        link.send({0x1E});
        ASSERT_TRUE(p->waitLog([](const auto& log) { return !log.empty() && log.back().note.find("plugged in") == 0; },
                               3s));
        ASSERT_TRUE(p->waitPlugged(3s));
    }
    const auto events = bench.takeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, DeviceEventKind::Removal);
    EXPECT_EQ(events[1].kind, DeviceEventKind::Arrival);
    // Both events carry the same device path, so the program sees one programmer going and coming
    // back.
    EXPECT_EQ(events[0].path, p->devicePath());
    EXPECT_EQ(events[1].path, p->devicePath());
    // The port keeps its name, whatever terminal is behind it now.
    EXPECT_EQ(p->port(), port);
    EXPECT_NE(p->ttyPath(), tty);
    ASSERT_EQ(bench.enumerate().size(), 1u);
    EXPECT_EQ(bench.enumerate()[0].friendlyName, "LMK USB Programmer (" + p->port() + ")");

    // The boot loader: kind 112, byte addresses, 128-byte pages into the programmer's flash.
    RawLink boot(p->port());
    EXPECT_EQ(boot.ask({0x0F}, 1), Bytes{112});
    const Bytes page = Page(128, 9);
    // In boot mode the address is a byte address, low byte first: 0x80, 0x2F is 0x2F80. The
    // 128-byte page fills flash 0x2F80 up to 0x3000.
    EXPECT_EQ(boot.ask(Cat({0x14, 0x80, 0x2F, 0x13}, page), 1), Bytes{0x20});
    const Bytes flash = p->flash();
    EXPECT_EQ(Bytes(flash.begin() + 0x2F80, flash.begin() + 0x3000), page);
    // 0x1D answered 32 bytes here, namely page bytes 0x60 to 0x7F, which sit at flash 0x2FE0 to
    // 0x2FFF.
    EXPECT_EQ(boot.ask({0x1D}, 32), Bytes(page.begin() + 0x60, page.end()));
}

TEST(Simulator, FaultsStrikeAsInjected) {
    korvis::sim::Simulator bench;
    korvis::sim::SimProgrammer* p = bench.add();
    p->insert(36);
    RawLink link(p->port());

    // The fields are type, command, skip and times. Command 0x01 with skip 0 and times 1 swallows
    // the very next poll only.
    p->inject({korvis::sim::Fault::Type::NoReply, 0x01, 0, 1});
    EXPECT_TRUE(link.ask({0x01}, 1).empty());
    EXPECT_EQ(link.ask({0x01}, 1), Bytes{36});  // only once

    // Command -1 matches any page write. Skip 1 lets the write to page 5 through and refuses the
    // one to page 6, which stays 0xFF.
    p->inject({korvis::sim::Fault::Type::RefusePage, -1, 1, 1});  // the second page write from now
    EXPECT_EQ(link.ask(Cat({0x14, 5, 0, 0x13}, Page(256, 3)), 1), Bytes{0x20});
    EXPECT_EQ(link.ask(Cat({0x13}, Page(256, 4)), 1), Bytes{0x00});
    EXPECT_EQ(p->cartridge()[6 * 256], 0xFF);

    std::string error;
    // The monitor starts only now, so the one Removal expected below is the only event taken.
    bench.startMonitor(error);
    p->inject({korvis::sim::Fault::Type::UnplugDuringWrite, -1, 0, 1});
    link.send(Cat({0x13}, Page(256, 5)));
    EXPECT_TRUE(link.receive(1).empty());
    ASSERT_TRUE(p->waitUnplugged(3s));
    EXPECT_EQ(p->log().back().note, "unplugged");
    EXPECT_TRUE(bench.enumerate().empty());
    const auto events = bench.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DeviceEventKind::Removal);
}

TEST(Simulator, LogKeepsEveryCommandInOrderWithItsTime) {
    korvis::sim::Simulator bench;
    korvis::sim::SimProgrammer* p = bench.add();
    p->insert(44);
    p->clearLog();
    RawLink link(p->port());
    link.ask({0x0F}, 1);
    link.send({0x14, 0x34, 0x12});
    link.ask({0x1C}, 4);
    ASSERT_TRUE(p->waitLog([](const auto& log) { return log.size() == 3; }, 2s));
    const auto log = p->log();
    EXPECT_EQ(log[0].command, 0x0F);
    EXPECT_EQ(log[0].reply, Bytes{96});
    EXPECT_EQ(log[1].command, 0x14);
    EXPECT_EQ(log[1].args, (Bytes{0x34, 0x12}));
    EXPECT_EQ(log[2].command, 0x1C);
    EXPECT_LE(log[0].time, log[1].time);
    EXPECT_LE(log[1].time, log[2].time);
}

TEST(Simulator, SlowReplyStrikesItsTimesAfterItsSkip) {
    constexpr auto kDelay = 300ms;
    // One command on the line and whether its reply must come late.
    struct Step {
        Bytes sent;
        size_t replyBytes;
        bool slow;
    };
    struct Case {
        const char* name;
        int command;
        int skip;
        int times;
        std::vector<Step> steps;
    };
    const Bytes poll{0x01}, identify{0x0F}, address{0x14, 0, 0}, serial{0x1C};
    // For example, in the first case the polls at steps 0 and 2 are skipped, the polls at steps 3
    // and 5 are delayed, and the poll at step 6 is prompt again, with the identifies in between
    // untouched. In the third case only the first identify is prompt, and every later one is late.
    const Case cases[] = {
        {"its own command only", 0x01, 2, 2,
         {{poll, 1, false}, {identify, 1, false}, {poll, 1, false}, {poll, 1, true}, {identify, 1, false},
          {poll, 1, true}, {poll, 1, false}}},
        // Setting the address answers nothing, so it is no occasion to be slow.
        {"every command that answers", -1, 1, 2,
         {{identify, 1, false}, {address, 0, false}, {poll, 1, true}, {address, 0, false}, {serial, 4, true},
          {poll, 1, false}}},
        {"for ever", 0x0F, 1, -1,
         {{identify, 1, false}, {identify, 1, true}, {poll, 1, false}, {identify, 1, true}, {identify, 1, true}}},
        {"never", -1, 0, 0, {{poll, 1, false}, {identify, 1, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvis::sim::Simulator bench;
        korvis::sim::SimProgrammer* p = bench.add();
        ASSERT_NE(p, nullptr);
        p->insert(36);
        RawLink link(p->port());
        ASSERT_TRUE(link.ok());
        p->clearLog();
        // Command -1 means every command that answers. Skip counts the matching replies let
        // through first. Times -1 means without end, and times 0 means never.
        p->inject({korvis::sim::Fault::Type::SlowReply, c.command, c.skip, c.times, kDelay});

        for (size_t k = 0; k < c.steps.size(); ++k) {
            SCOPED_TRACE(k);
            const Step& s = c.steps[k];
            const auto sent = std::chrono::steady_clock::now();
            ASSERT_TRUE(link.send(s.sent));
            // Setting the address gets no reply, so there is nothing to time for it.
            if (s.replyBytes == 0) continue;
            EXPECT_EQ(link.receive(s.replyBytes, 3s).size(), s.replyBytes);
            const auto took = std::chrono::steady_clock::now() - sent;
            // Far apart on purpose: a prompt reply takes well under a millisecond.
            if (s.slow)
                EXPECT_GE(took, kDelay);
            else
                EXPECT_LT(took, kDelay / 2);
        }

        // Every step is logged, replies or not. A delayed reply carries the note "reply delayed
        // 300 ms" and a prompt one carries an empty note.
        ASSERT_TRUE(p->waitLog([&](const auto& log) { return log.size() == c.steps.size(); }, 2s));
        const auto log = p->log();
        for (size_t k = 0; k < c.steps.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(log[k].command, c.steps[k].sent[0]);
            EXPECT_EQ(log[k].note, c.steps[k].slow ? "reply delayed 300 ms" : "");
        }
    }
}
