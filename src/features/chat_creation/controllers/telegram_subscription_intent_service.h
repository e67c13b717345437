#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

namespace tamrix {

// Opens the public channel import for a Telegram link tapped in a message, pre-filled with the
// link's channel (or its canonical link), one sheet at a time: taps while a sheet it opened is
// still open do nothing. The window's service graph holds one, which its conversations share.
class TelegramSubscriptionIntentService {
public:
  // Shows the import sheet with the initial text and completes when it closes.
  using ShowImportSheet = std::function<QCoro::Task<void>(QString initialQuery)>;

  // Completes when the sheet it opened has closed, or at once when it opens none. A failure of
  // the sheet reaches the caller.
  QCoro::Task<void> presentFromRawLink(QString rawLink, ShowImportSheet show);
  bool isPresenting() const { return _isPresenting; }

private:
  bool _isPresenting = false;
};

}  // namespace tamrix
