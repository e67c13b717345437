#pragma once

#include "features/chat/domain/entities/message.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// What the content of a text message is drawn as; the first that applies wins.
enum class TextMessageForm { taskCard, emojiOnly, textBubble };
// The body of a text bubble.
enum class TextBodyForm { noKeyNotice, decrypting, linkified, botEntities };

// The decisions behind a text message's content, made once per message change and read by the
// bubble's layout and painter: the text shown, the notes header, the form, the emoji size and the
// URL of the preview card. Pure.
struct TextMessageContent {
  TextMessageForm form = TextMessageForm::textBubble;
  std::optional<int64_t> taskId;  // the linked task of a task card
  // The sanitised content without its notes header; "..." while an empty message is sending,
  // "[Пустое сообщение]" for any other empty text.
  QString displayText;
  bool emptyPlaceholder = false;  // the content was empty and not sending: worth a diagnostic line
  QString notesHeader;            // the notes header as shown (its first "↪ " removed), or empty
  int emojiCount = 0;
  int emojiPointSize = 0;  // the emoji-only text size; 0 for the other forms
  TextBodyForm body = TextBodyForm::linkified;
  std::optional<QString> previewUrl;  // a text bubble's first link, when a card may show
  bool dimmed = false;                // drawn at 70 % while sending

  bool operator==(const TextMessageContent&) const = default;

  static TextMessageContent of(const Message& message);

  // The trimmed text is not empty and is made only of emoji code points of the seven ranges,
  // zero-width joiners, variation selector 16 and white space.
  static bool isEmojiOnlyText(const QString& text);
  // One a code point of the seven ranges: a skin tone or each regional indicator counts.
  static int countEmojisInText(const QString& text);
  // The text size of an emoji-only text of that many emojis; none from 7 on (an ordinary bubble).
  static std::optional<int> emojiOnlyPointSize(int count);
  // "🕳️ EMPTY_MSG bubble id=… uuid=… …", the diagnostic line of an empty message.
  static QString emptyMessageDiagnostic(const Message& message);
};

}  // namespace tamrix
