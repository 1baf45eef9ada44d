// The texts and colours of a device panel.
#include "devices/panel_view.h"

#include <cmath>

#include "devices/usb_cpr.h"

namespace korvis::devices {

// Megabytes and value17 are joined as they are, neither checked nor scaled: SizeText(2, 0) gives
// "2M + 0К".
std::string SizeText(int flashMb, int32_t value17) {
    return std::to_string(flashMb) + "M + " + std::to_string(value17) + "К";
}

std::string PortText(const std::string& portName, int32_t pageSize, int32_t serial) {
    // With a page size of 0 the port name is shown alone, with no serial number after it.
    if (pageSize == 0) return portName;
    std::string text = portName + " (№";
    // The quotient by 50000 picks a letter and the remainder gives the number. Serial 100123 gives
    // quotient 2 and remainder 123, so "p (№B123)". A quotient other than 1, 2, 4 or 8 adds no
    // letter, and a serial of -1 gives "p (№-1)".
    switch (serial / 50000) {
    case 1: text += "A"; break;
    case 2: text += "B"; break;
    case 4: text += "C"; break;
    case 8: text += "D"; break;
    default: break;
    }
    return text + std::to_string(serial % 50000) + ")";
}

PanelView ViewUsbDevice(const UsbCprSnapshot& cpr, bool writeOn, bool readOn) {
    PanelView v;
    const uint8_t code = cpr.Code;
    v.state = "Vedmar не готово";
    // The state text comes from the polled code first. A done code wins even when the device is
    // not open.
    if (code == kCodeDone)
        v.state = "Выполнено, ждем смены ЛМК";
    else if (cpr.Opened)
        v.state = code == kCodeFaulty ? "ЛМК неисправен" : code == kCodeNone ? "ЛМК нет в Vedmar" : "Устройство открыто и готово";
    v.size = SizeText(cpr.FlashMb, cpr.Value17);
    // Any status but Normal replaces the code's text and sets the colour. Normal keeps the text
    // and sets the normal colour.
    switch (cpr.Status) {
    case CartridgeStatus::TooSmall:
        v.colour = PanelColour::Red;
        v.state = "Группа больше объема ЛМК";
        break;
    case CartridgeStatus::Reconnect:
        v.colour = PanelColour::Lime;
        v.state = "Переподключите ЛМК";
        break;
    case CartridgeStatus::Faulty:
        v.colour = PanelColour::Red;
        v.state = "ЛМК неисправен";
        break;
    case CartridgeStatus::Normal:
        v.colour = PanelColour::Normal;
        break;
    }
    v.port = PortText(cpr.PortName, cpr.PageSize, cpr.Serial);
    // The bar goes back to 0 when neither writing nor reading is on, or when the code is
    // kCodeNone.
    v.resetProgress = (!writeOn && !readOn) || code == kCodeNone;
    return v;
}

PanelView InitBarView(const UsbCprSnapshot& cpr, bool readOn) {
    PanelView v;
    // Every status but Normal shows the too-small text in red here, Faulty and Reconnect included.
    if (cpr.Status != CartridgeStatus::Normal) {
        v.colour = PanelColour::Red;
        v.state = "Группа больше объема ЛМК";
    } else {
        v.state = readOn ? "Выполняется чтение из ЛМК" : "Выполняется запись в ЛМК";
    }
    v.size = SizeText(cpr.FlashMb, cpr.Value17);
    v.port = PortText(cpr.PortName, cpr.PageSize, cpr.Serial);
    v.resetProgress = true;
    return v;
}

PanelView InitBootView(const UsbCprSnapshot& cpr, uint8_t major, uint8_t minor) {
    PanelView v;
    v.port = PortText(cpr.PortName, cpr.PageSize, cpr.Serial);
    v.colour = PanelColour::Lime;
    v.state = "Обновление программы";
    // major 2 and minor 5 give "Vedmar v2.5". The uint8_t values go through to_string as numbers,
    // not characters.
    v.size = "Vedmar v" + std::to_string(major) + "." + std::to_string(minor);
    v.resetProgress = true;
    return v;
}

std::string ProgressText(int64_t done, int64_t maximum, double seconds) {
    // The percent is a whole number rounded down: 50 of 200 gives 25. A maximum of 0 or less shows
    // 0% instead of dividing by zero.
    const int64_t percent = maximum > 0 ? done * 100 / maximum : 0;
    // Seconds round to the nearest whole, with halves going away from zero: 2.5 gives 3.
    const int64_t secs = static_cast<int64_t>(std::llround(seconds));
    return std::to_string(percent) + "% (" + std::to_string(secs) + " сек)";
}

}  // namespace korvis::devices
