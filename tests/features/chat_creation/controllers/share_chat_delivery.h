#pragma once

#include "features/chat_list/controllers/tab/chat_share_sender.h"
#include "services/host/share_intent_service.h"
#include "services/notifications/app_notification_service.h"

namespace tamrix::testing {

// A share sent as the window sends it, over the real chat service to the loopback server, told
// through the toast queue.
class ChatDelivery final : public ChatShareSender, public ShareIntentService::Toasts {
public:
  ChatDelivery(ChatService& chat, Clock& clock) : ChatShareSender(chat, clock) {}
  void loading(const QString& text) override { AppNotificationService::updateLoading(text); }
  void dismissLoading() override { AppNotificationService::dismiss(); }
  void success(const QString& text) override { AppNotificationService::success(text); }
  void error(const QString& text) override { AppNotificationService::error(text); }
};

}  // namespace tamrix::testing
