#include "shell/group_handoff.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMetaMethod>
#include <QTimer>
#include <unistd.h>

namespace korvis::shell {

namespace {

constexpr char kEnd = '\0';
const QByteArray kAnswer = QByteArrayLiteral("ok");
// A request longer than this is nobody's path: the peer is dropped.
constexpr qsizetype kLongestRequest = 64 * 1024;
// How often a request held back by a modal dialog looks again.
constexpr int kRetryMs = 150;

QString FolderOf(const char* variable) {
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() ? QString() : QDir::cleanPath(QDir(value).absolutePath());
}

}  // namespace

QString HandoffServerName() {
    QString name = QStringLiteral("korvis-%1").arg(::getuid());
    const QString config = FolderOf("KORVIS_CONFIG_HOME");
    const QString sim = FolderOf("KORVIS_SIM");
    if (!config.isEmpty() || !sim.isEmpty()) {
        // Folder names may be long and hold anything; a socket's path may not.
        const QByteArray hash = QCryptographicHash::hash((config + QChar(0) + sim).toUtf8(), QCryptographicHash::Sha256);
        name += QLatin1Char('-') + QString::fromLatin1(hash.toHex().left(16));
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
    return QDir(folder).filePath(name);
}

GroupHandoff::GroupHandoff(QString serverName, QObject* parent) : QObject(parent), name_(std::move(serverName)) {
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    retry_->setInterval(kRetryMs);
    connect(retry_, &QTimer::timeout, this, &GroupHandoff::Deliver);
}

GroupHandoff::~GroupHandoff() = default;

Handoff GroupHandoff::Claim(const QString& group, int answerMs) {
    // Between finding no window and listening, another start must not find none as well: the
    // file manager starts one korvis per file when several are opened at once.
    QLockFile lock(name_ + QStringLiteral(".lock"));
    if (!lock.tryLock(answerMs + 1000) && lock.error() == QLockFile::LockFailedError)
        return Handoff::NoAnswer;  // another start holds it, itself waiting for an answer
    // Without a lock (a folder not writable) the check still goes on, only without turns.
    const Handoff found = Hand(group, answerMs);
    if (found == Handoff::First) Listen();
    return found;
}

Handoff GroupHandoff::Hand(const QString& group, int answerMs) {
    const QDeadlineTimer deadline(answerMs);
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
        // No socket, or one nobody listens on (left by a korvis that crashed): no window runs.
        // Anything else (a socket this user may not use) is no window of this user's either.
        return socket.error() == QLocalSocket::SocketTimeoutError ? Handoff::NoAnswer : Handoff::First;
    }
    socket.write(group.toUtf8() + kEnd);
    QByteArray answer;
    while (answer.size() < kAnswer.size()) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return Handoff::NoAnswer;
        answer += socket.readAll();
    }
    return answer.startsWith(kAnswer) ? Handoff::Handed : Handoff::NoAnswer;
}

void GroupHandoff::Listen() {
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered under the name, so what may be left there is a crashed korvis's.
    QLocalServer::removeServer(name_);
    if (!server->listen(name_)) {
        // Not fatal: this window works, only later starts cannot find it.
        delete server;
        return;
    }
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, &GroupHandoff::Accept);
}

void GroupHandoff::Accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may have come with the connection already.
        if (socket->bytesAvailable() > 0) Read(socket);
    }
}

void GroupHandoff::Read(QLocalSocket* socket) {
    // The bytes of an unfinished request wait in the socket itself.
    const QByteArray seen = socket->peek(kLongestRequest + 1);
    const qsizetype end = seen.indexOf(kEnd);
    if (end < 0) {
        if (seen.size() > kLongestRequest) socket->abort();
        return;
    }
    const QString path = QString::fromUtf8(socket->read(end + 1).left(end));
    socket->write(kAnswer);
    socket->disconnectFromServer();
    pending_.append(path);
    Deliver();
}

void GroupHandoff::Deliver() {
    if (delivering_) return;  // a dialog shown for one request; the loop below takes the rest
    delivering_ = true;
    while (!pending_.isEmpty()) {
        // Until the window is there to take them (its start may run a dialog's event loop),
        // and while a modal dialog is up, requests wait.
        const bool taken = isSignalConnected(QMetaMethod::fromSignal(&GroupHandoff::groupHanded));
        if (!taken || QApplication::activeModalWidget()) {
            retry_->start();
            break;
        }
        const QString path = pending_.takeFirst();
        Q_EMIT groupHanded(path);
    }
    delivering_ = false;
}

}  // namespace korvis::shell
