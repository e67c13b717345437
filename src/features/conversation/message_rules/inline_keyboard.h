#pragma once

#include "features/chat/domain/entities/message.h"

#include <QList>
#include <QString>

#include <optional>

namespace tamrix {

// One button of a bot's keyboard, as read from its map; other keys are ignored.
struct InlineKeyboardButton {
  QString text;  // empty when absent: drawn with an empty label, still works
  std::optional<QString> url;
  std::optional<QString> callbackData;
  std::optional<QString> switchInlineQuery;

  enum class Tap { openUrl, sendCallback, nothing };
  // A URL wins over callback data; a button with only `switch_inline_query` does nothing.
  Tap tap() const;

  bool operator==(const InlineKeyboardButton&) const = default;
};

// The keyboard a bot attached to a message (`reply_markup.inline_keyboard`): rows that are lists,
// buttons that are maps; anything else is dropped element by element. A row without buttons stays.
struct InlineKeyboard {
  static constexpr double kMaxWidth = 320;
  static constexpr double kTopGap = 6;
  static constexpr double kRowGap = 4;
  static constexpr double kButtonSide = 2;  // space on each side of every button

  QList<QList<InlineKeyboardButton>> rows;

  bool operator==(const InlineKeyboard&) const = default;

  // None when the message has no usable keyboard (no space is kept for it).
  static std::optional<InlineKeyboard> fromMessage(const Message& message);
  static std::optional<InlineKeyboard> fromMarkup(const Json& replyMarkup);
  // The left edge and width of button `index` of a row of `count` in a keyboard `width` wide:
  // equal shares, less the space on both sides.
  static std::pair<double, double> buttonSpan(int index, int count, double width);
};

}  // namespace tamrix
