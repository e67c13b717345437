#pragma once

#include "core/json.h"
#include "platform/quic/quic_connection_handle.h"
#include "platform/quic/quic_stream.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix::testing {

// The call relay of the loopback QUIC listener. A stream whose first line is a call auth line
// ({"type":"auth","call_id":…,"token":…}) joins the other streams of that call: it is answered
// with a "welcome" line, every JSON object line it writes goes to the call's other members (to
// the one named by "target" when it names one) with the sender's user stamped as "userId" over
// whatever the sender wrote, and the datagrams of its connection go to the other members'
// connections. Tests make it stay silent, split the lines it writes, finish the streams, refuse
// the auth or close the connections.
class FakeQuicCallRelay : public QObject {
  Q_OBJECT
public:
  // The user a token of a call belongs to; none refuses the token.
  using UserOfToken = std::function<std::optional<int64_t>(const QString& callId, const QString& token)>;

  // One stream that sent a call auth line, in arrival order.
  struct Member {
    QString callId;
    QString token;
    std::optional<int64_t> userId;  // none: no resolver was set, the sender stays unnamed
    Json auth;
    QByteArray authLineRaw;                 // without its line feed
    std::vector<QByteArray> linesReceived;  // every line after the auth line, without its line feed
    int datagramsReceived = 0;              // from this member's connection
    int datagramsDelivered = 0;             // to it
    bool active = false;                    // joined and neither finished, refused nor gone
    bool peerFinished = false;              // the client ended its send side
    QuicConnectionHandle connection;
    QuicStream stream;
  };

  explicit FakeQuicCallRelay(QObject* parent = nullptr);
  ~FakeQuicCallRelay() override;

  // Without a resolver every token is accepted and no user is stamped.
  void setUserOfToken(UserOfToken resolver) { _userOfToken = std::move(resolver); }
  // A resolver of a fixed table; tokens outside it are refused.
  void acceptTokens(std::map<QString, int64_t> userOfToken);

  // Silent: no "welcome" and nothing relayed onto the streams (datagrams still pass).
  void setSilent(bool silent) { _silent = silent; }
  // Every line written from now on goes out in two writes cut in the middle of its bytes (inside
  // a character where one is there), the second once the client acknowledged the first.
  void setSplitLines(bool split) { _splitLines = split; }
  // Refusing: an auth line is answered with {"type":"error","code":"auth_failed"} and the
  // connection closed with application code 0x1 "call auth refused".
  void setRefusing(bool refusing) { _refusing = refusing; }
  // Announcing: as the call server does, a member who joins with a user is announced to the
  // call's other members ("user-joined") and told who is there ("participants-list").
  void setAnnouncesMembers(bool announces) { _announces = announces; }

  // Every n-th datagram that arrives is dropped instead of relayed (0 relays all): a lossy path
  // that tests can count on, the same datagrams every run.
  void setDropEveryNthDatagram(int n) {
    _dropEvery = n;
    _datagramsArrived = 0;
  }
  int datagramsDropped() const { return _datagramsDropped; }
  // Every datagram of this call's members is dropped from now on (empty: none), while its
  // streams go on: a media path that died under a live signaling channel.
  void setHoldingDatagramsOfCall(const QString& callId) { _heldCall = callId; }

  // Bytes as they are onto member `index`'s stream (after what is queued for it).
  void writeRaw(int index, const QByteArray& bytes);
  // One line (compact JSON and a line feed) to member `index`.
  void writeLine(int index, const Json& message);
  // Ends the send side of every active member's stream (FIN).
  void finishAll();
  // Closes every member's connection with an application error.
  void closeAll(uint64_t code = 0x101, const QString& reason = QStringLiteral("closed by test"));

  // Hands over a stream whose auth line arrived; `received` starts with that line.
  void take(QuicConnectionHandle connection, QuicStream stream, QByteArray received);

  int memberCount() const { return static_cast<int>(_members.size()); }
  const Member& member(int index) const { return *_members.at(size_t(index)); }
  int activeMembers(const QString& callId) const;
  int datagramsRelayed() const { return _datagramsRelayed; }

Q_SIGNALS:
  void memberJoined(int index);
  void lineArrived(int index);
  void datagramArrived(int index);

private:
  struct Outgoing {
    QByteArray bytes;
    bool afterAck = false;  // written once everything before it is acknowledged
    bool fin = false;
  };
  struct Outbox {
    std::deque<Outgoing> queue;
    bool draining = false;
  };

  static QCoro::Task<void> _serve(QPointer<FakeQuicCallRelay> self, int index, QByteArray rest);
  static QCoro::Task<void> _drain(QPointer<FakeQuicCallRelay> self, int index);
  void _join(int index);
  void _onLine(int index, const QByteArray& line);
  void _relayDatagrams(int index);
  void _queue(int index, Outgoing item);
  void _queueLine(int index, const QByteArray& line);
  void _leave(int index);

  UserOfToken _userOfToken;
  bool _silent = false;
  bool _splitLines = false;
  bool _refusing = false;
  bool _announces = false;
  int _datagramsRelayed = 0;
  int _dropEvery = 0;
  int _datagramsArrived = 0;
  int _datagramsDropped = 0;
  QString _heldCall;
  std::vector<std::unique_ptr<Member>> _members;
  std::map<int, Outbox> _outboxes;
};

}  // namespace tamrix::testing
