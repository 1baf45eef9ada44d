#include "station/production_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <charconv>
#include <cstdio>

namespace korvis::station {

const char* OutcomeToken(devices::WriteOutcome::Result result) {
    switch (result) {
    case devices::WriteOutcome::Result::Written: return "written";
    case devices::WriteOutcome::Result::Failed: return "failed";
    case devices::WriteOutcome::Result::VerifyFailed: return "verify-failed";
    case devices::WriteOutcome::Result::Stopped: return "stopped";
    }
    return "failed";
}

std::string ProductionLogRow(std::time_t when, const std::string& port, const devices::WriteOutcome& o, const char* result) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    // A port name is a device path; a comma or quote in it must not shift the columns.
    std::string field = port;
    if (field.find_first_of(",\"\n") != std::string::npos) {
        std::string quoted = "\"";
        for (char c : field) {
            if (c == '"') quoted += '"';
            quoted += c;
        }
        field = quoted + "\"";
    }
    char tail[64];
    std::snprintf(tail, sizeof tail, ",%d,%d,%d,%s,", o.serial, o.flashBytes, o.pagesWritten, result);
    // The seconds always with a point: the window runs in the desktop's locale, where printf's
    // decimal separator may be a comma, which would split the column in two.
    char seconds[32];
    const auto end = std::to_chars(seconds, seconds + sizeof seconds, o.seconds, std::chars_format::fixed, 2).ptr;
    return std::string(stamp) + "," + field + tail + std::string(seconds, end);
}

QString ProductionLogPath(const QString& folder, const QDate& day) {
    return QDir(folder).filePath(QStringLiteral("cartridges-%1.csv").arg(day.toString(Qt::ISODate)));
}

namespace {

bool Append(const QString& path, const std::string& row) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) return false;
    std::string text;
    if (file.size() == 0) text = std::string(kProductionLogHeader) + "\n";
    if (!row.empty()) text += row + "\n";
    return file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
           file.flush();
}

}  // namespace

bool StartProductionLog(const QString& path) { return Append(path, {}); }

bool AppendProductionRow(const QString& path, const std::string& row) { return Append(path, row); }

}  // namespace korvis::station
