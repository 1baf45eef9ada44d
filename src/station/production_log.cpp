#include "station/production_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

const char* OutcomeToken(WriteOutcome::Result result) {
    switch (result) {
    case WriteOutcome::Result::Written: return "written";
    case WriteOutcome::Result::Failed: return "failed";
    case WriteOutcome::Result::VerifyFailed: return "verify-failed";
    case WriteOutcome::Result::Stopped: return "stopped";
    }
    return "failed";
}

std::string ProductionLogRow(std::time_t when, const std::string& port, const WriteOutcome& o, const char* result) {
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
    char tail[96];
    std::snprintf(tail, sizeof tail, ",%d,%d,%d,%s,%.2f", o.serial, o.flashBytes, o.pagesWritten, result, o.seconds);
    return std::string(stamp) + "," + field + tail;
}

QString ProductionLogPath(const QString& folder, const QDate& day) {
    return QDir(folder).filePath(QStringLiteral("cartridges-%1.csv").arg(day.toString(Qt::ISODate)));
}

bool AppendProductionRow(const QString& path, const std::string& row) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) return false;
    std::string text;
    if (file.size() == 0) text = std::string(kProductionLogHeader) + "\n";
    text += row + "\n";
    return file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size()) &&
           file.flush();
}
