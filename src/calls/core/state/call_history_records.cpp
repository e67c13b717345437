#include "calls/core/state/call_history_records.h"

namespace tamrix {

namespace {

std::optional<QString> historyRecordsTextOf(const Json& map, const char* key) {
  if (!map.is_object()) return std::nullopt;
  const auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return std::nullopt;
  const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

bool isLocal(const Json& map) {
  if (!map.is_object()) return false;
  const auto it = map.find("is_local");
  return it != map.end() && it->is_boolean() && it->get<bool>();
}

calls::CallHistoryManager::Participant participantOf(const CallSessionState& call, int64_t userId, const Json& map,
                                                     std::optional<int64_t> ownUserId) {
  calls::CallHistoryManager::Participant p;
  p.userId = userId;
  p.displayName =
      historyRecordsTextOf(map, "display_name").value_or(historyRecordsTextOf(map, "name").value_or(QString()));
  if (p.displayName.isEmpty()) {
    const auto named = call.participantDirectory.find(userId);
    if (named != call.participantDirectory.end()) p.displayName = named->second.trimmed();
  }
  p.avatarUrl = historyRecordsTextOf(map, "avatar_url");
  p.isLocal = isLocal(map) || (ownUserId && userId == *ownUserId);
  return p;
}

bool present(const std::optional<QString>& text) { return text && !text->trimmed().isEmpty(); }

}  // namespace

std::optional<calls::CallHistoryManager::Participant> CallHistoryRecords::primaryPeer(
    const CallSessionState& call, std::optional<int64_t> ownUserId) {
  // The participant map is ordered by user id: the first remote one is the peer.
  for (const auto& [userId, map] : call.participants) {
    if (isLocal(map) || (ownUserId && userId == *ownUserId)) continue;
    calls::CallHistoryManager::Participant peer = participantOf(call, userId, map, ownUserId);
    if (!present(peer.avatarUrl) && present(call.peerAvatarUrl)) peer.avatarUrl = call.peerAvatarUrl;
    return peer;
  }
  if (call.pendingInvite && call.pendingInvite->callerUserId) {
    calls::CallHistoryManager::Participant caller;
    caller.userId = *call.pendingInvite->callerUserId;
    caller.displayName = call.pendingInvite->callerName;
    caller.avatarUrl =
        present(call.pendingInvite->callerAvatarUrl) ? call.pendingInvite->callerAvatarUrl : call.peerAvatarUrl;
    return caller;
  }
  return std::nullopt;
}

calls::CallHistoryManager::FinishedCall CallHistoryRecords::finishedCall(const CallSessionState& call,
                                                                         CallPhase endPhase,
                                                                         std::optional<QString> resultDetail,
                                                                         bool encrypted,
                                                                         std::optional<int64_t> ownUserId) {
  calls::CallHistoryManager::FinishedCall out;
  const QString callId = call.effectiveCallIdForLogs();
  if (!callId.isEmpty()) out.callId = callId;
  out.callTitle = call.callTitle;
  out.chatId = call.chatId;
  out.duration = call.duration;
  out.endPhase = endPhase;
  out.isEncrypted = encrypted;
  out.isOutgoing = call.isHost;
  for (const auto& [userId, map] : call.participants)
    out.participants.push_back(participantOf(call, userId, map, ownUserId));
  out.peerAvatarUrl = call.peerAvatarUrl;
  out.primaryPeer = primaryPeer(call, ownUserId);
  out.resultDetail = std::move(resultDetail);
  out.withVideo = call.withVideo;
  return out;
}

calls::CallHistoryManager::MissedCall CallHistoryRecords::missedCall(const CallInvite& invite) {
  calls::CallHistoryManager::MissedCall out;
  out.callId = invite.callId;
  out.callerAvatarUrl = invite.callerAvatarUrl;
  out.callerId = invite.callerUserId;
  out.callerName = invite.callType == QLatin1String("group") ? invite.chatTitle : invite.callerName;
  out.chatId = invite.chatId;
  if (!invite.chatTitle.isEmpty()) out.chatTitle = invite.chatTitle;
  out.withVideo = invite.withVideo;
  return out;
}

}  // namespace tamrix
