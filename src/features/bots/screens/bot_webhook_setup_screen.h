#pragma once

#include "features/bots/screens/bot_screen_services.h"

#include <QWidget>

#include <functional>

namespace tamrix {

class AppButton;
class BotWebhookSetupController;

// Webhook set-up: scan a site's QR, check its domain, confirm with a typed word, and the server
// points the bot at the site's webhook. Leaving is never held.
class BotWebhookSetupScreen : public QWidget {
  Q_OBJECT
public:
  BotWebhookSetupScreen(BotServices services, QString botId, QString username, std::function<void()> back,
                        QWidget* parent = nullptr);
  ~BotWebhookSetupScreen() override;

  BotWebhookSetupController& controller() const { return *_controller; }
  AppButton* scanButton() const { return _scan; }

private:
  BotServices _services;
  std::function<void()> _back;
  BotWebhookSetupController* _controller;
  AppButton* _scan = nullptr;
};

}  // namespace tamrix
