// lmk devices: every programmer found, with its kind, firmware, cartridge and serial number. The
// programmers are only asked, never changed: one that needs new firmware is listed as such, not
// sent into its boot loader.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/lmk_commands.h"
#include "app/lmk_device_run.h"
#include "app/lmk_exit.h"
#include "app/lmk_wire_trace.h"
#include "devices/firmware.h"
#include "devices/usb_cpr.h"
#include "platform/posix_serial_port.h"
#include "sim/programmer_source.h"

namespace korvis::app {

namespace {

// With `ports` empty, every programmer the source finds is asked. `json` swaps the text lines for
// one JSON document at the end.
struct DevicesOptions {
    std::vector<std::string> ports;
    std::string firmwareDir;
    bool json = false;
};

// Each programmer to ask: its port and its device path.
using FoundPorts = std::vector<std::pair<std::string, std::string>>;

// With no --port, the programmer source enumerates what it finds; otherwise only the named ports
// are enumerated. A device whose friendly name yields no port is dropped.
FoundPorts FindPorts(const std::vector<std::string>& ports) {
    std::unique_ptr<devices::DeviceSource> source;
    if (ports.empty())
        source = sim::MakeProgrammerSource();
    else
        source = std::make_unique<ChosenPortsSource>(ports, nullptr);
    FoundPorts found;
    for (const devices::FoundDevice& d : source->enumerate()) {
        const std::string port = devices::PortOfFriendlyName(d.friendlyName);
        if (!port.empty()) found.emplace_back(port, d.path);
    }
    return found;
}

// The whole array goes out as one indented object under the key "programmers".
void PrintJson(const QJsonArray& programmers) {
    const QByteArray json = QJsonDocument(QJsonObject{{"programmers", programmers}}).toJson(QJsonDocument::Indented);
    std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
}

// When a sim folder is set in the environment, the message names it; otherwise it points to the
// udev rule.
void SayNoneFound(std::FILE* out) {
    const std::string simFolder = sim::SimFolderFromEnvironment();
    if (!simFolder.empty())
        std::fprintf(out, "Программаторы не найдены в %s (запущен ли lmk sim?)\n", simFolder.c_str());
    else
        std::fprintf(out, "Программаторы не найдены. Подключите программатор; если он подключен, проверьте "
                          "правило udev %s\n", platform::kProgrammerUdevRule);
}

// The list as it is made: a text line per programmer on stdout, or with --json a row each, while
// the lines of failures still go to stderr for the person watching.
class Listing {
public:
    explicit Listing(bool json) : json_(json) {}

    void say(const std::string& s) const {
        if (!json_) std::fputs(s.c_str(), stdout);
    }
    // An empty reason prints nothing. With --json the reason goes to stderr, so that stdout holds
    // only the JSON.
    void sayFailure(const std::string& port, const std::string& why) const {
        if (!why.empty()) std::fprintf(json_ ? stderr : stdout, "%s: %s\n", port.c_str(), why.c_str());
    }
    void add(const QJsonObject& row, bool failed) {
        rows_.append(row);
        failures_ += failed ? 1 : 0;
    }
    // The JSON is printed only here, after every probe. A single failed programmer makes the exit
    // status 1, even when the others answered.
    int end() const {
        if (json_) PrintJson(rows_);
        return failures_ ? lmk_exit::kFailed : lmk_exit::kSuccess;
    }

private:
    bool json_;
    QJsonArray rows_;
    int failures_ = 0;
};

// The JSON token of why a programmer could not be opened.
const char* ProblemToken(devices::OpenFault fault) {
    // Port, Firmware and None all fall through to the token "port".
    switch (fault) {
    case devices::OpenFault::NoProgrammer: return "no_programmer";
    case devices::OpenFault::Cartridge: return "cartridge_unknown";
    case devices::OpenFault::Port:
    case devices::OpenFault::Firmware:
    case devices::OpenFault::None: break;
    }
    return "port";
}

// The firmware of a programmer running its application, and the version it would be updated to.
void DescribeFirmware(const devices::UsbCprSnapshot& cpr, const devices::PreparedFirmware& firmware, const Listing& listing, QJsonObject& row) {
    const devices::FirmwareRecord& r = cpr.FwRecord;
    char b[128];
    // A code size of 0xFFFF in the firmware record counts as no program. Bytes 14 and 15 of the
    // record give its major and minor number.
    const bool present = devices::RecordCodeSize(r) != 0xFFFF;
    QJsonObject fw{{"present", present}};
    if (present) {
        std::snprintf(b, sizeof b, ", программа v%u.%u (версия %u)", r[14], r[15], devices::RecordVersion(r));
        listing.say(b);
        fw["major"] = r[14];
        fw["minor"] = r[15];
        fw["version"] = static_cast<qint64>(devices::RecordVersion(r));
    } else {
        listing.say(", программы нет");
    }
    row["firmware"] = fw;
    row["update"] = cpr.NeedsFirmware;
    // The version named as the update is the prepared firmware's, not the programmer's.
    if (cpr.NeedsFirmware) {
        std::snprintf(b, sizeof b, "%u.%u", firmware.major(), firmware.minor());
        listing.say(std::string(", будет обновлена до v") + b);
        row["update_to"] = b;
    }
}

void DescribeCartridge(const devices::UsbCprSnapshot& cpr, const Listing& listing, QJsonObject& row) {
    listing.say(", " + CartridgeText(cpr));
    const uint8_t code = cpr.Code;
    QJsonObject cartridge{{"code", code},
                          {"present", code != devices::kCodeNone},
                          {"faulty", code == devices::kCodeFaulty},
                          {"written", code == devices::kCodeDone}};
    // Size, page size and serial number are given only when the page size is nonzero; otherwise
    // the row has no "serial" key.
    if (cpr.PageSize != 0) {
        cartridge["bytes"] = static_cast<qint64>(cpr.FlashBytes);
        cartridge["page_size"] = static_cast<int>(cpr.PageSize);
        row["serial"] = static_cast<qint64>(cpr.Serial);
        listing.say(", серийный номер " + std::to_string(cpr.Serial));
    }
    row["cartridge"] = cartridge;
}

// A programmer that identified itself: its kind, firmware and cartridge.
void DescribeProgrammer(const devices::UsbCprSnapshot& cpr, const devices::PreparedFirmware& firmware, const Listing& listing,
                        QJsonObject& row) {
    row["ok"] = true;
    row["kind"] = static_cast<int>(cpr.Kind);
    row["boot_loader"] = cpr.Kind == devices::kKindBoot;
    listing.say(cpr.PortName + ": вид " + std::to_string(static_cast<int>(cpr.Kind)));
    // A programmer in its boot loader gets no firmware or cartridge part. Its "update" is true
    // when the prepared firmware's version is other than 0.0.
    if (cpr.Kind == devices::kKindBoot) {
        listing.say(", загрузчик (ждет обновления программы)\n");
        row["update"] = firmware.major() != 0 || firmware.minor() != 0;
        return;
    }
    // Only a programmer running its application has its firmware described; the cartridge is
    // described for every kind except the boot loader.
    if (cpr.Kind == devices::kKindApplication) DescribeFirmware(cpr, firmware, listing, row);
    DescribeCartridge(cpr, listing, row);
    listing.say("\n");
}

// Asks the programmer on `port` what it is, without changing it.
void Probe(int index, const std::string& port, const std::string& path, devices::WorkShared& shared, Listing& listing) {
    // The snapshot is taken whether or not the probe succeeded, since a failed one still carries
    // its OpenFailure. Every port adds a row, failed or not.
    devices::TUsbCpr programmer(index, port, path, shared, nullptr, LmkSerialPortFactory());
    QJsonObject row{{"port", QString::fromStdString(port)}, {"path", QString::fromStdString(path)}};
    const bool opened = programmer.Probe();
    const devices::UsbCprSnapshot cpr = programmer.Snapshot();
    if (opened) {
        DescribeProgrammer(cpr, *shared.Firmware, listing, row);
    } else {
        listing.sayFailure(port, OpenFaultText(cpr.OpenFailure));
        row["ok"] = false;
        row["problem"] = ProblemToken(cpr.OpenFailure);
    }
    listing.add(row, !opened);
}

int RunDevices(const DevicesOptions& o) {
    const FoundPorts found = FindPorts(o.ports);
    // With --json an empty list is still printed so that stdout parses, while the message goes to
    // stderr.
    if (found.empty()) {
        SayNoneFound(o.json ? stderr : stdout);
        if (o.json) PrintJson(QJsonArray());
        return lmk_exit::kFailed;
    }
    devices::WorkShared shared;
    devices::PreparedFirmware firmware;
    // The firmware is looked for with --firmware-dir passed to the default folder list. It lives
    // on this stack until every probe is done, since shared.Firmware points to it.
    devices::FindFirmware(firmware, devices::DefaultFirmwareFolders(o.firmwareDir));
    shared.Firmware = &firmware;
    Listing listing(o.json);
    int index = 0;
    // Each programmer gets the next index, counting from 0 in the order found.
    for (const auto& [port, path] : found) Probe(index++, port, path, shared, listing);
    return listing.end();
}

}  // namespace

int LmkDevices(const LmkParsed& p) {
    // --port may be given several times, and every value is kept.
    DevicesOptions o;
    o.ports = p.values("port");
    o.firmwareDir = p.value("firmware-dir");
    o.json = p.has("json");
    return RunDevices(o);
}

}  // namespace korvis::app
