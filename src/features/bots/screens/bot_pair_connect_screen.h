#pragma once

#include "features/bots/screens/bot_screen_services.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace tamrix {

class AppButton;
class BotPairConnectController;
class UnsavedFormGuard;

// Pair-connect: scan a site's QR, choose the bot (when none was given) and the chat, confirm with a
// typed word, and the site receives the bot's credentials. Leaving while binding asks first.
class BotPairConnectScreen : public QWidget {
  Q_OBJECT
public:
  BotPairConnectScreen(BotServices services, std::optional<QString> botId, QString username,
                       std::function<void()> back, QWidget* parent = nullptr);
  ~BotPairConnectScreen() override;

  BotPairConnectController& controller() const { return *_controller; }
  UnsavedFormGuard* guard() const { return _guard; }
  AppButton* scanButton() const { return _scan; }
  // The back button's way out: asks while binding.
  void requestBack();

private:
  BotServices _services;
  std::function<void()> _back;
  BotPairConnectController* _controller;
  UnsavedFormGuard* _guard;
  AppButton* _scan = nullptr;
};

}  // namespace tamrix
