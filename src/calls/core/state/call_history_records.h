#pragma once

#include "calls/core/state/call_session_state.h"
#include "calls/history/call_history_manager.h"

#include <optional>

namespace tamrix {

// What the call history is told of a call that ended or of an invite nobody answered, read from
// the call's state.
class CallHistoryRecords {
public:
  CallHistoryRecords() = delete;

  // `encrypted`: the call's key manager held at least one key. `ownUserId`: the signed-in user,
  // whose record is the local one even where the server's copy of it carries no local mark.
  static calls::CallHistoryManager::FinishedCall finishedCall(const CallSessionState& call, CallPhase endPhase,
                                                              std::optional<QString> resultDetail, bool encrypted,
                                                              std::optional<int64_t> ownUserId = std::nullopt);
  // A group invite is named by its chat, a direct one by its caller.
  static calls::CallHistoryManager::MissedCall missedCall(const CallInvite& invite);
  // The first remote participant by user id, its picture completed from the call's; else the
  // caller of a held invite; else none.
  static std::optional<calls::CallHistoryManager::Participant> primaryPeer(
      const CallSessionState& call, std::optional<int64_t> ownUserId = std::nullopt);
};

}  // namespace tamrix
