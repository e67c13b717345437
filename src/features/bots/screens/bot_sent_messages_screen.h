#pragma once

#include "features/bots/screens/bot_screen_services.h"

#include <QWidget>

#include <functional>

namespace tamrix {

class BotSentMessagesController;
class SettingsPageFrame;

// "История @<name>": what the bot sent through the Bot API, a card per message (chat, time, the
// preview and its tags), more pages by the footer button or by scrolling near the end, and the
// full text in a sheet with its copy button.
class BotSentMessagesScreen : public QWidget {
  Q_OBJECT
public:
  static constexpr int kScrollTriggerPx = 200;

  BotSentMessagesScreen(BotServices services, QString botId, QString username, std::function<void()> back,
                        QWidget* parent = nullptr);
  ~BotSentMessagesScreen() override;

  BotSentMessagesController& controller() const { return *_controller; }
  SettingsPageFrame* frame() const { return _frame; }
  void openMessage(int index);

private:
  void _rebuild();
  void _onScroll(int value);

  BotServices _services;
  BotSentMessagesController* _controller;
  SettingsPageFrame* _frame;
  QWidget* _body = nullptr;
};

}  // namespace tamrix
