// Call signaling as it arrives from the signaling server: text frames of the WebSocket channel
// (`CallSignalingService::readFrame`), lines of the QUIC channel (`QuicCallSignalingService::
// readLine`), and every message they give handed to the call's dispatcher
// (`CallSignalingDispatcher`). The input is the channel's stream; its first byte picks the call
// (direct or group, this side host or not, its phase). Whatever the messages say, a call ends only
// by the word of whoever may end it: the other party of a direct call, the host of a group call,
// or the server (a message without a sender); a removal named by anyone else is believed only once
// the server no longer lists the removed user, and this server always does.

#include "calls/core/flows/call_signaling_dispatcher.h"
#include "calls/core/state/call_log.h"
#include "calls/core/state/call_session_readout.h"
#include "calls/core/state/call_session_state.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/signaling/call_signaling_service.h"
#include "calls/signaling/quic_call_signaling_service.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "fuzz_support.h"

#include <QCoroTask>

namespace {

using namespace tamrix;

constexpr int64_t kSelf = 10;
constexpr int64_t kPeer = 20;
constexpr int64_t kHost = 30;

struct Call {
  ManualClock clock;
  CallLog log{clock, nullptr};
  CallSessionState state;
  std::unique_ptr<CallSignalingDispatcher> dispatcher;
  int endings = 0;
  int decrypts = 0;
};

// The envelope's inner message, as the channel's unwrapping would give it: its "inner" member.
QCoro::Task<std::optional<Json>> unwrap(Json payload, std::optional<int64_t>) {
  if (payload.is_object() && payload.contains("inner")) co_return payload["inner"];
  co_return std::nullopt;
}

QCoro::Task<Json> serverListsEveryone(QString) {
  co_return Json{{"allowed_participants", Json::array({kSelf, kPeer, kHost, 40, 50})}};
}

QCoro::Task<void> nothing() { co_return; }

std::unique_ptr<Call> callFor(uint8_t shape) {
  auto call = std::make_unique<Call>();
  CallSessionState& state = call->state;
  state.callId = QStringLiteral("call-1");
  state.isGroupCall = shape & 1;
  state.isHost = shape & 2;
  if (!state.isHost) state.hostUserId = state.isGroupCall ? kHost : kPeer;
  if (!state.isGroupCall) state.directPeerUserId = kPeer;
  static constexpr CallPhase phases[] = {CallPhase::ringingOut, CallPhase::connecting, CallPhase::connected,
                                         CallPhase::reconnecting};
  state.phase = phases[(shape >> 2) & 3];
  state.allowedParticipantIds = {kSelf, kPeer, kHost};
  Call* raw = call.get();
  CallSignalingDispatcher::Hooks hooks;
  hooks.disposed = [] { return false; };
  hooks.hasActiveCall = [] { return true; };
  hooks.currentUserId = [] { return std::optional<int64_t>(kSelf); };
  hooks.setPhase = [raw](CallPhase phase, QString) { raw->state.phase = phase; };
  hooks.cleanup = [raw](CallPhase phase) {
    ++raw->endings;
    raw->state.phase = phase;
    return nothing();
  };
  hooks.decryptE2E = [raw](Json payload, std::optional<int64_t> sender) {
    ++raw->decrypts;
    return unwrap(std::move(payload), sender);
  };
  hooks.get = [](QString path) { return serverListsEveryone(std::move(path)); };
  call->dispatcher = std::make_unique<CallSignalingDispatcher>(state, call->clock, call->log, std::move(hooks));
  if (shape & 16) call->dispatcher->holdIncomingMediaSignaling(true);
  return call;
}

// Who may end this call by their word alone.
bool mayEnd(const Call& call, const Json& message) {
  const Json& payload = message.contains("payload") && !message["payload"].is_null() ? message["payload"] : message;
  const std::optional<int64_t> sender = CallSignalingDispatcher::senderOf(message, payload);
  if (!sender) return true;
  if (*sender == kSelf) return true;  // a removal of this user that names this user
  if (call.state.isGroupCall) return !call.state.isHost && *sender == kHost;
  return *sender == kPeer;
}

void dispatch(Call& call, const Json& message) {
  const int before = call.endings;
  QCoro::waitFor(call.dispatcher->handleSignalingMessage(message));
  TAMRIX_FUZZ_CHECK(call.endings == before || mayEnd(call, message));
  TAMRIX_FUZZ_CHECK(call.dispatcher->pendingIncomingMediaSignaling().size() <=
                    size_t(CallSignalingDispatcher::kPendingCapacity));
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QByteArray stream = tamrix::fuzz::bytesOf(data + 1, size - 1);
  const std::unique_ptr<Call> call = callFor(data[0]);
  for (const QByteArray& line : stream.split('\n')) {
    std::optional<Json> quic;
    try {
      quic = QuicCallSignalingService::readLine(line);
    } catch (const AppException&) {
    }
    // The same text as one WebSocket frame reads as the same message.
    const QString text = QString::fromUtf8(line).trimmed();
    if (quic && !text.isEmpty()) {
      std::optional<Json> frame;
      try {
        frame = CallSignalingService::readFrame(text);
      } catch (const AppException&) {
      }
      TAMRIX_FUZZ_CHECK(frame == quic);
    }
    if (!quic) continue;
    dispatch(*call, *quic);
    // What was held for the media replays once the media is ready, each message as if it came now.
    if ((data[0] & 32) && call->dispatcher->pendingIncomingMediaSignaling().size() > 2) {
      call->dispatcher->holdIncomingMediaSignaling(false);
      call->clock.advance(std::chrono::seconds(data[0] >> 6 ? 25 : 1));
      const int before = call->endings;
      std::vector<Json> held;
      for (const auto& entry : call->dispatcher->pendingIncomingMediaSignaling()) held.push_back(entry.message);
      QCoro::waitFor(call->dispatcher->flushPendingIncomingMediaSignaling());
      TAMRIX_FUZZ_CHECK(call->dispatcher->pendingIncomingMediaSignaling().empty());
      bool anyMayEnd = false;
      for (const Json& message : held) anyMayEnd = anyMayEnd || mayEnd(*call, message);
      TAMRIX_FUZZ_CHECK(call->endings == before || anyMayEnd);
      call->dispatcher->holdIncomingMediaSignaling(true);
    }
  }
  return 0;
}
