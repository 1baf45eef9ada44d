// The device commands' descriptions, for their help; they read their own words for now.
#include "app/lmk_commands.h"

namespace {

// The trace option is the same for every device command; each of the four descriptions below ends
// its option list with it.
const LmkOptionSpec kTrace = {"trace", 0, "ФАЙЛ", "обмен с программаторами - в ФАЙЛ (как -v -v, но в файл)"};

// Each adapter hands the parsed operands on to the device command of the same name.
int Devices(const LmkParsed& p) { return LmkDevices(p.operands); }
int Write(const LmkParsed& p) { return LmkWrite(p.operands); }
int Read(const LmkParsed& p) { return LmkRead(p.operands); }
int SetSerial(const LmkParsed& p) { return LmkSetSerial(p.operands); }

}  // namespace

// Takes no operand (at least 0, at most 0). --port may be given several times to narrow the list
// to those ports.
const LmkCommand kLmkDevices = {
    {"devices",
     "",
     "перечислить программаторы: порт, вид, программа, ЛМК, серийный номер",
     0,
     0,
     {{"port", 0, "ПОРТ", "только этот порт (можно несколько раз)"},
      {"firmware-dir", 0, "ПАПКА", "искать файлы программы программатора (*.HAS) и здесь"},
      kTrace},
     "Ничего не найдено - код завершения 1.\n"},
    Devices,
    true};

// Takes zero or one operand: a group file, or instead the image and page map written by lmk build,
// given as options.
const LmkCommand kLmkWrite = {
    {"write",
     "ГРУППА.mrg | --image ОБРАЗ.bin --page-map КАРТА.bin",
     "записывать образ во все подходящие ЛМК, вставленные в программаторы",
     0,
     1,
     {{"image", 0, "ОБРАЗ.bin", "образ, собранный lmk build"},
      {"page-map", 0, "КАРТА.bin", "его карта страниц"},
      {"port", 0, "ПОРТ", "только этот программатор (можно несколько раз)"},
      {"count", 0, "N", "закончить, когда записано N ЛМК"},
      {"verify", 0, nullptr, "прочитать записанное и сравнить"},
      {"log", 0, "ФАЙЛ.csv", "дописывать строку о каждом ЛМК"},
      {"firmware-dir", 0, "ПАПКА", "искать файлы программы программатора (*.HAS) и здесь"},
      kTrace},
     "Ctrl-C останавливает запись. ЛМК, запись которого не удалась три раза, считается неисправным,\n"
     "пока его не вынут. Программатор, названный --port, прослеживается при перезапуске для обновления\n"
     "программы; пропавший или не отвечающий порт завершает команду. Без терминала каждое изменение\n"
     "состояния программатора - строка на stderr.\n"},
    Write,
    true};

// Takes no operand. The programmer and the output file are both named by options.
const LmkCommand kLmkRead = {
    {"read",
     "--port ПОРТ -o ФАЙЛ",
     "прочитать весь ЛМК программатора в файл",
     0,
     0,
     {{"port", 0, "ПОРТ", "программатор"}, {"output", 'o', "ФАЙЛ", "куда записать прочитанное"}, kTrace},
     nullptr},
    Read,
    true};

// Takes exactly one operand, the serial number N, with the programmer's port given as an option.
const LmkCommand kLmkSetSerial = {
    {"set-serial",
     "--port ПОРТ N",
     "записать в ЛМК серийный номер N (0..2147483647) и прочитать его обратно",
     1,
     1,
     {{"port", 0, "ПОРТ", "программатор"}, kTrace},
     nullptr},
    SetSerial,
    true};
