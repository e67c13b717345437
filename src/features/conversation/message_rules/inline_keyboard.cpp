/*
 * Turns a message's reply markup into rows of typed buttons, tells what a tap on one does and
 * computes where each sits in its row. `fromMessage` only fetches the markup; `fromMarkup` does
 * the checking and copies the values out.
 */
#include "features/conversation/message_rules/inline_keyboard.h"

#include "utils/map_readers.h"

namespace tamrix {

InlineKeyboardButton::Tap InlineKeyboardButton::tap() const {
  // An empty URL counts as absent, so a button with an empty URL and callback data still sends the
  // callback.
  if (url && !url->isEmpty()) return Tap::openUrl;
  if (callbackData && !callbackData->isEmpty()) return Tap::sendCallback;
  return Tap::nothing;
}

std::optional<InlineKeyboard> InlineKeyboard::fromMessage(const Message& message) {
  const std::shared_ptr<const Json> markup = message.meta().replyMarkup;
  if (!markup) return std::nullopt;
  return fromMarkup(*markup);
}

std::optional<InlineKeyboard> InlineKeyboard::fromMarkup(const Json& replyMarkup) {
  if (!replyMarkup.is_object()) return std::nullopt;
  const auto list = replyMarkup.find("inline_keyboard");
  if (list == replyMarkup.end() || !list->is_array()) return std::nullopt;
  InlineKeyboard keyboard;
  for (const Json& row : *list) {
    if (!row.is_array()) continue;
    QList<InlineKeyboardButton> buttons;
    for (const Json& b : row) {
      if (!b.is_object()) continue;
      buttons.append({mapread::textForm(mapread::present(b, "text")).value_or(QString()), mapread::textForm(mapread::present(b, "url")), mapread::textForm(mapread::present(b, "callback_data")),
                      mapread::textForm(mapread::present(b, "switch_inline_query"))});
    }
    keyboard.rows.append(buttons);
  }
  // Tests rows, not buttons: `[[]]` gives a keyboard with one empty row, while `[]` or a list
  // holding no lists gives none.
  if (keyboard.rows.isEmpty()) return std::nullopt;
  return keyboard;
}

std::pair<double, double> InlineKeyboard::buttonSpan(int index, int count, double width) {
  if (count <= 0) return {0, 0};
  const double share = width / count;
  // In a width of 320 with two buttons each share is 160, so button 1 starts at 162 and is 156
  // wide; neighbours end up 4 apart.
  return {index * share + kButtonSide, share - 2 * kButtonSide};
}

}  // namespace tamrix
