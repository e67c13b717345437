/*
 * Measures single message rows at a fixed width and checks the rectangles, texts and hit regions
 * that come out. Each test builds a row with one helper, changes the fields it is about and passes
 * it through the other, so no widget or painter is involved. Measured geometry and row stay
 * separate: hit testing takes both, and several tests change only the row's action flags and ask
 * the same geometry again. The spoken label is built from the row alone.
 */
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"

#include "design/glass_style.h"
#include "features/chat/data/mappers/message_file_facts.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace message_bubble_layout_test {

using namespace tamrix;

namespace {

constexpr double kWidth = 480;

// Now is fixed to the day of the test messages, so the results don't depend on when the tests run.
const QDateTime kNow(QDate(2026, 7, 4), QTime(12, 0), Qt::LocalTime);

// Builds a plain row whose widest bubble is 374.4 px for the user's own side and 360 px for the
// other, at the 480 px row width.
MessageBubbleRow row(bool mine, MessageType type = MessageType::text, const QString& text = QStringLiteral("Привет")) {
  MessageBubbleRow r;
  r.isMine = mine;
  r.maxWidth = kWidth * (mine ? 0.78 : 0.75);
  r.message.id = 7;
  r.message.senderId = mine ? 1 : 2;
  r.message.senderName = mine ? QStringLiteral("Я") : QStringLiteral("Вера");
  r.message.content = text;
  r.message.type = type;
  // The time is set as local and stored as UTC, so it reads 09:05 again after conversion back,
  // whatever zone the machine is in.
  r.message.timestamp = QDateTime(QDate(2026, 7, 4), QTime(9, 5), Qt::LocalTime).toUTC();
  return r;
}

MessageBubbleGeometry measure(const MessageBubbleRow& r) {
  return MessageBubbleLayout::measure(r, kWidth, GlassStyle::darkStyle(), {}, kNow);
}

TEST(MessageBubbleLayout, SidesAvatarAndKindDispatch) {
  const auto own = measure(row(true));
  EXPECT_TRUE(own.avatar.isNull());
  // The own column ends at 480 - 8 - 24 = 448; the space left free by the missing avatar isn't
  // given to the left side.
  EXPECT_DOUBLE_EQ(own.column.right(), kWidth - 8 - 24);
  const auto other = measure(row(false));
  EXPECT_EQ(other.avatar.size(), QSizeF(32, 32));
  EXPECT_DOUBLE_EQ(other.avatar.left(), 8);
  EXPECT_DOUBLE_EQ(other.column.left(), 8 + 32 + 8);
  // The avatar stands level with the foot of the bubble, so it moves down as the message grows.
  EXPECT_DOUBLE_EQ(other.avatar.bottom(), other.column.bottom());

  // Types are given as numbers so that 9 can be tried as well: it must fall back to text and still
  // show its content.
  const struct {
    int type;
    BubbleContentKind kind;
  } kinds[] = {{0, BubbleContentKind::text},  {1, BubbleContentKind::voiceFallback}, {2, BubbleContentKind::media},
               {3, BubbleContentKind::media}, {4, BubbleContentKind::file},          {5, BubbleContentKind::system},
               {6, BubbleContentKind::call},  {9, BubbleContentKind::text}};
  for (const auto& k : kinds) {
    EXPECT_EQ(MessageBubbleLayout::contentKind(MessageType(k.type)), k.kind) << k.type;
  }
  EXPECT_EQ(measure(row(false, MessageType(9), QStringLiteral("x"))).body, "x");
}

TEST(MessageBubbleLayout, FooterStatusRetryAndLock) {
  MessageBubbleRow failed = row(true);
  failed.message.sendStatus = MessageSendStatus::failed;
  // The retry region is measured and hit for a failed own message whether or not the row has a
  // retry action.
  for (bool retry : {false, true}) {
    failed.hasRetry = retry;
    const auto g = measure(failed);
    EXPECT_FALSE(g.retry.isNull()) << retry;
    EXPECT_EQ(g.hitTest(g.retry.center(), failed).hit, MessageBubbleGeometry::Hit::retry);
  }
  MessageBubbleRow sending = row(true);
  sending.message.sendStatus = MessageSendStatus::sending;
  // Sending wins over read: the spinner takes the 12 px status place and no display status is set.
  sending.message.isRead = true;
  const auto spin = measure(sending);
  EXPECT_TRUE(spin.sendingSpinner);
  EXPECT_EQ(spin.status.size(), QSizeF(12, 12));
  EXPECT_FALSE(spin.displayStatus);

  MessageBubbleRow read = row(true);
  read.message.isRead = true;
  EXPECT_EQ(measure(read).displayStatus, MessageDisplayStatus::read);

  // Delivery state belongs to own messages, so a failed status on someone else's leaves no icon
  // and no retry. The lock depends on encryption alone and stays.
  MessageBubbleRow other = row(false);
  other.message.isEncrypted = true;
  other.message.sendStatus = MessageSendStatus::failed;
  const auto g = measure(other);
  EXPECT_TRUE(g.status.isNull());
  EXPECT_TRUE(g.retry.isNull());
  EXPECT_EQ(g.lock.size(), QSizeF(12, 12));
  EXPECT_EQ(g.timeText, "09:05");
}

TEST(MessageBubbleLayout, ReplyToAFileWhoseLocalCopyIsGoneShowsTheText) {
  QTemporaryDir dir;
  // Only the path is made here; the file itself is created halfway through, and each measuring
  // looks for it anew.
  const QString path = dir.path() + QStringLiteral("/a.pdf");
  auto replied = std::make_shared<Message>();
  replied->content = QStringLiteral("отчёт за июнь");
  replied->senderName = QStringLiteral("Вера");
  replied->metadata =
      std::make_shared<const Json>(Json{{"file", Json{{"name", "a.pdf"}, {"local_path", toStd(path)}}}});
  MessageBubbleRow r = row(true);
  r.replyToMessage = replied;
  // The conversation's tile is dropped while the file is gone.
  r.replyDocument = ReplyDocumentTile{};
  EXPECT_EQ(measure(r).replyText, "отчёт за июнь");
  EXPECT_TRUE(measure(r).replyTile.isNull());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const auto there = measure(r);
  // With the file in place the reply is named after the file instead of quoting the message text.
  EXPECT_EQ(there.replyText, "a.pdf");
  // The 40 × 52 tile 8 px inside the preview (after its 3 px bar), the preview tall enough for it.
  EXPECT_EQ(there.replyTile, QRectF(there.reply.left() + 11, there.reply.top() + 8, 40, 52));
  // The preview is therefore at least 8 + 52 + 8 = 68 px tall.
  EXPECT_GE(there.reply.bottom(), there.replyTile.bottom() + 8);
  // The file alone isn't enough: without the conversation's tile no room is kept for one and the
  // preview shrinks.
  r.replyDocument.reset();
  EXPECT_TRUE(measure(r).replyTile.isNull());
  EXPECT_LT(measure(r).reply.height(), there.reply.height());

  MessageBubbleRow forwarded = row(false);
  forwarded.message.isForwarded = true;
  // No original sender is set on the message, so the general word stands in for the name.
  EXPECT_EQ(measure(forwarded).forwardText, "Переслано от Пользователь");
}

TEST(MessageBubbleLayout, ReactionsInlineForTextAndAsAnOverlayOtherwise) {
  MessageBubbleRow text = row(false);
  // The same row without reactions is the base for the comparison; only the space under the column
  // must stay equal, as the column itself may grow.
  const auto bare = measure(text);
  text.message.reactions = {{"7", 5, QStringLiteral("👍"), {}}};
  const auto inlined = measure(text);
  EXPECT_TRUE(inlined.reactionsInline);
  EXPECT_TRUE(text.message.type == MessageType::text);
  // No 18 px under the column: the run sits inside the text content.
  EXPECT_DOUBLE_EQ(inlined.height - inlined.column.bottom(), bare.height - bare.column.bottom());

  MessageBubbleRow call = row(true, MessageType::call, QString());
  const auto plain = measure(call);
  const char* emojis[] = {"👍", "❤", "😂", "🔥", "🎉", "😮", "😢", "🙏", "👏", "🤔"};
  // Ten different emojis give ten separate glyphs, enough to overflow the 220 px limit of the run
  // and force a second line.
  for (const char* e : emojis) call.message.reactions.push_back({"7", 5, QString::fromUtf8(e), {}});
  const auto over = measure(call);
  EXPECT_FALSE(over.reactionsInline);
  // The row grows by 18 px, while the run hangs only 10 px below the column, so 8 px remain before
  // the row's end.
  EXPECT_DOUBLE_EQ(over.height, plain.height + 18);
  EXPECT_DOUBLE_EQ(over.reactionsBox.bottom(), over.column.bottom() + 10);
  EXPECT_DOUBLE_EQ(over.reactionsBox.right(), over.column.right() + 4);
  EXPECT_LE(over.reactionsBox.width(), 220);
  ASSERT_EQ(over.reactionRects.size(), 10u);
  EXPECT_GT(over.reactionRects.back().top(), over.reactionRects.front().top());  // wrapped upward
  // A glyph is tappable only with the reaction action.
  EXPECT_EQ(over.hitTest(over.reactionRects[3].center(), call).hit, MessageBubbleGeometry::Hit::column);
  // The geometry isn't measured again: the action flag is read from the row at the time of the
  // hit, so gaining an action needs no new layout.
  call.hasReaction = true;
  const auto hit = over.hitTest(over.reactionRects[3].center(), call);
  EXPECT_EQ(hit.hit, MessageBubbleGeometry::Hit::reaction);
  EXPECT_EQ(hit.reaction, 3);
}

TEST(MessageBubbleLayout, CallCardWordingAndTap) {
  MessageBubbleRow call = row(false, MessageType::call, QString());
  // The metadata has no video flag, and the card is then worded as an audio call.
  call.message.metadata = std::make_shared<const Json>(Json::parse(R"({"result":"answered_elsewhere","duration":5})"));
  auto g = measure(call);
  EXPECT_EQ(g.callTitle, "Звонок принят на другом устройстве");
  EXPECT_EQ(g.caption, "Аудиозвонок");
  EXPECT_EQ(g.hitTest(g.content.center(), call).hit, MessageBubbleGeometry::Hit::column);
  // As with reactions, the card becomes tappable through the row's flag while the geometry stays
  // as it was.
  call.hasCallBack = true;
  EXPECT_EQ(g.hitTest(g.content.center(), call).hit, MessageBubbleGeometry::Hit::callCard);
}

TEST(MessageBubbleLayout, LinksAndContactIdsAreTheirOwnHitRegions) {
  using Hit = MessageBubbleGeometry::Hit;
  for (bool mine : {true, false}) {
    const MessageBubbleRow r =
        row(mine, MessageType::text, QStringLiteral("Смотри https://example.com/a и id: ab12cd, потом ответь"));
    const auto g = measure(r);
    ASSERT_EQ(g.linkTargets.size(), 2u);
    // The id is shown in upper case though it was typed in lower case, and the tap target below
    // carries the same form; the address is left as written.
    EXPECT_EQ(g.body, QStringLiteral("Смотри https://example.com/a и id: AB12CD, потом ответь"));
    for (size_t i = 0; i < g.linkTargets.size(); ++i) {
      ASSERT_FALSE(g.linkRects[i].empty()) << i;
      // Link rectangles are relative to the text block, so its top left corner is added to get row
      // coordinates. A link may have several rectangles, one of which is enough here.
      const QPointF inside = g.linkRects[i].front().center() + g.contentText.topLeft();
      const auto hit = g.hitTest(inside, r);
      EXPECT_EQ(hit.hit, Hit::link) << mine << i;
      EXPECT_EQ(hit.link, int(i)) << mine;
    }
    EXPECT_EQ(g.linkTargets[1].target, QStringLiteral("AB12CD"));
    // The plain word before the link is the column.
    EXPECT_EQ(g.hitTest(g.contentText.topLeft() + QPointF(4, 6), r).hit, Hit::column) << mine;
  }
  // A body without links must not take the linked path at all, not even with an empty list.
  const auto plain = measure(row(false));
  EXPECT_TRUE(plain.linkTargets.empty());
  EXPECT_FALSE(plain.linkedBody);
}

TEST(MessageBubbleLayout, AccessibleLabel) {
  MessageBubbleRow voice = row(true, MessageType::voice, QString());
  EXPECT_EQ(MessageBubbleLayout::accessibleLabel(voice), "Вы, голосовое сообщение, в 09:05");
  // One character over the limit: 241 letters are cut to 240 and an ellipsis. With no sender name
  // the label starts with the general word for a contact.
  MessageBubbleRow longText = row(false, MessageType::text, QString(241, QLatin1Char('a')));
  longText.message.senderName.reset();
  EXPECT_EQ(MessageBubbleLayout::accessibleLabel(longText),
            QStringLiteral("Контакт, ") + QString(240, QLatin1Char('a')) + QStringLiteral("…, в 09:05"));

  // A call card is named with the direction or outcome and the length it paints, not the chat
  // list's label the mapper left as its text.
  struct Case {
    bool mine;
    Json summary;
    const char* label;
  };
  // Length is spoken as minutes and seconds without hours: 65 s is 01:05 and 3725 s is 62 × 60 +
  // 5, so 62:05. A length of 0 is left out. For a completed call the wording follows the side,
  // while a missed one is named by its outcome.
  const Case cases[] = {
      {true,
       {{"result", "completed"}, {"duration", 65}, {"is_video", false}},
       "Вы, информация о звонке, Исходящий звонок, Аудиозвонок, 01:05, в 09:05"},
      {false,
       {{"result", "completed"}, {"duration", 3725}, {"is_video", true}},
       "Анна, информация о звонке, Входящий звонок, Видеозвонок, 62:05, в 09:05"},
      {false,
       {{"result", "missed"}, {"duration", 0}},
       "Анна, информация о звонке, Пропущенный звонок, Аудиозвонок, в 09:05"},
  };
  for (const Case& c : cases) {
    MessageBubbleRow call = row(c.mine, MessageType::call, QStringLiteral("📞 Звонок"));
    call.message.senderName = QStringLiteral("Анна");
    call.message.metadata = std::make_shared<const Json>(c.summary);
    EXPECT_EQ(MessageBubbleLayout::accessibleLabel(call), QString::fromUtf8(c.label)) << c.summary.dump();
  }
}

}  // namespace

}  // namespace message_bubble_layout_test
