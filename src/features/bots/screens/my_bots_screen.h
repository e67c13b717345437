#pragma once

#include "features/bots/screens/bot_screen_services.h"

#include <QWidget>

#include <functional>

namespace tamrix {

class AppButton;
class MyBotsController;
class SettingsPageFrame;

// "/my-bots": the owner's bots as cards with their menu, the "Новый бот" button, the QR button of
// pair-connect without a bot and the refresh button; loading, empty and error states.
class MyBotsScreen : public QWidget {
  Q_OBJECT
public:
  MyBotsScreen(BotServices services, std::function<void()> back, QWidget* parent = nullptr);
  ~MyBotsScreen() override;

  MyBotsController& controller() const { return *_controller; }
  SettingsPageFrame* frame() const { return _frame; }
  // The menu of a card, as its button opens it.
  void openMenu(int row, QWidget* anchor);

  // Starts the integration QR of a bot bound to a chat over `context`; returns when its page closed.
  static QCoro::Task<void> openBotIntegrationQr(BotServices services, QString botId, QString username,
                                                int64_t chatId, QPointer<QWidget> context);

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void _rebuild();
  QWidget* _card(const Json& row, int index, QWidget* parent);

  BotServices _services;
  MyBotsController* _controller;
  SettingsPageFrame* _frame;
  QWidget* _body = nullptr;
  QWidget* _refresh = nullptr;
  AppButton* _create = nullptr;
};

}  // namespace tamrix
