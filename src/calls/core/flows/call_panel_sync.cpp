/*
 * Mirrors the call into a window drawn by the host and carries the window's buttons back to the
 * call. `sync` turns the phase into a status, builds a full JSON payload from the session state
 * and the readout, and posts it without waiting. In the other direction the handler set by
 * `_ensureListener` leads into `handleAction`, which calls the control ports. Control ports are
 * tested before use and may be empty, while state, readout, clock and log are used unchecked and
 * must be set. Quality and diagnostics texts are kept between payloads, because `refreshMetrics`
 * obtains the quality asynchronously.
 */
#include "calls/core/flows/call_panel_sync.h"

#include "calls/core/state/call_log.h"
#include "calls/core/state/call_session_readout.h"
#include "core/clock.h"
#include "platform/host_channel.h"
#include "platform/linux/linux_sound_server.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <set>

namespace tamrix {

namespace {

const QString kShow = QStringLiteral("showCallWindow");
const QString kUpdate = QStringLiteral("updateCallWindow");
const QString kReady = QStringLiteral("callPanelReady");
const QString kAction = QStringLiteral("callPanelAction");

QString channelName() { return QString::fromLatin1(CallPanelSync::kChannel); }

// The first present key of `keys` in the invite's raw payload.
const Json* firstOf(const Json& raw, std::initializer_list<const char*> keys) {
  if (!raw.is_object()) return nullptr;
  for (const char* key : keys) {
    auto it = raw.find(key);
    // A key that is present but null counts as absent, so the next spelling still gets its turn.
    if (it != raw.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

// Null, objects and arrays give an empty text, which `buildPayload` treats as no value. Integers
// are tested before `is_number`, which holds for them too: formatted as a double, 1234567 would
// read 1.23457e+06.
QString textOf(const Json& value) {
  if (value.is_string()) return toQString(value.get<std::string>()).trimmed();
  if (value.is_number_integer()) return QString::number(value.get<int64_t>());
  if (value.is_number()) return QString::number(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return {};
}

// Accepts a real boolean and nothing else. The text "true" or the number 1 gives none, which
// `handleAction` reads for mute and speaker as a request to toggle, not to set.
std::optional<bool> boolArgument(const QVariantMap& args, const char* key) {
  const QVariant value = args.value(QString::fromLatin1(key));
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  return std::nullopt;
}

QString textArgument(const QVariantMap& args, const char* key) {
  const QVariant value = args.value(QString::fromLatin1(key));
  return value.isValid() && !value.isNull() ? value.toString() : QString();
}

// A user id as a number or numeric text; none otherwise.
std::optional<int64_t> idArgument(const QVariantMap& args, const char* key) {
  const QVariant value = args.value(QString::fromLatin1(key));
  if (!value.isValid() || value.isNull()) return std::nullopt;
  bool ok = false;
  // Text is trimmed and must be a whole number, so " 42 " gives 42 and "42a" gives none. A double
  // has to survive the conversion unchanged: 42.0 passes, 42.5 does not.
  const qlonglong id =
      value.typeId() == QMetaType::QString ? value.toString().trimmed().toLongLong(&ok) : value.toLongLong(&ok);
  if (!ok || (value.typeId() == QMetaType::Double && value.toDouble() != double(id))) return std::nullopt;
  return int64_t(id);
}

// A host hands either a map or the ordered payload's own type; both read as a map here.
QVariantMap argumentMap(const QVariant& arguments) {
  if (arguments.canConvert<QVariantMap>()) return arguments.toMap();
  return {};
}

// Nothing awaits the show and update messages; a host that cannot answer loses only the window.
QCoro::Task<void> postToHost(QPointer<platform::HostChannel> host, QString method, QVariant payload) {
  // The arguments are taken by value because the caller goes on without waiting: the coroutine
  // frame needs its own copies for as long as the send lasts. The guarded pointer covers a host
  // that is already gone.
  if (!host) co_return;
  try {
    auto sending = host->invoke(channelName(), method, payload);
    co_await sending;
  } catch (...) {
  }
}

}  // namespace

CallPanelSync::CallPanelSync(Ports ports, QObject* parent) : QObject(parent), _p(std::move(ports)) {}

CallPanelSync::~CallPanelSync() {
  if (_listenerInstalled && _p.host) _p.host->removeHandler(channelName(), kAction);
}

void CallPanelSync::_ensureListener() {
  // One handler is set per object; later calls from `sync` return here.
  if (_listenerInstalled || !_p.host) return;
  _listenerInstalled = true;
  QPointer<CallPanelSync> self(this);
  // The host may hold this handler longer than the object lives. The guarded pointer turns a late
  // action into an empty reply instead of a call on a destroyed object.
  _p.host->setHandler(channelName(), kAction, [self](QVariant arguments) -> QCoro::Task<QVariant> {
    if (self) {
      auto acting = self->handleAction(std::move(arguments));
      co_await acting;
    }
    co_return QVariant();
  });
  if (_readySent) return;
  // The ready message follows `setHandler`, so an action the host sends in response to it already
  // finds its handler.
  _readySent = true;
  // The pointers are passed as parameters, not captured. The closure is a temporary that ends with
  // this statement, while parameters are copied into the coroutine frame and stay valid across the
  // wait.
  [](QPointer<CallPanelSync> guard, QPointer<platform::HostChannel> host) -> QCoro::Task<void> {
    try {
      auto sending = host->invoke(channelName(), kReady);
      co_await sending;
    } catch (const std::exception& error) {
      // The send can fail after this object is gone; neither the flag nor the log port may be
      // reached then.
      if (!guard) co_return;
      guard->_readySent = false;
      guard->_p.log->add(QStringLiteral("⚠️ macOS call panel ready failed: ") + QString::fromUtf8(error.what()));
    }
  }(self, QPointer<platform::HostChannel>(_p.host));
}

void CallPanelSync::sync(CallPhase phase) {
  if (!_p.host) return;
  _ensureListener();
  const std::optional<QString> status = deriveStatus(phase);
  // No status means idle with no window shown yet, so merely syncing an idle program does not
  // bring up a call window.
  if (!status) return;
  // A call that begins asks the sound server again which output it plays to.
  const bool begins = !isOverStatus(*status) && (_lastStatus.isEmpty() || isOverStatus(_lastStatus));
  // `begins` compares with the previous status and must be worked out before this assignment.
  // "ended" followed by "ringing_in" begins a call; "ringing_in" followed by "connected" does not.
  _lastStatus = *status;
  if (begins && _p.controls.refreshSystemOutput) _p.controls.refreshSystemOutput();
  const Json payload = buildPayload(phase, *status);
  // `deriveStatus` has already read `_shown` above, so the flag may change only after it. The
  // first payload goes out as the show message, the following ones as updates.
  const QString method = _shown ? kUpdate : kShow;
  _shown = true;
  postToHost(QPointer<platform::HostChannel>(_p.host), method, QVariant::fromValue(payload));
  // Runs after the payload is built, so a new quality text reaches the window with a later sync.
  refreshMetrics();
}

bool CallPanelSync::isOverStatus(const QString& status) {
  static const QStringList over{QStringLiteral("ended"),    QStringLiteral("missed"),    QStringLiteral("failed"),
                                QStringLiteral("declined"), QStringLiteral("no_answer"), QStringLiteral("rejected")};
  return over.contains(status);
}

// Bridges the time after an accept in which the phase may still read idle: `deriveStatus` reports
// "connecting" while the mark holds. The monotonic clock keeps a change of the system time from
// stretching or cutting it.
void CallPanelSync::markAcceptTransition(const QString& callId) {
  _acceptCallId = callId.trimmed();
  _acceptMarkedMs = _p.clock->monotonicMs();
}

void CallPanelSync::clearAcceptTransition(const QString& callId) {
  // The id must match, so a late clear for an earlier call leaves the mark of a newer one in
  // place.
  if (_acceptCallId && *_acceptCallId == callId.trimmed()) {
    _acceptCallId.reset();
    _acceptMarkedMs.reset();
  }
}

// The mark expires on being asked about, not by a timer: it still holds at exactly
// `kAcceptTransitionMs` and is dropped by the first query after that. An empty call id does not
// count as a mark.
bool CallPanelSync::_acceptTransitionActive() {
  if (!_acceptCallId || _acceptCallId->isEmpty() || !_acceptMarkedMs) return false;
  if (_p.clock->monotonicMs() - *_acceptMarkedMs <= kAcceptTransitionMs) return true;
  _acceptCallId.reset();
  _acceptMarkedMs.reset();
  return false;
}

std::optional<QString> CallPanelSync::deriveStatus(CallPhase phase) {
  const CallSessionState& s = *_p.state;
  switch (phase) {
    case CallPhase::idle:
      // Tested before the reasons below, because a reason left from an earlier invite would
      // otherwise show a call being accepted as missed or rejected.
      if (_acceptTransitionActive()) return QStringLiteral("connecting");
      // An invite that rang out here or that the caller withdrew unanswered is a missed call;
      // one the user refused here says so.
      if (s.lastPhaseReason == QLatin1String("invite_timeout") || s.lastPhaseReason == QLatin1String("remote_cancel"))
        return QStringLiteral("missed");
      if (s.lastPhaseReason == QLatin1String("invite_declined")) return QStringLiteral("rejected");
      // Idle closes a window that was shown, whatever the reason; without one there is nothing to
      // tell the host.
      if (_shown) return QStringLiteral("ended");
      return std::nullopt;
    case CallPhase::preparing:
      // Preparing with neither a call id nor an accept mark is read as an own call being set up.
      // Once either is there, the same phase reads as connecting.
      if (s.currentCallId().isEmpty() && !_acceptTransitionActive()) return QStringLiteral("ringing_out");
      return QStringLiteral("connecting");
    case CallPhase::ringingOut:
      return QStringLiteral("ringing_out");
    case CallPhase::ringingIn:
      return QStringLiteral("ringing_in");
    case CallPhase::connecting:
      return QStringLiteral("connecting");
    case CallPhase::connected:
      return QStringLiteral("connected");
    case CallPhase::reconnecting:
      return QStringLiteral("reconnecting");
    case CallPhase::ended:
      // The peer's answer to an own call that never connected: refused, or let ring out.
      if (s.endedDetail == QLatin1String("declined")) return QStringLiteral("declined");
      if (s.endedDetail == QLatin1String("no_answer")) return QStringLiteral("no_answer");
      return QStringLiteral("ended");
    case CallPhase::failed:
      // Matches the word anywhere in the reason, so "invite_timeout" in the failed phase gives
      // "missed", while a reason without it gives "failed".
      if (s.lastPhaseReason.contains(QLatin1String("timeout"))) return QStringLiteral("missed");
      return QStringLiteral("failed");
  }
  return std::nullopt;
}

// Picks the first participant, in the readout's order, who is both connected and speaking. When
// nobody is, the first one stands in, so an id here does not mean that someone speaks;
// `buildPayload` asks that separately. Null means there are no remote participants.
Json CallPanelSync::_activeSpeaker() const {
  const std::vector<int64_t> ids = _p.readout->groupRemoteParticipantIdsForUi();
  if (ids.empty()) return nullptr;
  for (int64_t id : ids) {
    if (_p.readout->getPeerPresence(id) == CallPeerPresence::connected && _p.readout->isPeerSpeaking(id)) return id;
  }
  return ids.front();
}

Json CallPanelSync::buildPayload(CallPhase phase, const QString& status) {
  const CallSessionState& s = *_p.state;
  const QStringList lines = _p.readout->currentLogs();
  const QStringList brief = briefLogs(lines);
  const QString diagnostics = diagnosticsFromLogs(lines);
  // The kept text is replaced only by a non-empty one, so the window does not lose its diagnostics
  // when the current lines no longer hold any.
  if (!diagnostics.isEmpty()) _diagnostics = diagnostics;

  Json payload = Json::object();
  QString callId = s.currentCallId();
  // Before the session has a call id of its own, the waiting invite supplies it. With neither, the
  // key is left out rather than sent empty.
  if (callId.isEmpty() && s.pendingInvite) callId = s.pendingInvite->callId.trimmed();
  if (!callId.isEmpty()) payload["callId"] = toStd(callId);
  // Without an invite this is an empty object, so the lookups below find nothing and their keys
  // stay out of the payload.
  const Json raw = s.pendingInvite ? s.pendingInvite->rawPayload : Json::object();
  if (const Json* epoch = firstOf(raw, {"call_session_epoch", "callSessionEpoch", "session_epoch", "sessionEpoch"})) {
    const QString text = textOf(*epoch);
    if (!text.isEmpty()) payload["callSessionEpoch"] = toStd(text);
  }
  if (const Json* seq = firstOf(raw, {"event_seq", "eventSeq", "seq"})) {
    std::optional<int64_t> value;
    if (seq->is_number_integer()) value = seq->get<int64_t>();
    // The sequence number may come as text: " 17 " gives 17. Text that is not a number and
    // negative values leave `eventSeq` out, while 0 is a valid number and is sent.
    if (seq->is_string()) {
      bool ok = false;
      const qlonglong parsed = textOf(*seq).toLongLong(&ok);
      if (ok) value = parsed;
    }
    if (value && *value >= 0) payload["eventSeq"] = *value;
  }
  const Json* source = firstOf(raw, {"delivery_source"});
  if (!source) source = firstOf(raw, {"source"});
  if (source) {
    const QString text = textOf(*source);
    if (!text.isEmpty()) payload["deliverySource"] = toStd(text);
  }
  payload["status"] = toStd(status);
  // Needs the invite as well as the phase, because the "accept" action returns without doing
  // anything when no invite is pending.
  payload["canAccept"] = phase == CallPhase::ringingIn && s.pendingInvite.has_value();
  payload["contactName"] = toStd(_title());
  payload["callTypeLabel"] = toStd(s.withVideo ? QStringLiteral("Видеозвонок") : QStringLiteral("Аудиозвонок"));
  const std::optional<CallAudioDevice> selected = _p.readout->selectedAudioOutput();
  const QString deviceSource = _deviceSource();
  payload["deviceSource"] = toStd(deviceSource);
  // Whole seconds, rounded down: 12900 ms of ringing gives 12. It is 0 when no ring start is set,
  // and the lower bound keeps a start ahead of the clock from giving a negative wait.
  const int64_t ringWait = s.ringStartMs ? std::max<int64_t>(0, (_p.clock->monotonicMs() - *s.ringStartMs) / 1000) : 0;
  payload["ringWaitSeconds"] = ringWait;
  payload["durationSec"] = static_cast<int64_t>(s.duration.count());
  payload["isMuted"] = !s.microphoneEnabled;
  payload["isVideo"] = s.localVideoEnabled;
  // Stays true in a video call whose camera is off, where `isVideo` is false, and also turns true
  // when an audio call switches its camera on.
  payload["isVideoCall"] = s.withVideo || s.localVideoEnabled;
  payload["isSpeaker"] = _p.readout->speakerOn();
  payload["avatarUrl"] = toStd(s.peerAvatarUrl.value_or(QString()));
  payload["avatarLocalPath"] = "";
  payload["connectionQuality"] = toStd(_quality);
  payload["diagnosticsShort"] = toStd(_diagnostics);
  payload["outgoingStatusHint"] = toStd(_p.outgoingStatusHint ? _p.outgoingStatusHint() : QString());
  Json routes = Json::array();
  for (const CallAudioDevice& option : _p.readout->audioRouteOptions()) {
    // Selection is matched by id, not by label. With no output selected, every route is sent as
    // unselected.
    routes.push_back({{"id", toStd(option.id)},
                      {"label", toStd(option.label)},
                      {"selected", selected && selected->id == option.id}});
  }
  payload["audioRoutes"] = std::move(routes);
  Json briefJson = Json::array();
  for (const QString& line : brief) briefJson.push_back(toStd(line));
  Json linesJson = Json::array();
  for (const QString& line : lines) linesJson.push_back(toStd(line));
  payload["logsBrief"] = std::move(briefJson);
  // The same lines go out under two keys. This one copies and the next one moves, so the order of
  // the two cannot be swapped.
  payload["logsDetailed"] = linesJson;
  payload["logs"] = std::move(linesJson);
  payload["isGroupCall"] = s.isGroupCall;
  payload["isHost"] = s.isHost;
  Json participants = Json::array();
  for (int64_t id : _p.readout->groupRemoteParticipantIdsForUi()) {
    // Someone the readout lists may have no entry in the state. They are still sent, with an empty
    // avatar and slot.
    auto it = s.participants.find(id);
    const Json entry = it != s.participants.end() ? it->second : Json::object();
    auto text = [&entry](const char* key) {
      return entry.is_object() && entry.contains(key) ? toStd(textOf(entry[key])) : std::string();
    };
    participants.push_back({{"userId", id},
                            {"displayName", toStd(_p.readout->getPeerDisplayNameForUi(id))},
                            {"avatarUrl", text("avatar_url")},
                            {"slotId", text("slot_id")},
                            {"presence", toStd(callPeerPresenceName(_p.readout->getPeerPresence(id)))}});
  }
  payload["participants"] = std::move(participants);
  const Json speaker = _activeSpeaker();
  // The type test comes first because `_activeSpeaker` may return null, from which `get` would
  // raise.
  const bool speaking = speaker.is_number_integer() && _p.readout->isPeerSpeaking(speaker.get<int64_t>());
  if (speaker.is_number_integer()) payload["activeSpeakerUserId"] = speaker;
  payload["activeSpeakerName"] =
      speaker.is_number_integer() ? toStd(_p.readout->getPeerDisplayNameForUi(speaker.get<int64_t>())) : std::string();
  payload["isRemoteSpeaking"] = speaking;
  // No measured loudness: 1.0 stands for speaking and 0.0 for silent.
  payload["remoteAudioLevel"] = speaking ? 1.0 : 0.0;
  payload["controlsTelemetry"] = controlsTelemetrySnapshot();
  if (_p.controls.securityChips) payload["securityChips"] = _p.controls.securityChips();
  // While the call screen shows the call, the window steps aside.
  payload["callScreenVisible"] = _p.controls.callScreenShown && _p.controls.callScreenShown();
  return payload;
}

QString CallPanelSync::_title() const {
  const CallSessionState& s = *_p.state;
  const QString title = s.callTitle.value_or(QString()).trimmed();
  const std::vector<int64_t> ids = _p.readout->groupRemoteParticipantIdsForUi();
  QStringList names;
  for (int64_t id : ids) {
    const QString name = _p.readout->getPeerDisplayNameForUi(id);
    // Leaves out placeholder names, and names already taken, so two participants of the same name
    // appear once in the title.
    if (!CallSessionReadout::isPlaceholderDisplayName(name, id) && !names.contains(name)) names.append(name);
  }
  // A call of more than two: the group's own name when the call was given one, else who is in
  // it (a title that is one of them is the first callee's name, not the call's).
  const bool group = s.isGroupCall || ids.size() > 1;
  const bool titled = !title.isEmpty() && !CallSessionReadout::isPlaceholderDisplayName(title, 0);
  if (group && !names.isEmpty() && (!titled || names.contains(title))) {
    // Joins at most `kTitleNames` names and adds how many more there are: two names over the limit
    // end in "и ещё 2". The number covers the names collected above, not participants who still
    // have a placeholder.
    QString joined = names.mid(0, kTitleNames).join(QStringLiteral(", "));
    if (names.size() > kTitleNames) joined += QStringLiteral(" и ещё %1").arg(names.size() - kTitleNames);
    return joined;
  }
  // The remaining order is the call's own title, then the first real name, then a general word, so
  // the window's title is not empty.
  if (titled) return title;
  if (!names.isEmpty()) return names.front();
  return QStringLiteral("Звонок");
}

QString CallPanelSync::_deviceSource() const {
  const std::optional<CallAudioDevice> selected = _p.readout->selectedAudioOutput();
  // One of the built-in routes stands for no device at all: on a desktop the call then plays to
  // the sound server's default output.
  const bool builtIn = selected && (selected->id == CallAudioDevice::defaultEarpiece().id ||
                                    selected->id == CallAudioDevice::defaultSpeaker().id ||
                                    selected->id == CallAudioDevice::bluetoothFallback().id);
  // A chosen device that is not a built-in route wins over what the sound server reports, provided
  // it has a label to show.
  if (selected && !builtIn && !selected->label.trimmed().isEmpty()) return selected->label.trimmed();
  // With this port set, the function ends inside this block. No value gives the general system
  // output text, an empty name gives the no-output text, and any other name is shown trimmed.
  if (_p.controls.systemOutputName) {
    // Named as the server names it; none only when it has none.
    if (const std::optional<QString> system = _p.controls.systemOutputName()) {
      return system->trimmed().isEmpty() ? QString::fromUtf8(platform::LinuxSoundServer::kNoOutput) : system->trimmed();
    }
    return QString::fromUtf8(platform::LinuxSoundServer::kSystemOutput);
  }
  // Reached only without the system output port. Here the label of a built-in route is good
  // enough, and the route kind decides when there is no label.
  if (selected && !selected->label.trimmed().isEmpty()) return selected->label.trimmed();
  switch (_p.readout->audioRoute()) {
    case CallAudioRoute::bluetooth:
      return QStringLiteral("Bluetooth");
    case CallAudioRoute::speaker:
      return QStringLiteral("Громкая связь");
    case CallAudioRoute::earpiece:
      break;
  }
  return QString::fromUtf8(platform::LinuxSoundServer::kSystemOutput);
}

QString CallPanelSync::diagnosticsFromLogs(const QStringList& lines) {
  // Static, so the expressions are built on the first call and reused. Their order here is the
  // order of the parts in the result.
  static const std::vector<std::pair<QRegularExpression, QString>> patterns{
      {QRegularExpression(QStringLiteral("ICE[^\\:]*:\\s*([a-zA-Z_]+)")), QStringLiteral("ICE: ")},
      {QRegularExpression(QStringLiteral("codec=([^\\s,\\]]+)")), QStringLiteral("codec: ")},
      {QRegularExpression(QStringLiteral("rtt=([0-9]+ms)")), QStringLiteral("RTT: ")},
      {QRegularExpression(QStringLiteral("jitter=([0-9\\.]+s?)")), QStringLiteral("jitter: ")}};
  QStringList parts;
  for (const auto& [pattern, label] : patterns) {
    // Searches from the newest line back and stops at the first value, separately for each
    // pattern. For "ICE state: checking" followed by "ICE state: connected rtt=40ms" the result is
    // "ICE: connected • RTT: 40ms". A pattern without a match adds no part.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
      const QRegularExpressionMatch match = pattern.match(*it);
      if (!match.hasMatch()) continue;
      const QString value = match.captured(1).trimmed();
      if (value.isEmpty()) continue;
      parts.append(label + value);
      break;
    }
  }
  return parts.join(QStringLiteral(" • "));
}

QStringList CallPanelSync::briefLogs(const QStringList& lines) {
  QStringList selected;
  for (const QString& line : lines) {
    const QString lower = line.toLower();
    if (line.contains(QStringLiteral("⚠️")) || line.contains(QStringLiteral("❌")) ||
        line.contains(QLatin1String("CALL_PHASE")) || lower.contains(QLatin1String("ice")) ||
        lower.contains(QLatin1String("reconnect")) || lower.contains(QLatin1String("timeout"))) {
      selected.append(line);
    }
  }
  // When no line qualifies, the plain log is used, so the brief view is empty only if the log is.
  // The last `kBriefLines` are kept, oldest first, and the lower bound covers a list shorter than
  // that.
  const QStringList& from = selected.isEmpty() ? lines : selected;
  return from.mid(std::max<qsizetype>(0, from.size() - kBriefLines));
}

QString CallPanelSync::qualityText(const std::vector<double>& scores) {
  // Also keeps the average below from dividing by zero.
  if (scores.empty()) return QStringLiteral("Качество: —");
  double sum = 0;
  for (double score : scores) sum += score;
  const double average = sum / static_cast<double>(scores.size());
  // The label follows the exact average, the text shows two decimals. Scores 4.2 and 3.4 average
  // 3.8 and read "Хорошо (3.80)"; an average of 3.996 is still "Хорошо" though it prints as 4.00.
  const QString label = average >= 4.0   ? QStringLiteral("Отлично")
                        : average >= 3.5 ? QStringLiteral("Хорошо")
                        : average >= 3.0 ? QStringLiteral("Средне")
                                         : QStringLiteral("Плохо");
  return QStringLiteral("Качество: %1 (%2)").arg(label, QString::number(average, 'f', 2));
}

Json CallPanelSync::controlsTelemetrySnapshot() const {
  const std::map<QString, ControlCounts> counters =
      _p.controlCounters ? _p.controlCounters() : std::map<QString, ControlCounts>{};
  Json actions = Json::object();
  for (const auto& [name, counts] : counters) {
    // The average is taken over successful runs alone; dropped and failed ones do not enter the
    // divisor. Three successes totalling 250 ms give 83, and no success gives 0 instead of a
    // division by zero.
    const int64_t average =
        counts.success > 0 ? std::llround(static_cast<double>(counts.totalLatencyMs) / counts.success) : 0;
    actions[toStd(name)] = {{"success", counts.success},
                            {"dropped", counts.dropped},
                            {"failed", counts.failed},
                            {"avg_latency_ms", average}};
  }
  return {{"actions", std::move(actions)},
          {"timestamp", toStd(_p.clock->nowUtc().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")))}};
}

QCoro::Task<void> CallPanelSync::refreshMetrics() {
  // One refresh at a time: `sync` may call again while the scores are still being fetched.
  if (!_shown || _metricsInFlight) co_return;
  const int64_t now = _p.clock->monotonicMs();
  // The interval runs from the end of the previous refresh, failed ones included, since the time
  // is stored after the `catch`.
  if (_lastMetricsMs && now - *_lastMetricsMs < kMetricsIntervalMs) co_return;
  _metricsInFlight = true;
  QPointer<CallPanelSync> self(this);
  try {
    std::vector<double> scores;
    if (_p.controls.qualityScores) {
      auto asking = _p.controls.qualityScores();
      scores = co_await asking;
    }
    if (!self) co_return;
    // Without a `qualityScores` port the list stays empty, and the text becomes the dash form.
    _quality = qualityText(scores);
    const QString diagnostics = diagnosticsFromLogs(_p.readout->currentLogs());
    if (!diagnostics.isEmpty()) _diagnostics = diagnostics;
  } catch (...) {
    // A quality the media side cannot give leaves the last text.
  }
  // Checked again because the `catch` path also arrives here, possibly after the object is gone.
  // Clearing the flag on both paths matters: left set, it would block every later refresh.
  if (!self) co_return;
  _lastMetricsMs = _p.clock->monotonicMs();
  _metricsInFlight = false;
}

// Chooses how to leave by phase: a ringing invite is declined, a live call is hung up if the
// caller allows it, and the rest is cancelled. Each branch ends the function even if its port is
// empty, so an incoming ring does not fall through to a cancel.
QCoro::Task<void> CallPanelSync::_declineOrEnd(bool hangupWhenLive) {
  const CallSessionState& s = *_p.state;
  const Controls& c = _p.controls;
  if (s.phase == CallPhase::ringingIn) {
    const QString callId = s.pendingInvite ? s.pendingInvite->callId : s.currentCallId();
    if (c.declineInviteById) {
      auto declining = c.declineInviteById(callId);
      co_await declining;
    }
    co_return;
  }
  const bool live =
      s.phase == CallPhase::connected || s.phase == CallPhase::connecting || s.phase == CallPhase::reconnecting;
  // "replyAndDecline" passes false, so with that action a live call goes to `cancelCall` and not
  // to `hangup`.
  if (hangupWhenLive && live) {
    if (c.hangup) {
      auto leaving = c.hangup();
      co_await leaving;
    }
    co_return;
  }
  if (c.cancelCall) {
    auto cancelling = c.cancelCall();
    co_await cancelling;
  }
}

// Runs one window action, chosen by its name; an unknown name does nothing. `c` and `s` are
// reached through this object, so after each wait `self` is checked before either is used again.
QCoro::Task<void> CallPanelSync::handleAction(QVariant arguments) {
  const QVariantMap args = argumentMap(arguments);
  const QString action = textArgument(args, "action");
  const Controls& c = _p.controls;
  const CallSessionState& s = *_p.state;
  QPointer<CallPanelSync> self(this);
  if (action == QLatin1String("toggleMute")) {
    // A given flag sets the state, so a repeated message does no harm; only without the flag is
    // the mute toggled. "toggleSpeaker" follows the same rule.
    if (const std::optional<bool> muted = boolArgument(args, "isMuted"); muted && c.setMicrophoneMuted) {
      auto muting = c.setMicrophoneMuted(*muted);
      co_await muting;
    } else if (!muted && c.toggleMute) {
      auto toggling = c.toggleMute();
      co_await toggling;
    }
  } else if (action == QLatin1String("toggleSpeaker")) {
    if (const std::optional<bool> on = boolArgument(args, "isSpeaker"); on && c.setSpeakerphoneOn) {
      auto switching = c.setSpeakerphoneOn(*on);
      co_await switching;
    } else if (!on && c.toggleSpeaker) {
      auto toggling = c.toggleSpeaker();
      co_await toggling;
    }
  } else if (action == QLatin1String("selectOutput")) {
    const QString routeId = textArgument(args, "routeId");
    const std::vector<CallAudioDevice> options = _p.readout->audioRouteOptions();
    // The id is looked up in the routes available now, so a choice of a device that has gone since
    // the window was drawn is ignored.
    auto found = std::find_if(options.begin(), options.end(),
                              [&routeId](const CallAudioDevice& option) { return option.id == routeId; });
    if (found != options.end() && c.setAudioRouteOption) {
      auto selecting = c.setAudioRouteOption(*found);
      co_await selecting;
    }
  } else if (action == QLatin1String("toggleVideo")) {
    const std::optional<bool> video = boolArgument(args, "isVideo");
    // The port can only toggle, so a request for the state already in force is skipped: "isVideo"
    // true with the camera on would otherwise turn it off.
    if ((!video || *video != s.localVideoEnabled) && c.toggleVideo) {
      auto toggling = c.toggleVideo();
      co_await toggling;
      if (!self) co_return;
    }
    // Read after the toggle, so it sees the state the toggle left. In a call begun with video the
    // surface opens even when the camera has just been switched off.
    if ((s.localVideoEnabled || s.withVideo) && c.openVideoSurface)
      c.openVideoSurface(QStringLiteral("mac_panel_toggle_video"));
  } else if (action == QLatin1String("switchCamera")) {
    if (c.switchCamera) {
      auto switching = c.switchCamera();
      co_await switching;
    }
  } else if (action == QLatin1String("addParticipant")) {
    const std::optional<int64_t> userId = idArgument(args, "userId");
    if (userId && *userId > 0 && c.inviteParticipants) {
      auto inviting = c.inviteParticipants({*userId});
      // The invite sheet opens when no usable id came at all. An id of 0 or below neither invites
      // nor opens it.
      co_await inviting;
    } else if (!userId && c.showInviteSheet) {
      c.showInviteSheet();
    }
  } else if (action == QLatin1String("removeParticipant")) {
    const std::optional<int64_t> userId = idArgument(args, "userId");
    if (userId && *userId > 0 && c.removeParticipant) {
      auto removing = c.removeParticipant(*userId);
      co_await removing;
    }
  } else if (action == QLatin1String("accept")) {
    if (!s.pendingInvite || !c.acceptInvite) co_return;
    // A copy, because accepting may clear or replace the pending invite, and its `withVideo` is
    // still needed after the wait.
    const CallInvite invite = *s.pendingInvite;
    const bool withVideo = boolArgument(args, "withVideo").value_or(false);
    auto accepting = c.acceptInvite(invite, withVideo);
    co_await accepting;
    if (!self) co_return;
    if ((withVideo || invite.withVideo) && c.openVideoSurface)
      c.openVideoSurface(QStringLiteral("mac_panel_accept_video"));
  } else if (action == QLatin1String("decline") || action == QLatin1String("hangup")) {
    auto ending = _declineOrEnd(true);
    co_await ending;
  } else if (action == QLatin1String("replyAndDecline") || action == QLatin1String("sendMessageOnly")) {
    const QString message = textArgument(args, "message").trimmed();
    // The reply goes out before the call is ended, as `_sendQuickReply` takes the chat from the
    // session state. It logs a failed send instead of raising it, so the decline still follows;
    // "sendMessageOnly" stops after the reply.
    if (!message.isEmpty()) {
      auto replying = _sendQuickReply(message);
      co_await replying;
      if (!self) co_return;
    }
    if (action == QLatin1String("replyAndDecline")) {
      auto ending = _declineOrEnd(false);
      co_await ending;
    }
  } else if (action == QLatin1String("redial")) {
    auto redialing = _redial();
    co_await redialing;
  } else if (action == QLatin1String("openCallScreen")) {
    if (c.openCallScreen) c.openCallScreen();
  }
}

QCoro::Task<void> CallPanelSync::_sendQuickReply(QString text) {
  const QString trimmed = text.trimmed();
  // A missing chat id becomes 0 and fails the test below, as does a text that is blank after
  // trimming.
  const int64_t chatId = _p.state->chatId.value_or(0);
  if (chatId <= 0 || trimmed.isEmpty() || !_p.controls.sendMessage) co_return;
  QPointer<CallPanelSync> self(this);
  CallLog* log = _p.log;
  ChatSendOptions options;
  // Milliseconds scaled to microseconds, so the last three digits are zeros. For chat 7 at 1000 ms
  // the message id is "call-quick-reply-7-1000000"; two replies to one chat within the same
  // millisecond would share an id.
  const int64_t micros = _p.clock->nowUtc().toMSecsSinceEpoch() * 1000;
  options.extraFields = {
      {"client_message_id", toStd(QStringLiteral("call-quick-reply-%1-%2").arg(chatId).arg(micros))}};
  // Kept until after the `self` check, so that one check guards the log on both the success and
  // the failure path.
  std::optional<QString> failure;
  try {
    auto sending = _p.controls.sendMessage(chatId, trimmed, options);
    co_await sending;
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  if (!self) co_return;
  if (!failure) {
    log->add(QStringLiteral("💬 Быстрый ответ отправлен в чат"));
  } else {
    log->add(QStringLiteral("⚠️ Не удалось отправить быстрый ответ: ") + *failure);
  }
}

// Starts a new call in the same chat from the member list the server gives now, not from the
// participants of the last call.
QCoro::Task<void> CallPanelSync::_redial() {
  const int64_t chatId = _p.state->chatId.value_or(0);
  CallLog* log = _p.log;
  if (chatId <= 0) {
    log->add(QStringLiteral("⚠️ redial: chatId отсутствует"));
    co_return;
  }
  if (!_p.controls.get || !_p.controls.startCallFromChat) co_return;
  QPointer<CallPanelSync> self(this);
  try {
    auto reading = _p.controls.get(QStringLiteral("/chat/%1").arg(chatId), kRedialFetchTimeout);
    const Json chat = co_await reading;
    if (!self) co_return;
    const Json noMembers = Json::array();
    // A reply that is not an object, or has no members, falls to the empty array and stops at the
    // next test. Past that test `chat` is known to be an object, which the title and type lookups
    // rely on.
    const Json& members = chat.is_object() && chat.contains("members") ? chat["members"] : noMembers;
    if (!members.is_array() || members.empty()) {
      log->add(QStringLiteral("⚠️ redial: участники чата не найдены"));
      co_return;
    }
    Json maps = Json::array();
    for (const Json& member : members) {
      // Entries that are not objects are dropped one by one and do not stop the redial.
      if (member.is_object()) maps.push_back(member);
    }
    QString title = chat.contains("title") ? textOf(chat["title"]) : QString();
    // The server's title comes first, then the title of the last call, then a general word.
    if (title.isEmpty()) title = _p.state->callTitle.value_or(QString());
    if (title.trimmed().isEmpty()) title = QStringLiteral("Звонок");
    // Video is asked for again if the call was a video call or the own camera is on in the state.
    const bool withVideo = _p.state->withVideo || _p.state->localVideoEnabled;
    const QString chatType = chat.contains("type") ? textOf(chat["type"]) : QString();
    _p.controls.startCallFromChat(chatId, title, maps, withVideo, chatType);
  } catch (const std::exception& error) {
    if (!self) co_return;
    log->add(QStringLiteral("⚠️ redial failed: ") + QString::fromUtf8(error.what()));
  }
}

}  // namespace tamrix
