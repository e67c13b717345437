#include "platform/profile_channel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tamrix::platform {

namespace {

// A folder that is this user's own and that nobody else may enter, not reached through a link.
bool isPrivateFolder(const QByteArray& path) {
  struct stat info {};
  return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

QString ProfileChannel::runtimeFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (QDir::isAbsolutePath(runtime) && isPrivateFolder(QFile::encodeName(runtime))) return QDir::cleanPath(runtime);
  // A runtime folder that others may enter (or that is another user's) would let them reach the
  // profile's calls: a folder of our own takes its place.
  const QString own = QDir::tempPath() + QStringLiteral("/tamrix-") + QString::number(::geteuid());
  const QByteArray path = QFile::encodeName(own);
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return {};
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return {};
  // Ours but opened up since: closed again.
  if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) return {};
  return isPrivateFolder(path) ? own : QString();
}

QString ProfileChannel::nameFor(const QString& dataDir) {
  const QString folder = runtimeFolder();
  if (folder.isEmpty()) return {};
  const QByteArray hash =
      QCryptographicHash::hash(QDir::cleanPath(dataDir).toUtf8(), QCryptographicHash::Sha256).toHex().left(20);
  return folder + QStringLiteral("/tamrix-") + QString::fromLatin1(hash) + QStringLiteral(".sock");
}

ProfileChannel::ProfileChannel(QString name, QObject* parent) : QObject(parent), _name(std::move(name)) {}

ProfileChannel::~ProfileChannel() {
  // The members hear of the end through their closed sockets; the socket file goes with the server.
  for (auto& [id, socket] : _members)
    if (socket) socket->disconnect(this);
  if (_owner) _owner->disconnect(this);
}

ProfileChannel::Listen ProfileChannel::_listen() {
  if (_name.isEmpty()) return Listen::failed;
  // Listening alone decides nothing: with access options Qt makes the socket aside and renames it
  // over the name, so a second server would silently take the first one's place. The lock file
  // beside the socket decides, and Qt counts it stale once the process that wrote it is gone.
  auto lock = std::make_unique<QLockFile>(_name + QStringLiteral(".lock"));
  lock->setStaleLockTime(0);
  if (!lock->tryLock(0)) return lock->error() == QLockFile::LockFailedError ? Listen::heldByAnother : Listen::failed;
  // What an owner that ended without removing it left behind.
  QLocalServer::removeServer(_name);
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(_name)) return Listen::failed;
  connect(server.get(), &QLocalServer::newConnection, this, [this] { _accept(); });
  _lock = std::move(lock);
  _server = std::move(server);
  _role = Role::owner;
  return Listen::served;
}

ProfileChannel::Role ProfileChannel::claim() {
  if (_role != Role::none) return _role;
  switch (_listen()) {
    case Listen::served:
      return _role;
    case Listen::failed:
      return _role;
    case Listen::heldByAnother:
      break;
  }
  // A live instance holds the lock: it is the profile's main one, whether it answers yet or not.
  _role = Role::member;
  _attempt();
  return _role;
}

void ProfileChannel::_attempt() {
  if (_role != Role::member || _owner) return;
  if (_listen() == Listen::served) {
    _retryDelay = kFirstRetry;
    Q_EMIT becameOwner();
    return;
  }
  auto* socket = new QLocalSocket(this);
  socket->connectToServer(_name);
  if (socket->state() == QLocalSocket::ConnectedState) {
    _joined(socket);
    return;
  }
  if (socket->state() == QLocalSocket::UnconnectedState) {
    // Between its lock and its socket, or gone just now: asked again shortly.
    delete socket;
    _retryLater();
    return;
  }
  // The owner's socket is full and the owner takes no connection (busy or stuck): the connection
  // goes on in the background, and nothing here waits for it.
  _owner = socket;
  auto failed = std::make_shared<QMetaObject::Connection>();
  *failed = connect(socket, &QLocalSocket::errorOccurred, this, [this, socket, failed] {
    QObject::disconnect(*failed);
    if (_owner == socket) _owner = nullptr;
    socket->deleteLater();
    _retryLater();
  });
  connect(socket, &QLocalSocket::connected, this, [this, socket, failed] {
    QObject::disconnect(*failed);
    _joined(socket);
  });
}

void ProfileChannel::_retryLater() {
  if (!_retry) {
    _retry = new QTimer(this);
    _retry->setSingleShot(true);
    connect(_retry, &QTimer::timeout, this, [this] { _attempt(); });
  }
  _retry->start(_retryDelay);
  _retryDelay = std::min(_retryDelay * 2, kLastRetry);
}

void ProfileChannel::_joined(QLocalSocket* socket) {
  _owner = socket;
  _retryDelay = kFirstRetry;
  _attach(socket, 0);
  Q_EMIT ownerReached();
}

void ProfileChannel::_ownerLost(QLocalSocket* socket) {
  if (_owner == socket) _owner = nullptr;
  Q_EMIT ownerGone();
  // Taken up once the closed socket's own signals are over.
  QTimer::singleShot(0, this, [this] { _attempt(); });
}

void ProfileChannel::_accept() {
  while (QLocalSocket* socket = _server->nextPendingConnection()) {
    const quint64 member = _nextMember++;
    socket->setParent(this);
    _members[member] = socket;
    _attach(socket, member);
    Q_EMIT memberJoined(member);
  }
}

void ProfileChannel::_attach(QLocalSocket* socket, quint64 member) {
  // What Qt holds of the socket's input stays within a piece: the rest waits in the system.
  socket->setReadBufferSize(kReadChunk);
  connect(socket, &QLocalSocket::readyRead, this, [this, socket, member] { _read(socket, member); });
  connect(socket, &QLocalSocket::disconnected, this, [this, socket, member] {
    _pending.erase(member);
    socket->deleteLater();
    if (_role == Role::owner && member != 0) {
      _members.erase(member);
      Q_EMIT memberLeft(member);
    } else if (member == 0) {
      _ownerLost(socket);
    }
  });
  // Lines that came with the connection itself.
  if (socket->bytesAvailable() > 0) _read(socket, member);
}

void ProfileChannel::_read(QLocalSocket* socket, quint64 member) {
  QPointer<QLocalSocket> alive(socket);
  // A piece at a time, so that a peer's flood is never held whole; a copy of what is pending, as
  // a handler may close the connection, which forgets it.
  QByteArray buffer = _pending[member];
  while (alive && alive->state() == QLocalSocket::ConnectedState && socket->bytesAvailable() > 0) {
    buffer += socket->read(kReadChunk);
    for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
      std::optional<Json> message;
      if (end <= kMaxLine) message = parseJson(buffer.left(end));
      buffer.remove(0, end + 1);
      if (!message || !message->is_object()) {
        // Nothing of ours writes that: the peer is not one of our instances.
        socket->abort();
        return;
      }
      Q_EMIT received(*message, member);
      if (!alive || alive->state() != QLocalSocket::ConnectedState) return;
    }
    if (buffer.size() > kMaxLine) {
      socket->abort();
      return;
    }
  }
  if (alive && alive->state() == QLocalSocket::ConnectedState) _pending[member] = buffer;
}

bool ProfileChannel::send(const Json& message) {
  if (_role == Role::member) {
    if (!_owner || _owner->state() != QLocalSocket::ConnectedState) return false;
    return _owner->write(dumpJson(message) + '\n') > 0;
  }
  bool sent = false;
  for (auto& [member, socket] : _members)
    if (socket && socket->state() == QLocalSocket::ConnectedState)
      sent = socket->write(dumpJson(message) + '\n') > 0 || sent;
  return sent;
}

bool ProfileChannel::isConnected() const {
  if (_role == Role::owner) return true;
  return _role == Role::member && _owner && _owner->state() == QLocalSocket::ConnectedState;
}

bool ProfileChannel::sendTo(quint64 member, const Json& message) {
  auto found = _members.find(member);
  if (found == _members.end() || !found->second || found->second->state() != QLocalSocket::ConnectedState) return false;
  return found->second->write(dumpJson(message) + '\n') > 0;
}

}  // namespace tamrix::platform
