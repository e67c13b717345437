/*
 * Builds the transport parts of a call over one shared context, passes on the pipeline's
 * media-active signal and resets the parts together between calls.
 */
#include "calls/transport/call_transport.h"

#include "calls/core/state/call_session_state.h"

namespace tamrix {

CallTransport::CallTransport(std::function<CallTransportContext(CallQuicPermission&)> context,
                             CallQuicPermission::Facts facts, CallQuicMediaPipeline::Media media, QObject* parent)
    : QObject(parent), _permission(std::move(facts)) {
  _context = std::make_unique<CallTransportContext>(context(_permission));
  _negotiator = std::make_unique<CallTransportNegotiator>(*_context);
  _pipeline = std::make_unique<CallQuicMediaPipeline>(*_context, *_negotiator, std::move(media));
  _promotion = std::make_unique<CallGroupQuicPromotion>(*_context, *_negotiator, *_pipeline);
  // The negotiator is built before the pipeline and the promotion, and the pipeline before the
  // promotion, so these links can be set only once all three exist.
  _negotiator->bind(_pipeline.get(), _promotion.get());
  _pipeline->bind(_promotion.get());
  // The callbacks below keep this raw pointer; it outlives them because _context is declared
  // before _sync and so is destroyed after it.
  CallTransportContext* c = _context.get();
  _sync = std::make_unique<CallSessionTransportSync>(
      c->state, c->log, _permission, [c] { return c->hasActiveCall && c->hasActiveCall(); },
      [c](Json message) {
        if (c->send) c->send(std::move(message), std::nullopt);
      });
  connect(_pipeline.get(), &CallQuicMediaPipeline::mediaActiveChanged, this, &CallTransport::mediaTransportChanged);
}

CallTransport::~CallTransport() = default;

void CallTransport::resetCallState() {
  _pipeline->cancelAllBootstrapTimers();
  _negotiator->resetCall();
  _promotion->resetCall();
  _sync->resetCall();
  // Clears only the VPN log signature; the loaded switches carry over to the next call.
  _permission.resetCall();
}

void CallTransport::dispose() { _pipeline->dispose(); }

}  // namespace tamrix
