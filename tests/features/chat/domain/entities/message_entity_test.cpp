/*
 * Checks the value behaviour of Message and its parts: what equality and hashing cover, which id
 * is the stable one, what copyWith keeps, how the text form is cut, and how text entities pass
 * through JSON. The Message tests mostly start from one small filled message and change a field at
 * a time.
 */
#include "features/chat/domain/entities/message.h"

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

Message base() {
  Message m;
  m.id = 42;
  m.uuid = QStringLiteral("abc");
  m.content = QStringLiteral("hello");
  m.senderName = QStringLiteral("Ann");
  return m;
}

TEST(MessageEntity, EqualityIgnoresSenderTimeAndMetadata) {
  Message a = base();
  Message b = base();
  b.senderName = QStringLiteral("Bob");
  b.timestamp = QDateTime::currentDateTime();
  b.metadata = std::make_shared<const Json>(Json{{"k", 1}});
  EXPECT_EQ(a, b);
  // Equal messages must hash alike, or hashed containers would treat them as different keys.
  EXPECT_EQ(qHash(a), qHash(b));

  // Each change alone must break equality. The last one sets an empty error text, which still
  // differs from no error at all.
  const std::function<void(Message&)> changes[] = {
      [](Message& m) { m.isRead = true; },
      [](Message& m) { m.sendStatus = MessageSendStatus::failed; },
      [](Message& m) { m.isEdited = true; },
      [](Message& m) { m.reactions.push_back(Reaction{}); },
      [](Message& m) { m.decryptionError = QString(); },
  };
  for (const auto& change : changes) {
    Message c = base();
    change(c);
    EXPECT_NE(a, c);
  }
}

TEST(MessageEntity, StableIdPrefersUuid) {
  Message m;
  m.id = 42;
  EXPECT_EQ(m.stableMessageId(), "42");
  m.uuid = QStringLiteral("abc");
  EXPECT_EQ(m.stableMessageId(), "abc");
}

TEST(MessageEntity, CopyWithKeepsWhatItIsNotGiven) {
  Message m = base();
  m.errorMessage = QStringLiteral("boom");
  m.decryptionError = QStringLiteral("no key");
  m.entities = QList<MessageEntity>{MessageEntity{QStringLiteral("bold"), 0, 2, std::nullopt}};
  m.forwardedFromChatId = 9;
  m.isForwarded = true;

  // Only isRead is named, so every other field of the change set stays unset and the source's
  // values must survive.
  const Message copy = m.copyWith({.isRead = true});
  EXPECT_TRUE(copy.isRead);
  EXPECT_EQ(copy.errorMessage, "boom");
  EXPECT_EQ(copy.decryptionError, "no key");
  ASSERT_TRUE(copy.entities.has_value());
  EXPECT_EQ(copy.entities->size(), 1);
  EXPECT_EQ(copy.forwardedFromChatId, 9);
  EXPECT_TRUE(copy.isForwarded);
  // An empty optional means "not given", so passing it cannot clear the stored error.
  EXPECT_EQ(m.copyWith({.errorMessage = std::nullopt}).errorMessage, "boom");
}

TEST(MessageEntity, TextFormCutsContentAtTwentyCharacters) {
  Message m = base();
  // 25 letters, of which the first 20, up to t, are kept.
  m.content = QStringLiteral("abcdefghijklmnopqrstuvwxy");
  EXPECT_EQ(
      m.toString(),
      "Message(id: 42, uuid: abc, chatId: 0, senderId: 0, type: MessageType.text, content: abcdefghijklmnopqrst...)");
  m.content = QStringLiteral("abcde");
  // The dots are added even when nothing was cut.
  EXPECT_TRUE(m.toString().endsWith("content: abcde...)"));
}

TEST(MessageEntity, EntityReadsNumbersOnly) {
  // The fraction is dropped, not rounded: 3.9 gives 3.
  EXPECT_EQ(MessageEntity::fromJson(Json{{"type", "bold"}, {"offset", 3.9}, {"length", 2}}).offset, 3);
  // A number in quotes throws instead of being converted.
  EXPECT_THROW(MessageEntity::fromJson(Json{{"offset", "3"}}), std::exception);
  const Json out = MessageEntity{QStringLiteral("bold"), 1, 2, std::nullopt}.toJson();
  EXPECT_FALSE(out.contains("url"));
  EXPECT_EQ(dumpJson(out), R"({"type":"bold","offset":1,"length":2})");
}

TEST(MessageEntity, ReactionsDifferByTime) {
  Reaction a{QStringLiteral("1"), 5, QStringLiteral("👍"), QDateTime::fromMSecsSinceEpoch(1000)};
  Reaction b = a;
  // Only the time differs, by one second, and that is enough to make the reactions unequal.
  b.createdAt = QDateTime::fromMSecsSinceEpoch(2000);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, Reaction(a));
}

}  // namespace
