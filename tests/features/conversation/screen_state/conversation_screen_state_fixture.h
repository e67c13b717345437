/*
 * Opens account a's conversation through make() and leaves it in `state`, past its first frame.
 * SetUp puts a toast service on the fixture's clock into the process-wide slot, and currentToast()
 * reads from it. Messages meant to be there at opening are stored with storeMessages() before
 * make().
 */
#pragma once

// An open conversation's screen state on the two-account fixture, with the process's toasts and
// upload queue of its own.
#include "core/frame_scheduler.h"
#include "features/conversation/screen_state/conversation_session_fixture.h"
#include "services/notifications/app_notification_service.h"

namespace tamrix::testing {

using namespace std::chrono_literals;

class ConversationStateTest : public ConversationTest {
protected:
  void SetUp() override {
    ConversationTest::SetUp();
    toasts = std::make_unique<AppNotificationService>(clock);
    AppNotificationService::setInstance(toasts.get());
  }
  void TearDown() override {
    // The session goes first, since it refers to the account's controller; the process-wide
    // pointer is cleared before the service it names is destroyed.
    state.reset();
    AppNotificationService::setInstance(nullptr);
    toasts.reset();
    ConversationTest::TearDown();
  }

  static QString iso(int minute) {
    return QDateTime::fromMSecsSinceEpoch(1'767'225'600'000 + minute * 60'000LL, Qt::UTC).toString(Qt::ISODateWithMs);
  }
  void storeMessages(int n) {
    for (int i = 0; i < n; ++i) {
      // Sent by b, unencrypted and already read; iso(i) sets neighbours 60 000 ms apart, so their
      // time order is fixed.
      chats.addMessage(chat, b->slot, Json{{"text", "m" + std::to_string(i)}, {"encrypted", false}, {"is_read", true}},
                       iso(i));
    }
  }

  ChatConversationScreenState& make(ChatConversationScreenPorts extra) {
    ChatConversationScreenParams params;
    params.chatId = chat;
    ChatConversationScreenPorts p = std::move(extra);
    // These four are set over whatever `extra` brought, so a test cannot replace them through it.
    p.numericUserId = a->userId;
    p.currentUserId = QString::number(a->userId);
    p.slotId = a->slot;
    p.server = std::make_shared<ConversationServer>(a->api.get());
    state = openSession(*a, params, std::move(p));
    FrameScheduler::instance().frameRendered();
    state->firstFrameShown();
    return *state;
  }
  ChatConversationScreenState& make() { return make(ChatConversationScreenPorts{clock}); }

  QString currentToast() const { return toasts->current() ? toasts->current()->message : QString(); }

  std::unique_ptr<AppNotificationService> toasts;
  SessionState state;
};

}  // namespace tamrix::testing
