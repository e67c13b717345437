/*
 * Checks how TextMessageContent::of turns a Message into what a text bubble shows: its form, body
 * form, emoji size, display text, notes header and preview link. The tests build their messages
 * through textMessage, set the fields under test and read the result, so no state passes between
 * cases. The tables also fix which rule wins when several match, such as a task card over
 * emoji-only. The last test covers emptyMessageDiagnostic, which describes a message in one line
 * of text.
 */
#include "features/conversation/message_rules/text_message_content.h"

#include <gtest/gtest.h>

#include <memory>

namespace text_message_content_test {

using namespace tamrix;

namespace {

// A null metadata argument leaves m.metadata untouched, so the message has no metadata rather than
// a JSON null. Anything else is moved into a shared const Json.
Message textMessage(const QString& content, Json metadata = nullptr) {
  Message m;
  m.id = 7;
  m.content = content;
  if (!metadata.is_null()) m.metadata = std::make_shared<const Json>(std::move(metadata));
  return m;
}

// The point size falls as the count grows: 64 for one emoji, 52 for two, 42 for three, 32 for four
// or five, 24 for six. With seven the message becomes a text bubble, whose point size is 0.
TEST(TextMessageContent, EmojiOnlySizes) {
  const struct {
    const char* text;
    int storedCount;
    bool storedOnly;
    TextMessageForm form;
    int count;
    int points;
  } cases[] = {
      {"👍", 0, false, TextMessageForm::emojiOnly, 1, 64},
      {"👍🏽", 0, false, TextMessageForm::emojiOnly, 2, 52},  // a skin tone counts
      {"🇩🇪", 0, false, TextMessageForm::emojiOnly, 2, 52},        // two regional indicators
      {"\u2764\uFE0F", 0, false, TextMessageForm::emojiOnly, 1, 64},
      {" 😀 😀😀 ", 0, false, TextMessageForm::emojiOnly, 3, 42},
      {"😀😀😀😀", 0, false, TextMessageForm::emojiOnly, 4, 32},
      {"😀😀😀😀😀", 0, false, TextMessageForm::emojiOnly, 5, 32},
      {"😀😀😀😀😀😀", 0, false, TextMessageForm::emojiOnly, 6, 24},
      {"😀😀😀😀😀😀😀", 0, false, TextMessageForm::textBubble, 7, 0},
      {"1\uFE0F\u20E3", 0, false, TextMessageForm::textBubble, 0, 0},  // the digit is outside the set
      {"😀😀", 3, false, TextMessageForm::emojiOnly, 3, 42},             // the stored count wins
      {"ok", 0, true, TextMessageForm::emojiOnly, 0, 42},              // stored flag, nothing counted
      {"ok", 1, true, TextMessageForm::emojiOnly, 1, 64},
      {"😀 ok", 0, false, TextMessageForm::textBubble, 0, 0},
  };
  for (const auto& c : cases) {
    Message m = textMessage(QString::fromUtf8(c.text));
    // A stored count of 0 means that the text itself is counted. A stored 3 beside two emoji in
    // the text gives a count of 3 and so size 42.
    m.emojiCount = c.storedCount;
    m.isEmojiOnly = c.storedOnly;
    const auto content = TextMessageContent::of(m);
    EXPECT_EQ(content.form, c.form) << c.text;
    // The count is compared for emoji-only rows alone; the 7 and 0 listed for text bubbles are not
    // checked.
    if (c.form == TextMessageForm::emojiOnly) {
      EXPECT_EQ(content.emojiCount, c.count) << c.text;
    }
    EXPECT_EQ(content.emojiPointSize, c.points) << c.text;
  }
}

// The task id may be a number or a numeric string: 5 and "5" both give taskId 5, while "x" and
// null give none. The subtype must be absent, null or "task_card"; another string, or a value that
// is not a string, rules the card out.
TEST(TextMessageContent, TaskCardOnlyWithoutAnotherSubtype) {
  const struct {
    Json metadata;
    TextMessageForm form;
  } cases[] = {
      {Json{{"linked_task_id", 5}}, TextMessageForm::taskCard},
      {Json{{"linked_task_id", "5"}, {"message_subtype", "task_card"}}, TextMessageForm::taskCard},
      {Json{{"linked_task_id", 5}, {"message_subtype", nullptr}}, TextMessageForm::taskCard},
      {Json{{"linked_task_id", 5}, {"message_subtype", "note"}}, TextMessageForm::emojiOnly},
      {Json{{"linked_task_id", 5}, {"message_subtype", 5}}, TextMessageForm::emojiOnly},
      {Json{{"linked_task_id", "x"}}, TextMessageForm::emojiOnly},
      {Json{{"linked_task_id", nullptr}}, TextMessageForm::emojiOnly},
  };
  for (const auto& c : cases) {
    // With a lone emoji as text, a row refused as a task card shows up as emoji-only.
    Message m = textMessage(QStringLiteral("👍"), c.metadata);  // a task card beats emoji-only
    const auto content = TextMessageContent::of(m);
    EXPECT_EQ(content.form, c.form) << c.metadata.dump();
    EXPECT_EQ(content.taskId, c.form == TextMessageForm::taskCard ? std::optional<int64_t>(5) : std::nullopt)
        << c.metadata.dump();
  }
}

TEST(TextMessageContent, BodyFormsAndThePreviewCard) {
  // The full stop ends the sentence, not the link: the preview expected below stops just before
  // it.
  const QString withLink = QStringLiteral("see https://example.com/a.");
  {
    Message m = textMessage(withLink);
    const auto c = TextMessageContent::of(m);
    EXPECT_EQ(c.body, TextBodyForm::linkified);
    EXPECT_EQ(c.previewUrl, std::optional<QString>("https://example.com/a"));
  }
  {
    Message m = textMessage(withLink);
    m.decryptionError = QStringLiteral("no key");
    m.decryptionPending = true;  // the missing key is told first
    const auto c = TextMessageContent::of(m);
    EXPECT_EQ(c.body, TextBodyForm::noKeyNotice);
    EXPECT_EQ(c.previewUrl, std::nullopt);
  }
  {
    Message m = textMessage(withLink);
    // An error made of blanks counts as no error, so the text is shown as usual.
    m.decryptionError = QStringLiteral("  ");
    EXPECT_EQ(TextMessageContent::of(m).body, TextBodyForm::linkified);
  }
  // Pending decryption can also be marked in the metadata, under either spelling. A JSON true is
  // needed: the string "true" leaves the body linkified. While the body is still being decrypted
  // no preview is offered, although the text holds a link.
  for (const char* marker : {"decryption_pending", "decryptionPending"}) {
    Message m = textMessage(withLink, Json{{marker, true}});
    const auto c = TextMessageContent::of(m);
    EXPECT_EQ(c.body, TextBodyForm::decrypting) << marker;
    EXPECT_EQ(c.previewUrl, std::nullopt) << marker;
    Message notBool = textMessage(withLink, Json{{marker, "true"}});
    EXPECT_EQ(TextMessageContent::of(notBool).body, TextBodyForm::linkified) << marker;
  }
  {
    Message m = textMessage(withLink);
    m.entities = QList<MessageEntity>{MessageEntity{"bold", 0, 3, std::nullopt}};
    EXPECT_EQ(TextMessageContent::of(m).body, TextBodyForm::botEntities);
    // An empty entity list does not select botEntities; the body falls back to link detection.
    m.entities = QList<MessageEntity>{};
    EXPECT_EQ(TextMessageContent::of(m).body, TextBodyForm::linkified);
  }
  {
    Message m = textMessage(withLink);
    // A message still on its way is dimmed and gets no preview for the same link.
    m.sendStatus = MessageSendStatus::sending;
    const auto c = TextMessageContent::of(m);
    EXPECT_TRUE(c.dimmed);
    EXPECT_EQ(c.previewUrl, std::nullopt);
  }
}

// An empty text shows "..." while sending and the placeholder once sent. A notes header with no
// body borrows the placeholder's text but leaves emptyPlaceholder false. The header is recognised
// at the start of the text alone: its arrow goes, the rest of its line is trimmed, and the blank
// line and spaces before "first" are dropped, while the space after "second" stays.
TEST(TextMessageContent, EmptyTextsAndTheNotesHeader) {
  const struct {
    const char* content;
    MessageSendStatus status;
    const char* display;
    const char* header;
    bool placeholder;
  } cases[] = {
      {"", MessageSendStatus::sending, "...", "", false},
      {"", MessageSendStatus::sent, "[Пустое сообщение]", "", true},
      {"↪ из заметок", MessageSendStatus::sent, "[Пустое сообщение]", "из заметок", false},
      {"↪ из заметок · Алиса  \n\n  first\nsecond ", MessageSendStatus::sent, "first\nsecond ", "из заметок · Алиса",
       false},
      {"text ↪ из заметок", MessageSendStatus::sent, "text ↪ из заметок", "", false},
  };
  for (const auto& c : cases) {
    Message m = textMessage(QString::fromUtf8(c.content));
    m.sendStatus = c.status;
    const auto content = TextMessageContent::of(m);
    EXPECT_EQ(content.displayText, QString::fromUtf8(c.display)) << c.content;
    EXPECT_EQ(content.notesHeader, QString::fromUtf8(c.header)) << c.content;
    EXPECT_EQ(content.emptyPlaceholder, c.placeholder) << c.content;
    EXPECT_EQ(content.form, TextMessageForm::textBubble) << c.content;
  }
}

TEST(TextMessageContent, BrokenSurrogatesAreReplacedBeforeAnythingReadsThem) {
  // 0xD83D is the first half of a surrogate pair with no second half. It must turn into U+FFFD
  // without hiding the link that follows.
  Message m = textMessage(QString(QChar(0xD83D)) + QStringLiteral(" https://a.example"));
  const auto c = TextMessageContent::of(m);
  EXPECT_EQ(c.displayText.at(0), QChar(0xFFFD));
  EXPECT_EQ(c.previewUrl, std::optional<QString>("https://a.example"));
}

TEST(TextMessageContent, EmptyMessageDiagnosticNamesTheMessage) {
  Message m = textMessage(QString(), Json{{"a", 1}, {"b", 2}});
  m.uuid = QStringLiteral("u-1");
  m.chatId = 3;
  m.attachments = {QStringLiteral("x")};
  // Metadata is named by its keys without their values, and attachments by their number. The
  // sender, type and status were not set here, so the text shows the defaults of Message.
  EXPECT_EQ(TextMessageContent::emptyMessageDiagnostic(m),
            QStringLiteral("🕳️ EMPTY_MSG bubble id=7 uuid=u-1 chatId=3 senderId=0 type=text status=sent "
                           "encrypted=false decryptPending=false metaKeys=[a, b] attachments=1"));
}

}  // namespace

}  // namespace text_message_content_test
