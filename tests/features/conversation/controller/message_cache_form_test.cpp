/*
 * Checks the JSON form in which a message is cached: messageToCacheMap writes it, and
 * MessageMapper::fromMap has to read the same message back from it. The first test gives each
 * table row a fresh sample(), lets the row's arrange change it, and passes the resulting map to
 * the row's check. The remaining tests cover the static helpers that repair broken UTF-16, list
 * the candidate ids of a message and read the time out of a cached entry. Everything runs in
 * memory, without a service or an event loop.
 */
#include "features/conversation/controller/message_cache_form.h"

#include "features/chat/data/mappers/message_mapper.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tamrix;

namespace {

Message sample() {
  Message m;
  m.id = 31;
  m.uuid = QStringLiteral("u-31");
  m.chatId = 4;
  m.senderId = 9;
  m.senderName = QStringLiteral("Вера");
  m.isMine = false;
  m.content = QStringLiteral("текст");
  m.timestamp = QDateTime::fromMSecsSinceEpoch(1'735'689'600'000, Qt::UTC);
  return m;
}

// A null uuid or sender leaves that field at its default, while " " sets a blank one, so a row can
// choose between absent and blank.
std::shared_ptr<const Message> previewOf(const char* uuid, const QString& text, const char* sender, int64_t senderId) {
  Message p;
  if (uuid) p.uuid = QString::fromUtf8(uuid);
  p.content = text;
  if (sender) p.senderName = QString::fromUtf8(sender);
  p.senderId = senderId;
  return std::make_shared<const Message>(p);
}

TEST(MessageCacheForm, WritesTheFieldsOverTheFlattenedMetadata) {
  struct Case {
    const char* name;
    std::function<void(Message&)> arrange;
    std::function<void(const Json&)> check;
  };
  const Case cases[] = {
      {"a metadata text loses to the content at the top and stays nested",
       [](Message& m) {
         // The metadata's "text" collides with the message content on purpose. The message's own
         // fields have to be written after the metadata is flattened, or "из метаданных" would
         // replace "текст" at the top. "k" has no rival, so it shows up both at the top and in the
         // nested copy.
         m.metadata = std::make_shared<const Json>(Json{{"text", "из метаданных"}, {"k", 1}});
       },
       [](const Json& c) {
         EXPECT_EQ(c["text"], "текст");
         EXPECT_EQ(c["k"], 1);
         EXPECT_EQ(c["metadata"], (Json{{"text", "из метаданных"}, {"k", 1}}));
       }},
      {"no metadata, no metadata keys", [](Message& m) { m.metadata = nullptr; },
       [](const Json& c) { EXPECT_FALSE(c.contains("metadata")); }},
      {"edited without a time", [](Message& m) { m.isEdited = true; },
       [](const Json& c) {
         EXPECT_EQ(c["edited"], true);
         EXPECT_EQ(c["is_edited"], true);
         // The key has to be absent, not null: contains() is also true for a key that holds null.
         EXPECT_FALSE(c.contains("edited_at"));
       }},
      {"edited with a time",
       [](Message& m) {
         m.isEdited = true;
         // 60,000 ms after the sample's timestamp of midnight, hence 00:01:00.000Z in the expected
         // text.
         m.editedAt = QDateTime::fromMSecsSinceEpoch(1'735'689'660'000, Qt::UTC);
       },
       [](const Json& c) { EXPECT_EQ(c["edited_at"], "2025-01-01T00:01:00.000Z"); }},
      {"a reply id without a preview", [](Message& m) { m.replyToId = 12; },
       [](const Json& c) {
         EXPECT_EQ(c["reply_to_id"], 12);
         // With no preview to supply a uuid, the numeric id 12 is written here as the text "12";
         // in the full preview row below, "p-12" takes its place.
         EXPECT_EQ(c["reply_to_message_id"], "12");
         EXPECT_FALSE(c.contains("reply_to_message"));
       }},
      {"a preview of placeholders gives an empty reply map",
       [](Message& m) { m.replyToMessage = previewOf(" ", QStringLiteral("💬 Сообщение"), " ", 0); },
       [](const Json& c) {
         EXPECT_EQ(c["reply_to_message"], Json::object());
         EXPECT_FALSE(c.contains("reply_to_message_text"));
         EXPECT_FALSE(c.contains("reply_to_message_sender_name"));
         EXPECT_FALSE(c.contains("reply_to_message_id"));
       }},
      {"a full preview",
       [](Message& m) {
         m.replyToId = 12;
         // The spaces around the text have to survive in both places it is written, unlike those
         // around client_message_id in the last row, which are trimmed.
         m.replyToMessage = previewOf("p-12", QStringLiteral(" исходник "), "Олег", 5);
       },
       [](const Json& c) {
         EXPECT_EQ(c["reply_to_message_id"], "p-12");
         EXPECT_EQ(c["reply_to_message_text"], " исходник ");
         EXPECT_EQ(c["reply_to_message"],
                   (Json{{"id", "p-12"}, {"text", " исходник "}, {"sender_full_name", "Олег"}, {"sender_id", 5}}));
       }},
      {"attachments and the client id",
       [](Message& m) {
         m.attachments = {QStringLiteral("/f/1")};
         m.metadata = std::make_shared<const Json>(Json{{"client_message_id", " cmsg-4-1-2 "}});
       },
       [](const Json& c) {
         EXPECT_EQ(c["attachments"], Json::array({"/f/1"}));
         EXPECT_EQ(c["has_file"], true);
         EXPECT_EQ(c["client_message_id"], "cmsg-4-1-2");
       }},
  };
  for (const Case& c : cases) {
    // The checks are lambdas that don't know their row, so the trace is what puts the row's name
    // into their failures.
    SCOPED_TRACE(c.name);
    Message m = sample();
    c.arrange(m);
    c.check(MessageCacheForm::messageToCacheMap(m));
  }
}

TEST(MessageCacheForm, ReadsBackAsTheSameMessage) {
  Message m = sample();
  m.isRead = true;
  m.type = MessageType::image;
  m.sendStatus = MessageSendStatus::failed;
  m.metadata = std::make_shared<const Json>(Json{{"file_id", "f1"}});
  const Json form = MessageCacheForm::messageToCacheMap(m);
  // Enums are cached by name, not by number.
  EXPECT_EQ(form["send_status"], "failed");
  EXPECT_EQ(form["type"], "image");
  const Message back = MessageMapper::fromMap(form, QStringLiteral("http://h"), Json(), 1);
  EXPECT_EQ(back.id, m.id);
  EXPECT_EQ(back.content, m.content);
  // QDateTime compares the moment, so the value read back may carry another time zone and still be
  // equal.
  EXPECT_EQ(back.timestamp, m.timestamp);
  EXPECT_TRUE(back.isRead);
  EXPECT_EQ(back.senderName, m.senderName);
}

TEST(MessageCacheForm, RepairsOnlyUnpairedSurrogates) {
  // Together the first two units encode one character; alone, neither is valid UTF-16. Each
  // unpaired unit becomes one U+FFFD, so the length stays the same.
  const QChar high(0xD83D), low(0xDE00), replacement(0xFFFD);
  struct Case {
    const char* name;
    QString text;
    QString expected;
  };
  // In "two highs then a low" the first high is followed by another high and is replaced, but the
  // second still pairs with the low. A repair that skipped the unit after a broken one would miss
  // that pair.
  const Case cases[] = {
      {"a valid pair", QStringLiteral("a") + high + low, QStringLiteral("a") + high + low},
      {"a lone high surrogate at the end", QStringLiteral("ab") + high, QStringLiteral("ab") + replacement},
      {"a low surrogate after a letter", QStringLiteral("a") + low + QStringLiteral("b"),
       QStringLiteral("a") + replacement + QStringLiteral("b")},
      {"a high surrogate before a letter", QString(high) + QStringLiteral("b"),
       QString(replacement) + QStringLiteral("b")},
      {"two highs then a low", QString(high) + high + low, QString(replacement) + high + low},
      {"empty", QString(), QString()},
  };
  for (const Case& c : cases) {
    const QString repaired = MessageCacheForm::sanitizeMalformedUtf16(c.text);
    EXPECT_EQ(repaired, c.expected) << c.name;
    // constData() does not detach, so equal pointers prove that both strings share one buffer.
    // Empty text is left out, as a null QString has no buffer of its own.
    if (c.text == c.expected && !c.text.isEmpty()) {
      // Nothing to repair: the very same text comes back, no copy made.
      EXPECT_EQ(repaired.constData(), c.text.constData()) << c.name;
    }
  }
}

TEST(MessageCacheForm, CandidateIdsAndCachedTimes) {
  // Ids of zero or below and blank uuids add no candidate, uuids are trimmed, and a uuid equal to
  // the id's text is listed once: 7 with "7" gives just "7".
  EXPECT_EQ(MessageCacheForm::buildCacheCandidateIds(0, QStringLiteral(" u1 ")), QStringList{QStringLiteral("u1")});
  EXPECT_EQ(MessageCacheForm::buildCacheCandidateIds(7, std::nullopt), QStringList{QStringLiteral("7")});
  EXPECT_EQ(MessageCacheForm::buildCacheCandidateIds(7, QStringLiteral("7")), QStringList{QStringLiteral("7")});
  EXPECT_EQ(MessageCacheForm::buildCacheCandidateIds(-3, QStringLiteral("  ")), QStringList{});

  struct Case {
    const char* name;
    // Kept as raw JSON so that the parser decides between integer and real, as it would for a
    // stored entry.
    const char* entry;
    std::optional<int64_t> expectedMs;
  };
  // Seconds are multiplied by 1000, so 1735689600 becomes 1735689600000, while the thirteen-digit
  // value is kept as it is. The real 1735689600.9 loses its fraction before scaling and ends in
  // 000, not 900. Both huge counts fit into int64 and so parse as integers; they have to be turned
  // down by range.
  const Case cases[] = {
      {"ten digits are seconds", R"({"created_at":1735689600})", 1'735'689'600'000},
      {"thirteen digits are milliseconds", R"({"created_at":1735689600123})", 1'735'689'600'123},
      {"a real number is truncated", R"({"createdAt":1735689600.9})", 1'735'689'600'000},
      {"the third key", R"({"timestamp":"2025-01-01T00:00:00.000Z"})", 1'735'689'600'000},
      {"an out-of-range count is none", R"({"created_at":900000000000000000})", std::nullopt},
      {"a huge negative count is none", R"({"created_at":-9000000000000000000})", std::nullopt},
      {"an unparsable text is none", R"({"created_at":"вчера"})", std::nullopt},
      {"no time", R"({"text":"x"})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto time = MessageCacheForm::parseCachedMessageTimestamp(Json::parse(c.entry));
    // Once both sides agree on having a value, expectedMs can be dereferenced below whenever time
    // is set.
    ASSERT_EQ(time.has_value(), c.expectedMs.has_value()) << c.name;
    if (time) {
      EXPECT_EQ(time->toMSecsSinceEpoch(), *c.expectedMs) << c.name;
    }
  }
}

}  // namespace
