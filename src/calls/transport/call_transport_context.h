#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

namespace tamrix {

class CallLog;
class Clock;
class CallQuicPermission;
struct CallSessionState;

// What the transport side of a call reads and asks of the call service and its WebRTC path. The
// call's state, log and permission are shared; the rest are narrow ports, empty where this build
// has no such side (then the step is skipped).
struct CallTransportContext {
  CallSessionState& state;
  CallLog& log;
  Clock& clock;
  CallQuicPermission& permission;

  std::function<bool()> disposed{};
  std::function<std::optional<int64_t>()> currentUserId{};
  std::function<bool()> hasActiveCall{};
  // The host of the current call routing session; none outside one.
  std::function<std::optional<QString>()> routingSessionHost{};
  // The remote WebRTC streams: whether a peer has one, and how many there are.
  std::function<bool(int64_t peer)> hasRemoteStream{};
  std::function<int()> remoteStreamCount{};
  std::function<int()> remoteAudioTracks{};
  // The peers WebRTC holds a connection for.
  std::function<std::set<int64_t>()> webRtcPeers{};

  // Sends a message through the call's send path (sealed for one peer when it names one).
  std::function<void(Json message, std::optional<int64_t> target)> send{};
  // The signaling channel is the QUIC one (connected or not).
  std::function<bool()> signalingIsQuic{};

  // WebRTC of one peer: its connection; its connection and, on the offering side, its offer.
  std::function<QCoro::Task<void>(int64_t peer)> ensurePeerConnection{};
  std::function<QCoro::Task<void>(int64_t peer, QString trigger)> prepareWebRtc{};
  std::function<QCoro::Task<void>(int64_t peer)> createAndSendOffer{};
  std::function<bool(int64_t peer)> isOfferer{};
  std::function<bool(int64_t peer)> initialOfferSent{};
  std::function<void(int64_t peer)> forgetInitialOffer{};
  std::function<bool(int64_t peer)> offerInFlight{};
  std::function<bool(int64_t peer)> iceRestartInFlight{};
  std::function<std::optional<QString>(int64_t peer)> signalingState{};
  std::function<QCoro::Task<void>(int64_t peer)> closePeerConnection{};
  // The peer's ICE restart timers, watchdog and attempts go (a stale local offer is rebuilt).
  std::function<void(int64_t peer)> dropIceRecoveryState{};
};

}  // namespace tamrix
