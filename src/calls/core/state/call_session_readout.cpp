/*
 * Turns the call's session state and the answers of the media ports into plain values, and writes
 * the audio route snapshot to the call's logs. The getters compute their result on each call and
 * cache nothing, so two calls in a row may differ when the state changed between them. Peer
 * questions combine several sources in a fixed order of trust. The snapshot part is a coroutine:
 * it collects first, then checks that the object still exists, and logs only after that.
 */
#include "calls/core/state/call_session_readout.h"

#include "calls/core/state/call_error_model.h"
#include "calls/core/state/call_log.h"

#include <QPointer>

#include <algorithm>
#include <limits>
#include <set>

namespace tamrix {

namespace {

const QString kFallbackName = QStringLiteral("Пользователь");

// The short form of webrtcbin's state text ("RTCIceConnectionState.RTCIceConnectionStateConnected"
// gives "Connected"); a bare "connected" is taken as well.
QString iceStateMember(QString text) {
  text = text.trimmed();
  // The last dot counts, so any number of leading qualifiers goes; a text without a dot passes on
  // whole.
  if (const qsizetype dot = text.lastIndexOf(QLatin1Char('.')); dot >= 0) text = text.mid(dot + 1);
  const QLatin1String prefix("RTCIceConnectionState");
  if (text.startsWith(prefix)) text = text.mid(prefix.size());
  return text;
}

// Compares the whole member name. A search for "connected" inside the text would also match
// "Disconnected" and count a dropped path as healthy.
bool isIceHealthy(const QString& text) {
  const QString member = iceStateMember(text);
  return member.compare(QLatin1String("connected"), Qt::CaseInsensitive) == 0 ||
         member.compare(QLatin1String("completed"), Qt::CaseInsensitive) == 0;
}

// A missing key and a JSON null both give `absent`. A string comes out without its quotes, any
// other value as JSON text.
QString snapshotText(const Json& snapshot, const char* key, const QString& absent) {
  const auto it = snapshot.find(key);
  if (it == snapshot.end() || it->is_null()) return absent;
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  return QString::fromUtf8(dumpJson(*it));
}

}  // namespace

// State, ports and log are kept as references, so they must outlive this object.
CallSessionReadout::CallSessionReadout(const CallSessionState& state, const CallMediaPorts& media, CallLog& log,
                                       std::function<std::optional<int64_t>()> ownUserId, QObject* parent)
    : QObject(parent), _state(state), _media(media), _log(log), _ownUserId(std::move(ownUserId)) {}

// An outgoing call counts as active from `startingOutgoing` on, before it has a call id. After
// that it takes both a non-blank id and a phase other than idle, ended or failed.
bool CallSessionReadout::hasActiveCall() const {
  if (_state.startingOutgoing) return true;
  return !_state.currentCallId().isEmpty() && _state.phase != CallPhase::idle && _state.phase != CallPhase::ended &&
         _state.phase != CallPhase::failed;
}

// A selected device decides alone, even when the route says otherwise; the route is asked only
// when no device is selected.
bool CallSessionReadout::speakerOn() const {
  if (const std::optional<CallAudioDevice> selected = selectedAudioOutput())
    return selected->type == CallAudioDeviceType::speaker;
  return audioRoute() == CallAudioRoute::speaker;
}

CallAudioRoute CallSessionReadout::audioRoute() const {
  return _media.audioRoute ? _media.audioRoute() : CallAudioRoute::earpiece;
}

// The result is never empty: an unset port and an empty answer both lead to the two default
// devices.
std::vector<CallAudioDevice> CallSessionReadout::audioRouteOptions() const {
  std::vector<CallAudioDevice> options =
      _media.audioRouteOptions ? _media.audioRouteOptions() : std::vector<CallAudioDevice>{};
  if (!options.empty()) return options;
  // Without known devices the screen still offers the two routes every call has.
  return {CallAudioDevice::defaultEarpiece(), CallAudioDevice::defaultSpeaker()};
}

std::optional<CallAudioDevice> CallSessionReadout::selectedAudioOutput() const {
  return _media.selectedAudioOutput ? _media.selectedAudioOutput() : std::nullopt;
}

QStringList CallSessionReadout::currentLogs() const { return _log.lines(); }

// Counts every entry not marked as the own one. An entry that is no object, or whose `is_local` is
// missing or not a boolean, counts as remote: of `{"is_local": true}`, `{}` and null, two are
// counted.
int CallSessionReadout::remoteParticipantCount() const {
  int count = 0;
  for (const auto& [userId, participant] : _state.participants) {
    const auto local = participant.is_object() ? participant.find("is_local") : participant.end();
    // The type tests come before `get<bool>()`, which throws on a value that is not a boolean.
    const bool isLocal =
        participant.is_object() && local != participant.end() && local->is_boolean() && local->get<bool>();
    count += isLocal ? 0 : 1;
  }
  return count;
}

// Joins the allowed ids with the present ones, so invited people who have not joined are listed
// too. The set removes duplicates and sorts: allowed 5 and 2, present 2 and 9, own id 5 give 2, 9.
// `is_local` is not looked at here, so without a known own id nobody is taken out.
std::vector<int64_t> CallSessionReadout::groupRemoteParticipantIdsForUi() const {
  std::set<int64_t> ids(_state.allowedParticipantIds.begin(), _state.allowedParticipantIds.end());
  for (const auto& [userId, participant] : _state.participants) ids.insert(userId);
  const std::optional<int64_t> own = _ownUserId ? _ownUserId() : std::nullopt;
  if (own) ids.erase(*own);
  return {ids.begin(), ids.end()};
}

// Sources in order: the participant's `display_name` unless it is a placeholder, then the member
// directory unless blank, then the general name. The screen therefore gets a non-empty text for
// any id.
QString CallSessionReadout::getPeerDisplayNameForUi(int64_t userId) const {
  if (const auto it = _state.participants.find(userId); it != _state.participants.end() && it->second.is_object()) {
    const auto name = it->second.find("display_name");
    if (name != it->second.end() && name->is_string()) {
      const QString trimmed = QString::fromStdString(name->get<std::string>()).trimmed();
      if (!isPlaceholderDisplayName(trimmed, userId)) return trimmed;
    }
  }
  if (const auto it = _state.participantDirectory.find(userId); it != _state.participantDirectory.end()) {
    const QString trimmed = it->second.trimmed();
    if (!trimmed.isEmpty()) return trimmed;
  }
  return kFallbackName;
}

// Ignores letter case and outer blanks. The id is part of the test: for user 42 "User_42" is a
// placeholder, while "user 43" is taken as a real name.
bool CallSessionReadout::isPlaceholderDisplayName(const QString& name, int64_t userId) {
  // The entries of the list below must be lower case, since they are compared with this lowered
  // text.
  const QString lower = name.trimmed().toLower();
  if (lower.isEmpty()) return true;
  const QString id = QString::number(userId);
  // Names a caller fills in before the real one is known; showing them would hide the peer.
  const QStringList placeholders{
      kFallbackName.toLower(),       QStringLiteral("звонок"),          QStringLiteral("я"),
      QStringLiteral("неизвестный"), QStringLiteral("входящий звонок"), QStringLiteral("входящий вызов"),
      QStringLiteral("user ") + id,  QStringLiteral("user-") + id,      QStringLiteral("user_") + id};
  return placeholders.contains(lower);
}

// A peer without an entry reads as silent.
bool CallSessionReadout::isPeerSpeaking(int64_t userId) const {
  const auto it = _state.voiceActivity.find(userId);
  return it != _state.voiceActivity.end() && it->second;
}

// Any one sign of a connection is enough and outweighs a bad ICE text: a peer with a remote stream
// is connected even while its path reads "Disconnected".
CallPeerPresence CallSessionReadout::getPeerPresence(int64_t userId) const {
  const QString ice = _media.peerIceState ? _media.peerIceState(userId) : QString();
  if ((_media.hasRemoteStream && _media.hasRemoteStream(userId)) || isIceHealthy(ice) ||
      _state.joinedPeers.count(userId) > 0)
    return CallPeerPresence::connected;
  // A peer whose path drops after it was in the call is gone or coming back; one that never made
  // it is still on its way.
  const bool wasConnected = _state.peersConnectedOnce.count(userId) > 0;
  if (ice.contains(QLatin1String("Failed")) || ice.contains(QLatin1String("Disconnected")))
    return wasConnected ? CallPeerPresence::offline : CallPeerPresence::connecting;
  if (ice.contains(QLatin1String("Checking")) || ice.contains(QLatin1String("New")))
    return wasConnected ? CallPeerPresence::reconnecting : CallPeerPresence::connecting;
  // Reached with a text that names none of the states above, among them the empty one of an unset
  // port.
  return CallPeerPresence::offline;
}

std::optional<int64_t> CallSessionReadout::safeInt(const Json& value) {
  // Must come before the signed test, which is true for unsigned numbers as well; a value above
  // the int64 maximum would otherwise wrap into a negative one.
  if (value.is_number_unsigned()) {
    const auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  // Fractions, booleans, null, arrays and objects end here.
  if (!value.is_string()) return std::nullopt;
  QString text = QString::fromStdString(value.get<std::string>()).trimmed();
  // The sign is taken off before the prefix is looked for, so "-0x1F" works: negative, base 16,
  // "1F" is 31, result -31.
  bool negative = false;
  if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) {
    negative = text.startsWith(QLatin1Char('-'));
    text = text.mid(1);
  }
  int base = 10;
  if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    base = 16;
    text = text.mid(2);
  }
  // A lone sign or a lone "0x" has nothing left by now.
  if (text.isEmpty()) return std::nullopt;
  // Stricter than `toLongLong`, which would itself accept a second sign, a second "0x" or inner
  // leading blanks. The 0x7f limit drops digits of other scripts, which `isDigit` accepts.
  for (const QChar c : text) {
    const bool digit = base == 16 ? (c.isDigit() || QStringLiteral("abcdefABCDEF").contains(c)) : c.isDigit();
    if (!digit || c.unicode() > 0x7f) return std::nullopt;
  }
  bool ok = false;
  const qlonglong magnitude = text.toLongLong(&ok, base);
  // Too many digits give none. A parsed magnitude is at most the int64 maximum, so negating it
  // cannot overflow.
  if (!ok) return std::nullopt;
  return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

// The result is an object in every case, so callers can look up keys and iterate without a type
// check. An exception from the port passes through to the caller.
QCoro::Task<Json> CallSessionReadout::collectAudioRouteSnapshot(bool refresh) {
  if (!_media.collectAudioRouteSnapshot) co_return Json::object();
  Json snapshot = co_await _media.collectAudioRouteSnapshot(refresh);
  if (!snapshot.is_object()) snapshot = Json::object();
  co_return snapshot;
}

QCoro::Task<void> CallSessionReadout::logAudioRouteSnapshot(QString reason, std::optional<int64_t> peerUserId) {
  // The object may be destroyed while the snapshot is awaited; this pointer then reads null.
  QPointer<CallSessionReadout> self(this);
  Json snapshot;
  QString failure;
  try {
    auto collecting = collectAudioRouteSnapshot(true);
    snapshot = co_await collecting;
  } catch (...) {
    // The handler only stores the text, because `_log` may not be touched until the check of
    // `self` below has passed.
    failure = call_errors::errorText(std::current_exception());
  }
  if (!self) co_return;
  if (!failure.isEmpty()) {
    _log.add(QStringLiteral("⚠️ audio_route_snapshot_failed reason=%1 error=%2").arg(reason, failure));
    co_return;
  }
  // The call's own log gets three chosen fields; the remote entry below carries the whole
  // snapshot.
  _log.add(QStringLiteral("🔊 audio_route_snapshot reason=%1 route=%2 selected=%3 native=%4")
               .arg(reason, snapshotText(snapshot, "audio_route", QStringLiteral("unknown")),
                    snapshotText(snapshot, "selected_output_type", QStringLiteral("none")),
                    snapshotText(snapshot, "native_current_device_type", QStringLiteral("unknown"))));
  const QString callId = _state.effectiveCallIdForLogs();
  Json fields{{"call_id", callId.isEmpty() ? Json() : Json(toStd(callId))},
              {"phase", toStd(callPhaseName(_state.phase))},
              {"reason", toStd(reason)},
              {"peerUserId", peerUserId ? Json(*peerUserId) : Json()}};
  // Copied last, so a snapshot key named like one of the four fields above replaces it.
  for (auto it = snapshot.begin(); it != snapshot.end(); ++it) fields[it.key()] = it.value();
  _log.remote(QStringLiteral("Call audio route snapshot"), fields);
}

}  // namespace tamrix
