#pragma once

#include "core/json.h"
#include "services/call_events/call_invite.h"
#include "services/call_events/call_phase.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace tamrix {

// The one call `CallService` holds: its identity, its phase and what the server told of it. The
// collaborators of the call service read and write it; the call-state reset returns what belongs
// to one call to its initial value, while the chat id, the title and the video flag stay until
// the next call sets them (a redial reads them).
struct CallSessionState {
  CallPhase phase = CallPhase::idle;
  QString lastPhaseReason;

  std::optional<QString> callId;
  std::optional<QString> logCallId;  // the call id while the full clean-up's last phase change runs
  std::optional<int64_t> chatId;
  std::optional<QString> callTitle;
  std::optional<QString> chatType;       // as the start was given it, trimmed; none for a plain direct chat
  std::optional<QString> peerAvatarUrl;  // the other party's picture of a direct call
  bool withVideo = false;

  bool isHost = false;
  // The group call's host as the server names it (for an own call, the own user).
  std::optional<int64_t> hostUserId;
  // The one other party of a direct call, fixed when the call is set up: only its terminal
  // messages end the call.
  std::optional<int64_t> directPeerUserId;
  bool isGroupCall = false;
  bool startingOutgoing = false;
  bool preparing = false;
  bool historyRecorded = false;
  bool chatSummarySent = false;
  bool userMinimised = false;
  bool audioDevicesReadied = false;
  bool microphoneEnabled = true;
  bool localVideoEnabled = true;

  std::optional<QString> callToken;
  std::optional<QDateTime> tokenIssuedAt;
  std::optional<int64_t> tokenLifetimeSeconds;
  std::optional<QString> ownerHost;

  // The recipient an accepted invite named; none for an outgoing call.
  std::optional<int64_t> inviteRecipientUserId;
  std::optional<QString> inviteRecipientSlotId;
  std::optional<CallInvite> pendingInvite;

  std::set<int64_t> allowedParticipantIds;
  // User id -> the participant's map (`display_name`, `slot_id`, ...; the signed-in user's own
  // entry carries `is_local` true).
  std::map<int64_t, Json> participants;
  std::map<int64_t, QString> participantDirectory;  // user id -> display name, from the members
  std::set<int64_t> joinedPeers;
  std::set<int64_t> peersConnectedOnce;   // a peer seen connected earlier in this call
  std::map<int64_t, bool> voiceActivity;  // user id -> speaking

  std::optional<QString> detailStatus;
  std::optional<QString> endText;
  // How the last call ended as its record says it (`declined`, `no_answer`, ...; none for a plain
  // end), set by the clean-up once the call's own state is gone, so the ended window can say it.
  std::optional<QString> endedDetail;
  std::chrono::seconds duration{0};
  std::optional<int64_t> ringStartMs;
  std::optional<int64_t> connectingSinceMs;
  std::optional<int64_t> reconnectingSinceMs;
  int reconnectWatchdogStage = 0;
  int extendedReconnectEscalations = 0;  // escalations of the reconnect watchdog in this call

  // Incoming media signaling held back while an accepted call's media is prepared.
  bool deferIncomingMediaSignaling = false;

  // The call id, else the pending invite's, else the clean-up's log call id.
  QString effectiveCallIdForLogs() const {
    if (callId && !callId->trimmed().isEmpty()) return callId->trimmed();
    if (pendingInvite && !pendingInvite->callId.trimmed().isEmpty()) return pendingInvite->callId.trimmed();
    return logCallId.value_or(QString()).trimmed();
  }
  QString currentCallId() const { return callId.value_or(QString()).trimmed(); }

  // What belongs to one call goes back to its initial value.
  void resetCall() {
    CallSessionState fresh;
    fresh.phase = phase;
    fresh.lastPhaseReason = lastPhaseReason;
    fresh.chatId = chatId;
    fresh.callTitle = callTitle;
    fresh.chatType = chatType;
    fresh.peerAvatarUrl = peerAvatarUrl;
    fresh.withVideo = withVideo;
    fresh.logCallId = logCallId;
    *this = std::move(fresh);
  }
};

}  // namespace tamrix
