#include "shell/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace korvis::shell {

bool InstallQtTranslations(QCoreApplication& app, const QLocale& locale) {
    // Owned by the application: it stays installed for the program's life.
    auto* base = new QTranslator(&app);
    if (!base->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete base;
        return false;
    }
    QCoreApplication::installTranslator(base);
    return true;
}

}  // namespace korvis::shell
