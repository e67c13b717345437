#pragma once

#include "features/conversation/screen_state/telegram_channel_sync.h"

#include <QWidget>

namespace tamrix {

// The small glass banner over the list of a Telegram channel copy: a running sync, a failed one
// or another status, with the last error or sync time under it. Taps go through to the list.
class TelegramSyncBanner : public QWidget {
  Q_OBJECT
public:
  explicit TelegramSyncBanner(QWidget* parent = nullptr);

  void setVM(const TelegramSyncBannerVM& vm);
  const TelegramSyncBannerVM& vm() const { return _vm; }
  int preferredHeight() const { return _vm.detail ? 56 : 40; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  TelegramSyncBannerVM _vm;
};

}  // namespace tamrix
