#pragma once

#include "features/bots/screens/bot_screen_services.h"

#include <QWidget>

#include <functional>

namespace tamrix {

class BotProfileController;
class HeaderIconAction;
class SettingsPageFrame;

// "/bot/<username>": a bot's public profile with its facts and commands, "Добавить в чат" and the
// share button that copies the bot's public link.
class BotProfileScreen : public QWidget {
  Q_OBJECT
public:
  BotProfileScreen(BotServices services, QString username, std::function<void()> back, QWidget* parent = nullptr);
  ~BotProfileScreen() override;

  BotProfileController& controller() const { return *_controller; }
  HeaderIconAction* shareButton() const { return _share; }

private:
  void _rebuild();
  QWidget* _profile(QWidget* parent);

  BotServices _services;
  BotProfileController* _controller;
  SettingsPageFrame* _frame;
  HeaderIconAction* _share = nullptr;
  QWidget* _body = nullptr;
};

}  // namespace tamrix
