#pragma once

#include "calls/transport/call_transport_context.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <set>

namespace tamrix {

class CallQuicMediaPipeline;
class CallTransportNegotiator;
class ClockTimer;

// A group call's mesh and its move onto the QUIC conference. Whenever the expected peers may
// have changed, each is prepared and the offering side of each WebRTC pair offers, with care
// while the call reconnects. When the server turns a running direct call into a group call the
// promotion waits up to 6 s for every peer to be ready for QUIC media, then switches the
// pipeline to conference mode; when the window passes, QUIC stops being permitted or a peer falls
// back, the whole group moves to the WebRTC mesh.
class CallGroupQuicPromotion : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kPromotionWindow{6000};
  static constexpr int kConferenceParticipants = 3;
  static constexpr int kReadyExpectedPeers = 2;

  CallGroupQuicPromotion(CallTransportContext& context, CallTransportNegotiator& negotiator,
                         CallQuicMediaPipeline& pipeline, QObject* parent = nullptr);
  ~CallGroupQuicPromotion() override;

  bool pending() const { return _pending; }
  bool fallbackInProgress() const { return _fallbackInProgress; }
  bool windowArmed() const;

  QCoro::Task<void> reconcileGroupMeshPeers(QString reason);
  bool shouldAllowGroupBootstrapOfferDuringReconnect(int64_t peer) const;
  QCoro::Task<void> maybeReplayGroupWebRtcFallbackForJoinedPeer(int64_t peer, QString reason);
  bool shouldHoldLateJoinWebRtcFallbackForGroupQuic(int64_t peer, const QString& reason) const;
  void markGroupQuicPromotionPending(const QString& reason);
  QCoro::Task<void> maybePromotePendingGroupQuicConference(QString reason);
  QCoro::Task<void> handleQuicMediaForGroupPromotion(QString reason);
  bool allExpectedGroupPeersQuicReady() const;
  QCoro::Task<void> fallbackGroupPromotionToWebRtc(QString reason);

  std::set<int64_t> collectExpectedGroupPeerIds() const;
  int joinedGroupParticipantCount() const;

  void resetCall();

private:
  void _cancelWindow();

  CallTransportContext& _c;
  CallTransportNegotiator& _negotiator;
  CallQuicMediaPipeline& _pipeline;
  bool _pending = false;
  bool _fallbackInProgress = false;
  ClockTimer* _window = nullptr;
};

}  // namespace tamrix
