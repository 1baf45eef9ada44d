/*
 * Asks the running system for its name, kernel version and host name, turns the build date and
 * that system data into text, and builds the about dialog from them. The dialog is a fixed-size
 * modal window filled by one read-only, transparent, centred text memo, with an exit button laid
 * over its lower right corner. The clock line is taken once, when the dialog is built, so it shows
 * the time of opening and does not change while the dialog is up.
 */
#include "shell/about_window.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTextDocument>
#include <QTextOption>

#include "base/version.h"
#include "shell/shell_icons.h"

namespace korvis::shell {

SystemVersion QuerySystemVersion() {
    SystemVersion v;
    utsname u{};
    if (uname(&u) == 0) {
        v.name = QString::fromLocal8Bit(u.sysname);
        v.extra = QString::fromLocal8Bit(u.version);
        // "6.1.0-18-amd64": major, minor and the third number as the build.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?")).match(QString::fromLocal8Bit(u.release));
        // Only the leading numbers count, and a group that is absent captures empty, which toInt
        // makes 0. So "5.15-rc2" gives 5, 15, 0.
        if (m.hasMatch()) {
            v.major = m.captured(1).toInt();
            v.minor = m.captured(2).toInt();
            v.build = m.captured(3).toInt();
        }
    } else {
        v.name = QStringLiteral("Unknown OS");
        v.major = 3;
        v.minor = 1;
    }
    // The buffer starts zeroed and gethostname is given one byte less than its size, so the last
    // byte stays a terminator even when a long name is cut. On failure the computer name stays
    // empty.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) v.computer = QString::fromLocal8Bit(host);
    return v;
}

// simplified() collapses the padding space, so "Dec  2 2026" becomes "Dec 2 2026" and matches "MMM
// d yyyy". The C locale reads the English month name whatever the system's language is.
QString BuildDateText() {
    // The compiler writes "Dec 12 2026" (a day below 10 padded with a space), in English.
    const QDate built = QLocale::c().toDate(QStringLiteral(__DATE__).simplified(), QStringLiteral("MMM d yyyy"));
    return QLocale::system().toString(built, QLocale::ShortFormat);
}

// Example: name "Linux", 6, 1, 0, extra "#1 SMP" gives "Linux (TM)   v.m 6.1 Build=0  #1 SMP".
QString SystemLine(const SystemVersion& v) {
    return v.name + QStringLiteral(" (TM)   v.m ") + QString::number(v.major) + QStringLiteral(".") +
           QString::number(v.minor) + QStringLiteral(" Build=") + QString::number(v.build) + QStringLiteral("  ") + v.extra;
}

TAboutF::TAboutF(const SystemVersion& version, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("Информация о программе"));
    setFixedSize(698, 438);
    setModal(true);

    // The memo spans the whole dialog, and the exit button is placed over it afterwards.
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setGeometry(0, 0, 698, 438);
    Memo1->viewport()->setAutoFillBackground(false);
    Memo1->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));

    const QStringList lines = {
        QStringLiteral("Korvis v" KORVIS_VERSION_SHORT " (сборка от %1)").arg(BuildDateText()),
        QString(),
        QStringLiteral("Программа записывает группу маршрутов для информаторов"),
        QStringLiteral("«Информатор» с картриджами ЛМК (программаторы Vedmar) через USB устройства."),
        QStringLiteral("Позволяет заносить информацию о маршрутах общественного транспорта,"),
        QStringLiteral("рекламную и другую информацию."),
        QString(),
        QStringLiteral("Изготовитель: Korvis, программа для информаторов"),
        QStringLiteral("общественного транспорта, распространяется с исходными текстами"),
        QString(),
        QStringLiteral("Автор: команда разработчиков Korvis"),
        QStringLiteral("Замечания и предложения: через трекер задач проекта"),
        QString(),
        QStringLiteral("УСПЕШНОЙ ВАМ РАБОТЫ!!"),
        QString(),
        SystemLine(version),
        QStringLiteral("Вы работаете на компьютере ") + version.computer,
        QStringLiteral("Сейчас: ") + QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat),
    };
    // Every line centred, as the memo of the form is. A plain-text document ignores the
    // alignment of single blocks; its default text option is what it lays out with.
    QTextOption centred = Memo1->document()->defaultTextOption();
    centred.setAlignment(Qt::AlignHCenter);
    Memo1->document()->setDefaultTextOption(centred);
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));

    bbExit = new QPushButton(this);
    bbExit->setObjectName(QStringLiteral("bbExit"));
    bbExit->setIcon(ToolIcon(ToolGlyph::Exit));
    bbExit->setIconSize(QSize(28, 28));
    // The button is 40 px square, 8 px from the right and bottom edges: x = 698 − 48 = 650, y =
    // 438 − 48 = 390.
    bbExit->setGeometry(698 - 40 - 8, 438 - 40 - 8, 40, 40);
    bbExit->setCursor(Qt::PointingHandCursor);
    bbExit->setToolTip(QStringLiteral("Щелкните мышью по кнопке для выхода из формы"));
    // As the default button with focus, it closes the dialog on Enter; any close goes through
    // accept.
    bbExit->setDefault(true);
    connect(bbExit, &QPushButton::clicked, this, &QDialog::accept);
    bbExit->setFocus();
}

}  // namespace korvis::shell
