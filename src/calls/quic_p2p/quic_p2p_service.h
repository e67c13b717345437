#pragma once

#include "calls/quic_p2p/p2p_candidate.h"
#include "calls/quic_p2p/p2p_config.h"
#include "core/json.h"
#include "logging/leveled_logger.h"
#include "platform/quic/quic_connection_handle.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;
class QuicEndpoint;
class QuicMediaService;
class RemoteLoggerService;

// One attempt to move a one-to-one QUIC call's media from the server's relay onto a direct QUIC
// connection between the two clients. Each side opens a P2P endpoint, learns its public address
// from a STUN server, and offers its candidates and certificate fingerprint over the call's
// signaling; the side whose user id sorts first dials, the other accepts (and sends STUN
// requests towards the dialler meanwhile, so its own NAT lets the dial in). The peer's certificate
// must match the fingerprint it offered. Each side acknowledges once it has validated and
// measured the connection, and moves media only when both acknowledgements are in, so the two
// never end up on different paths; a peer's "p2p_failed" after the move takes media back to the
// relay. Every failure leaves media on the relay.
class QuicP2PService : public QObject {
  Q_OBJECT
public:
  enum class State { idle, gathering, exchanging, punching, validating, active, failed };

  struct Services {
    Clock& clock;
    RemoteLoggerService& remote;
  };

  // What the service needs of the call's QUIC signaling channel: sending one message, and a
  // fresh clone of its (relayed) connection to take media back to.
  struct Signaling {
    std::function<void(const Json& message)> send;
    std::function<QuicConnectionHandle()> cloneRelayConnection;
  };

  static constexpr std::chrono::milliseconds kConnectorPause{200};
  static constexpr std::chrono::milliseconds kStunProbeTimeout{2000};
  static constexpr std::chrono::milliseconds kOpeningInterval{250};

  QuicP2PService(Services services, QString callId, P2PConfig config, bool e2eeActive, QString localUserId,
                 QuicMediaService& media, QString remoteUserId, Signaling signaling, QObject* parent = nullptr);
  ~QuicP2PService() override;

  // Never throws for a failed attempt; the state tells how it went.
  QCoro::Task<void> start();
  // "p2p_offer", "p2p_ready", "p2p_ack", "p2p_failed" of this call from the remote user; any
  // other message, or one of another call or sender, is dropped.
  void handleSignalingMessage(const Json& message);
  void dispose();

  State state() const { return _state; }
  bool isConnector() const { return _localUserId < _remoteUserId; }
  QString role() const;
  const std::vector<P2PCandidate>& localCandidates() const { return _localCandidates; }
  const std::vector<P2PCandidate>& remoteCandidates() const { return _remoteCandidates; }
  const QString& localFingerprint() const { return _localFingerprint; }
  // The direct connection once one was made (for diagnostics); null otherwise.
  QuicConnectionHandle directConnection() const { return _connection; }

  static QString stateName(State state);
  // One address per interface that is up (IPv4), loopback only when nothing else is.
  static std::vector<QHostAddress> hostAddresses();

Q_SIGNALS:
  void stateChanged(tamrix::QuicP2PService::State state);

private:
  static QCoro::Task<void> _run(QPointer<QuicP2PService> self);
  static QCoro::Task<void> _gather(QPointer<QuicP2PService> self);
  static QCoro::Task<void> _holePunch(QPointer<QuicP2PService> self);
  static QCoro::Task<void> _punchAndReport(QPointer<QuicP2PService> self, QString origin);
  static QCoro::Task<void> _validateAndSwitch(QPointer<QuicP2PService> self);
  void _launchHolePunch(const QString& origin);
  void _sendCandidates();
  void _sendFailed(const QString& reason);
  void _setState(State next);
  void _onTimeout();
  void _maybeSwitch();
  void _backToRelay();
  void _openTowardsPeer();
  bool _fromPeerOfThisCall(const Json& message) const;
  Json _message(const char* type) const;

  Clock& _clock;
  RemoteLoggerService& _remote;
  LeveledLogger _log{QStringLiteral("QuicP2PService")};
  QString _callId;
  P2PConfig _config;
  bool _e2eeActive;
  QString _localUserId;
  QuicMediaService& _media;
  QString _remoteUserId;
  Signaling _signaling;

  State _state = State::idle;
  bool _disposed = false;
  bool _started = false;
  bool _punchInFlight = false;
  std::shared_ptr<QuicEndpoint> _endpoint;
  QuicConnectionHandle _connection;
  QString _localFingerprint;
  std::optional<QString> _remoteFingerprint;
  std::vector<P2PCandidate> _localCandidates;
  std::vector<P2PCandidate> _remoteCandidates;
  ClockTimer* _overallTimer = nullptr;
  ClockTimer* _openingTimer = nullptr;
  // This side validated and measured (and said so); the peer's "p2p_ack" arrived.
  bool _localReady = false;
  bool _peerAcked = false;
  qint64 _ackRttMs = 0;
};

}  // namespace tamrix
