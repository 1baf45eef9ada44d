#pragma once
// The record of every cartridge outcome: one CSV row each, with the columns of `lmk write --log`
// (time,port,serial,cartridge_bytes,pages_written,result,seconds). The window keeps one file a
// day in the user's data folder.
#include <QDate>
#include <QString>
#include <ctime>
#include <string>

#include "devices/report_sink.h"

namespace korvis::station {

inline constexpr const char* kProductionLogHeader = "time,port,serial,cartridge_bytes,pages_written,result,seconds";
// The results of a cartridge taken out in the middle of a write, and of a programmer unplugged
// in the middle of one (its worker ended there).
inline constexpr const char* kResultRemoved = "removed";
inline constexpr const char* kResultUnplugged = "unplugged";

// The result column of an outcome: written, failed, verify-failed, stopped.
const char* OutcomeToken(devices::WriteOutcome::Result result);

// One row (no line end); `result` is the result column.
std::string ProductionLogRow(std::time_t when, const std::string& port, const devices::WriteOutcome& outcome,
                             const char* result);

// The day's file: <folder>/cartridges-<yyyy-mm-dd>.csv.
QString ProductionLogPath(const QString& folder, const QDate& day);

// Creates the file of `path` with its header line when it is new or empty; false when it cannot
// be written.
bool StartProductionLog(const QString& path);

// Appends `row` to the file of `path`, writing the header first into a new or empty file; false
// when the file cannot be written (the row is then lost, and the caller says so).
bool AppendProductionRow(const QString& path, const std::string& row);

}  // namespace korvis::station
