/*
 * Drives one attempt at a direct connection as a chain of coroutines: start gathers local
 * candidates, sends the offer, then punches, validates and waits for both acknowledgements before
 * media moves. Signaling messages and two timers cut into that chain between its waits, and they
 * meet it only through shared members such as _state, _remoteCandidates, _peerAcked and
 * _connection. For that reason the coroutines are static, hold the service by QPointer, and look
 * again at the pointer, _disposed and, where it matters, _state after a wait. An object makes one
 * attempt; a failed one is not restarted.
 */
#include "calls/quic_p2p/quic_p2p_service.h"

#include "calls/quic_call/quic_media_service.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_service.h"
#include "platform/quic/quic_endpoint.h"
#include "platform/quic/quic_exception.h"
#include "utils/map_readers.h"

#include <QNetworkInterface>

#include <algorithm>

namespace tamrix {

using namespace mapread;

namespace {

QString errorText(const std::exception& error) {
  if (const auto* app = dynamic_cast<const AppException*>(&error)) return app->message();
  return QString::fromUtf8(error.what());
}

// Keeps log lines to a short piece of a fingerprint, and prints an absent and an empty one alike
// as "null".
QString headOrNull(const std::optional<QString>& text, int length) {
  return text && !text->isEmpty() ? text->left(length) : QStringLiteral("null");
}

}  // namespace

// Only wires things up; nothing runs until start. The clock, the remote logger and the media
// service are held by reference and must outlive this object.
QuicP2PService::QuicP2PService(Services services, QString callId, P2PConfig config, bool e2eeActive,
                               QString localUserId, QuicMediaService& media, QString remoteUserId, Signaling signaling,
                               QObject* parent)
    : QObject(parent),
      _clock(services.clock),
      _remote(services.remote),
      _callId(std::move(callId)),
      _config(std::move(config)),
      _e2eeActive(e2eeActive),
      _localUserId(std::move(localUserId)),
      _media(media),
      _remoteUserId(std::move(remoteUserId)),
      _signaling(std::move(signaling)) {
  _overallTimer = _clock.createTimer(this);
  _overallTimer->setSingleShot(true);
  // Passing this as the context ends the connection with the object, so a late tick cannot call
  // into a destroyed service.
  QObject::connect(_overallTimer, &ClockTimer::timeout, this, [this] { _onTimeout(); });
  _openingTimer = _clock.createTimer(this);
  _openingTimer->setSingleShot(false);
  QObject::connect(_openingTimer, &ClockTimer::timeout, this, [this] { _openTowardsPeer(); });
}

// A service that was not disposed of before emits its last stateChanged, to idle, from here.
QuicP2PService::~QuicP2PService() { dispose(); }

QString QuicP2PService::role() const {
  return isConnector() ? QStringLiteral("connector") : QStringLiteral("acceptor");
}

QString QuicP2PService::stateName(State state) {
  switch (state) {
    case State::idle:
      return QStringLiteral("P2PState.idle");
    case State::gathering:
      return QStringLiteral("P2PState.gathering");
    case State::exchanging:
      return QStringLiteral("P2PState.exchanging");
    case State::punching:
      return QStringLiteral("P2PState.punching");
    case State::validating:
      return QStringLiteral("P2PState.validating");
    case State::active:
      return QStringLiteral("P2PState.active");
    case State::failed:
      return QStringLiteral("P2PState.failed");
  }
  // The switch has no default label, so a compiler can warn about a state added without a name;
  // this return serves only a value outside the enum.
  return {};
}

std::vector<QHostAddress> QuicP2PService::hostAddresses() {
  // A peer can reach an interface's own address; 0.0.0.0 names no address it could dial.
  std::vector<QHostAddress> out;
  std::optional<QHostAddress> loopback;
  const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
  for (const QNetworkInterface& interface : interfaces) {
    const auto flags = interface.flags();
    // An interface must be both enabled and running: one that is up but has no link would give the
    // peer an address that cannot answer.
    if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)) continue;
    const QList<QNetworkAddressEntry> entries = interface.addressEntries();
    for (const QNetworkAddressEntry& entry : entries) {
      const QHostAddress ip = entry.ip();
      if (ip.protocol() != QAbstractSocket::IPv4Protocol) continue;
      if (flags.testFlag(QNetworkInterface::IsLoopBack) || ip.isLoopback()) {
        // Loopback is set aside rather than added, so it appears only when the loop finds no other
        // address. A machine with one network card and a loopback interface thus offers one
        // address, the card's.
        if (!loopback) loopback = ip;
      } else {
        out.push_back(ip);
      }
      // Ends the search at the interface's first IPv4 address; entries of other protocols were
      // passed over above without ending it.
      break;
    }
  }
  if (out.empty() && loopback) out.push_back(*loopback);
  return out;
}

// The coroutine proper is static so that its frame keeps a QPointer, which turns null when the
// service is destroyed, instead of a bare this.
QCoro::Task<void> QuicP2PService::start() { return _run(QPointer<QuicP2PService>(this)); }

QCoro::Task<void> QuicP2PService::_run(QPointer<QuicP2PService> self) {
  // _started is never cleared, so a second call does nothing, even after a failure.
  if (!self || self->_disposed || self->_started) co_return;
  self->_started = true;
  if (!self->_config.enabled) {
    self->_log.info(QStringLiteral("P2P disabled by policy"));
    self->_setState(State::failed);
    co_return;
  }
  if (self->_config.requireE2EE && !self->_e2eeActive) {
    self->_log.info(QStringLiteral("P2P requires E2EE but it is not active"));
    self->_setState(State::failed);
    co_return;
  }
  self->_log.info(QStringLiteral("P2P upgrade starting (role=%1)").arg(self->role()));
  self->_remote.i(QStringLiteral("CALL_P2P: start"),
                  Json{{"call_id", toStd(self->_callId)}, {"role", toStd(self->role())}});
  // Started before gathering, so slow STUN servers use up the same budget as the punch and the
  // probe. With the default settings it is 3000 + 2000 + 2000 = 7000 ms.
  self->_overallTimer->start(
      std::chrono::milliseconds(self->_config.holePunchTimeoutMs + self->_config.qualityProbeMs + 2000));

  std::optional<QString> gatherError;
  // The try also covers sending the offer, so a throwing send ends the attempt like a failed
  // gather. The error is only stored in the catch, because the service may be gone by then and has
  // to be checked before it is touched.
  try {
    auto gathering = _gather(self);
    co_await gathering;
    if (!self || self->_disposed) co_return;
    self->_sendCandidates();
  } catch (const std::exception& error) {
    gatherError = errorText(error);
  }
  if (!self || self->_disposed) co_return;
  if (gatherError) {
    // Nothing is sent: the peer's own overall timer ends its side.
    self->_log.warning(QStringLiteral("P2P gather failed: %1").arg(*gatherError));
    self->_setState(State::failed);
    co_return;
  }
  // Picks up an offer that came during gathering. There is no wait between sending our own offer
  // and this test, so a peer's offer is either seen here or arrives later in state exchanging,
  // where handleSignalingMessage launches the punch itself.
  if (!self->_remoteCandidates.empty()) self->_launchHolePunch(QStringLiteral("start"));
}

QCoro::Task<void> QuicP2PService::_gather(QPointer<QuicP2PService> self) {
  self->_setState(State::gathering);
  // Fingerprint, port and STUN mapping must all come from this one endpoint, which later dials or
  // accepts: a NAT maps each local socket separately, so a mapping learned through another socket
  // would lead the peer nowhere.
  std::shared_ptr<QuicEndpoint> endpoint = QuicEndpoint::createP2P();
  self->_endpoint = endpoint;
  self->_localFingerprint = endpoint->certificateFingerprint();
  const int port = endpoint->localPort();
  const std::vector<QHostAddress> addresses = hostAddresses();
  for (const QHostAddress& address : addresses) {
    // Host candidates rank below the reflexive one (50 against 100). As _holePunch dials only the
    // first after sorting, a peer tries a host address only if we offer no reflexive one.
    self->_localCandidates.push_back(P2PCandidate{address.toString(), port, QStringLiteral("host"), 50});
  }
  const QStringList servers = self->_config.stunServers;
  bool reflexive = false;
  // Servers are asked one after another and the first answer ends the loop, so at most one
  // reflexive candidate is offered. Each silent server costs up to 2000 ms of the overall timer:
  // two of them take 4000 of the default 7000.
  for (const QString& server : servers) {
    std::optional<QuicEndpoint::StunMapping> mapping;
    QString error;
    try {
      auto probe = QuicEndpoint::stunProbe(endpoint, server, kStunProbeTimeout);
      mapping = co_await probe;
    } catch (const std::exception& e) {
      error = errorText(e);
    }
    // Placed after the catch so that it guards both outcomes; the service may have been destroyed
    // or disposed of during the probe.
    if (!self || self->_disposed) co_return;
    if (mapping) {
      const QString ip = mapping->address.toString();
      self->_localCandidates.push_back(P2PCandidate{ip, mapping->port, QStringLiteral("srflx"), 100});
      self->_log.info(QStringLiteral("STUN probe OK: %1:%2 via %3").arg(ip).arg(mapping->port).arg(server));
      reflexive = true;
      break;
    }
    self->_log.warning(QStringLiteral("STUN probe failed (%1): %2").arg(server, error));
  }
  if (!reflexive) self->_log.warning(QStringLiteral("No reflexive candidates — P2P unlikely to work"));
}

void QuicP2PService::_sendCandidates() {
  // The state changes before the offer leaves, because an incoming offer launches the punch only
  // in exchanging. An answer delivered while send is still running is then not missed.
  _setState(State::exchanging);
  Json candidates = Json::array();
  for (const P2PCandidate& candidate : _localCandidates) candidates.push_back(candidate.toJson());
  Json offer = _message("p2p_offer");
  offer["fingerprint"] = toStd(_localFingerprint);
  offer["role"] = toStd(role());
  offer["candidates"] = std::move(candidates);
  if (_signaling.send) _signaling.send(offer);
}

void QuicP2PService::_launchHolePunch(const QString& origin) {
  // Both the end of start and an incoming message may ask for a punch; the mark keeps a single one
  // running, from the dial through validation to the end of the quality probe.
  if (_punchInFlight) return;
  // Runs on by itself; it clears the mark when it ends.
  _punchAndReport(QPointer<QuicP2PService>(this), origin);
}

QCoro::Task<void> QuicP2PService::_punchAndReport(QPointer<QuicP2PService> self, QString origin) {
  // A QCoro task runs at once up to its first wait, so the mark is already set when
  // _launchHolePunch returns.
  self->_punchInFlight = true;
  std::optional<QString> error;
  try {
    auto punch = _holePunch(self);
    co_await punch;
  } catch (const std::exception& e) {
    error = errorText(e);
  }
  if (!self) co_return;
  self->_punchInFlight = false;
  if (!error || self->_disposed) co_return;
  // Handles only what escapes _holePunch; a failed dial or accept is caught and reported to the
  // peer there, whatever the origin. For an escaped error the peer is told only if start launched
  // the punch.
  if (origin == QLatin1String("start")) {
    self->_log.warning(QStringLiteral("P2P hole-punch async error: %1").arg(*error));
    self->_setState(State::failed);
    self->_sendFailed(QStringLiteral("hole_punch_error: %1").arg(*error));
  } else {
    self->_log.warning(QStringLiteral("P2P hole-punch async error (%1): %2").arg(origin, *error));
    self->_setState(State::failed);
  }
}

QCoro::Task<void> QuicP2PService::_holePunch(QPointer<QuicP2PService> self) {
  if (!self || self->_disposed || !self->_endpoint) co_return;
  if (self->_state == State::active || self->_state == State::failed || self->_remoteCandidates.empty()) co_return;
  self->_setState(State::punching);
  std::vector<P2PCandidate> ordered = self->_remoteCandidates;
  // Sorts a copy, so _remoteCandidates keeps its order of arrival. The sort is stable: candidates
  // of equal priority stay as the peer listed them. An offer of host 50 and srflx 100 makes the
  // srflx address the target, and the others are not dialled.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const P2PCandidate& a, const P2PCandidate& b) { return a.priority > b.priority; });
  const QString target = ordered.front().address();
  self->_log.info(QStringLiteral("P2P hole-punch to %1 (role=%2)").arg(target, self->role()));
  self->_remote.i(QStringLiteral("CALL_P2P: hole_punch"),
                  Json{{"call_id", toStd(self->_callId)}, {"target", toStd(target)}, {"role", toStd(self->role())}});

  Clock& clock = self->_clock;
  // A shared copy keeps the endpoint object alive through the waits below, even if dispose drops
  // the member meanwhile.
  std::shared_ptr<QuicEndpoint> endpoint = self->_endpoint;
  const std::chrono::milliseconds limit(self->_config.holePunchTimeoutMs);
  std::optional<QuicConnectionHandle> connection;
  bool timedOut = false;
  std::optional<QString> error;
  if (self->isConnector()) {
    // The connector holds back 200 ms, which gives the acceptor time to send its first requests
    // and open its NAT before the dial arrives.
    auto pause = clock.sleep(kConnectorPause);
    co_await pause;
    if (!self || self->_disposed) co_return;
    try {
      auto dial = QuicEndpoint::connect(endpoint, target, QStringLiteral("p2p"), limit);
      connection = co_await dial;
    } catch (const QuicTimeoutException&) {
      timedOut = true;
    } catch (const std::exception& e) {
      error = errorText(e);
    }
  } else {
    // The dial comes from the peer; requests towards it meanwhile open a NAT in front of us.
    self->_openTowardsPeer();
    // The first round was sent just above because the timer's first tick comes only after 250 ms.
    // With the default limit of 3000 ms about a dozen more rounds follow.
    self->_openingTimer->start(kOpeningInterval);
    try {
      auto incoming = QuicEndpoint::accept(endpoint, limit);
      connection = co_await incoming;
    } catch (const QuicTimeoutException&) {
      timedOut = true;
    } catch (const std::exception& e) {
      error = errorText(e);
    }
    // Reached after success, time-out and error alike, so the requests stop however the accept
    // ended.
    if (self) self->_openingTimer->stop();
  }
  if (!self || self->_disposed) co_return;
  if (timedOut) {
    self->_log.info(QStringLiteral("P2P hole-punch timed out"));
    self->_setState(State::failed);
    self->_sendFailed(QStringLiteral("timeout"));
    co_return;
  }
  if (error) {
    self->_log.warning(QStringLiteral("P2P hole-punch failed: %1").arg(*error));
    self->_setState(State::failed);
    self->_sendFailed(QStringLiteral("error: %1").arg(*error));
    co_return;
  }
  // The peer gave up, or the attempt ran out of time, while the connection was being made.
  if (self->_state == State::failed) co_return;
  // Neither a time-out nor an error is left at this point, so connection holds a value.
  self->_connection = *connection;
  auto validation = _validateAndSwitch(self);
  co_await validation;
}

QCoro::Task<void> QuicP2PService::_validateAndSwitch(QPointer<QuicP2PService> self) {
  if (!self || self->_disposed || self->_connection.isNull()) co_return;
  // The certificate is checked before anything else is done with the connection: the
  // acknowledgement, and with it the move of media, must never happen for an unverified peer.
  self->_setState(State::validating);
  QString presented;
  std::optional<QString> verifyError;
  try {
    presented = self->_connection.peerCertificateFingerprint();
  } catch (const std::exception& e) {
    verifyError = errorText(e);
  }
  if (verifyError) {
    self->_log.warning(QStringLiteral("P2P cert fingerprint verification failed: %1").arg(*verifyError));
    self->_connection.release();
    self->_setState(State::failed);
    self->_sendFailed(QStringLiteral("cert_verify_error"));
    co_return;
  }
  const std::optional<QString> expected = self->_remoteFingerprint;
  // A missing or empty expected fingerprint fails like a wrong one. The empty case needs its own
  // test, since an empty presented value would otherwise compare equal to it.
  if (!expected || expected->isEmpty() || presented != *expected) {
    self->_log.warning(QStringLiteral("P2P cert fingerprint mismatch! expected=%1... got=%2...")
                           .arg(headOrNull(expected, 11), headOrNull(presented, 11)));
    self->_remote.w(QStringLiteral("CALL_P2P: cert_mismatch"), std::nullopt, std::nullopt,
                    Json{{"call_id", toStd(self->_callId)}});
    self->_connection.release();
    self->_setState(State::failed);
    self->_sendFailed(QStringLiteral("cert_fingerprint_mismatch"));
    co_return;
  }
  self->_log.info(QStringLiteral("P2P cert fingerprint verified OK"));
  const qint64 firstRtt = self->_connection.rttMillis();
  self->_log.info(QStringLiteral("P2P connection established, RTT=%1ms").arg(firstRtt));
  self->_remote.i(QStringLiteral("CALL_P2P: connected"), Json{{"call_id", toStd(self->_callId)}, {"rtt_ms", firstRtt}});

  Clock& clock = self->_clock;
  // Lets the connection settle for the probe time before measuring again. The RTT is not held
  // against a limit: it is logged, sent in the acknowledgement and kept for the log of the switch.
  auto probe = clock.sleep(std::chrono::milliseconds(self->_config.qualityProbeMs));
  co_await probe;
  if (!self || self->_disposed || self->_connection.isNull()) co_return;
  // After a failure (the peer's, or the overall time-out) this side never acknowledges: the peer
  // must not move its media onto a path this side will not use.
  if (self->_state == State::failed) co_return;
  const qint64 rtt = self->_connection.rttMillis();
  self->_log.info(QStringLiteral("P2P quality probe RTT=%1ms").arg(rtt));
  Json ack = self->_message("p2p_ack");
  ack["rtt_ms"] = rtt;
  if (self->_signaling.send) self->_signaling.send(ack);
  // Set only after the acknowledgement was sent, so media cannot move before the peer has been
  // told. If the peer's own acknowledgement came first, the call to _maybeSwitch below completes
  // the switch; otherwise its arrival does.
  self->_localReady = true;
  self->_ackRttMs = rtt;
  self->_maybeSwitch();
}

// Called once by each half of the handshake, in either order; the first call finds the other flag
// unset and returns. The active test keeps a repeated acknowledgement from handing media another
// clone.
void QuicP2PService::_maybeSwitch() {
  if (_disposed || _state == State::failed || _state == State::active) return;
  if (!_localReady || !_peerAcked || _connection.isNull()) return;
  // Media gets a clone, while _connection stays with this service, which releases it in
  // _backToRelay or dispose.
  _media.updateConnection(_connection.clone());
  _setState(State::active);
  _overallTimer->stop();
  _log.info(QStringLiteral("P2P media active (RTT=%1ms)").arg(_ackRttMs));
  _remote.i(QStringLiteral("CALL_P2P: media_active"), Json{{"call_id", toStd(_callId)}, {"rtt_ms", _ackRttMs}});
}

void QuicP2PService::_backToRelay() {
  QuicConnectionHandle relay =
      _signaling.cloneRelayConnection ? _signaling.cloneRelayConnection() : QuicConnectionHandle();
  // Media is moved off the direct connection before that is released, so it is not left sending on
  // a closed path. Without a clone function it receives a null handle, which the log below
  // reports.
  _media.updateConnection(relay);
  _connection.release();
  if (relay.isNull()) {
    _log.warning(QStringLiteral("P2P media left without a connection: the signaling has none"));
  } else {
    _log.info(QStringLiteral("P2P media back on the relayed connection"));
  }
}

void QuicP2PService::_openTowardsPeer() {
  if (_disposed || !_endpoint) return;
  for (const P2PCandidate& candidate : _remoteCandidates) {
    const QHostAddress address(candidate.ip);
    // The upper bound protects the cast to quint16: port 70000 would otherwise wrap to 4464 and
    // the request would go to a wrong port. Text that is no IP address gives a null QHostAddress
    // and is skipped too.
    if (address.isNull() || candidate.port <= 0 || candidate.port > 65535) continue;
    _endpoint->sendStunBindingRequest(address, quint16(candidate.port));
  }
}

bool QuicP2PService::_fromPeerOfThisCall(const Json& message) const {
  // The server stamps the sender as "userId"; a message of another call, or from anyone but the
  // remote participant, must not steer the target or the expected certificate.
  const std::optional<QString> callId = textForm(present(message, "call_id"));
  const std::optional<QString> sender = textForm(present(message, "userId"));
  return callId && *callId == _callId && sender && *sender == _remoteUserId;
}

void QuicP2PService::handleSignalingMessage(const Json& message) {
  if (_disposed) return;
  const QString type = textOr(present(message, "type"));
  // Tested before the sender, so the call's other signaling passes by without being logged as
  // dropped.
  if (!type.startsWith(QLatin1String("p2p_"))) return;
  if (!_fromPeerOfThisCall(message)) {
    _log.fine(QStringLiteral("P2P message dropped (%1): not from the peer of this call").arg(type));
    return;
  }
  if (type == QLatin1String("p2p_offer")) {
    const Json* fingerprint = present(message, "fingerprint");
    // Each offer replaces the expected fingerprint, and clears it if the field is not text, which
    // makes validation fail later. Candidates that fromJson rejects are left out without spoiling
    // the offer.
    _remoteFingerprint = fingerprint && fingerprint->is_string()
                             ? std::optional(toQString(fingerprint->get<std::string>()))
                             : std::nullopt;
    if (const Json* candidates = present(message, "candidates"); candidates && candidates->is_array()) {
      for (const Json& value : *candidates) {
        if (std::optional<P2PCandidate> candidate = P2PCandidate::fromJson(value))
          _remoteCandidates.push_back(*candidate);
      }
    }
    _log.info(QStringLiteral("P2P received offer: %1 candidates, fp=%2...")
                  .arg(_remoteCandidates.size())
                  .arg(headOrNull(_remoteFingerprint, 8)));
    // While gathering, the punch waits for the own offer to go out (the end of `start` begins
    // it): the peer checks this side's certificate against that offer.
    if (_state == State::exchanging) _launchHolePunch(QStringLiteral("offer"));
  } else if (type == QLatin1String("p2p_ready")) {
    _log.info(QStringLiteral("P2P peer ready for hole-punch"));
    if (_state == State::punching) _launchHolePunch(QStringLiteral("ready"));
  } else if (type == QLatin1String("p2p_ack")) {
    _log.info(QStringLiteral("P2P peer acknowledged P2P connection"));
    // Remembered, because the peer may finish its probe before this side does.
    _peerAcked = true;
    _maybeSwitch();
  } else if (type == QLatin1String("p2p_failed")) {
    _log.info(QStringLiteral("P2P peer reported failure"));
    // Read before _setState overwrites it: media has to be taken back only if it had moved. No
    // p2p_failed is sent in reply, so two sides cannot keep answering each other.
    const bool wasActive = _state == State::active;
    _setState(State::failed);
    if (wasActive) _backToRelay();
  }
}

void QuicP2PService::_onTimeout() {
  if (_disposed || _state == State::active || _state == State::failed) return;
  _log.warning(QStringLiteral("P2P overall timeout"));
  // This does not interrupt a coroutine that is waiting on a dial or probe; that one finds the
  // failed state after its wait and stops without switching media.
  _setState(State::failed);
  _sendFailed(QStringLiteral("overall_timeout"));
}

void QuicP2PService::_sendFailed(const QString& reason) {
  Json failed = _message("p2p_failed");
  failed["reason"] = toStd(reason);
  if (_signaling.send) _signaling.send(failed);
}

Json QuicP2PService::_message(const char* type) const {
  // The sender is not named here, since the server stamps it; target names the remote user.
  return Json{{"type", type}, {"call_id", toStd(_callId)}, {"target", toStd(_remoteUserId)}};
}

void QuicP2PService::_setState(State next) {
  if (next == _state) return;
  _log.info(QStringLiteral("P2P state: %1 → %2").arg(stateName(_state), stateName(next)));
  // Stored before the signal, so a slot that reads state() sees the new value. Setting the current
  // state again emits nothing.
  _state = next;
  Q_EMIT stateChanged(next);
}

void QuicP2PService::dispose() {
  if (_disposed) return;
  // Set first, so that whatever runs during the teardown, such as a slot or a resumed coroutine,
  // already finds the service disposed of. The peer is not told.
  _disposed = true;
  if (_overallTimer) _overallTimer->stop();
  if (_openingTimer) _openingTimer->stop();
  _connection.release();
  if (_endpoint) {
    // This also runs from the destructor, where an escaping exception would end the program.
    try {
      _endpoint->dispose();
    } catch (const std::exception& error) {
      _log.warning(QStringLiteral("P2P endpoint close error: %1").arg(errorText(error)));
    }
  }
  _endpoint.reset();
  _setState(State::idle);
}

}  // namespace tamrix
