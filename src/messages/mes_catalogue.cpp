// The program's one vocabulary of conditions: every code it can report, with its icon, its answer
// buttons and its text. Rows are searched from the top and the first row with a code wins, so the
// order is part of the table. Some rows (GPS, alarm, movement log) are shared with the other
// informer tools and are kept even though this program never shows them.
#include <string_view>

#include "messages/mes_code.h"
#include "messages/show_mes.h"

namespace korvis::messages {

namespace {

// Ties a key letter, as a UTF-8 C string, to the button it stands for. A Cyrillic letter takes two
// bytes, so the letter cannot be held as a single char.
struct AnswerKey {
    // Compared byte for byte, so upper and lower case of the same letter are different keys.
    const char* letter;
    // The caption is shown on the button. The value is what MesSink::Show returns when that button
    // is pressed.
    MesButton button;
};

// Key letter, caption, value. Upper and lower case letters are different keys.
const AnswerKey kAnswerKeys[] = {
    {"ы", {"Выход", 1}},
    {"д", {"Да", 2}},
    {"н", {"Нет", 3}},
    {"а", {"Все", 17}},
    {"п", {"Прекратить", 4}},
    {"р", {"Продолжить", 5}},
    {"З", {"Перезаписать", 6}},
    {"В", {"Повторить выбор", 7}},
    {"С", {"Следующую", 8}},
    {"П", {"Предыдущую", 9}},
    {"в", {"Повторить", 10}},
    {"и", {"Игнорировать", 11}},
    {"с", {"Сохранить и выйти", 12}},
    {"й", {"Выйти без сохранения", 13}},
    {"з", {"Создать", 14}},
    {"Р", {"Просмотр", 15}},
    {"Е", {"Печать", 16}},
};

}  // namespace

// Walks the seventeen keys in order and returns the first whose letter matches exactly. The
// letters are all distinct, so at most one can match. An empty view or one of several letters
// matches none.
const MesButton* FindAnswerKey(std::string_view keyLetter) {
    // Comparing a string_view with a const char* builds a view of the whole C string, so a key
    // matches only when the lengths are equal as well as the bytes.
    for (const AnswerKey& k : kAnswerKeys)
        if (keyLetter == k.letter) return &k.button;
    // The pointer that is returned points into the static table and stays valid for the whole run.
    // Each value from 1 to 17 belongs to one key, so callers can tell the buttons apart by value.
    return nullptr;
}

// Each row gives a code, an icon (0 to 3, as in MesRow), its key letters and its text. Every key
// letter used in a row is one of kAnswerKeys, so each row yields at least one button. The letters
// of a row are its buttons from left to right: "взп" gives values 10, 14 and 4.
const std::vector<MesRow>& MesCatalogue() {
    // The function-local static is built once, on the first call, and C++ makes that first build
    // safe when threads race to it. Keys and texts point at string literals, so no row ever points
    // at freed text.
    static const std::vector<MesRow> rows = {
        {MesNumber(MesCode::FolderNotFound), 1, "взп", "Указанная папка %c не найдена"},
        {MesNumber(MesCode::FolderNotCreated), 1, "взп", "Указанная папка %c не создана"},
        {MesNumber(MesCode::FileCreateError), 3, "взп", "Ошибка создания файла: %c"},
        {MesNumber(MesCode::FileNotFound), 3, "вп", "Не найден файл: %c"},
        {MesNumber(MesCode::FileExists), 1, "ЗВ", "Указанный файл уже существует: %c"},
        {MesNumber(MesCode::StopUsedInRoutes), 1, "р", "Указанная остановка найдена в маршрутах: %c"},
        {MesNumber(MesCode::GroupAlreadyListed), 1, "р", "Указанная группа маршрутов уже есть в списке"},
        {MesNumber(MesCode::NoGroup), 1, "п", "Нет группы маршрутов или ошибка в структуре файла описания: %c"},
        {MesNumber(MesCode::NoRouteFile), 1, "п", "Нет файла маршрута или ошибка в структуре: %c"},
        {MesNumber(MesCode::NoTemplates), 1, "п", "Нет шаблонов для построения или ошибка в структуре файла описания: %c"},
        {MesNumber(MesCode::NoVoiceFile), 1, "п", "Нет звукового файла для построения маршрута: %c"},
        {MesNumber(MesCode::WrongInformerType), 1, "р", "К порту: %d подключен неверный тип информатора"},
        {MesNumber(MesCode::StopTemplateNotFound), 1, "п", "Не найден шаблон остановки для построения: %c"},
        {MesNumber(MesCode::WrongStandardWord), 1, "п", "Не верно стандартное слово в шаблоне остановки для построения: %c"},
        {MesNumber(MesCode::NoNextStop), 1, "п", "Нет следующей остановки для построения: %c"},
        {MesNumber(MesCode::NoCurrentStop), 1, "п", "Нет текущей остановки для построения: %c"},
        {MesNumber(MesCode::VoiceFileFromFuture), 1, "р", "Звуковой файл: %c был создан после текущей даты"},
        {MesNumber(MesCode::BadFileStructure), 1, "р", "Указанный файл: %c имеет неверную структуру"},
        {MesNumber(MesCode::AlarmSignal), 0, "д", "Сигнал от будильника!"},
        {MesNumber(MesCode::InformationNotSaved), 1, "вр", "Информация не сохранена"},
        {MesNumber(MesCode::BadTemplateName), 2, "рп", "Не верно имя шаблона %c"},
        {MesNumber(MesCode::TemplateNameTaken), 1, "р", "Имя шаблона уже задано %c"},
        {MesNumber(MesCode::BadTemplateTextLength), 2, "р", "Длина текста шаблона неверна"},
        {MesNumber(MesCode::NoNameCannotSave), 2, "р", "Нет имени - сохранение невозможно"},
        {MesNumber(MesCode::ConfigFileNotFound), 2, "р", "Файл конфигурации '%c' не найден"},
        {MesNumber(MesCode::ConfiguredPortUnavailable), 2, "р", "Порт '%c' выбранный в конфигурации не доступен"},
        {MesNumber(MesCode::NoLinkWithInformer), 1, "р", "Не удалось установить связь с информатором: %c"},
        {MesNumber(MesCode::NoMovementLogOrRoutes), 1, "р", "В информаторе отсутствует протокол движения или маршруты"},
        {MesNumber(MesCode::BadMovementLogPoint), 1, "р", "Ошибка в структуре протокола - несуществующая контрольная точка"},
        {MesNumber(MesCode::MovementLogReadError), 1, "р", "Ошибка при чтении протокола движения из информатора"},
        {MesNumber(MesCode::AskClearMovementLog), 0, "дн", "Очистить протокол движения в информаторе?"},
        {MesNumber(MesCode::MovementLogClearError), 1, "р", "Ошибка при очистке протокола"},
        {MesNumber(MesCode::RouteAlreadyInGroup), 2, "р", "Маршрут уже включен в группу %c"},
        {MesNumber(MesCode::UnsavedChanges), 2, "рсй", "В открытых окнах есть измененная, но не сохраненная информация"},
        {MesNumber(MesCode::GpsRouteNotFound), 2, "р", "Маршрут %c, не найден, загрузка координат GPS отменена"},
        {MesNumber(MesCode::GpsRouteChanged), 2, "р", "Маршрут изменен, остановка %c, № %d, загрузка координат GPS отменена"},
        {MesNumber(MesCode::GpsBadFileFormat), 2, "р", "Формат файла %c неверен, строка № %d, загрузка координат GPS отменена"},
        {MesNumber(MesCode::FileReadError), 2, "Впр", "Ошибка чтения файла: %c"},
        {MesNumber(MesCode::FileWriteError), 2, "р", "Ошибка записи файла: %c"},
        {MesNumber(MesCode::BadPredictor), 2, "р", "Ошибка системы - неверно значение предсказателя: %d"},
        {MesNumber(MesCode::BadTreeSize), 2, "р", "Ошибка системы - неверен размер дерева: %d"},
        {MesNumber(MesCode::UnsupportedSampleRate), 2, "п", "В файле (%c) частота оцифровки звука (%d) не поддерживается:\r\n Выполните преобразование формата файла к допустимому"},
        {MesNumber(MesCode::InformerOutOfMemory), 2, "р", "Не хватает памяти в информаторе"},
        {MesNumber(MesCode::CannotOpenInput), 2, "рп", "Не удалось открыть входной файл: %c"},
        {MesNumber(MesCode::CannotCreateOutput), 2, "р", "Не удалось создать выходной файл: %c"},
        {MesNumber(MesCode::BadSoundFormat), 2, "Впр", "Не верный формат звукового файла: %c"},
        {MesNumber(MesCode::UnsupportedSoundFormat), 2, "Впр", "Формат звукового файла не поддерживается: %c"},
        {MesNumber(MesCode::NoSoundFileGiven), 2, "рп", "Не определен звуковой файл"},
        {MesNumber(MesCode::NoStopGiven), 2, "рп", "Не определена остановка"},
        {MesNumber(MesCode::NoUnpacker), 2, "рп", "Распаковщик звукового файла не найден: %c"},
        {MesNumber(MesCode::NotEnoughInformerMemory), 2, "р", "Не достаточно памяти в информаторе"},
        {MesNumber(MesCode::PortTimeout), 2, "р", "Ошибка таймаута порта: %d"},
        {MesNumber(MesCode::HardwareError), 2, "р", "Ошибка аппаратуры: %d"},
        {MesNumber(MesCode::SerialTransferError), 2, "р", "Ошибка приема/передачи через последовательный порт: %c"},
        {MesNumber(MesCode::ProgrammerError), 2, "р", "Ошибка программатора: %c"},
        {MesNumber(MesCode::DataMemoryNotErased), 2, "р", "Память данных информатора не очищена: %d"},
        {MesNumber(MesCode::AddressOutOfRange), 2, "р", "Адрес вышел из допустимого диапазона: %d"},
        {MesNumber(MesCode::DataMemoryWriteError), 2, "р", "Ошибка записи в память данных: %L"},
        {MesNumber(MesCode::SerialPortSilent), 2, "р", "Последовательный порт не отвечает: %c"},
        {MesNumber(MesCode::TableSegmentFull), 3, "р", "Сегмент таблиц переполнен - уменьшите число маршрутов"},
        {MesNumber(MesCode::GroupCompareError), 1, "р", "Ошибка сравнения группы маршрутов с содержимым информатора: %c"},
        {MesNumber(MesCode::SoundFileHasLoops), 2, "рп", "Звуковой файл содержит циклы - не поддерживается: %c"},
        {MesNumber(MesCode::ConversionStreamError), 2, "р", "Не удаётся открыть поток преобразования звуковых данных"},
        {MesNumber(MesCode::StreamHeaderError), 2, "рп", "Не удаётся подготовить заголовок потока"},
        {MesNumber(MesCode::ConversionError), 2, "рп", "Ошибка во время преобразования данных"},
        {MesNumber(MesCode::CannotConvert), 2, "рп", "Не удаётся преобразовать данные"},
        {MesNumber(MesCode::CannotConvertToFormat), 2, "рп", "Невозможно преобразовать в указанный формат %c"},
        {MesNumber(MesCode::InternalError), 0, "ры", "Внутренняя ошибка системы № %i."},
        {MesNumber(MesCode::UnknownMessage), 3, "ы", "Неизвестное сообщение № %i. Внутренняя ошибка системы."},
    };
    // The reference stays valid until the program ends. FindMesRow and the pointers it hands out
    // depend on this.
    return rows;
}

// A linear search of about seventy rows. The first row whose code equals the argument is returned.
// Each MesCode other than None appears in exactly one row, so the order matters only if a second
// row with the same code is added.
const MesRow* FindMesRow(int32_t code) {
    // Placeholders in a row are filled in order of appearance. In GpsRouteChanged, for example, a1
    // fills %c and a2 fills %d. The last two rows, 1000 and -1, have their first argument supplied
    // by FormatMes.
    for (const MesRow& row : MesCatalogue())
        if (row.code == code) return &row;
    // None (0) and any number not in the enum end here, and FormatMes then falls back to row 1000.
    return nullptr;
}

}  // namespace korvis::messages
