/*
 * Defines each text as a function that returns a function-local static, converted from UTF-8 on
 * first call. Conversion therefore happens once per text, and the returned reference stays valid
 * for the rest of the program.
 */
#include "core/texts.h"

#include "util/codepage.h"

namespace ab::texts {

// C++ initialises each static once, even when first calls race on several threads.
#define AB_TEXT(name, utf8)                                   \
  const std::string& name() {                                 \
    static const std::string text = Utf8ToCp1251(utf8);       \
    return text;                                              \
  }

AB_TEXT(Work, "Работа")
AB_TEXT(Loading, "Загрузка данных - ")
AB_TEXT(Connecting, "Соединение...")
AB_TEXT(TableLoaded, " Загружена таблица ")
AB_TEXT(SizePrefix, " Размер-")
AB_TEXT(CountPrefix, " Кол. записей-")
AB_TEXT(Connected, " Соединение установлено")
AB_TEXT(Disconnected, " Потеря соединения")
AB_TEXT(AccessDenied, " Доступ запрещен")
AB_TEXT(FileReceived, " Получен файл ")
AB_TEXT(DiskFull, " Диск заполнен, файл не записан: ")
AB_TEXT(LogNotWritten, " Журнал не записан: ")
AB_TEXT(RatesIn, "Вх.-")
AB_TEXT(RatesOut, " Мб/с Исх.-")
AB_TEXT(RatesRepeat, " Мб/с Повт.-")
AB_TEXT(CaptionBg, "Запросы БГ")
AB_TEXT(CaptionMes, "Запросы МЧС")

#undef AB_TEXT

}  // namespace ab::texts
