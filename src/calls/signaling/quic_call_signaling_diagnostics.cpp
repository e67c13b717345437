/*
 * Turns the state of the signaling channel into structured events and hands each to the remote
 * logger both as a formatted text line and as JSON fields. The connection code calls in at fixed
 * points: an attempt emits its stages, a successful connect starts the counters and a one-shot
 * probe, and a lost connection is photographed by a snapshot before its counters are reset.
 * Counters, timestamps and last message types are updated by the read and write code and merely
 * read by the events here. The connectivity watcher also acts on what it sees, since it can end in
 * forceReconnect().
 */
#include "calls/keys/call_encryption_manager.h"
#include "calls/signaling/quic_call_signaling_service.h"
#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_service.h"
#include "services/realtime/quic_realtime_chat_service.h"

#include <algorithm>
#include <chrono>

// What the QUIC call signaling channel reports of itself: bootstrap stages, connection snapshots
// with the transport's counters, message events, the zero-flow probe after the auth line, and the
// network connectivity and application lifecycle it observes (a change of network class while
// connected forces a reconnect).

namespace tamrix {
namespace {

QString signalingDiagnosticsErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// Filters the top level alone: null is how the helpers of this class say "no value", while false,
// 0, empty arrays and nulls nested deeper stay. {"call_id": null, "connecting": false} comes out
// as {"connecting": false}.
Json withoutNulls(const Json& fields) {
  Json out = Json::object();
  for (const auto& [key, value] : fields.items()) {
    if (!value.is_null()) out[key] = value;
  }
  return out;
}

Json quicDiagnosticsOptionalText(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(); }

Json namesJson(const QStringList& names) {
  Json out = Json::array();
  for (const QString& name : names) out.push_back(toStd(name));
  return out;
}

QString diagMessage(const QString& tag, const Json& fields) {
  return QuicRealtimeChatService::formatDiagMessage(tag, fields);
}

// The presence of an error, even an empty text, selects the error level; without it the same event
// goes out as info. The callers therefore pass their optional error straight through and need no
// branch of their own.
void writeDiag(RemoteLoggerService& remote, const QString& tag, const Json& fields,
               const std::optional<QString>& error = std::nullopt) {
  if (error)
    remote.e(diagMessage(tag, fields), error, std::nullopt, fields);
  else
    remote.i(diagMessage(tag, fields), fields);
}

// The stages up to the end of the handshake, and the failure, say whether the endpoint was reused.
bool stageCarriesEndpointReuse(const QString& stage) {
  // Later stages such as stream_open_started or auth_write_ok are not listed, so their events go
  // out without the field. The match is by exact text: a renamed stage must be renamed here too.
  static const QStringList kStages{
      "connect_started",          "dns_resolved",        "endpoint_reused", "endpoint_created",
      "endpoint_connect_started", "endpoint_connect_ok", "connect_failed"};
  return kStages.contains(stage);
}

}  // namespace

// ---- connectivity rules ----------------------------------------------------------------------

QStringList QuicCallSignalingService::connectivityNames(const NetworkLinks& links) {
  // The result is canonical, so two readings can be compared as plain lists: duplicates go, the
  // order is fixed by sorting, and no links at all becomes the single entry "none". Links named
  // wifi, mobile, wifi give ["mobile", "wifi"], the same as mobile, wifi. An empty list therefore
  // cannot come from here; in _lastConnectivity it means that nothing has been read yet.
  QStringList names;
  for (NetworkType type : links) names.append(networkTypeName(type));
  names.removeDuplicates();
  names.sort();
  if (names.isEmpty()) names.append(QStringLiteral("none"));
  return names;
}

// Reduces a set of link names to one class, with the first matching rule winning: ["mobile",
// "wifi"] is "lan" because wifi is tested before mobile. An empty list, or one holding just "none"
// or "unknown", is "offline". A link that matches none of the named kinds and stands alone, for
// instance ["vpn"], is "overlay"; together with wifi it would still be "lan".
QString QuicCallSignalingService::connectivityClass(const QStringList& names) {
  QStringList lower;
  for (const QString& name : names) lower.append(name.toLower());
  const bool anyLink = std::any_of(lower.begin(), lower.end(), [](const QString& name) {
    return name != QLatin1String("none") && name != QLatin1String("unknown");
  });
  if (!anyLink) return QStringLiteral("offline");
  if (lower.contains(QLatin1String("wifi")) || lower.contains(QLatin1String("ethernet"))) return QStringLiteral("lan");
  if (lower.contains(QLatin1String("mobile"))) return QStringLiteral("mobile");
  if (lower.contains(QLatin1String("other"))) return QStringLiteral("other");
  return QStringLiteral("overlay");
}

// An overlay with no wifi, ethernet, mobile or other link beside it counts as offline, so a move
// to or from that class does not force a reconnect.
bool QuicCallSignalingService::isOfflineConnectivityClass(const QString& connectivityClass) {
  return connectivityClass == QLatin1String("offline") || connectivityClass == QLatin1String("overlay");
}

// ---- observers -------------------------------------------------------------------------------

void QuicCallSignalingService::_attachObservers() {
  // The flag makes a repeated call harmless to the subscriptions: without it each lifecycle or
  // connectivity change would be handled twice.
  if (_observersAttached) return;
  _observersAttached = true;
  // The current state is read by hand because the signal reports later changes alone; events sent
  // before the first change would otherwise lack the lifecycle field.
  _lifecycleState = _lifecycle.state();
  _lifecycleSubscription = QObject::connect(&_lifecycle, &AppLifecycle::stateChanged, this,
                                            &QuicCallSignalingService::didChangeAppLifecycleState);
  // Takes a silent baseline. The watcher compares against it, so the first real change has a
  // previous class to be judged by.
  _refreshConnectivitySnapshot(false);
  if (_connectivity.watch) {
    // The watcher's callback holds a QPointer and not `this`, so a notification that arrives after
    // the service is destroyed does nothing.
    QPointer<QuicCallSignalingService> self(this);
    _connectivitySubscription = _connectivity.watch(this, [self](const NetworkLinks& links) {
      if (self) self->_onConnectivityChanged(links);
    });
  }
}

// Clearing the flag first lets the observers be attached again later, and makes the second call,
// from the destructor after dispose(), return at once.
void QuicCallSignalingService::_detachObservers() {
  if (!_observersAttached) return;
  _observersAttached = false;
  QObject::disconnect(_lifecycleSubscription);
  QObject::disconnect(_connectivitySubscription);
}

// Records and reports the state but changes nothing about the connection: going to the background
// neither closes the channel nor reconnects it.
void QuicCallSignalingService::didChangeAppLifecycleState(AppLifecycleState state) {
  _lifecycleState = state;
  writeDiag(_remote, QStringLiteral("CALL_QUIC_DIAG"),
            withoutNulls(Json{{"event", "lifecycle_changed"},
                              {"state", toStd(appLifecycleStateName(state))},
                              {"call_id", _callIdJson()},
                              {"connected", isConnected()},
                              {"connecting", _connecting},
                              {"uptime_ms", _sinceMs(_connectedAt)},
                              {"connectivity", _connectivityJson()}}));
}

// The check is optional; without it the last known links stay as they are. The coroutine is
// started and not awaited, so the new value may be stored after this method has returned, and the
// caller must not count on it yet.
void QuicCallSignalingService::_refreshConnectivitySnapshot(bool withLogging) {
  if (!_connectivity.checkLinks) return;
  _snapshotConnectivity(QPointer<QuicCallSignalingService>(this), withLogging);
}

QCoro::Task<void> QuicCallSignalingService::_snapshotConnectivity(QPointer<QuicCallSignalingService> self,
                                                                  bool withLogging) {
  // The callable is copied into the coroutine frame because the service, and its own copy with it,
  // may be destroyed while the check is still running.
  const auto checkLinks = self->_connectivity.checkLinks;
  std::optional<NetworkLinks> links;
  std::exception_ptr failure;
  try {
    auto checking = checkLinks();
    links = co_await checking;
  } catch (...) {
    // The failure is kept and reported after the try block, since `self` has to be tested again
    // after the wait before its logger can be touched.
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    writeDiag(self->_remote, QStringLiteral("CALL_QUIC_DIAG"), Json{{"event", "connectivity_snapshot_failed"}},
              signalingDiagnosticsErrorText(failure));
    co_return;
  }
  self->_storeConnectivity(*links, withLogging);
}

// Stores a reading without judging it: unlike the watcher's path, this one does not force a
// reconnect. An unchanged reading returns before the logging test, so withLogging yields an event
// just when the links differ from the stored ones.
void QuicCallSignalingService::_storeConnectivity(const NetworkLinks& links, bool withLogging) {
  const QStringList names = connectivityNames(links);
  if (names == _lastConnectivity) return;
  _lastConnectivity = names;
  if (!withLogging) return;
  writeDiag(_remote, QStringLiteral("CALL_QUIC_DIAG"),
            withoutNulls(Json{{"event", "connectivity_snapshot"},
                              {"connectivity", _connectivityJson()},
                              {"call_id", _callIdJson()},
                              {"connected", isConnected()},
                              {"connecting", _connecting},
                              {"uptime_ms", _sinceMs(_connectedAt)},
                              {"lifecycle", _lifecycleJson()}}));
}

// Handles a change in two steps: the raw change is reported first, then the decision about
// reconnecting, with the classes it was based on. While connected, ["wifi"] to ["mobile"] is lan
// to mobile and forces a reconnect; ["wifi"] to ["mobile", "wifi"] stays lan and does not. A drop
// through ["none"] does not force one either: lan to offline fails the test on the new class,
// offline to mobile the test on the old one.
void QuicCallSignalingService::_onConnectivityChanged(const NetworkLinks& links) {
  const QStringList names = connectivityNames(links);
  if (names == _lastConnectivity) return;
  // The old list must be copied before the member is overwritten: both events and the class
  // comparison below need it.
  const QStringList previous = _lastConnectivity;
  _lastConnectivity = names;
  writeDiag(_remote, QStringLiteral("CALL_QUIC_DIAG"),
            withoutNulls(Json{{"event", "connectivity_changed"},
                              {"connectivity", _connectivityJson()},
                              {"previous_connectivity", namesJson(previous)},
                              {"call_id", _callIdJson()},
                              {"connected", isConnected()},
                              {"connecting", _connecting},
                              {"uptime_ms", _sinceMs(_connectedAt)},
                              {"lifecycle", _lifecycleJson()}}));
  const QString now = connectivityClass(names);
  const QString before = connectivityClass(previous);
  const bool classChanged = now != before;
  // Only a move between two working networks is worth a new path; coming online is not.
  const bool force = _callId && (isConnected() || _connecting) && !isOfflineConnectivityClass(now) && classChanged &&
                     !previous.isEmpty() && !isOfflineConnectivityClass(before);
  Json fields{{"event", force ? "connectivity_changed_force_reconnect" : "connectivity_changed_no_force_reconnect"},
              {"connectivity", _connectivityJson()},
              {"previous_connectivity", namesJson(previous)},
              {"connectivity_class", toStd(now)},
              {"previous_connectivity_class", toStd(before)}};
  // Present just on the negative decision, where it tells an unchanged class apart from the other
  // reasons: no call, no connection, or an offline side.
  if (!force) fields["class_changed"] = classChanged;
  fields["call_id"] = _callIdJson();
  writeDiag(_remote, QStringLiteral("CALL_QUIC_DIAG"), withoutNulls(fields));
  // Stays the last statement: the forced reconnect runs the owner's callback, which may destroy
  // this object.
  if (force) forceReconnect(QStringLiteral("connectivity_changed"));
}

// ---- per-connection state ------------------------------------------------------------------

void QuicCallSignalingService::_markConnectionUp() {
  // Starts the measurements of a new connection with all three timestamps equal, so the time since
  // the last read is measured from the connect until something arrives. The auth line was written
  // directly by the connect attempt and not through the send queue. It is therefore absent from
  // the message and byte counters, which begin at 0, and shows up just as the last outbound type,
  // which the zero-flow probe relies on.
  const int64_t now = _clock.nowMs();
  _connectedAt = _lastReadAt = _lastWriteAt = now;
  _messagesRead = _messagesWritten = 0;
  _bytesRead = _bytesWritten = 0;
  _lastInboundType.reset();
  _lastOutboundType = QStringLiteral("auth");
  _refreshConnectivitySnapshot(true);
  _armZeroFlowProbe();
}

// Has to run after the disconnect snapshot, which reads these values. Empty timestamps make
// _sinceMs() return null, so later events leave the ages out instead of giving those of a dead
// connection.
void QuicCallSignalingService::_resetConnectionDiagnostics() {
  _cancelZeroFlowProbe();
  _connectedAt.reset();
  _lastReadAt.reset();
  _lastWriteAt.reset();
  _messagesRead = _messagesWritten = 0;
  _bytesRead = _bytesWritten = 0;
  _lastInboundType.reset();
  _lastOutboundType.reset();
}

// Any earlier timer is stopped first, so one probe at most is pending. The call id is copied
// because the context may have moved to another call by the time the timer fires; the probe then
// sees two different ids and stays silent.
void QuicCallSignalingService::_armZeroFlowProbe() {
  _cancelZeroFlowProbe();
  if (!_callId) return;
  _zeroFlowProbeCallId = *_callId;
  _zeroFlowProbeTimer->start(std::chrono::milliseconds(kZeroFlowProbeMs));
}

void QuicCallSignalingService::_cancelZeroFlowProbe() { _zeroFlowProbeTimer->stop(); }

// Fires once per arming and reports a connection on which nothing followed the auth line. One
// received byte is enough to keep it quiet. So is one sent join_call: _messagesWritten is then 1,
// which passes, but the last outbound type is no longer "auth". A single sent object without a
// type leaves that type empty and still counts as no traffic.
void QuicCallSignalingService::_onZeroFlowProbe(const QString& callId) {
  if (_disposed || _callId != callId || _connection.isNull()) return;
  const bool onlyAuth = !_lastOutboundType || *_lastOutboundType == QLatin1String("auth");
  if (_messagesRead != 0 || _bytesRead != 0 || _messagesWritten > 1 || !onlyAuth) return;
  const Json fields = withoutNulls(Json{{"call_id", _callIdJson()},
                                        {"messages_read", _messagesRead},
                                        {"messages_written", _messagesWritten},
                                        {"bytes_read", _bytesRead},
                                        {"bytes_written", _bytesWritten},
                                        {"last_inbound_type", quicDiagnosticsOptionalText(_lastInboundType)},
                                        {"last_outbound_type", quicDiagnosticsOptionalText(_lastOutboundType)},
                                        {"connectivity", _connectivityJson()},
                                        {"lifecycle", _lifecycleJson()},
                                        {"owner_host", quicDiagnosticsOptionalText(_ownerHost)},
                                        {"call_session_host", quicDiagnosticsOptionalText(ApiConfig::callOwnerHost())},
                                        {"uptime_ms", _sinceMs(_connectedAt)}});
  _remote.w(diagMessage(QStringLiteral("CALL_QUIC_ZERO_FLOW_BOOTSTRAP"), fields), std::nullopt, std::nullopt, fields);
  _emitConnectionSnapshot(QStringLiteral("zero_flow_bootstrap"), _connection,
                          QStringLiteral("no_control_traffic_after_auth"), std::nullopt);
}

// ---- events ----------------------------------------------------------------------------------

void QuicCallSignalingService::_emitBootstrapStage(const QString& stage, const std::optional<QString>& error) {
  // A disconnect does not belong to a connect attempt, so the attempt's host, address and reuse
  // flag are left out and the retry count replaces the reconnect flag. The other stages read the
  // _attempt fields, which _connectAttempt() must have filled before its first stage.
  const bool disconnect = stage == QLatin1String("disconnect");
  Json fields{{"stage", toStd(stage)}};
  if (!disconnect) {
    fields["host"] = toStd(_attemptHost);
    fields["resolved_host"] = quicDiagnosticsOptionalText(_attemptResolvedHost);
    if (stageCarriesEndpointReuse(stage)) fields["endpoint_reused"] = _attemptEndpointReused;
  }
  fields["port"] = _port;
  fields["call_id"] = _callIdJson();
  if (disconnect)
    fields["reconnect_attempts"] = _reconnectAttempts;
  else
    fields["reconnect"] = _attemptIsReconnect;
  writeDiag(_remote, QStringLiteral("CALL_QUIC_BOOTSTRAP"), withoutNulls(fields), error);
}

// The connection is a parameter because on a disconnect the member has already been emptied; the
// caller then passes the handle it kept. A null handle gives an event with the channel's own
// fields alone.
void QuicCallSignalingService::_emitConnectionSnapshot(const QString& event, const QuicConnectionHandle& connection,
                                                       const std::optional<QString>& reason,
                                                       const std::optional<QString>& error) {
  // The channel's own fields as they are now; the transport's counters after them.
  Json fields = withoutNulls(Json{{"event", toStd(event)},
                                  {"reason", quicDiagnosticsOptionalText(reason)},
                                  {"call_id", _callIdJson()},
                                  {"connected", isConnected()},
                                  {"connecting", _connecting},
                                  {"reconnect_attempts", _reconnectAttempts},
                                  {"uptime_ms", _sinceMs(_connectedAt)},
                                  {"since_read_ms", _sinceMs(_lastReadAt)},
                                  {"since_write_ms", _sinceMs(_lastWriteAt)},
                                  {"messages_read", _messagesRead},
                                  {"messages_written", _messagesWritten},
                                  {"bytes_read", _bytesRead},
                                  {"bytes_written", _bytesWritten},
                                  {"last_inbound_type", quicDiagnosticsOptionalText(_lastInboundType)},
                                  {"last_outbound_type", quicDiagnosticsOptionalText(_lastOutboundType)},
                                  {"connectivity", _connectivityJson()},
                                  {"lifecycle", _lifecycleJson()}});
  if (!connection.isNull()) {
    try {
      const QuicConnectionStats stats = connection.stats();
      // The 64-bit counters go out as decimal strings, whereas the round-trip time is a number cut
      // to whole milliseconds: 12.9 ms becomes 12.
      auto text = [](uint64_t value) { return std::to_string(value); };
      fields["rtt_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(stats.smoothedRtt).count();
      // Lost packets and bytes and the PING frames are not seen by the transport: left out, not 0.
      fields["cwnd"] = text(stats.congestionWindow);
      fields["sent_packets"] = text(stats.packetsSent);
      fields["congestion_events"] = text(stats.congestionEvents);
      fields["udp_tx_datagrams"] = text(stats.udpDatagramsSent);
      fields["udp_tx_bytes"] = text(stats.bytesSent);
      fields["udp_rx_datagrams"] = text(stats.udpDatagramsReceived);
      fields["udp_rx_bytes"] = text(stats.bytesReceived);
      fields["frame_rx_reset_stream"] = text(stats.resetStreamFramesReceived);
      fields["frame_tx_connection_close"] = text(stats.connectionCloseFramesSent);
      fields["frame_rx_connection_close"] = text(stats.connectionCloseFramesReceived);
      // Has its own handler so that a failing close reason costs just that field: the counters
      // gathered above stay, and the error text takes its place. If stats() itself throws, the
      // outer handler adds stats_error and the event is still sent.
      try {
        if (const std::optional<QString> closeReason = connection.closeReason())
          fields["close_reason"] = toStd(*closeReason);
      } catch (...) {
        fields["close_reason_error"] = toStd(signalingDiagnosticsErrorText(std::current_exception()));
      }
    } catch (...) {
      fields["stats_error"] = toStd(signalingDiagnosticsErrorText(std::current_exception()));
    }
  }
  writeDiag(_remote, QStringLiteral("CALL_QUIC_DIAG"), fields, error);
}

// Inbound events carry the time since the last write; for a pong whose ping was the last thing
// written this is roughly the round trip. Outbound events carry the byte counter, which _doSend()
// has already raised, so the reported line is included.
void QuicCallSignalingService::_emitMessageEvent(bool inbound, const QString& type) {
  Json fields = Json::object();
  if (inbound)
    fields = Json{
        {"feature", "calls_signaling"}, {"protocol", "quic"}, {"network_route", "quic"}, {"call_transport", "quic"}};
  fields["event"] = inbound ? "inbound_message" : "outbound_message";
  fields["type"] = toStd(type);
  fields["uptime_ms"] = _sinceMs(_connectedAt);
  if (inbound)
    fields["since_write_ms"] = _sinceMs(_lastWriteAt);
  else
    fields["bytes_written"] = _bytesWritten;
  fields["connectivity"] = _connectivityJson();
  fields["lifecycle"] = _lifecycleJson();
  writeDiag(_remote, QStringLiteral("CALL_QUIC_DIAG"), withoutNulls(fields));
}

// The timestamps must come from nowMs() as well, since the difference is meaningless across
// clocks. No timestamp gives null, which the event filter then removes.
Json QuicCallSignalingService::_sinceMs(const std::optional<int64_t>& at) const {
  return at ? Json(_clock.nowMs() - *at) : Json();
}

Json QuicCallSignalingService::_lifecycleJson() const {
  return _lifecycleState ? Json(toStd(appLifecycleStateName(*_lifecycleState))) : Json();
}

// Before the first reading this is an empty array and not null, so the field stays in the event.
Json QuicCallSignalingService::_connectivityJson() const { return namesJson(_lastConnectivity); }

Json QuicCallSignalingService::_callIdJson() const { return quicDiagnosticsOptionalText(_callId); }

}  // namespace tamrix
