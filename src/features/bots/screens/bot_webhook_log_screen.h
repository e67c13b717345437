#pragma once

#include "features/bots/screens/bot_screen_services.h"

#include <QWidget>

#include <functional>

namespace tamrix {

class BotWebhookLogController;
class SettingsPageFrame;

// "Webhook журнал @<name>": the latest delivery attempts of a bot's webhook, each with its
// outcome, HTTP status and latency chips, time, update kind, error and address.
class BotWebhookLogScreen : public QWidget {
  Q_OBJECT
public:
  BotWebhookLogScreen(BotServices services, QString botId, QString username, std::function<void()> back,
                      QWidget* parent = nullptr);
  ~BotWebhookLogScreen() override;

  BotWebhookLogController& controller() const { return *_controller; }

private:
  void _rebuild();

  BotServices _services;
  BotWebhookLogController* _controller;
  SettingsPageFrame* _frame;
  QWidget* _body = nullptr;
};

}  // namespace tamrix
