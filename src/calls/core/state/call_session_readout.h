#pragma once

#include "calls/core/state/call_media_ports.h"
#include "calls/core/state/call_peer_presence.h"
#include "calls/core/state/call_session_state.h"
#include "calls/models/call_audio_device.h"
#include "calls/models/call_audio_route.h"
#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class CallLog;

// The read-only side of the call that the call screen and the panel show (whether a call is
// active, the audio route, the peers' names, speaking flags and presence), and the audio route
// snapshot that the call's logs take when the sound goes somewhere unexpected. The audio manager
// and the WebRTC side are read through the media ports, so a missing part reads as its default.
class CallSessionReadout : public QObject {
  Q_OBJECT
public:
  CallSessionReadout(const CallSessionState& state, const CallMediaPorts& media, CallLog& log,
                     std::function<std::optional<int64_t>()> ownUserId, QObject* parent = nullptr);

  bool hasActiveCall() const;
  bool speakerOn() const;
  CallAudioRoute audioRoute() const;
  std::vector<CallAudioDevice> audioRouteOptions() const;
  std::optional<CallAudioDevice> selectedAudioOutput() const;
  QStringList currentLogs() const;
  int remoteParticipantCount() const;
  std::vector<int64_t> groupRemoteParticipantIdsForUi() const;
  QString getPeerDisplayNameForUi(int64_t userId) const;
  bool isPeerSpeaking(int64_t userId) const;
  CallPeerPresence getPeerPresence(int64_t userId) const;

  static bool isPlaceholderDisplayName(const QString& name, int64_t userId);
  // An integer as it is, a text holding one (sign, decimal or 0x hex, blanks around), else none.
  static std::optional<int64_t> safeInt(const Json& value);

  QCoro::Task<Json> collectAudioRouteSnapshot(bool refresh);
  QCoro::Task<void> logAudioRouteSnapshot(QString reason, std::optional<int64_t> peerUserId = std::nullopt);

private:
  const CallSessionState& _state;
  const CallMediaPorts& _media;
  CallLog& _log;
  std::function<std::optional<int64_t>()> _ownUserId;
};

}  // namespace tamrix
