// lmk devices: every programmer found, with its kind, firmware, cartridge and serial number. The
// programmers are only asked, never changed: one that needs new firmware is listed as such, not
// sent into its boot loader.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdio>

#include "app/lmk_commands.h"
#include "app/lmk_device_run.h"
#include "app/lmk_exit.h"
#include "app/lmk_wire_trace.h"
#include "devices/firmware.h"
#include "devices/usb_cpr.h"
#include "platform/posix_serial_port.h"
#include "sim/programmer_source.h"

namespace {

void PrintJson(const QJsonArray& programmers) {
    const QByteArray json = QJsonDocument(QJsonObject{{"programmers", programmers}}).toJson(QJsonDocument::Indented);
    std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
}

struct DevicesOptions {
    std::vector<std::string> ports;
    std::string firmwareDir;
    bool json = false;
};

int RunDevices(const DevicesOptions& o) {
    const std::vector<std::string>& ports = o.ports;
    const std::string& firmwareDir = o.firmwareDir;
    std::unique_ptr<DeviceSource> source;
    if (ports.empty())
        source = MakeProgrammerSource();
    else
        source = std::make_unique<ChosenPortsSource>(ports, nullptr);

    std::vector<std::pair<std::string, std::string>> found;
    for (const FoundDevice& d : source->enumerate()) {
        const std::string port = PortOfFriendlyName(d.friendlyName);
        if (!port.empty()) found.emplace_back(port, d.path);
    }
    if (found.empty()) {
        std::FILE* out = o.json ? stderr : stdout;
        if (!SimFolderFromEnvironment().empty())
            std::fprintf(out, "Программаторы не найдены в %s (запущен ли lmk sim?)\n",
                         SimFolderFromEnvironment().c_str());
        else
            std::fprintf(out, "Программаторы не найдены. Подключите программатор; если он подключен, проверьте "
                              "правило udev %s\n", kProgrammerUdevRule);
        if (o.json) PrintJson(QJsonArray());
        return lmk_exit::kFailed;
    }

    WorkShared shared;
    PreparedFirmware firmware;
    FindFirmware(firmware, DefaultFirmwareFolders(firmwareDir));
    shared.Firmware = &firmware;
    int failures = 0;
    int index = 0;
    QJsonArray list;
    // With --json the text lines of failures still go to stderr, for the person watching.
    std::FILE* text = o.json ? nullptr : stdout;
    auto say = [&text](const std::string& s) {
        if (text) std::fputs(s.c_str(), text);
    };
    for (const auto& [port, path] : found) {
        TUsbCpr cpr(index++, shared, nullptr, LmkSerialPortFactory());
        cpr.PortName = port;
        cpr.DevicePath = path;
        cpr.ProbeOnly = true;
        QJsonObject row{{"port", QString::fromStdString(port)}, {"path", QString::fromStdString(path)}};
        if (!cpr.Open()) {
            // The reason (message 1041 and what to do) is already on stderr when the port did
            // not open; otherwise the device did not identify itself.
            std::FILE* out = o.json ? stderr : stdout;
            if (cpr.OpenFailure == OpenFault::NoProgrammer)
                std::fprintf(out, "%s: не отвечает как программатор\n", port.c_str());
            else if (cpr.OpenFailure == OpenFault::Cartridge)
                std::fprintf(out, "%s: не удалось определить ЛМК в программаторе\n", port.c_str());
            row["ok"] = false;
            row["problem"] = cpr.OpenFailure == OpenFault::NoProgrammer ? "no_programmer"
                             : cpr.OpenFailure == OpenFault::Cartridge  ? "cartridge_unknown"
                                                                        : "port";
            list.append(row);
            ++failures;
            continue;
        }
        row["ok"] = true;
        row["kind"] = static_cast<int>(cpr.Kind.load());
        row["boot_loader"] = cpr.Kind == kKindBoot;
        const FirmwareRecord& r = cpr.FwRecord;
        say(port + ": вид " + std::to_string(static_cast<int>(cpr.Kind.load())));
        if (cpr.Kind == kKindBoot) {
            say(", загрузчик (ждет обновления программы)\n");
            row["update"] = firmware.major() != 0 || firmware.minor() != 0;
            list.append(row);
            continue;
        }
        char b[128];
        if (cpr.Kind == kKindApplication) {
            const bool present = RecordCodeSize(r) != 0xFFFF;
            QJsonObject fw{{"present", present}};
            if (present) {
                std::snprintf(b, sizeof b, ", программа v%u.%u (версия %u)", r[14], r[15], RecordVersion(r));
                say(b);
                fw["major"] = r[14];
                fw["minor"] = r[15];
                fw["version"] = static_cast<qint64>(RecordVersion(r));
            } else {
                say(", программы нет");
            }
            row["firmware"] = fw;
            row["update"] = static_cast<bool>(cpr.NeedsFirmware);
            if (cpr.NeedsFirmware) {
                std::snprintf(b, sizeof b, "%u.%u", firmware.major(), firmware.minor());
                say(std::string(", будет обновлена до v") + b);
                row["update_to"] = b;
            }
        }
        say(", " + CartridgeText(cpr));
        const uint8_t code = cpr.Code;
        QJsonObject cartridge{{"code", code},
                              {"present", code != kCodeNone},
                              {"faulty", code == kCodeFaulty},
                              {"written", code == kCodeDone}};
        if (cpr.PageSize != 0) {
            cartridge["bytes"] = static_cast<qint64>(cpr.FlashBytes.load());
            cartridge["page_size"] = static_cast<int>(cpr.PageSize.load());
            row["serial"] = static_cast<qint64>(cpr.Serial.load());
            say(", серийный номер " + std::to_string(cpr.Serial.load()));
        }
        row["cartridge"] = cartridge;
        say("\n");
        list.append(row);
    }
    if (o.json) PrintJson(list);
    return failures ? lmk_exit::kFailed : lmk_exit::kSuccess;
}

}  // namespace

int LmkDevices(const LmkParsed& p) {
    DevicesOptions o;
    o.ports = p.values("port");
    o.firmwareDir = p.value("firmware-dir");
    o.json = p.has("json");
    return RunDevices(o);
}
