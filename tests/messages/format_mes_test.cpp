/*
 * Tests the message catalogue and its formatting. Each row has a unique code, an icon from 0 to 3,
 * and one two-byte key letter per button, and the rows stay in a fixed order. Named codes map to
 * their numbers, and answer keys are looked up by letter with case mattering. FormatMes falls back
 * to row 1000 for codes it does not know. FillMesPlaceholders feeds up to four arguments into the
 * row text from left to right.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "messages/show_mes.h"

namespace {

using namespace korvis::messages;

TEST(MesCatalogue, EveryRowIsShowable) {
    std::set<int32_t> codes;
    for (const MesRow& row : MesCatalogue()) {
        SCOPED_TRACE(row.code);
        // insert returns false in second for a code already seen, which catches duplicates.
        EXPECT_TRUE(codes.insert(row.code).second) << "a second row with this code could never be found";
        EXPECT_GE(row.icon, 0);
        EXPECT_LE(row.icon, 3);
        const MesRequest request = MakeMesRequest(row.code);
        EXPECT_GE(request.buttons.size(), 1u);
        // Every key letter (2 bytes in UTF-8) must name a button.
        EXPECT_EQ(request.buttons.size() * 2, std::string(row.keys).size());
    }
    // Row 1000 is the fallback every unknown code shows, and row -1 is the last row in the order
    // below.
    EXPECT_TRUE(codes.count(1000));
    EXPECT_TRUE(codes.count(-1));
}

TEST(MesCatalogue, KeepsItsNumbersAndOrder) {
    // The numbers the operator sees and other informer tools share; the search order decides
    // which row a code finds.
    const std::vector<int32_t> expected = {
        1003, 1004, 1006, 1005, 1007, 1009, 1025, 1026, 1028, 1023, 1030, 1031, 1029, 1032, 1033, 1034, 1035,
        1008, 1001, 1002, 1021, 1022, 1019, 1024, 1027, 1040, 1041, 1043, 1044, 1042, 1045, 1046, 1020, 1070,
        1080, 1081, 1082, 2001, 2002, 2003, 2004, 2005, 2007, 2008, 2009, 2010, 2024, 2025, 2026, 2011, 2012,
        2013, 2014, 2015, 2016, 2017, 2018, 2019, 2020, 2021, 2022, 2023, 2050, 2051, 2052, 2053, 2054, 1000,
        -1};
    // The codes are gathered in catalogue order, so a swap of two rows fails the test as surely as
    // a renumbering.
    std::vector<int32_t> numbers;
    for (const MesRow& row : MesCatalogue()) numbers.push_back(row.code);
    EXPECT_EQ(numbers, expected);
}

TEST(MesCode, NamedCodesShowTheirRows) {
    struct Case {
        MesCode code;
        int32_t number;
        const char* text;
    };
    const Case cases[] = {
        {MesCode::NoGroup, 1026, "Нет группы маршрутов или ошибка в структуре файла описания: g.mrg"},
        {MesCode::NoVoiceFile, 1030, "Нет звукового файла для построения маршрута: g.mrg"},
        {MesCode::TableSegmentFull, 2021, "Сегмент таблиц переполнен - уменьшите число маршрутов"},
        {MesCode::CannotCreateOutput, 2009, "Не удалось создать выходной файл: g.mrg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(MesNumber(c.code), c.number);
        std::string out;
        // FormatMes returns the row it used and fills out. MakeMesRequest must give the same
        // number and text for the same code and argument.
        EXPECT_EQ(FormatMes(c.code, out, MesArg::Text("g.mrg")).code, c.number);
        EXPECT_EQ(out, c.text);
        const MesRequest request = MakeMesRequest(c.code, MesArg::Text("g.mrg"));
        EXPECT_EQ(request.code, c.number);
        EXPECT_EQ(request.text, c.text);
    }
}

TEST(MesCatalogue, AnswerKeysAreCaseSensitive) {
    struct Case {
        const char* letter;
        const char* caption;
        int value;
    };
    // The same letter in the other case names another button: "р" and "Р" differ, and so do "в"
    // and "В".
    const Case cases[] = {
        {"р", "Продолжить", 5}, {"Р", "Просмотр", 15}, {"в", "Повторить", 10},
        {"В", "Повторить выбор", 7}, {"а", "Все", 17}, {"ы", "Выход", 1},
    };
    for (const Case& c : cases) {
        const MesButton* button = FindAnswerKey(c.letter);
        ASSERT_NE(button, nullptr) << c.letter;
        EXPECT_EQ(button->caption, c.caption);
        EXPECT_EQ(button->value, c.value);
    }
    // An unknown letter and an empty string both find no button.
    EXPECT_EQ(FindAnswerKey("x"), nullptr);
    EXPECT_EQ(FindAnswerKey(""), nullptr);
}

TEST(FormatMes, FillsTheRowsTextFromTheArguments) {
    struct Case {
        int32_t code;
        MesArg a1, a2;
        int32_t row;
        const char* text;
    };
    // Worked example for 70000: it is 0x11170, and its low 16 bits are 0x1170, which is 4464. A
    // missing numeric argument prints 0, and a text given to a row without a placeholder is
    // ignored.
    const Case cases[] = {
        {1041, MesArg::Text("COM5"), {}, 1041, "Не удалось установить связь с информатором: COM5"},
        {1081, MesArg::Text("Вокзал"), MesArg::Int16(12), 1081,
         "Маршрут изменен, остановка Вокзал, № 12, загрузка координат GPS отменена"},
        {1028, {}, {}, 1028, "Нет файла маршрута или ошибка в структуре: 0"},
        {2019, MesArg::Int32(-70000), {}, 2019, "Ошибка записи в память данных: -70000"},
        // A %d argument is a 16-bit value: a wider integer keeps its low half.
        {1031, MesArg::Int32(70000), {}, 1031, "К порту: 4464 подключен неверный тип информатора"},
        {1031, MesArg::Int16(-3), {}, 1031, "К порту: -3 подключен неверный тип информатора"},
        {1025, MesArg::Text("ignored"), {}, 1025, "Указанная группа маршрутов уже есть в списке"},
        {2005, MesArg::Text("a.wav"), MesArg::Int16(12000), 2005,
         "В файле (a.wav) частота оцифровки звука (12000) не поддерживается:\r\n Выполните преобразование "
         "формата файла к допустимому"},
        {1000, MesArg::Int32(7), {}, 1000, "Внутренняя ошибка системы № 7."},
        {1000, {}, {}, 1000, "Внутренняя ошибка системы № 0."},
        // An unknown code shows row 1000 with 1000, whatever the caller passed.
        {4242, MesArg::Int32(5), {}, 1000, "Внутренняя ошибка системы № 1000."},
        {0, {}, {}, 1000, "Внутренняя ошибка системы № 1000."},
        // The -1 row shows the code itself.
        {-1, MesArg::Int32(5), {}, -1, "Неизвестное сообщение № -1. Внутренняя ошибка системы."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // out starts as "stale", so each case also shows that FormatMes replaces the text rather
        // than appending to it.
        std::string out = "stale";
        const MesRow& row = FormatMes(c.code, out, c.a1, c.a2);
        // For an unknown code the returned row is 1000. Its own number is printed in place of the
        // caller's argument.
        EXPECT_EQ(row.code, c.row);
        EXPECT_EQ(out, c.text);
    }
}

// Each % followed by any character takes the next argument, whether or not that character is a
// placeholder letter. The upper-case forms are placeholders too. An absent argument prints 0 for a
// number and nothing for text.
TEST(FillMesPlaceholders, ConsumesArgumentsLeftToRight) {
    const MesArg a = MesArg::Text("A"), b = MesArg::Text("B");
    struct Case {
        const char* text;
        MesArg a1, a2, a3, a4;
        const char* out;
    };
    // "%%" is no escape: it is copied as two percent signs and uses up the first argument, so %c
    // then gets B.
    const Case cases[] = {
        {"%c-%c", a, b, {}, {}, "A-B"},
        {"%C|%I|%L|%D|%S", {}, {}, {}, {}, "0|0|0|0|"},  // upper case letters, none given
        {"[%s]", MesArg::String("text"), {}, {}, {}, "[text]"},
        {"[%s]", {}, {}, {}, {}, "[]"},
        // A letter that is no placeholder is copied through, yet uses up its argument.
        {"%x %c", a, b, {}, {}, "%x B"},
        {"%Ж%c", a, b, {}, {}, "%ЖB"},
        {"%%%c", a, b, {}, {}, "%%B"},
        // A fifth placeholder gets no argument.
        {"%i%i%i%i%i", MesArg::Int32(1), MesArg::Int32(2), MesArg::Int32(3), MesArg::Int32(4), "12340"},
        {"%s%s%s%s<%s>", a, a, a, a, "AAAA<>"},
        {"100%", {}, {}, {}, {}, "100%"},
        {"%", a, {}, {}, {}, "%"},
        {"", a, {}, {}, {}, ""},
        {"no placeholders", a, b, {}, {}, "no placeholders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FillMesPlaceholders(c.text, c.a1, c.a2, c.a3, c.a4), c.out);
    }
}

// A % before a cut UTF-8 sequence is copied with it unchanged, and nothing is read past the end of
// the text.
TEST(FillMesPlaceholders, CutUtf8StaysInBounds) {
    // A lead byte of a three-byte character at the very end after "%".
    const std::string text = std::string("x%") + "\xE2";
    // The call gives no arguments, leaving all four absent.
    EXPECT_EQ(FillMesPlaceholders(text), text);
}

}  // namespace
