// korvis started from a shell: its help, its version and its refusals of bad arguments, each in
// Russian, with the exit status a script can rely on.
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "base/version.h"

namespace {

// The outcome of one run: status is the exit code, or -1 when the program crashed or had to be
// killed, so it never equals a status the tables expect.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Runs the built program with `args` and waits up to 30 seconds; one temporary folder serves as
// both config home and runtime directory and is removed when the function returns.
Run Korvis(const QStringList& args) {
    // A desktop session of its own, so that Qt has nothing to say about a missing one.
    const QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KORVIS_CONFIG_HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KORVIS_PROGRAM), args);
    if (!p.waitForFinished(30000)) {
        // A hung program is killed and reported as a default Run, with status -1 and empty texts,
        // so every check on it fails.
        p.kill();
        p.waitForFinished();
        return {};
    }
    Run r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace

class KorvisArgumentsTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the arguments, the exit status, which stream must carry the text and how that
    // text begins: 0 for help, 2 for arguments refused, 1 for an image that cannot be found.
    void textsForAPerson_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("onStdout");
        QTest::addColumn<QString>("starts");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << true << "korvis " KORVIS_VERSION " - ";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << true << "korvis " KORVIS_VERSION " - ";
        QTest::newRow("no number") << QStringList{"--simulate"} << 2 << false << "korvis: --simulate ";
        QTest::newRow("17 programmers") << QStringList{"--simulate", "17"} << 2 << false << "korvis: --simulate ";
        QTest::newRow("not a number") << QStringList{"--simulate", "2x"} << 2 << false << "korvis: --simulate ";
        QTest::newRow("no image") << QStringList{"--preview"} << 2 << false << "korvis: --preview ";
        QTest::newRow("two groups") << QStringList{"a.mrg", "b.mrg"} << 2 << false << "korvis: ";
        QTest::newRow("missing image") << QStringList{"--preview", "/nonexistent/image.bin"} << 1 << false
                                       << "korvis: ";
    }
    void textsForAPerson() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(bool, onStdout);
        QFETCH(QString, starts);
        const Run r = Korvis(args);
        QCOMPARE(r.status, status);
        const QString text = onStdout ? r.out : r.err;
        // The other stream must stay empty; whatever it holds becomes the failure message.
        QVERIFY2((onStdout ? r.err : r.out).isEmpty(), qPrintable(onStdout ? r.err : r.out));
        QVERIFY2(text.startsWith(starts), qPrintable(text));
        // Every line says something in Russian (empty lines aside).
        const QRegularExpression cyrillic(QStringLiteral("[А-Яа-яЁё]"));
        // Empty parts are skipped, so the trailing newline yields no line that would fail the
        // check.
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            QVERIFY2(line.contains(cyrillic), qPrintable(line));
    }

    // The version line is compared whole and on stdout alone, because a script reads it; it has no
    // Russian in it, so it stays out of the table above.
    void versionForScripts() {
        const Run r = Korvis({QStringLiteral("--version")});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QStringLiteral("korvis " KORVIS_VERSION "\n"));
        QVERIFY(r.err.isEmpty());
    }
};

QTEST_GUILESS_MAIN(KorvisArgumentsTest)
#include "korvis_arguments_test.moc"
