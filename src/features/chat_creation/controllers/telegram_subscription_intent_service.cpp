/*
 * Turns a tapped link into at most one open sheet: the link is parsed, a single flag guards
 * against overlap, and the sheet is awaited until it closes.
 */
#include "features/chat_creation/controllers/telegram_subscription_intent_service.h"

#include "utils/telegram_link_resolver.h"

namespace tamrix {

QCoro::Task<void> TelegramSubscriptionIntentService::presentFromRawLink(QString rawLink, ShowImportSheet show) {
  const TelegramLinkParseResult parse = TelegramLinkResolver::parse(rawLink);
  const QString initial = parse.query.value_or(parse.canonicalUrl).trimmed();
  if (initial.isEmpty() || !parse.isTelegramLink || _isPresenting || !show) co_return;
  // Set before show runs, so a second tap in the meantime stops at the check above.
  _isPresenting = true;
  try {
    auto showing = show(initial);
    co_await showing;
  } catch (...) {
    _isPresenting = false;
    throw;
  }
  _isPresenting = false;
}

}  // namespace tamrix
