/*
 * Checks what MessageMapper makes of single message maps: ids and send state, times, flags, names,
 * placeholder texts, ownership, replies and the cache form. Most tests pass a short JSON text to
 * the map helper, which parses it and calls fromMap, and then look at fields of the resulting
 * Message. Others call the mapper's helper methods directly or take a message to its cache form
 * and back. Tests share constants and the helper but no changing state, so their order does not
 * matter.
 */
#include "features/chat/data/mappers/message_mapper.h"

#include "features/chat/domain/entities/message_display_status.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/controller/message_cache_form.h"
#include "utils/map_readers.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace message_mapper_test {

using namespace tamrix;

namespace {

const QString kBase = QStringLiteral("https://chat.example.org");

// The defaults stand for a reader who knows neither the user nor the members, so a test names just
// the inputs it is about. Errors from the mapper pass through, which the EXPECT_THROW checks rely
// on.
Message map(const char* json, const Json& user = nullptr, std::optional<int64_t> userId = std::nullopt,
            const Json& members = Json::array()) {
  return MessageMapper::fromMap(Json::parse(json), kBase, user, userId, members);
}

TEST(MessageMapper, IdsAndSendState) {
  const Message numeric = map(R"({"id":12345})");
  // A numeric id fills both forms: the number itself in id and its decimal text in uuid.
  EXPECT_EQ(numeric.uuid, "12345");
  EXPECT_EQ(numeric.id, 12345);
  EXPECT_EQ(numeric.sendStatus, MessageSendStatus::sent);
  EXPECT_TRUE(numeric.isSent);

  // The "temp-" prefix alone sets the status to sending, while isSent stays true for this bare
  // map. The two are separate fields, and a row of our own read from the cache must have both in
  // the unsent state.
  const Message temp = map(R"({"id":"temp-17"})");
  EXPECT_EQ(temp.uuid, "temp-17");
  EXPECT_EQ(temp.sendStatus, MessageSendStatus::sending);
  EXPECT_GT(temp.id, 0);
  EXPECT_TRUE(temp.isSent);
  // Derived ids reach the cache: they must not change between runs or builds.
  EXPECT_EQ(temp.id, 235402386);

  const Message dashed = map(R"({"message_id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427"})");
  EXPECT_EQ(dashed.uuid, "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  EXPECT_EQ(dashed.id, 1685762784);
  // The first eight hex digits start the id; the rest only mixes in.
  const Message sibling = map(R"({"message_id":"1b4e28ba-0000-11d2-883f-0016d3cca427"})");
  EXPECT_NE(sibling.id, dashed.id);
  // Without an id, time, sender and chat make it; a sender id far out of range wraps as 64-bit
  // integers do (the value an independent wrapping computation gives) instead of overflowing.
  EXPECT_EQ(MessageMapper::generateStableId(
                std::nullopt, Json::parse(R"({"sender_id":4442222222222222222,"chat_id":3,"created_at":0})")),
            6441600003968699192);
}

// A text of ours still without the server's answer, in both forms the conversation caches it:
// it reads back as the same unsent row, so a restart shows it waiting, not sent.
TEST(MessageMapper, AnUnansweredRowOfOursReadsBackFromTheCacheUnsent) {
  Message row;
  // The id is negative, so the uuid below has two dashes: "temp--1798421661925000123". Both must
  // come back unchanged, whereas the id for "temp-17" above is a derived number.
  row.id = -1'798'421'661'925'000'123;
  row.uuid = QStringLiteral("temp-%1").arg(row.id);
  row.chatId = 3;
  row.senderId = 7;
  row.content = QStringLiteral("в пути");
  row.timestamp = QDateTime::fromMSecsSinceEpoch(1'767'225'600'000, Qt::UTC);
  row.sendStatus = MessageSendStatus::sending;
  row.metadata = std::make_shared<const Json>(Json{{"client_message_id", "cmsg-3-1"}});
  const struct {
    const char* name;
    Json entry;
  } forms[] = {
      {"the temporary entry", ChatSender::buildTempCacheEntry(row, QStringLiteral("cmsg-3-1"))},
      {"a snapshot of the row", MessageCacheForm::messageToCacheMap(row)},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    // The user id given here equals the row's senderId, so the entry is read as the sender's own
    // client would read it.
    const Message back = MessageMapper::fromMap(form.entry, kBase, Json{{"id", 7}}, 7);
    EXPECT_EQ(back.uuid, row.uuid);
    EXPECT_EQ(back.id, row.id);
    EXPECT_EQ(back.sendStatus, MessageSendStatus::sending);
    // Status and flag are checked apart, then the display status, because that is what the footer
    // shows for the row.
    EXPECT_FALSE(back.isSent);
    EXPECT_EQ(MessageFooterRules::displayStatus(back), MessageDisplayStatus::sending);
  }
}

TEST(MessageMapper, TimestampsInSecondsMillisecondsAndText) {
  // The same moment in milliseconds, 1'700'000'000'000, is 2023-11-14T22:13:20Z. The seconds,
  // milliseconds and text forms below must all arrive at it.
  const QDateTime instant = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
  EXPECT_EQ(map(R"({"id":1,"created_at":1700000000})").timestamp, instant);
  EXPECT_EQ(map(R"({"id":1,"created_at":1700000000000})").timestamp, instant);
  // A fraction of a second is cut off, not rounded: 1700000000.7 gives the same instant as
  // 1700000000.
  EXPECT_EQ(map(R"({"id":1,"created_at":1700000000.7})").timestamp, instant);
  // The value 10^12 itself still counts as seconds and is multiplied by 1000, while 1700000000000
  // above is taken as milliseconds. Moving or including the limit differently would shift this
  // time by a factor of a thousand.
  EXPECT_EQ(map(R"({"id":1,"created_at":1000000000000})").timestamp.toMSecsSinceEpoch(), 1'000'000'000'000'000);
  EXPECT_EQ(map(R"({"id":1,"created_at":"2023-11-14T22:13:20Z"})").timestamp, instant);
  // A text without zone is a wall-clock time of this machine.
  const QDateTime wall = map(R"({"id":1,"created_at":"2024-03-01T09:30:00"})").timestamp;
  // The time is compared in local time, so the check holds in whatever zone the machine is set to.
  EXPECT_EQ(wall.toLocalTime().time(), QTime(9, 30));
  // An unreadable time and a missing one both give the current time; the five seconds allow for
  // the time the test itself takes.
  for (const char* json : {R"({"id":1,"created_at":"soon"})", R"({"id":1})"}) {
    EXPECT_LE(std::abs(map(json).timestamp.secsTo(QDateTime::currentDateTime())), 5) << json;
  }
  // Imported posts are timed by their publication.
  const Message imported =
      map(R"({"id":1,"created_at":1800000000,"source_type":" Telegram ","source_published_at":1700000000})");
  // The source type is matched after trimming and without regard to case, so " Telegram "
  // qualifies. The publication time then wins over the later created_at of 1800000000.
  EXPECT_EQ(imported.timestamp, instant);
}

TEST(MessageMapper, ReadDeliveredAndForwardFlags) {
  // Read implies delivered, even when the map says is_delivered is false.
  const Message read = map(R"({"id":1,"is_read":true,"is_delivered":false})");
  EXPECT_TRUE(read.isRead);
  EXPECT_TRUE(read.isDelivered);
  // The text "true" is not a boolean and does not mark the message as read.
  EXPECT_FALSE(map(R"({"id":1,"is_read":"true"})").isRead);

  // A source chat id is enough to mark the message as forwarded; no separate flag is needed.
  const Message fwd = map(R"({"id":1,"forwarded_from_chat_id":9})");
  EXPECT_TRUE(fwd.isForwarded);
  EXPECT_EQ(fwd.forwardedFromChatId, 9);
}

// The server's `edited`, the cache form's `is_edited` and the camelCase form all mark an edit; only
// the boolean true counts.
TEST(MessageMapper, EditMarks) {
  // One true key is enough: "edited" being false does not hide "is_edited" being true. The text
  // "true" and the number 1 count for nothing.
  const std::pair<const char*, bool> cases[] = {
      {R"({"id":1,"edited":true})", true},
      {R"({"id":1,"is_edited":true})", true},
      {R"({"id":1,"isEdited":true})", true},
      {R"({"id":1,"edited":false,"is_edited":true})", true},
      {R"({"id":1,"edited":"true"})", false},
      {R"({"id":1,"edited":1})", false},
      {R"({"id":1})", false},
  };
  for (const auto& [json, edited] : cases) EXPECT_EQ(map(json).isEdited, edited) << json;
}

TEST(MessageMapper, SenderNamesFromMembers) {
  // The three members spell their name key differently, displayName, name and display_name, and
  // all must be found.
  const Json members = Json::parse(R"([{"user_id":7,"displayName":"Ann","avatar_url":"/a/7.png"},{"id":8,"name":"Bob"},
                      {"user_id":10,"slot_id":"CD34EF","display_name":"Вера"}])");
  // An empty name falls back to the member's name, then to the slot id, then to a general word:
  // sender 10 gives "Вера" although a slot id is present, and sender 9 gives "AB12CD". "User" for
  // member 7 is treated as a placeholder and replaced by "Ann", while a real name such as "Zoe" is
  // kept for the same member. The id may also be text, as with "8".
  struct Case {
    const char* json;
    const char* name;
  } cases[] = {
      {R"({"id":1,"sender_id":9,"sender_name":"","sender_slot_id":"AB12CD"})", "AB12CD"},
      {R"({"id":1,"sender_id":9,"sender_name":""})", "Пользователь"},
      {R"({"id":1,"sender_id":7,"sender_name":"User"})", "Ann"},
      {R"({"id":1,"sender_id":"8"})", "Bob"},
      {R"({"id":1,"sender_id":9,"sender_name":"user"})", "user"},
      {R"({"id":1,"sender":{"id":7},"senderName":"Zoe"})", "Zoe"},
      // Names as servers with snake-case maps give them: the member's, the sender map's, the flat one.
      {R"({"id":1,"sender_id":10,"sender_name":"","sender_slot_id":"CD34EF"})", "Вера"},
      {R"({"id":1,"sender":{"id":11,"display_name":"Глеб"}})", "Глеб"},
      {R"({"id":1,"sender_id":11,"sender_display_name":"Лида"})", "Лида"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map(c.json, nullptr, std::nullopt, members).senderName, QString::fromUtf8(c.name)) << c.json;
  }
  // The member's avatar path is relative and must come out completed with the base address.
  EXPECT_EQ(map(R"({"id":1,"sender_id":7})", nullptr, std::nullopt, members).senderAvatarUrl,
            "https://chat.example.org/a/7.png");
  // No member list: the name stays as the map has it.
  EXPECT_EQ(map(R"({"id":1,"sender_id":9})").senderName, std::nullopt);
}

TEST(MessageMapper, ContentAndPlaceholders) {
  // Blank text counts as missing, so "content" is read next, and if that fails too a placeholder
  // is chosen. A pending decryption replaces even existing text such as "hi". For files, either
  // the mime type or the extension can decide, and the extension's case does not matter:
  // "clip.MOV" is a video.
  struct Case {
    const char* json;
    const char* content;
    // Type and content are checked separately because they can come from different sources:
    // has_image set to "yes" makes the type image, yet the content stays the general message
    // placeholder.
    MessageType type;
  } cases[] = {
      {R"({"id":1,"text":"  ","content":"from content"})", "from content", MessageType::text},
      {R"({"id":1,"text":"","encrypted":true})", "🔒 Зашифрованное сообщение", MessageType::text},
      {R"({"id":1,"text":"hi","decryption_pending":true})", "Расшифровка…", MessageType::text},
      {R"({"id":1})", "💬 Сообщение", MessageType::text},
      {R"({"id":1,"file":{}})", "📎 Файл", MessageType::file},
      {R"({"id":1,"file":{"name":"report.pdf","mime":"application/pdf"}})", "📎 report.pdf", MessageType::file},
      {R"({"id":1,"file":{"name":"clip.MOV"}})", "🎬 Видео", MessageType::video},
      {R"({"id":1,"file":{"name":"x","mime":"image/png"}})", "📷 Фото", MessageType::image},
      {R"({"id":1,"file":{"name":"v.m4a","mime":"audio/mp4"}})", "🎤 Голосовое сообщение", MessageType::voice},
      {R"({"id":1,"has_audio":1,"text":"voice"})", "voice", MessageType::voice},
      {R"({"id":1,"has_image":"yes"})", "💬 Сообщение", MessageType::image},
      {R"({"id":1,"message_subtype":"call_summary","text":"[call:{\"call_id\":\"c1\",\"result\":\"declined\",\"is_video\":true}]"})",
       "📞 Отклонённый звонок", MessageType::call},
      {R"({"id":1,"message_subtype":" Call_Summary ","text":"call:{\"result\":\"completed\",\"is_video\":true}"})",
       "📹 Видеозвонок", MessageType::call},
      {R"({"id":1,"message_subtype":"call_summary","text":"call:{}"})", "📞 Пропущенный звонок", MessageType::call},
      {R"({"id":1,"message_subtype":"call_summary","text":"call:{not json}"})", "call:{not json}", MessageType::call},
      {R"({"id":1,"message_subtype":"call_summary","text":"call: hello"})", "call: hello", MessageType::text},
      // Typed by a person: no subtype, so the text stays theirs and no call record appears.
      {R"({"id":1,"text":"[call:{\"result\":\"completed\",\"duration\":60}]"})",
       "[call:{\"result\":\"completed\",\"duration\":60}]", MessageType::text},
      {R"({"id":1,"message_subtype":"reply","text":"call:{}"})", "call:{}", MessageType::text},
  };
  // A call record needs the subtype call_summary, which is trimmed and matched in any case; the
  // square brackets are optional. An empty record reads as a missed call, and "declined" sets the
  // wording even for a video call. With "{not json}" the text is kept but the type is call, while
  // "call: hello", which has no brace, stays plain text.
  for (const auto& c : cases) {
    const Message m = map(c.json);
    EXPECT_EQ(m.content, QString::fromUtf8(c.content)) << c.json;
    EXPECT_EQ(m.type, c.type) << c.json;
  }
  const Message call =
      map(R"({"id":1,"message_subtype":"call_summary","text":"[call:{\"result\":\"declined\",\"is_video\":true}]"})");
  ASSERT_TRUE(call.metadata);
  // The fields of the call record sit at the top level of the metadata, not under a key of their
  // own.
  EXPECT_EQ((*call.metadata)["result"], "declined");
  EXPECT_EQ((*call.metadata)["is_video"], true);
  const Message typed = map(R"({"id":1,"text":"[call:{\"result\":\"declined\"}]"})");
  // Metadata may be absent or present here; what matters is that the typed text adds no call
  // fields to it.
  EXPECT_TRUE(!typed.metadata || !typed.metadata->contains("result"));
}

TEST(MessageMapper, EmojiOnlyMessages) {
  const Message two = map(R"({"id":1,"text":"😀😀"})");
  EXPECT_TRUE(two.isEmojiOnly);
  EXPECT_EQ(two.emojiCount, 2);
  // The count is filled for emoji-only messages alone, so this one has 0 although its text holds
  // an emoji. countEmojis, called directly, counts emojis in mixed text too.
  const Message mixed = map(R"({"id":1,"text":"😀 hi"})");
  EXPECT_FALSE(mixed.isEmojiOnly);
  EXPECT_EQ(mixed.emojiCount, 0);
}

// The emoji test walks code points by hand; the pattern it stands for is the independent check,
// at every code point up to the end of the emoji blocks and over texts of several of them.
TEST(MessageMapper, EmojiOnlyAgreesWithItsPatternAtEveryCodePoint) {
  // Both patterns are built from these ranges. Some overlap, such as 1F600-1F64F inside
  // 1F300-1F9FF, which changes nothing within a character class.
  const QString ranges = QStringLiteral(
      "\\x{1F300}-\\x{1F9FF}\\x{2600}-\\x{26FF}\\x{2700}-\\x{27BF}\\x{1F600}-\\x{1F64F}\\x{1F680}-\\x{1F6FF}"
      "\\x{1F1E0}-\\x{1F1FF}\\x{1FA00}-\\x{1FAFF}");
  // The joiner U+200D, the variation selector U+FE0F and white space are allowed in an emoji-only
  // text but are missing from the counting pattern. A lone joiner is therefore emoji-only with a
  // count of 0.
  const QRegularExpression only(QStringLiteral("^[") + ranges + QStringLiteral("\\x{200D}\\x{FE0F}\\s]+$"));
  const QRegularExpression one(QStringLiteral("[") + ranges + QStringLiteral("]"));
  const auto expectedOnly = [&](const QString& text) {
    // The pattern sees the trimmed text. Three spaces trim to nothing, and the + then refuses
    // them.
    return !text.isEmpty() && only.match(text.trimmed()).hasMatch();
  };
  // Counts code points in the ranges, not the symbols a reader sees: a flag of two regional
  // letters counts 2, and a family of three people linked by joiners counts 3.
  const auto expectedCount = [&](const QString& text) {
    int64_t count = 0;
    for (auto it = one.globalMatch(text); it.hasNext(); it.next()) ++count;
    return count;
  };
  // The upper end lies one past 1FAFF, the last code point of the ranges, so the far edge is
  // checked from both sides.
  for (char32_t c = 0; c <= 0x1FB00; ++c) {
    // Surrogate values are not characters on their own, so they are left out here and tried as
    // lone units below.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const QString text = QString::fromUcs4(&c, 1);
    // Stops at the first mismatch, since a wrong range edge could otherwise report a long run of
    // code points. The value is printed in hex to match the ranges above.
    ASSERT_EQ(MessageMapper::isEmojiOnly(text), expectedOnly(text)) << std::hex << uint32_t(c);
    ASSERT_EQ(MessageMapper::countEmojis(text), expectedCount(text)) << std::hex << uint32_t(c);
  }
  // The arrays end in 0 because fromUtf16 without a length reads up to a zero unit. Here the high
  // surrogate is followed by a plain letter, so it has no partner.
  const char16_t loneHigh[] = {u'\xD83D', u'x', 0};
  const char16_t loneLow[] = {u'\xDE00', 0};
  // The no-break space appears in two places for a reason: trimmed() strips it from the ends of a
  // text, but \s in the pattern does not match it between two emojis. The first text is
  // emoji-only, the second is not.
  for (const QString& text :
       {QStringLiteral("👍🏻 ❤️"), QStringLiteral("👨‍👩‍👧"), QStringLiteral(" \t🙂\n🙂 "),
        QStringLiteral("🇷🇺"), QStringLiteral("🙂a"), QStringLiteral("a🙂"), QStringLiteral("🙂\u00A0🙂"),
        QStringLiteral("\u00A0🙂\u3000"), QStringLiteral("\u200D"), QStringLiteral("   "), QString(),
        QStringLiteral("🙂\v🙂\f"), QString::fromUtf16(loneHigh), QString::fromUtf16(loneLow),
        QStringLiteral("🙂") + QString::fromUtf16(loneLow)}) {
    EXPECT_EQ(MessageMapper::isEmojiOnly(text), expectedOnly(text)) << text.toStdString();
    EXPECT_EQ(MessageMapper::countEmojis(text), expectedCount(text)) << text.toStdString();
  }
}

TEST(MessageMapper, Ownership) {
  // The user's id may be text while the sender's is a number; "5" and 5 are the same id.
  EXPECT_EQ(map(R"({"id":1,"sender_id":5})", Json{{"id", "5"}}).isMine, true);
  // With no user and no flag the answer is left open, which differs from false.
  EXPECT_EQ(map(R"({"id":1,"sender_id":5})").isMine, std::nullopt);
  // The ids 7 and 5 differ, and that outweighs is_mine being true.
  EXPECT_EQ(map(R"({"id":1,"sender_id":7,"is_mine":true})", nullptr, 5).isMine, false);
  // Slot ids are compared after trimming and, like ids, outweigh the flag in both directions.
  EXPECT_EQ(map(R"({"id":1,"sender_slot_id":" ab12cd","is_mine":false})", Json{{"slot_id", "ab12cd"}}).isMine, true);
  EXPECT_EQ(map(R"({"id":1,"sender_slot_id":"XY","is_mine":true})", Json{{"slot_id", "AB"}}).isMine, false);
  // Ids decide before slots and flags.
  EXPECT_EQ(map(R"({"id":1,"sender_id":0})", nullptr, 5).isMine, false);
  // Without an own id, a sender id of 0 (a local row) is the user's own.
  EXPECT_EQ(map(R"({"id":1,"sender_id":0})", Json{{"slot_id", "AB"}}).isMine, true);
  // Ids beyond the signed 64-bit range: an unsigned one compares by its own digits (never as the
  // wrapped -1), a double too large for any integer is no id and the flag decides.
  EXPECT_EQ(map(R"({"id":1,"sender_id":18446744073709551615})", Json{{"id", "18446744073709551615"}}).isMine, true);
  // As 64-bit patterns -1 and 18446744073709551615 are identical, so a comparison after a plain
  // cast would wrongly call this message the user's own.
  EXPECT_EQ(map(R"({"id":1,"sender_id":-1})", Json{{"id", 18446744073709551615ull}}).isMine, false);
  EXPECT_EQ(map(R"({"id":1,"sender_id":2.2e73,"is_mine":true})", Json{{"id", 5}}).isMine, true);
  // The user's id is the smallest signed 64-bit value, which is what a clamped -2.2e73 would
  // become. The expected false shows that no such match may arise.
  EXPECT_EQ(map(R"({"id":1,"sender_id":-2.2e73})", Json{{"id", "-9223372036854775808"}}).isMine, false);
  // Integer ids of either sign kind, and the ids that are no integers beside them.
  struct IdCase {
    const char* sender;
    Json user;
    std::optional<int64_t> userId;
    bool mine;
  };
  // The user map comes before the separate id: user_id 5 wins over a passed 6. A blank id in the
  // map counts as none, so the passed 5 is used. The floating-point 5.0 equals the integer 5.
  const std::vector<IdCase> ids = {
      {"5", Json{{"id", 5}}, std::nullopt, true},
      {"5", Json{{"id", 6}}, std::nullopt, false},
      {"18446744073709551615", Json{{"id", 18446744073709551615ull}}, std::nullopt, true},
      {"9223372036854775807", Json{{"id", 9223372036854775807ull}}, std::nullopt, true},
      {"5", nullptr, 5, true},
      {"5", nullptr, 6, false},
      {"5", Json{{"id", " "}}, 5, true},
      {"5", Json{{"id", 5.0}}, std::nullopt, true},
      {"5", Json{{"user_id", 5}}, 6, true},
      {"\"5\"", Json{{"id", 5}}, std::nullopt, true},
  };
  for (const IdCase& c : ids) {
    const std::string json = std::string(R"({"id":1,"sender_id":)") + c.sender + "}";
    EXPECT_EQ(map(json.c_str(), c.user, c.userId).isMine, c.mine) << c.sender << " " << c.user.dump();
  }
}

TEST(MessageMapper, ReactionsRepliesAndEntities) {
  // List entries that are not maps, the 2 and the 3, are skipped without an error, and so is the
  // entity whose offset is text. Ids are converted to the type of their field: user_id "3" becomes
  // a number and message_id 1 becomes text.
  const Message m = map(R"({"id":1,"reactions":[{"message_id":1,"user_id":"3","emoji":"👍","created_at":1700000000},2],
    "reply_to_message_id":"77","reply_to_message":{"id":"77","text":"","file":{"name":"a.jpg"}},
    "entities":[{"type":"bold","offset":0,"length":2},{"type":"bad","offset":"x"},3]})");
  ASSERT_EQ(m.reactions.size(), 1);
  EXPECT_EQ(m.reactions[0].userId, 3);
  EXPECT_EQ(m.reactions[0].messageId, "1");
  ASSERT_TRUE(m.replyToMessage);
  EXPECT_EQ(m.replyToMessage->uuid, "77");
  EXPECT_EQ(m.replyToMessage->id, 77);
  // The quoted message gets placeholders by the same rules: its text is empty and "a.jpg" makes it
  // a photo.
  EXPECT_EQ(m.replyToMessage->content, "📷 Фото");
  // The quoted map has no read flag, yet the quoted message counts as read.
  EXPECT_TRUE(m.replyToMessage->isRead);
  ASSERT_TRUE(m.entities);
  EXPECT_EQ(m.entities->size(), 1);

  // Unlike the skipped entries above, these have a wrong type where the mapper insists on one,
  // such as a map for the reaction list or a number for a file name. The whole message is refused
  // with a MessageMapError.
  for (const char* bad :
       {R"({"id":1,"reactions":{"a":1}})", R"({"id":1,"reactions":[{"emoji":5}]})", R"({"id":1,"reply_to":"x"})",
        R"({"id":1,"forwarded_from_sender_name":3})", R"({"id":1,"file":{"name":12}})"}) {
    EXPECT_THROW(map(bad), MessageMapError) << bad;
  }
}

TEST(MessageMapper, CacheFormReadsBack) {
  // The map mixes values that are changed on the first reading, a relative file address and a
  // client id with spaces, so the second reading starts from converted values.
  const Message original = map(R"({"id":"temp-5","chat_id":3,"sender_id":9,"sender_name":"Ann","text":"hello",
    "created_at":1700000000,"is_read":true,"client_message_id":" c-1 ","is_edited":true,"edited_at":1700000100,
    "file":{"id":"f1","name":"a.png","mime":"image/png","url":"/uploads/a.png"}})");
  const Json cache = MessageMapper::toCacheMap(original);
  const Message back = MessageMapper::fromMap(cache, kBase, nullptr, std::nullopt);
  // The checks after this one look at single fields, so the test does not depend on which fields
  // the comparison operator covers.
  EXPECT_EQ(back, original);
  EXPECT_EQ(back.id, original.id);
  // The sending state has to survive the cache, or a message waiting for its answer would show as
  // sent after reading it back.
  EXPECT_EQ(back.sendStatus, MessageSendStatus::sending);
  EXPECT_EQ(back.timestamp, original.timestamp);
  EXPECT_EQ(back.senderName, "Ann");
  EXPECT_EQ(back.chatId, 3);
  EXPECT_EQ(back.type, MessageType::image);
  // The addresses pass through the mapper a second time with the same base and must not change
  // again.
  EXPECT_EQ(back.attachments, original.attachments);
  EXPECT_EQ(cache["client_message_id"], "c-1");
  EXPECT_EQ(back.editedAt, original.editedAt);
}

TEST(MessageMapper, SanitizesUnpairedSurrogates) {
  QString broken = QStringLiteral("a");
  // A high surrogate followed by "b" has no partner, so it must become the replacement character
  // U+FFFD, whose UTF-8 bytes are EF BF BD.
  broken.append(QChar(0xD800));
  broken.append('b');
  // The literal is split before "b" because b is a hex digit and would otherwise be read as part
  // of the escape \xBD.
  EXPECT_EQ(MessageMapper::sanitizeMalformedUtf16(broken), QString::fromUtf8("a\xEF\xBF\xBD"
                                                                             "b"));
  // A sound surrogate pair must be left as it is; replacing its halves one by one would destroy
  // the emoji.
  const QString fine = QStringLiteral("a😀b");
  EXPECT_EQ(MessageMapper::sanitizeMalformedUtf16(fine), fine);
}

// The client's own id goes into the metadata as its trimmed text form, whichever way it came.
TEST(MessageMapper, ClientMessageIdInMetadata) {
  // The first part is raw JSON, so numbers and booleans can be tried beside text. Trimming covers
  // Unicode spaces such as U+00A0 and U+3000 as well as plain ones. No expected value means the
  // key must be absent, not stored as empty text.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {R"("c-1")", "c-1"},
      {R"(" c-1 ")", "c-1"},
      {R"("c-1\u00a0")", "c-1"},
      {R"("\u3000c-1")", "c-1"},
      {R"("ид-1")", "ид-1"},
      {R"("a")", "a"},
      {"42", "42"},
      {"true", "true"},
      {R"("   ")", std::nullopt},
      {R"("")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    const std::string json = std::string(R"({"id":1,"client_message_id":)") + value + "}";
    const Message m = map(json.c_str());
    const Json* stored = m.metadataValue("client_message_id");
    if (!expected) {
      EXPECT_EQ(stored, nullptr) << value;
      // The id is checked in the stored metadata and through meta(), as both ways of reading it
      // must agree.
      EXPECT_EQ(m.meta().clientMessageId, std::nullopt) << value;
      continue;
    }
    // Ends the test when the key is missing, because the next line dereferences the pointer.
    ASSERT_NE(stored, nullptr) << value;
    EXPECT_EQ(*stored, Json(*expected)) << value;
    EXPECT_EQ(m.meta().clientMessageId, QString::fromStdString(*expected)) << value;
  }
  // Text that is no sound UTF-8 is read through its replacement characters, as before.
  Json broken = Json::parse(R"({"id":1})");
  // The literal is split after \xff because the digit 1 would otherwise join the escape. The
  // single byte FF is not valid UTF-8 and is expected to turn into one U+FFFD between "c" and "1".
  broken["client_message_id"] = std::string("c\xff" "1");
  const Message m = MessageMapper::fromMap(broken, kBase, nullptr, std::nullopt);
  ASSERT_NE(m.metadataValue("client_message_id"), nullptr);
  EXPECT_EQ(*m.metadataValue("client_message_id"), Json("c\xEF\xBF\xBD" "1"));
}

}  // namespace

}  // namespace message_mapper_test
