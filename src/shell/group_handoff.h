#pragma once
// One korvis window per operator. Its programmers' ports are opened exclusively, so a second
// window would find every one of them taken; a second start of korvis (a group file opened from
// the file manager, say) hands its group to the window already running for the same user and
// device source instead, and ends.
//
// The request: the group's absolute path in UTF-8 (empty: only bring the window forward), ended
// by a zero byte, which no path holds. The answer: the two bytes "ok", sent as soon as the request
// is read; the window opens the group once no modal dialog of its own is up.
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace korvis::shell {

// What a start of korvis found.
enum class Handoff {
    First,     // no window was running: this start listens now and opens its own window
    Handed,    // the running window took the request: this start has nothing left to do
    NoAnswer,  // a window seems to run but did not answer in time
};

// Where the window of this user listens: its user id and, so that test runs and simulated
// programmers stay apart, the folders named by KORVIS_CONFIG_HOME and KORVIS_SIM when set. The
// place is the user's runtime folder (nobody else's), or the temporary folder without one.
QString HandoffServerName();

class GroupHandoff : public QObject {
    Q_OBJECT
public:
    explicit GroupHandoff(QString serverName, QObject* parent = nullptr);
    ~GroupHandoff() override;
    GroupHandoff(const GroupHandoff&) = delete;
    GroupHandoff& operator=(const GroupHandoff&) = delete;

    // How long a start waits for the running window's answer.
    static constexpr int kAnswerMs = 5000;

    // Hands `group` (an absolute path, or empty) to the running window, waiting at most
    // `answerMs` for its answer; with no window running (a name left behind by a crash counts as
    // none), listens under the name instead. Two starts at once take turns.
    Handoff Claim(const QString& group, int answerMs = kAnswerMs);

signals:
    // A request of another start, given only while no modal dialog is up, so that the group
    // never slips in under a message or the file dialog: the group's path, or empty.
    void groupHanded(const QString& path);

private:
    Handoff Hand(const QString& group, int answerMs);
    void Listen();
    void Accept();
    void Read(QLocalSocket* socket);
    void Deliver();

    QString name_;
    QLocalServer* server_ = nullptr;
    QTimer* retry_ = nullptr;  // looks again whether the modal dialog is gone
    QStringList pending_;      // requests read, not yet given
    bool delivering_ = false;
};

}  // namespace korvis::shell
