/*
 * Decides what the composer shows and says from plain arguments, keeping no state, so equal input
 * gives equal output. Layout, banner and trailing control are ordered checks in which the first
 * match wins. The label functions turn policy and encryption values into Russian text, and the
 * plaintext dialog's texts are assembled from them. The test for whether that dialog is needed is
 * separate from its texts, so a send can ask it before any dialog exists.
 */
#include "features/composer/controllers/chat_input_bar_rules.h"

#include "features/chat/domain/entities/message.h"

#include <QStringList>

namespace tamrix {

// The bounds are exclusive and must stay in ascending order: 299.5 takes the first row, 300 the
// second, 340 brings the emoji button back, and from 360 on the attach button is no longer
// compact.
ChatInputBarRowLayout ChatInputBarRules::rowLayoutForWidth(double width) {
  if (width < 300) return {.compactAttach = true, .baseSize = 30, .showEmoji = false, .narrowTextBox = true};
  if (width < 340) return {.compactAttach = true, .baseSize = 32, .showEmoji = false, .narrowTextBox = true};
  if (width < 360) return {.compactAttach = true, .baseSize = 36, .showEmoji = true, .narrowTextBox = false};
  return {.compactAttach = false, .baseSize = 36, .showEmoji = true, .narrowTextBox = false};
}

ChatInputBarBanner ChatInputBarRules::bannerFor(bool conversationMode, bool hasReplyTarget, bool hasEditTarget) {
  if (!conversationMode) return ChatInputBarBanner::none;
  if (hasReplyTarget) return ChatInputBarBanner::reply;
  if (hasEditTarget) return ChatInputBarBanner::edit;
  return ChatInputBarBanner::none;
}

ChatInputBarTrailing ChatInputBarRules::trailingFor(bool hasContent, bool editing, bool recordingVoice,
                                                    bool voiceSupported, bool videoCircleMode) {
  // A running recording hides the send button even when there is text, while an edit shows it even
  // over an empty field. The circle mode matters just when voice is supported.
  if ((hasContent || editing) && !recordingVoice) return ChatInputBarTrailing::send;
  if (voiceSupported) return videoCircleMode ? ChatInputBarTrailing::hexagon : ChatInputBarTrailing::mic;
  return ChatInputBarTrailing::empty;
}

QString ChatInputBarRules::trailingKey(ChatInputBarTrailing state) {
  switch (state) {
    case ChatInputBarTrailing::send:
      return QStringLiteral("trailing-send");
    case ChatInputBarTrailing::hexagon:
      return QStringLiteral("trailing-hexagon");
    case ChatInputBarTrailing::mic:
      return QStringLiteral("trailing-mic");
    case ChatInputBarTrailing::empty:
      break;
  }
  return QStringLiteral("trailing-empty");
}

QString ChatInputBarRules::humanizeSendError(const QString& error) {
  const QString trimmed = error.trimmed();
  const QString lower = trimmed.toLower();
  // The error is lowercased before the search, so a marker added here must be lowercase too or it
  // will not match. The search finds a marker anywhere in the text, and the whole error is then
  // replaced.
  for (const char* marker :
       {"сервер недоступен", "request timeout budget exhausted after transport fallback", "future not completed",
        "timeout", "socketexception", "connection failed", "connection refused", "[502]", "[503]", "[504]"}) {
    if (lower.contains(QString::fromUtf8(marker)))
      return QStringLiteral("Сервер недоступен. Проверьте интернет и попробуйте ещё раз.");
  }
  if (trimmed.size() <= kErrorTextLimit) return trimmed;
  // The dots count towards the limit: an error of 200 characters keeps its first 157 and ends up
  // at 160.
  return trimmed.left(kErrorTextLimit - 3) + QStringLiteral("...");
}

std::optional<QString> ChatInputBarRules::editSessionKeyFor(const std::optional<Message>& message) {
  if (!message) return std::nullopt;
  const QString uuid = message->uuid.value_or(QString()).trimmed();
  if (!uuid.isEmpty()) return QStringLiteral("u:") + uuid;
  // The prefixes keep the two kinds of id apart: a uuid "42" gives "u:42" and a numeric id 42
  // gives "i:42", so they cannot pass for the same edit session.
  return QStringLiteral("i:") + QString::number(message->id);
}

QString ChatInputBarRules::typeLabel(ChatPolicyMessageType type) {
  switch (type) {
    case ChatPolicyMessageType::text:
      return QStringLiteral("Текст");
    case ChatPolicyMessageType::image:
      return QStringLiteral("Изображения");
    case ChatPolicyMessageType::file:
      return QStringLiteral("Файлы");
    case ChatPolicyMessageType::voice:
      break;
  }
  return QStringLiteral("Голосовые");
}

QString ChatInputBarRules::modeLabel(OutgoingEncryptionMode mode) {
  switch (mode) {
    case OutgoingEncryptionMode::e2eLocalVerified:
      return QStringLiteral("E2E (локально верифицированные ключи)");
    case OutgoingEncryptionMode::e2eServer:
      return QStringLiteral("E2E (серверные ключи)");
    case OutgoingEncryptionMode::plaintextFallback:
      return QStringLiteral("Plaintext fallback");
    case OutgoingEncryptionMode::encryptionUnavailable:
      break;
  }
  return QStringLiteral("Шифрование недоступно");
}

QString ChatInputBarRules::fallbackReasonTitle(const QString& code) {
  if (code == QLatin1String("missing_keys")) return QStringLiteral("Локальные ключи недоступны");
  if (code == QLatin1String("missing_user_key")) return QStringLiteral("Не найдены ключи части участников");
  if (code == QLatin1String("missing_members")) return QStringLiteral("Не удалось определить участников чата");
  if (code == QLatin1String("unsupported_for_type"))
    return QStringLiteral("Для этого типа нет шифрования в текущем send-пайплайне");
  if (code == QLatin1String("encryption_exception")) return QStringLiteral("Внутренняя ошибка шифрования");
  // An unknown code is shown as it came, so the dialog still carries what the send layer reported.
  return code;
}

PlaintextConfirmTexts ChatInputBarRules::plaintextConfirmTexts(ChatPolicyMessageType type,
                                                               const OutgoingEncryptionDecision& decision) {
  const QString label = typeLabel(type);
  // Known names say more than the general code and replace it: labels "A" and "B" give "Нет ключей
  // у: A, B".
  const QString reason = decision.missingKeyLabels.isEmpty()
                             ? fallbackReasonTitle(decision.encryptionFallbackReason)
                             : QStringLiteral("Нет ключей у: ") + decision.missingKeyLabels.join(QStringLiteral(", "));
  return PlaintextConfirmTexts{
      .title = QStringLiteral("Отправить без шифрования?"),
      .typeLine = QStringLiteral("Тип: ") + label,
      .modeLine = QStringLiteral("Режим: ") + modeLabel(decision.mode),
      .reasonLine = QStringLiteral("Причина: ") + reason,
      .rememberText = QStringLiteral("Запомнить для этого чата и типа \"%1\"").arg(label),
      .cancelText = QStringLiteral("Отмена"),
      .confirmText = QStringLiteral("Отправить"),
  };
}

bool ChatInputBarRules::needsPlaintextQuestion(OutgoingEncryptionMode mode, const ChatEncryptionPolicyEntry& entry) {
  // An encrypted mode needs no question whatever the entry says, and an entry that allows
  // plaintext needs none in any mode.
  return !isEncryptedMode(mode) && !entry.allowsPlaintext();
}

}  // namespace tamrix
