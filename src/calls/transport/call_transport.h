#pragma once

#include "calls/transport/call_group_quic_promotion.h"
#include "calls/transport/call_quic_media_pipeline.h"
#include "calls/transport/call_quic_permission.h"
#include "calls/transport/call_session_transport_sync.h"
#include "calls/transport/call_transport_context.h"
#include "calls/transport/call_transport_negotiator.h"

#include <QObject>

#include <memory>

namespace tamrix {

// Which transport carries the current call: the QUIC permission, the per-peer negotiation with
// its fallback to WebRTC, the QUIC media pipeline, the session transport synchronisation and the
// group promotion, built together over one context. The call service holds one and asks it
// whether QUIC media runs; `mediaTransportChanged` tells when that changes.
class CallTransport : public QObject {
  Q_OBJECT
public:
  // `context` is filled by the caller except for its permission, which this object holds.
  CallTransport(std::function<CallTransportContext(CallQuicPermission&)> context, CallQuicPermission::Facts facts,
                CallQuicMediaPipeline::Media media, QObject* parent = nullptr);
  ~CallTransport() override;

  CallQuicPermission& permission() { return _permission; }
  CallTransportNegotiator& negotiator() { return *_negotiator; }
  CallQuicMediaPipeline& pipeline() { return *_pipeline; }
  CallGroupQuicPromotion& promotion() { return *_promotion; }
  CallSessionTransportSync& sync() { return *_sync; }
  CallTransportContext& context() { return *_context; }

  bool isQuicMediaActive() const { return _pipeline->isActive(); }
  // The call ended: per-call state and timers go (the clean-up stops the pipeline before).
  void resetCallState();
  void dispose();

Q_SIGNALS:
  void mediaTransportChanged(bool quicMediaActive);

private:
  CallQuicPermission _permission;
  std::unique_ptr<CallTransportContext> _context;
  std::unique_ptr<CallTransportNegotiator> _negotiator;
  std::unique_ptr<CallQuicMediaPipeline> _pipeline;
  std::unique_ptr<CallGroupQuicPromotion> _promotion;
  std::unique_ptr<CallSessionTransportSync> _sync;
};

}  // namespace tamrix
