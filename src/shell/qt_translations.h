#pragma once
// Qt's own texts (the file dialog's buttons and labels, the standard context menus) in the
// language of the operator's desktop.
#include <QLocale>

class QCoreApplication;

namespace korvis::shell {

// Installs Qt's translations for `locale` from the folder Qt was built to look in (Debian's
// qt6-translations-l10n); false when none is there for it, and Qt's texts stay English.
bool InstallQtTranslations(QCoreApplication& app, const QLocale& locale = QLocale::system());

}  // namespace korvis::shell
