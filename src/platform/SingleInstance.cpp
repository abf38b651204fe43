/*
 * Settles which process of a user on a display is the running one: flock() decides, and the socket
 * only carries the request to show itself. The constructor does all the negotiating and may block
 * for the whole patience, taking turns between askPrimary() and tryLock(). A primary then works
 * from the event loop, where serve() answers peers and emits activationRequested(). The lock lasts
 * as long as its descriptor, which stays open until the destructor.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include "platform/Paths.h"

namespace glimmora::platform {
namespace {

// One line each way; the newline tells the reader that the message is complete.
constexpr QByteArrayView kShowRequest = "show\n";
constexpr QByteArrayView kShowAnswer = "ok\n";
constexpr qint64 kLongestRequest = 64;
constexpr int kPeerTimeoutMs = 5000;

// A folder only this user can enter or write to: anyone else could plant a socket of their own there.
bool isPrivateFolder(const QByteArray& path, bool fix) {
  struct stat st {};
  // lstat() does not follow a symbolic link, so a link is refused even when it leads to a private
  // folder.
  if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  // No bit for group or others may be set: 0755 leaves 055 and fails, 0700 leaves 0.
  if ((st.st_mode & 077) == 0) return true;
  return fix && ::chmod(path.constData(), 0700) == 0;
}

bool fitsSocketAddress(const QString& path) {
  // The size is counted in encoded bytes, and "less than" leaves room for the closing null.
  return QFile::encodeName(path).size() < static_cast<qsizetype>(sizeof(sockaddr_un::sun_path));
}

QString fallbackFolder() {
  const QByteArray folder =
      QFile::encodeName(paths::tempFolder()) + "/glimmora-" + QByteArray::number(::getuid());
  ::mkdir(folder.constData(), 0700);
  // The folder usually exists from an earlier run, so the result of mkdir() does not matter; what
  // is there now is judged instead.
  return isPrivateFolder(folder, true) ? QFile::decodeName(folder) : QString();
}

}  // namespace

QString SingleInstance::displayKey(const QString& display) {
  if (display.isEmpty()) return QStringLiteral("nodisplay");
  // host:number.screen, where the screen and a host of "unix" change nothing.
  static const QRegularExpression form(QStringLiteral(R"(^(.*):(\d+)(\.\d+)?$)"));
  QString key = display;
  // "unix:1.0" gives an empty host and number 1, hence ":1". A text of another form is kept as it
  // is.
  if (const QRegularExpressionMatch match = form.match(display); match.hasMatch()) {
    const QString host = match.captured(1) == QLatin1String("unix") ? QString() : match.captured(1);
    key = host + QLatin1Char(':') + match.captured(2);
  }
  // A slash, among others, must not get into a file name.
  static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9:._-]"));
  key.replace(unsafe, QStringLiteral("_"));
  // Keeps the socket path short: from 41 characters on, 24 hex digits stand in.
  if (key.size() > 40) {
    key = QString::fromLatin1(
        QCryptographicHash::hash(display.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
  }
  return key;
}

QString SingleInstance::defaultFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (runtime.startsWith('/') && isPrivateFolder(runtime, false)) return QFile::decodeName(runtime);
  return fallbackFolder();
}

SingleInstance::SingleInstance() : SingleInstance(Options{}) {}

SingleInstance::SingleInstance(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  const QString display = options_.display ? *options_.display : qEnvironmentVariable("DISPLAY");
  const QString name = QStringLiteral("glimmora-%1-%2").arg(::getuid()).arg(displayKey(display));
  QString folder = options_.folder.isEmpty() ? defaultFolder() : options_.folder;
  // A socket's path has a small limit; the temporary folder is usually short.
  if (!folder.isEmpty() && options_.folder.isEmpty() && !fitsSocketAddress(folder + '/' + name + ".socket"))
    folder = fallbackFolder();
  if (folder.isEmpty() || !fitsSocketAddress(folder + '/' + name + ".socket")) {
    // The role keeps its initial value, alone.
    problem_ = QStringLiteral("no private folder for the instance lock");
    return;
  }
  socketPath_ = folder + QLatin1Char('/') + name + QStringLiteral(".socket");
  lockPath_ = folder + QLatin1Char('/') + name + QStringLiteral(".lock");

  const QByteArray lock = QFile::encodeName(lockPath_);
  // A child process that inherited the descriptor would keep the lock after this one ended, hence
  // O_CLOEXEC. O_NOFOLLOW makes the open fail on a symbolic link.
  lockFd_ = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) {
    problem_ = QStringLiteral("cannot open %1: %2").arg(lockPath_, QString::fromLocal8Bit(strerror(errno)));
    return;
  }
  if (tryLock()) {
    listen();
    return;
  }
  // Another instance holds the lock. It may be starting up (not listening yet) or quitting (about to
  // let go of the lock): keep asking, and take over if it goes.
  role_ = Role::secondary;
  const QDeadlineTimer deadline(options_.patience);
  while (true) {
    // At least 1 ms is passed on, so even a patience of zero makes one attempt.
    if (askPrimary(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1)))) {
      answered_ = true;
      return;
    }
    if (tryLock()) {
      role_ = Role::primary;
      listen();
      return;
    }
    if (deadline.hasExpired()) break;
    // Connecting to a socket that is not there fails at once, and without a pause the loop would
    // spin.
    QThread::msleep(50);
  }
  problem_ = QStringLiteral("the running instance did not answer");
}

SingleInstance::~SingleInstance() {
  // The socket goes while the lock is still held. The other way round, the next instance could
  // already be listening, and its socket file would be the one removed.
  if (server_) server_->close();  // removes the socket file
  if (lockFd_ >= 0) ::close(lockFd_);
}

// Returns at once when another process holds the lock; any other failure also counts as not having
// it.
bool SingleInstance::tryLock() { return ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0; }

void SingleInstance::listen() {
  role_ = Role::primary;
  // Whatever is at the path now was left by an instance that no longer holds the lock.
  QLocalServer::removeServer(socketPath_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath_)) {
    // The role stays primary, since the lock is held even though no one can connect.
    problem_ = QStringLiteral("cannot listen on %1: %2").arg(socketPath_, server_->errorString());
    return;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) serve(peer);
  });
}

void SingleInstance::serve(QLocalSocket* peer) {
  connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
  // Another user's program has no business here, whatever the folder's mode lets through.
  ucred cred{};
  socklen_t length = sizeof cred;
  const unsigned wanted = options_.peerUid ? *options_.peerUid : ::getuid();
  // The kernel supplies these credentials, not the peer. If they cannot be read, the peer is
  // turned away too.
  if (::getsockopt(static_cast<int>(peer->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) !=
          0 ||
      cred.uid != wanted) {
    peer->abort();
    peer->deleteLater();
    return;
  }
  // With the peer as context, the timer dies with it and never touches a deleted socket.
  QTimer::singleShot(kPeerTimeoutMs, peer, [peer] { peer->abort(); });
  connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
    // A request may arrive in pieces, so an unfinished line waits for the next signal, up to the
    // length limit.
    if (!peer->canReadLine()) {
      if (peer->bytesAvailable() > kLongestRequest) peer->abort();
      return;
    }
    const QByteArray request = peer->readLine(kLongestRequest);
    if (request != kShowRequest) {
      peer->abort();
      return;
    }
    peer->write(kShowAnswer.data(), kShowAnswer.size());
    peer->flush();
    peer->disconnectFromServer();
    // Comes after the answer, so slow slots do not keep the other launch waiting.
    emit activationRequested();
  });
}

bool SingleInstance::askPrimary(std::chrono::milliseconds wait) {
  // One deadline covers all steps: if connecting takes 200 of 5000 ms, 4800 are left for the rest.
  const QDeadlineTimer deadline(wait);
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)))) return false;
  socket.write(kShowRequest.data(), kShowRequest.size());
  if (!socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1))))
    return false;
  QByteArray answer;
  while (!answer.endsWith('\n') && answer.size() <= kLongestRequest) {
    // Data already received is read first; waiting then would be for further data that may not
    // come.
    if (socket.bytesAvailable() == 0 &&
        !socket.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1))))
      break;
    answer += socket.readAll();
  }
  return answer == kShowAnswer;
}

}  // namespace glimmora::platform
