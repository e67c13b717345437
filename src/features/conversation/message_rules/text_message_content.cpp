/*
 * Works out in one pass how a text message is drawn. The content is sanitised or replaced by a
 * placeholder, a notes header is split off, and what remains is tried as a task card, then as
 * emoji-only text, and otherwise becomes a bubble with a body form and perhaps a preview link. The
 * order matters, because the emoji test and the link search work on the text left after the header
 * is gone.
 */
#include "features/conversation/message_rules/text_message_content.h"

#include "features/chat/data/mappers/message_mapper.h"
#include "services/media/link_previews/link_preview_service.h"
#include "utils/safe_text.h"
#include "utils/type_helpers.h"

namespace tamrix {

namespace {

const QString kEmptyMessage = QStringLiteral("[Пустое сообщение]");
const QString kNotesPrefix = QStringLiteral("↪ из заметок");

}  // namespace

bool TextMessageContent::isEmojiOnlyText(const QString& text) { return MessageMapper::isEmojiOnly(text); }

int TextMessageContent::countEmojisInText(const QString& text) {
  return static_cast<int>(MessageMapper::countEmojis(text));
}

std::optional<int> TextMessageContent::emojiOnlyPointSize(int count) {
  switch (count) {
    case 1:
      return 64;
    case 2:
      return 52;
    // 0 is reached when the message is flagged emoji-only but neither its stored count nor its own
    // text yields a number; it gets the size of three.
    case 0:
    case 3:
      return 42;
    case 4:
    case 5:
      return 32;
    case 6:
      return 24;
    default:
      return std::nullopt;
  }
}

TextMessageContent TextMessageContent::of(const Message& m) {
  TextMessageContent c;
  const bool sending = m.sendStatus == MessageSendStatus::sending;
  c.dimmed = sending;

  if (m.content.isEmpty()) {
    c.displayText = sending ? QStringLiteral("...") : kEmptyMessage;
    c.emptyPlaceholder = !sending;
  } else {
    c.displayText = SafeText::sanitize(m.content);
  }

  if (c.displayText.startsWith(kNotesPrefix)) {
    QStringList lines = c.displayText.split(QLatin1Char('\n'));
    QString header = lines.takeFirst().trimmed();
    const qsizetype arrow = header.indexOf(QStringLiteral("↪ "));
    // The arrow and the space are one UTF-16 unit each, hence 2.
    if (arrow >= 0) header.remove(arrow, 2);
    c.notesHeader = header;
    QString rest = lines.join(QLatin1Char('\n'));
    qsizetype lead = 0;
    while (lead < rest.size() && rest.at(lead).isSpace()) ++lead;
    rest.remove(0, lead);
    c.displayText = rest.isEmpty() ? kEmptyMessage : rest;
  }

  // A note keeps the task it links to but reads as text.
  const MessageMetadata meta = m.meta();
  if (const std::optional<int64_t> id = meta.linkedTaskId) {
    const auto subtype = meta.messageSubtype;
    // A linked task without a subtype makes a card; another subtype falls through to the text
    // forms.
    if ((!subtype || *subtype == QLatin1String("task_card"))) {
      c.form = TextMessageForm::taskCard;
      c.taskId = id;
      // A card keeps full strength even while sending.
      c.dimmed = false;
      return c;
    }
  }

  const bool ownTest = isEmojiOnlyText(c.displayText);
  if (ownTest || m.isEmojiOnly) {
    c.emojiCount =
        m.emojiCount >= 1 ? static_cast<int>(m.emojiCount) : (ownTest ? countEmojisInText(c.displayText) : 0);
    // Seven or more emojis have no size, so control falls through to the bubble, which keeps its
    // notes header.
    if (const auto size = emojiOnlyPointSize(c.emojiCount)) {
      c.form = TextMessageForm::emojiOnly;
      c.emojiPointSize = *size;
      c.notesHeader.clear();
      return c;
    }
  }

  const bool noKey = m.decryptionError && !m.decryptionError->trimmed().isEmpty();
  const bool pending = m.decryptionPending || meta.decryptionPending;
  // A decryption error outranks a pending decryption, and both outrank entities.
  if (noKey) {
    c.body = TextBodyForm::noKeyNotice;
  } else if (pending) {
    c.body = TextBodyForm::decrypting;
  } else if (m.entities && !m.entities->isEmpty()) {
    c.body = TextBodyForm::botEntities;
  }
  // No card while the text is still being sent or decrypted, or cannot be read: the text at hand
  // may not be the final one.
  if (!sending && !pending && !noKey) c.previewUrl = LinkPreviewService::extractFirstUrl(c.displayText);
  return c;
}

QString TextMessageContent::emptyMessageDiagnostic(const Message& m) {
  QString keys = QStringLiteral("null");
  if (m.metadata && m.metadata->is_object()) {
    QStringList names;
    // Only the key names go into the line, not the values stored under them.
    for (auto it = m.metadata->begin(); it != m.metadata->end(); ++it) names << QString::fromStdString(it.key());
    keys = QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
  }
  auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
  return QStringLiteral(
             "🕳️ EMPTY_MSG bubble id=%1 uuid=%2 chatId=%3 senderId=%4 type=%5 status=%6 encrypted=%7 "
             "decryptPending=%8 metaKeys=%9 attachments=%10")
      .arg(QString::number(m.id), m.uuid.value_or(QStringLiteral("null")), QString::number(m.chatId),
           QString::number(m.senderId), messageTypeName(m.type), messageSendStatusName(m.sendStatus),
           flag(m.isEncrypted), flag(m.decryptionPending), keys)
      .arg(m.attachments.size());
}

}  // namespace tamrix
