#pragma once

#include "features/chat/chat_service.h"
#include "services/host/share_intent_service.h"
#include "services/notifications/app_notification_service.h"

namespace tamrix::testing {

// A share sent over the real chat service to the loopback server, told through the toast queue.
class ChatDelivery final : public ShareIntentService::Sender, public ShareIntentService::Toasts {
public:
  explicit ChatDelivery(ChatService& chat) : _chat(chat) {}
  QCoro::Task<void> sendFile(int64_t chatId, QString text, QString path, QString name, QString mime) override {
    auto send = _chat.sendFileMessageWithEncryption(chatId, text, path, name, mime);
    co_await std::move(send);
  }
  QCoro::Task<void> sendText(int64_t chatId, QString text) override {
    auto send = _chat.sendMessage(chatId, text);
    co_await std::move(send);
  }
  void loading(const QString& text) override { AppNotificationService::updateLoading(text); }
  void dismissLoading() override { AppNotificationService::dismiss(); }
  void success(const QString& text) override { AppNotificationService::success(text); }
  void error(const QString& text) override { AppNotificationService::error(text); }

private:
  ChatService& _chat;
};

}  // namespace tamrix::testing
