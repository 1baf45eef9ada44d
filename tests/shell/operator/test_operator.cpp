// A stand-in for the operator of a korvis that a test starts as a separate program. korvis loads
// it at its start when QT_QPA_GENERIC_PLUGINS names "korvisoperator" and QT_PLUGIN_PATH leads to
// it. It says "shown" on stdout once a window of korvis is up and "dialog" whenever a modal dialog
// comes up (a message, a file dialog), and presses the actions that
// KORVIS_TEST_PRESS names (object names, comma-separated), one after another, each as soon as it
// is enabled. It says "pressing NAME" before each (an action that opens a dialog returns only
// when the dialog is closed) and "pressed NAME" after.
#include <QAction>
#include <QApplication>
#include <QGenericPlugin>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

class TestOperator : public QObject {
public:
    TestOperator() {
        presses_ = qEnvironmentVariable("KORVIS_TEST_PRESS").split(QLatin1Char(','), Qt::SkipEmptyParts);
        connect(&look_, &QTimer::timeout, this, &TestOperator::look);
        look_.start(20);
    }

private:
    static void say(const QString& line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    }

    void look() {
        QWidget* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && !w->parentWidget()) window = w;
        if (!window) return;
        if (!shown_) {
            shown_ = true;
            say(QStringLiteral("shown"));
        }
        const bool dialog = QApplication::activeModalWidget() != nullptr;
        if (dialog && !dialog_) say(QStringLiteral("dialog"));
        dialog_ = dialog;
        if (presses_.isEmpty()) return;
        auto* action = window->findChild<QAction*>(presses_.first());
        if (!action || !action->isEnabled()) return;
        const QString name = presses_.takeFirst();
        say(QStringLiteral("pressing ") + name);
        // From the loop, not from here: a timer does not fire again while its own handler runs, so
        // a dialog the action opens could not be seen.
        QMetaObject::invokeMethod(
            action,
            [action, name] {
                action->trigger();
                say(QStringLiteral("pressed ") + name);
            },
            Qt::QueuedConnection);
    }

    QTimer look_;
    QStringList presses_;
    bool shown_ = false;
    bool dialog_ = false;
};

class TestOperatorPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "test_operator.json")
public:
    QObject* create(const QString& /*name*/, const QString& /*spec*/) override { return new TestOperator; }
};

}  // namespace

#include "test_operator.moc"
