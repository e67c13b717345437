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
class QTimer;

namespace tamrix::platform {

// The channel between the program instances of one profile on this machine (every window is one):
// the first instance claims it and serves it, and is the profile's main one; instances started
// while it runs join it. The owner holds a lock file beside the socket; a lock and a socket left
// behind by an owner that is gone are removed. When the owner ends, its members try again at
// once: one of them takes the lock and serves the channel in its place, the others join that one.
// A message is one JSON object on one line; a member that sends a line longer than `kMaxLine` or
// one that is not an object is cut off.
class ProfileChannel : public QObject {
  Q_OBJECT
public:
  enum class Role { none, owner, member };
  static constexpr qsizetype kMaxLine = 256 * 1024;
  // What one read takes off a socket: a peer that writes a flood is read a piece at a time.
  static constexpr qint64 kReadChunk = 64 * 1024;
  // The first try again after an owner that could not be reached, doubled up to the last.
  static constexpr std::chrono::milliseconds kFirstRetry{50};
  static constexpr std::chrono::milliseconds kLastRetry{2000};

  // The socket of the profile whose data lives in `dataDir`: named after a hash of the folder, in
  // `runtimeFolder()`; empty when there is no such folder (the instance then runs on its own).
  static QString nameFor(const QString& dataDir);
  // A folder only this user can enter: `XDG_RUNTIME_DIR` when it is the user's own and open to
  // nobody else, else `tamrix-<uid>` under the temporary folder, made so (a folder of that name
  // that is not the user's own, or a link, is refused). Empty when neither can be had.
  static QString runtimeFolder();

  explicit ProfileChannel(QString name, QObject* parent = nullptr);
  ~ProfileChannel() override;

  // Serves the channel when no instance does, else joins the one that does; once, and without
  // waiting on the owner: an owner that holds the lock but does not answer yet (starting, or
  // stuck) makes this a member whose connection goes on in the background. `none` when the
  // channel cannot be had at all (the instance then runs on its own).
  Role claim();
  Role role() const { return _role; }
  const QString& name() const { return _name; }

  // The owner's: to every member; a member's: to the owner. False when nothing went out.
  bool send(const Json& message);
  // The owner's: to one member (by the id `received` and `memberJoined` give).
  bool sendTo(quint64 member, const Json& message);
  int memberCount() const { return int(_members.size()); }
  // A member's: whether its owner answers now; the owner's: always.
  bool isConnected() const;

Q_SIGNALS:
  // A message of a member (owner side) or of the owner (member side, `member` 0).
  void received(const tamrix::Json& message, quint64 member);
  void memberJoined(quint64 member);
  void memberLeft(quint64 member);
  // The member lost its owner: the instance that served the channel ended. The member tries to
  // take its place or to join the one that did.
  void ownerGone();
  // A member's connection to an owner is up: at the claim's end, later for a connection that
  // went on in the background, and after an owner that ended was replaced by another instance.
  void ownerReached();
  // A member took the place of an owner that ended: it serves the channel from now on.
  void becameOwner();

private:
  enum class Listen { served, heldByAnother, failed };
  Listen _listen();
  // One try to serve or join; a try that neither served nor reached an owner comes again later.
  void _attempt();
  void _retryLater();
  void _joined(QLocalSocket* socket);
  void _accept();
  void _attach(QLocalSocket* socket, quint64 member);
  void _read(QLocalSocket* socket, quint64 member);
  void _ownerLost(QLocalSocket* socket);

  QString _name;
  Role _role = Role::none;
  // Held while serving, released after the server closed its socket.
  std::unique_ptr<QLockFile> _lock;
  std::unique_ptr<QLocalServer> _server;
  QPointer<QLocalSocket> _owner;
  std::map<quint64, QPointer<QLocalSocket>> _members;
  std::map<quint64, QByteArray> _pending;
  quint64 _nextMember = 1;
  QTimer* _retry = nullptr;
  std::chrono::milliseconds _retryDelay = kFirstRetry;
};

}  // namespace tamrix::platform
