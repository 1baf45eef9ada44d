#pragma once
// The programmer's command bytes and the cartridge codes it answers to a poll: what the host
// sends and the simulator answers.
#include <cstdint>

namespace korvis::devices {

// Command bytes of the programmer.
namespace cmd {
constexpr uint8_t kPoll = 1;          // reply: cartridge code
constexpr uint8_t kSwitchKind = 4;    // followed by 07; reply 0x20 = switched to the kind-8 set
constexpr uint8_t kSwitchKindArg = 7;
constexpr uint8_t kIdentify = 15;     // reply: kind
constexpr uint8_t kValue17 = 17;      // reply: second capacity figure
constexpr uint8_t kReadPage = 18;     // reply: PageSize bytes
constexpr uint8_t kWritePage = 19;    // then PageSize bytes; reply 0x20
constexpr uint8_t kSetAddress = 20;   // then low, high; no reply
constexpr uint8_t kWriteBegin = 22;   // reply: one byte, not examined
constexpr uint8_t kCartSize = 24;     // reply: bits 4-7 = megabytes
constexpr uint8_t kWriteDone = 25;    // no reply
constexpr uint8_t kWriteFailed = 26;  // no reply
constexpr uint8_t kSetSerial = 27;    // then 4 bytes; no reply
constexpr uint8_t kReadSerial = 28;   // reply: 4 bytes
constexpr uint8_t kReadRecord = 29;   // reply: 32 bytes
constexpr uint8_t kRestart = 30;      // no reply
constexpr uint8_t kPageOk = 0x20;
}  // namespace cmd

// Cartridge codes (reply to the poll) that are not cartridge types.
constexpr uint8_t kCodeFaulty = 0;
constexpr uint8_t kCodeNone = 1;
constexpr uint8_t kCodeDone = 255;

}  // namespace korvis::devices
