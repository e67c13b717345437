// The composer's pure rules: the row by width, the trailing control, the user text of send
// errors and the texts of the plaintext question.
#include "features/composer/controllers/chat_input_bar_rules.h"

#include "features/chat/domain/entities/message.h"

#include <gtest/gtest.h>

namespace chat_input_bar_rules_test {

using namespace tamrix;

// The cases take both sides of each width where the layout changes. At 300 the base size goes from
// 30 to 32, at 340 it becomes 36 with the emoji button and the normal text box, and at 360 the
// attach control stops being compact. Width 299.5 still gets 30: rounding the width to 300 first
// would give 32 and fail here.
TEST(ChatInputBarRules, TheRowLaysOutByWidth) {
  struct Case {
    double width;
    ChatInputBarRowLayout layout;
  };
  for (const Case& k : {
           Case{120, {.compactAttach = true, .baseSize = 30, .showEmoji = false, .narrowTextBox = true}},
           Case{299, {.compactAttach = true, .baseSize = 30, .showEmoji = false, .narrowTextBox = true}},
           Case{299.5, {.compactAttach = true, .baseSize = 30, .showEmoji = false, .narrowTextBox = true}},
           Case{300, {.compactAttach = true, .baseSize = 32, .showEmoji = false, .narrowTextBox = true}},
           Case{339, {.compactAttach = true, .baseSize = 32, .showEmoji = false, .narrowTextBox = true}},
           Case{340, {.compactAttach = true, .baseSize = 36, .showEmoji = true, .narrowTextBox = false}},
           Case{359, {.compactAttach = true, .baseSize = 36, .showEmoji = true, .narrowTextBox = false}},
           Case{360, {.compactAttach = false, .baseSize = 36, .showEmoji = true, .narrowTextBox = false}},
           Case{1400, {.compactAttach = false, .baseSize = 36, .showEmoji = true, .narrowTextBox = false}},
       }) {
    // The layouts are compared whole, so a difference in any of the four fields fails the case.
    // The streamed width tells which row of the table it was.
    EXPECT_EQ(ChatInputBarRules::rowLayoutForWidth(k.width), k.layout) << k.width;
  }
}

// The first argument is the gate: when it is false the result is none even with a reply and an
// edit both present. Behind the gate the reply is looked at before the edit, so an edit in
// progress shows its banner only while no reply is set.
TEST(ChatInputBarRules, TheReplyBannerWinsAndExternalModeShowsNone) {
  EXPECT_EQ(ChatInputBarRules::bannerFor(true, true, true), ChatInputBarBanner::reply);
  EXPECT_EQ(ChatInputBarRules::bannerFor(true, false, true), ChatInputBarBanner::edit);
  EXPECT_EQ(ChatInputBarRules::bannerFor(true, false, false), ChatInputBarBanner::none);
  EXPECT_EQ(ChatInputBarRules::bannerFor(false, true, true), ChatInputBarBanner::none);
}

TEST(ChatInputBarRules, TheTrailingControlHasFourKeyedStates) {
  struct Case {
    // The fields stand in the order of the arguments of trailingFor. All five are bool, so a
    // swapped pair would still compile and only the expected keys would show it.
    bool content, editing, recording, voice, circle;
    const char* key;
  };
  for (const Case& k : {
           // Content or editing alone is enough for the send control. Recording outranks content:
           // with voice allowed the microphone stays although there is text, and without voice the
           // control is empty. When nothing is typed, edited or recorded, voice decides between
           // empty and a control, and circle turns the microphone into the hexagon.
           Case{true, false, false, false, false, "trailing-send"},
           Case{false, true, false, false, false, "trailing-send"},
           Case{true, false, true, true, false, "trailing-mic"},
           Case{false, false, false, true, true, "trailing-hexagon"},
           Case{false, false, false, true, false, "trailing-mic"},
           Case{false, false, false, false, false, "trailing-empty"},
           Case{true, false, true, false, false, "trailing-empty"},
       }) {
    const auto state = ChatInputBarRules::trailingFor(k.content, k.editing, k.recording, k.voice, k.circle);
    EXPECT_EQ(ChatInputBarRules::trailingKey(state), QString::fromLatin1(k.key))
        << k.content << k.editing << k.recording << k.voice << k.circle;
  }
}

TEST(ChatInputBarRules, SendErrorsBecomeUserTexts) {
  const QString unreachable = QStringLiteral("Сервер недоступен. Проверьте интернет и попробуйте ещё раз.");
  // The lengths sit around the limit of 160 characters. A text of 160 is shown whole, while 161 is
  // cut to its first 157 plus three dots, which makes 160 again.
  const QString of160 = QString(160, QLatin1Char('x'));
  const QString of161 = QString(161, QLatin1Char('y'));
  const QString of200 = QString(200, QLatin1Char('z'));
  struct Case {
    QString error;
    QString shown;
  };
  for (const Case& k : {
           // Different wordings of a lost connection end in one text, whatever their letter case.
           // Other errors are shown as they came, only trimmed. Trimming comes before measuring:
           // two spaces, 160 letters and a line break are 163 characters, yet the 160 letters come
           // back uncut.
           Case{QStringLiteral("ApiException: [504] Gateway Timeout"), unreachable},
           Case{QStringLiteral("[502] bad gateway"), unreachable},
           Case{QStringLiteral("Connection Refused by peer"), unreachable},
           Case{QStringLiteral("SOCKETEXCEPTION: reset"), unreachable},
           Case{QStringLiteral("request timeout"), unreachable},
           Case{QStringLiteral("Сервер недоступен"), unreachable},
           Case{QStringLiteral("  Нет прав на редактирование  "), QStringLiteral("Нет прав на редактирование")},
           Case{of160, of160},
           Case{QStringLiteral("  ") + of160 + QStringLiteral("\n"), of160},
           Case{of161, of161.left(157) + QStringLiteral("...")},
           Case{of200, of200.left(157) + QStringLiteral("...")},
       }) {
    EXPECT_EQ(ChatInputBarRules::humanizeSendError(k.error), k.shown) << k.error.toStdString();
  }
}

// The prefix keeps the two kinds of key apart, so a uuid that reads "8" cannot collide with the
// message whose id is 8. The uuid is trimmed first; one made of blanks counts as missing and the
// id takes over. Without a message there is no key at all.
TEST(ChatInputBarRules, TheEditKeyPrefersTheUuid) {
  Message withUuid;
  withUuid.id = 7;
  withUuid.uuid = QStringLiteral(" abc ");
  Message blankUuid;
  blankUuid.id = 8;
  blankUuid.uuid = QStringLiteral("  ");
  EXPECT_EQ(ChatInputBarRules::editSessionKeyFor(withUuid), QStringLiteral("u:abc"));
  EXPECT_EQ(ChatInputBarRules::editSessionKeyFor(blankUuid), QStringLiteral("i:8"));
  EXPECT_EQ(ChatInputBarRules::editSessionKeyFor(std::nullopt), std::nullopt);
}

TEST(ChatInputBarRules, ThePlaintextQuestionNamesTypeModeAndReason) {
  // This decision carries a reason code but no labels of members, so the reason line falls back on
  // the general title of the code.
  OutgoingEncryptionDecision voiceDecision;
  voiceDecision.mode = OutgoingEncryptionMode::plaintextFallback;
  voiceDecision.encryptionFallbackReason = QStringLiteral("missing_user_key");
  const PlaintextConfirmTexts voice =
      ChatInputBarRules::plaintextConfirmTexts(ChatPolicyMessageType::voice, voiceDecision);
  EXPECT_EQ(voice.title, QStringLiteral("Отправить без шифрования?"));
  EXPECT_EQ(voice.typeLine, QStringLiteral("Тип: Голосовые"));
  EXPECT_EQ(voice.modeLine, QStringLiteral("Режим: Plaintext fallback"));
  EXPECT_EQ(voice.reasonLine, QStringLiteral("Причина: Не найдены ключи части участников"));
  EXPECT_EQ(voice.rememberText, QStringLiteral("Запомнить для этого чата и типа \"Голосовые\""));
  EXPECT_EQ(voice.cancelText, QStringLiteral("Отмена"));
  EXPECT_EQ(voice.confirmText, QStringLiteral("Отправить"));

  // The copy keeps the code missing_user_key and adds labels. The labels win: the line lists them,
  // joined by a comma and a space, in place of the general title.
  OutgoingEncryptionDecision labelled = voiceDecision;
  labelled.missingKeyLabels = {QStringLiteral("Anna"), QStringLiteral("user 42")};
  EXPECT_EQ(ChatInputBarRules::plaintextConfirmTexts(ChatPolicyMessageType::text, labelled).reasonLine,
            QStringLiteral("Причина: Нет ключей у: Anna, user 42"));

  struct Reason {
    const char* code;
    QString title;
  };
  for (const Reason& r : {
           // Known codes get a title for the user. The last case has none and comes back
           // unchanged, so a new code shows up raw in the question until a title is added for it.
           Reason{"missing_keys", QStringLiteral("Локальные ключи недоступны")},
           Reason{"missing_members", QStringLiteral("Не удалось определить участников чата")},
           Reason{"unsupported_for_type", QStringLiteral("Для этого типа нет шифрования в текущем send-пайплайне")},
           Reason{"encryption_exception", QStringLiteral("Внутренняя ошибка шифрования")},
           Reason{"encryption_prep_timeout", QStringLiteral("encryption_prep_timeout")},
       }) {
    EXPECT_EQ(ChatInputBarRules::fallbackReasonTitle(QString::fromLatin1(r.code)), r.title) << r.code;
  }
  struct Labels {
    ChatPolicyMessageType type;
    OutgoingEncryptionMode mode;
    QString typeLine;
    QString modeLine;
  };
  for (const Labels& l : {
           Labels{ChatPolicyMessageType::text, OutgoingEncryptionMode::encryptionUnavailable,
                  QStringLiteral("Тип: Текст"), QStringLiteral("Режим: Шифрование недоступно")},
           Labels{ChatPolicyMessageType::image, OutgoingEncryptionMode::e2eServer, QStringLiteral("Тип: Изображения"),
                  QStringLiteral("Режим: E2E (серверные ключи)")},
           Labels{ChatPolicyMessageType::file, OutgoingEncryptionMode::e2eLocalVerified, QStringLiteral("Тип: Файлы"),
                  QStringLiteral("Режим: E2E (локально верифицированные ключи)")},
       }) {
    // Only the mode is set; the type line depends on the type passed beside the decision. With the
    // voice case above, this table pins the labels of four types and four modes.
    OutgoingEncryptionDecision d;
    d.mode = l.mode;
    const PlaintextConfirmTexts texts = ChatInputBarRules::plaintextConfirmTexts(l.type, d);
    EXPECT_EQ(texts.typeLine, l.typeLine);
    EXPECT_EQ(texts.modeLine, l.modeLine);
  }
}

TEST(ChatInputBarRules, OnlyAForbiddenPlaintextOutsideE2eAsks) {
  // The question needs three things at once: the first policy flag set, the second clear, and a
  // mode that is not one of the two end-to-end ones. The last two checks flip one flag each and
  // the question disappears, although the mode is still the plaintext fallback.
  const ChatEncryptionPolicyEntry strict(true, false);
  EXPECT_TRUE(ChatInputBarRules::needsPlaintextQuestion(OutgoingEncryptionMode::plaintextFallback, strict));
  EXPECT_TRUE(ChatInputBarRules::needsPlaintextQuestion(OutgoingEncryptionMode::encryptionUnavailable, strict));
  EXPECT_FALSE(ChatInputBarRules::needsPlaintextQuestion(OutgoingEncryptionMode::e2eServer, strict));
  EXPECT_FALSE(ChatInputBarRules::needsPlaintextQuestion(OutgoingEncryptionMode::e2eLocalVerified, strict));
  EXPECT_FALSE(ChatInputBarRules::needsPlaintextQuestion(OutgoingEncryptionMode::plaintextFallback,
                                                         ChatEncryptionPolicyEntry(true, true)));
  EXPECT_FALSE(ChatInputBarRules::needsPlaintextQuestion(OutgoingEncryptionMode::plaintextFallback,
                                                         ChatEncryptionPolicyEntry(false, false)));
}

}  // namespace chat_input_bar_rules_test
