// One language on the operator's desktop: Qt's own dialogs in Russian, the build date in the
// system's format, the about window's lines centred.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDate>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>
#include <cmath>

#include "find_child.h"
#include "shell/about_window.h"
#include "shell/qt_translations.h"

using namespace korvis::shell;

class LanguageTest : public QObject {
    Q_OBJECT

private slots:
    // The untranslated text is checked first, so the Russian one afterwards can only come from
    // InstallQtTranslations; this needs no translator to be installed before this slot runs.
    void qtDialogsSpeakRussian() {
        const QString english = QStringLiteral("Look in:");
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), english);
        QVERIFY(InstallQtTranslations(*QCoreApplication::instance(), QLocale(QLocale::Russian, QLocale::Russia)));
        const QString shown = QCoreApplication::translate("QFileDialog", "Look in:");
        QVERIFY2(shown != english && shown.contains(QRegularExpression(QStringLiteral("[А-Яа-я]"))), qPrintable(shown));
    }

    // The text must parse in the system locale's short format; its month and day are compared with
    // __DATE__, whose day below 10 is padded with a space, so mid(4, 2) gives " 7" and trimmed()
    // makes 7. The year is not compared.
    void buildDateReadsInTheSystemsFormat() {
        const QString text = BuildDateText();
        const QDate date = QLocale::system().toDate(text, QLocale::ShortFormat);
        QVERIFY2(date.isValid(), qPrintable(text));
        QCOMPARE(date.month(), QLocale::c().toDate(QStringLiteral(__DATE__).left(3), QStringLiteral("MMM")).month());
        QCOMPARE(date.day(), QStringLiteral(__DATE__).mid(4, 2).trimmed().toInt());
    }

    void aboutLinesAreCentred() {
        TAboutF about(SystemVersion{});
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        const QPlainTextEdit* memo = Child<QPlainTextEdit>(about, "Memo1");
        QTextDocument* doc = memo->document();
        const int width = memo->viewport()->width();
        int checked = 0;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            // Only non-empty blocks laid out on a single line are measured, since a wrapped block
            // has no single left and right margin.
            if (b.text().trimmed().isEmpty() || !b.layout() || b.layout()->lineCount() != 1) continue;
            const QRectF line = b.layout()->lineAt(0).naturalTextRect();
            const double left = line.left(), right = width - line.right();
            QVERIFY2(std::abs(left - right) < 24, qPrintable(QStringLiteral("%1: %2 | %3").arg(b.text()).arg(left).arg(right)));
            ++checked;
        }
        // More than five lines must have been measured, so a layout that skips every block cannot
        // pass.
        QVERIFY(checked > 5);
    }
};

QTEST_MAIN(LanguageTest)
#include "language_test.moc"
