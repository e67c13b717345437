#include "platform/profile_channel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>

namespace tamrix::platform {

QString ProfileChannel::nameFor(const QString& dataDir) {
  const QByteArray hash =
      QCryptographicHash::hash(QDir::cleanPath(dataDir).toUtf8(), QCryptographicHash::Sha256).toHex().left(20);
  QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // Without one Qt makes a private folder of its own under the temporary folder.
  if (folder.isEmpty() || !QDir(folder).exists())
    folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return folder + QStringLiteral("/tamrix-") + QString::fromLatin1(hash) + QStringLiteral(".sock");
}

ProfileChannel::ProfileChannel(QString name, QObject* parent) : QObject(parent), _name(std::move(name)) {}

ProfileChannel::~ProfileChannel() {
  // The members hear of the end through their closed sockets; the socket file goes with the server.
  for (auto& [id, socket] : _members)
    if (socket) socket->disconnect(this);
  if (_owner) _owner->disconnect(this);
}

bool ProfileChannel::_listen() {
  // Listening alone decides nothing: with access options Qt makes the socket aside and renames it
  // over the name, so a second server would silently take the first one's place. The lock file
  // beside the socket decides, and Qt counts it stale once the process that wrote it is gone.
  auto lock = std::make_unique<QLockFile>(_name + QStringLiteral(".lock"));
  lock->setStaleLockTime(0);
  if (!lock->tryLock(0)) return false;
  // What an owner that ended without removing it left behind.
  QLocalServer::removeServer(_name);
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(_name)) return false;
  connect(server.get(), &QLocalServer::newConnection, this, [this] { _accept(); });
  _lock = std::move(lock);
  _server = std::move(server);
  _role = Role::owner;
  return true;
}

ProfileChannel::Role ProfileChannel::claim(std::chrono::milliseconds connectTimeout) {
  if (_role != Role::none) return _role;
  // The lock's holder may be between taking it and listening, or may just have ended: a few
  // rounds of taking the lock or joining its holder.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (_listen()) return _role;
    auto* socket = new QLocalSocket(this);
    socket->connectToServer(_name);
    if (socket->waitForConnected(int(connectTimeout.count()))) {
      _owner = socket;
      _role = Role::member;
      _attach(socket, 0);
      return _role;
    }
    delete socket;
    QThread::msleep(20);
  }
  return _role;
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
  connect(socket, &QLocalSocket::readyRead, this, [this, socket, member] { _read(socket, member); });
  connect(socket, &QLocalSocket::disconnected, this, [this, socket, member] {
    _pending.erase(member);
    socket->deleteLater();
    if (_role == Role::owner) {
      _members.erase(member);
      Q_EMIT memberLeft(member);
    } else {
      _owner = nullptr;
      Q_EMIT ownerGone();
    }
  });
  // Lines that came with the connection itself.
  if (socket->bytesAvailable() > 0) _read(socket, member);
}

void ProfileChannel::_read(QLocalSocket* socket, quint64 member) {
  // A copy: a handler may close the connection, which forgets what was pending on it.
  QByteArray buffer = _pending[member] + socket->readAll();
  QPointer<QLocalSocket> alive(socket);
  for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
    const QByteArray line = buffer.left(end);
    buffer.remove(0, end + 1);
    std::optional<Json> message = parseJson(line);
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
  _pending[member] = buffer;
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
  if (found == _members.end() || !found->second || found->second->state() != QLocalSocket::ConnectedState)
    return false;
  return found->second->write(dumpJson(message) + '\n') > 0;
}

}  // namespace tamrix::platform
