// What the rest of the conversation asks of its members part, and what the part asks back.
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/controller/chat_controller_session.h"

namespace tamrix {

// Both callbacks keep a raw `this`, so the ports must not be called once the controller is gone.
ChatMembers::Ports ChatController::_membersPorts() {
  ChatMembers::Ports ports;
  ports.currentSlotId = [this] { return _authProvider.currentSlotId(); };
  ports.notifyListeners = [this] { _timeline.notifyListeners(); };
  return ports;
}

QCoro::Task<void> ChatController::_loadMembers(QPointer<ChatController> self) {
  if (!self) co_return;
  auto load = self->_chatMembers.load();
  co_await std::move(load);
}

// The assertion vanishes in release builds, which is why the flag is also marked unused. When the
// controller no longer exists, the answer is `encryptionUnavailable` with a reason, so the
// awaiting caller still gets a decision instead of an exception.
QCoro::Task<OutgoingEncryptionDecision> ChatController::_decide(QPointer<ChatController> self, bool mayLoadMembers) {
  Q_ASSERT(mayLoadMembers);
  Q_UNUSED(mayLoadMembers);
  if (!self)
    co_return OutgoingEncryptionDecision{
        OutgoingEncryptionMode::encryptionUnavailable, QStringLiteral("encryption_exception"), {}, false};
  auto decide = self->_chatMembers.resolveOutgoingEncryptionDecision();
  OutgoingEncryptionDecision decision = co_await std::move(decide);
  co_return decision;
}

}  // namespace tamrix
