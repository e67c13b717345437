#pragma once

#include "core/json.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <map>
#include <memory>

class QLocalServer;
class QLockFile;
class QLocalSocket;

namespace tamrix::platform {

// The channel between the program instances of one profile on this machine (every window is one):
// the first instance claims it and serves it, and is the profile's main one; instances started
// while it runs join it. The owner holds a lock file beside the socket; a lock and a socket left
// behind by an owner that is gone are removed, and the next instance to start takes its place. A message is one JSON object on one line; a member that sends
// a line longer than `kMaxLine` or one that is not an object is cut off.
class ProfileChannel : public QObject {
  Q_OBJECT
public:
  enum class Role { none, owner, member };
  static constexpr qsizetype kMaxLine = 256 * 1024;

  // The socket of the profile whose data lives in `dataDir`: named after a hash of the folder, in
  // the user's own runtime folder (`XDG_RUNTIME_DIR`, which no other user can enter).
  static QString nameFor(const QString& dataDir);

  explicit ProfileChannel(QString name, QObject* parent = nullptr);
  ~ProfileChannel() override;

  // Serves the channel when no instance does, else joins the one that does; once. `none` when
  // neither worked (the instance then runs on its own).
  Role claim(std::chrono::milliseconds connectTimeout = std::chrono::milliseconds(1000));
  Role role() const { return _role; }
  const QString& name() const { return _name; }

  // The owner's: to every member; a member's: to the owner. False when nothing went out.
  bool send(const Json& message);
  // The owner's: to one member (by the id `received` and `memberJoined` give).
  bool sendTo(quint64 member, const Json& message);
  int memberCount() const { return int(_members.size()); }
  // A member's: whether its owner still answers; the owner's: always.
  bool isConnected() const;

Q_SIGNALS:
  // A message of a member (owner side) or of the owner (member side, `member` 0).
  void received(const tamrix::Json& message, quint64 member);
  void memberJoined(quint64 member);
  void memberLeft(quint64 member);
  // The member lost its owner: the instance that served the channel ended.
  void ownerGone();

private:
  bool _listen();
  void _accept();
  void _attach(QLocalSocket* socket, quint64 member);
  void _read(QLocalSocket* socket, quint64 member);

  QString _name;
  Role _role = Role::none;
  // Held while serving, released after the server closed its socket.
  std::unique_ptr<QLockFile> _lock;
  std::unique_ptr<QLocalServer> _server;
  QPointer<QLocalSocket> _owner;
  std::map<quint64, QPointer<QLocalSocket>> _members;
  std::map<quint64, QByteArray> _pending;
  quint64 _nextMember = 1;
};

}  // namespace tamrix::platform
