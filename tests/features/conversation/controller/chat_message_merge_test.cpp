/*
 * Checks the pure functions of ChatMessageMerge by building Message values in memory, with no
 * controller, server or event loop. The merge and change tests are tables: an entry alters one or
 * both of two equal rows, and a shared loop calls the function and compares the result with the
 * entry's expectation. Merging takes the row already held as its first argument and the arriving
 * copy as its second, and the cases fix which side wins for each group of fields. The last two
 * tests call reply hydration and the small text and metadata readers directly.
 */
#include "features/conversation/controller/chat_message_merge.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tamrix;

namespace {

// The sender is always 7, the same number as MergeCase's default currentUserId, so these rows
// belong to the current user unless a case says otherwise. Ownership itself is not set here, which
// lets cases tell an unknown isMine from a false one.
Message row(int64_t id, const QString& content, MessageType type = MessageType::text) {
  Message m;
  m.id = id;
  m.uuid = QStringLiteral("u%1").arg(id);
  m.chatId = 1;
  m.senderId = 7;
  m.content = content;
  m.type = type;
  return m;
}

// The Json is const and shared, so copies of a Message may point at the same metadata; to change
// it a test has to assign a new object. A malformed literal throws in parse and fails the running
// test.
std::shared_ptr<const Json> meta(const char* json) { return std::make_shared<const Json>(Json::parse(json)); }

// A null uuid or sender leaves that field at its default rather than setting an empty string, so a
// preview can stand for a target whose uuid is not known.
std::shared_ptr<const Message> preview(const char* uuid, const QString& content, const char* sender = nullptr) {
  Message p;
  if (uuid) p.uuid = QString::fromUtf8(uuid);
  p.content = content;
  if (sender) p.senderName = QString::fromUtf8(sender);
  return std::make_shared<const Message>(p);
}

// arrange gets both rows already filled with the same id, type and text, so a case sets only what
// it is about, or replaces a row outright. check sees nothing but the merged result. currentUserId
// comes last with a default, so a case names it only when the user matters.
struct MergeCase {
  const char* name;
  std::function<void(Message& existing, Message& incoming)> arrange;
  std::function<void(const Message& merged)> check;
  std::optional<int64_t> currentUserId = 7;
};

TEST(ChatMessageMerge, WhatTheLocalRowKnowsSurvivesTheIncomingCopy) {
  const MergeCase cases[] = {
      {"decrypted text outlives an error placeholder",
       [](Message& e, Message& i) {
         // The copy differs in both text and flag. The row's pair has to survive together:
         // decrypted text with isEncrypted taken from the copy would describe a message that
         // neither side holds.
         e.content = QStringLiteral("секрет");
         e.isEncrypted = true;
         i.content = QStringLiteral("🔒 Зашифровано (ошибка)");
         i.isEncrypted = false;
       },
       [](const Message& m) {
         EXPECT_EQ(m.content, QStringLiteral("секрет"));
         EXPECT_TRUE(m.isEncrypted);
       }},
      {"a pending row takes the placeholder",
       [](Message& e, Message& i) {
         // The row is still waiting for its text, so it has nothing real to protect and the copy's
         // placeholder replaces the waiting label.
         e.content = QStringLiteral("Расшифровка…");
         e.decryptionPending = true;
         i.content = QStringLiteral("🔒 Зашифровано");
       },
       [](const Message& m) { EXPECT_EQ(m.content, QStringLiteral("🔒 Зашифровано")); }},
      {"a placeholder row takes the placeholder",
       [](Message& e, Message& i) {
         // The two placeholders are worded differently on purpose; with equal texts the check
         // could not show which side was taken.
         e.content = QStringLiteral("🔒 Зашифровано");
         i.content = QStringLiteral("🔒 Зашифрованное сообщение");
       },
       [](const Message& m) { EXPECT_EQ(m.content, QStringLiteral("🔒 Зашифрованное сообщение")); }},
      {"receipts never go back",
       [](Message& e, Message& i) {
         // A copy may arrive with older state than the row. A flag already true on the row
         // therefore stays true against a false one, and here all three do.
         e.isRead = e.isDelivered = e.isSent = true;
         i.isRead = i.isDelivered = i.isSent = false;
       },
       [](const Message& m) {
         EXPECT_TRUE(m.isRead);
         EXPECT_TRUE(m.isDelivered);
         EXPECT_TRUE(m.isSent);
       }},
      {"a typed caption outlives an automatic one",
       [](Message& e, Message& i) {
         // Both sides are images, so only the wording decides: the copy's text is recognised as a
         // generated caption and gives way to what the user typed.
         e = row(1, QStringLiteral("мой отпуск"), MessageType::image);
         i = row(1, QStringLiteral("📷 Фото"), MessageType::image);
       },
       [](const Message& m) { EXPECT_EQ(m.content, QStringLiteral("мой отпуск")); }},
      {"a voice row takes the incoming text",
       [](Message& e, Message& i) {
         // The counterpart of the image case above: for voice rows the row's own text is not kept,
         // even against generated text.
         e = row(1, QStringLiteral("запись"), MessageType::voice);
         i = row(1, QStringLiteral("🎤 Голосовое сообщение"), MessageType::voice);
       },
       [](const Message& m) { EXPECT_EQ(m.content, QStringLiteral("🎤 Голосовое сообщение")); }},
      {"an image stays an image against a bare text copy",
       [](Message& e, Message&) {
         // The copy stays as the loop made it: type text, content "hello", no metadata. Nothing in
         // it speaks of a file, so it cannot turn the image row into text.
         e = row(1, QStringLiteral("📷 Фото"), MessageType::image);
         e.metadata = meta(R"({"file":{"id":"f1"}})");
       },
       [](const Message& m) { EXPECT_EQ(m.type, MessageType::image); }},
      {"a text copy with a file url stays text",
       [](Message& e, Message& i) {
         // Here the copy carries a file_url of its own, and with that its text type stands
         // although the row is an image.
         e = row(1, QStringLiteral("📷 Фото"), MessageType::image);
         i.metadata = meta(R"({"file_url":"/files/1"})");
       },
       [](const Message& m) { EXPECT_EQ(m.type, MessageType::text); }},
      {"the uploaded file's local facts join the server's file",
       [](Message& e, Message& i) {
         // Traced by key: id "f1" exists only on the copy and stays, width 0 counts as unknown and
         // becomes the row's 640, and the absent local_path is filled in. The result holds both
         // the server's id and the file on disk.
         e.metadata = meta(R"({"file":{"local_path":"/tmp/a.jpg","width":640},"client_message_id":"c1"})");
         i.metadata = meta(R"({"file":{"id":"f1","width":0},"file_name":"a.jpg"})");
       },
       [](const Message& m) {
         // ASSERT_TRUE returns from this lambda only, which is enough to keep the dereferences
         // below from running on null metadata; the outer loop still goes on to its next case.
         ASSERT_TRUE(m.metadata);
         EXPECT_EQ((*m.metadata)["file"], Json::parse(R"({"id":"f1","width":640,"local_path":"/tmp/a.jpg"})"));
         EXPECT_EQ((*m.metadata)["file_name"], "a.jpg");
         // Only the listed file keys cross over key by key.
         EXPECT_FALSE(m.metadata->contains("client_message_id"));
       }},
      {"a 40-point waveform outlives an empty one",
       [](Message& e, Message& i) {
         Json forty = Json::array();
         for (int k = 0; k < 40; ++k) forty.push_back(k);
         e.metadata = std::make_shared<const Json>(Json{{"audio", {{"waveform", forty}}}});
         i.metadata = meta(R"({"audio":{"file_id":"a1","waveform":[]}})");
       },
       [](const Message& m) { EXPECT_EQ((*m.metadata)["audio"]["waveform"].size(), 40u); }},
      {"empty incoming metadata takes the row's whole",
       [](Message& e, Message&) { e.metadata = meta(R"({"client_message_id":"c1"})"); },
       [](const Message& m) { EXPECT_EQ((*m.metadata)["client_message_id"], "c1"); }},
      {"finished decryption drops the pending marks",
       [](Message& e, Message& i) {
         // The pending mark exists three ways: the message field, the snake_case key on the row
         // and the camelCase key on the copy. The merged metadata must hold neither key, so
         // {"k":1} is all that is left.
         e.decryptionPending = true;
         e.metadata = meta(R"({"decryption_pending":true})");
         i.metadata = meta(R"({"decryptionPending":false,"k":1})");
       },
       [](const Message& m) {
         EXPECT_FALSE(m.decryptionPending);
         EXPECT_EQ(*m.metadata, Json::parse(R"({"k":1})"));
       }},
      {"an ownership conflict is settled by the sender id",
       [](Message& e, Message& i) {
         // The sides disagree, so the ids decide: senderId 7 from row() equals the case's default
         // user 7, and the message is the user's own.
         e.isMine = true;
         i.isMine = false;
       },
       [](const Message& m) { EXPECT_EQ(m.isMine, true); }},
      {"without a known user the row's ownership wins",
       [](Message& e, Message& i) {
         // With std::nullopt for the user there is no id to compare the sender with, so the row's
         // false stands against the copy's true.
         e.isMine = false;
         i.isMine = true;
       },
       [](const Message& m) { EXPECT_EQ(m.isMine, false); }, std::nullopt},
      {"an unknown ownership and sender take the row's",
       [](Message& e, Message&) {
         e.isMine = true;
         e.senderName = QStringLiteral("Анна");
         e.senderAvatarUrl = QStringLiteral("/a.png");
       },
       [](const Message& m) {
         EXPECT_EQ(m.isMine, true);
         EXPECT_EQ(m.senderName, QStringLiteral("Анна"));
         EXPECT_EQ(m.senderAvatarUrl, QStringLiteral("/a.png"));
       }},
      {"previews of other targets take the incoming one",
       [](Message& e, Message& i) {
         // The uuids differ, so the old preview describes another message. Even a placeholder for
         // p2 is better than showing p1's text under it.
         e.replyToMessage = preview("p1", QStringLiteral("старый"));
         i.replyToMessage = preview("p2", QStringLiteral("💬 Сообщение"));
       },
       [](const Message& m) {
         EXPECT_EQ(m.replyToMessage->uuid, QStringLiteral("p2"));
         EXPECT_EQ(m.replyToMessage->content, QStringLiteral("💬 Сообщение"));
       }},
      {"the same target keeps the real preview text and sender",
       [](Message& e, Message& i) {
         // Both previews name p1, so the row's knowledge still applies: its text beats the
         // placeholder, and the sender name and replyToId, which the copy lacks, are filled from
         // the row.
         e.replyToId = 40;
         e.replyToMessage = preview("p1", QStringLiteral("настоящий"), "Олег");
         i.replyToMessage = preview("p1", QStringLiteral("💬 Сообщение"));
       },
       [](const Message& m) {
         EXPECT_EQ(m.replyToId, 40);
         EXPECT_EQ(m.replyToMessage->content, QStringLiteral("настоящий"));
         EXPECT_EQ(m.replyToMessage->senderName, QStringLiteral("Олег"));
       }},
      {"the identity and send state come from the copy",
       [](Message& e, Message& i) {
         // A locally made row gives way to the server's identity, so -5 becomes 90 and sending
         // becomes sent. The copy lists no attachments, and the row's are therefore kept.
         e.id = -5;
         e.uuid = QStringLiteral("temp--5");
         e.sendStatus = MessageSendStatus::sending;
         e.attachments = {QStringLiteral("/tmp/x")};
         i.id = 90;
         i.uuid = QStringLiteral("srv-90");
         i.sendStatus = MessageSendStatus::sent;
       },
       [](const Message& m) {
         EXPECT_EQ(m.id, 90);
         EXPECT_EQ(m.uuid, QStringLiteral("srv-90"));
         EXPECT_EQ(m.sendStatus, MessageSendStatus::sent);
         EXPECT_EQ(m.attachments, QStringList{QStringLiteral("/tmp/x")});
       }},
  };
  // Each case starts from two fresh rows, so nothing leaks from one entry to the next, and the
  // trace adds the case name to a failure raised inside check.
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Message existing = row(1, QStringLiteral("hello"));
    Message incoming = row(1, QStringLiteral("hello"));
    c.arrange(existing, incoming);
    // Snapshots by value, taken before the merge. Keeping the pointers would not do, since a
    // change made through shared metadata would show on both sides of the comparison. A null Json
    // stands for absent metadata.
    const Json existingMeta = existing.metadata ? *existing.metadata : Json();
    const Json incomingMeta = incoming.metadata ? *incoming.metadata : Json();
    c.check(ChatMessageMerge::mergeMessageWithExistingState(existing, incoming, c.currentUserId));
    // Neither side's metadata is ever changed in place.
    EXPECT_EQ(existing.metadata ? *existing.metadata : Json(), existingMeta);
    EXPECT_EQ(incoming.metadata ? *incoming.metadata : Json(), incomingMeta);
  }
}

TEST(ChatMessageMerge, OnlyWhatARowShowsCountsAsAChange) {
  // Building the row in a lambda called on the spot lets base be const, so no case can alter what
  // the later ones compare against.
  const Message base = [] {
    Message m = row(1, QStringLiteral("hi"));
    m.metadata = meta(R"({"a":1,"b":{"c":[1,2]}})");
    return m;
  }();
  struct Case {
    const char* name;
    std::function<void(Message&)> change;
    bool changed;
  };
  // The metadata entries mark the line between form and content: the same keys in another order
  // are no change, while [2,1] in place of [1,2] is one.
  const Case cases[] = {
      {"reactions", [](Message& m) { m.reactions.push_back(Reaction{}); }, false},
      {"timestamp", [](Message& m) { m.timestamp = m.timestamp.addSecs(60); }, false},
      {"sender and type",
       [](Message& m) {
         // The fields are altered together under one expected false, so the case fails if the
         // sender name or the type starts to count as a change.
         m.senderName = QStringLiteral("x");
         m.type = MessageType::image;
         m.isSent = false;
       },
       false},
      {"metadata in another key order", [](Message& m) { m.metadata = meta(R"({"b":{"c":[1,2]},"a":1})"); }, false},
      {"metadata list order", [](Message& m) { m.metadata = meta(R"({"a":1,"b":{"c":[2,1]}})"); }, true},
      {"content", [](Message& m) { m.content = QStringLiteral("hi!"); }, true},
      {"read", [](Message& m) { m.isRead = true; }, true},
      {"send status", [](Message& m) { m.sendStatus = MessageSendStatus::failed; }, true},
      {"ownership from none", [](Message& m) { m.isMine = false; }, true},
      {"preview text", [](Message& m) { m.replyToMessage = preview("p", QStringLiteral("t")); }, true},
      {"attachments", [](Message& m) { m.attachments = {QStringLiteral("a")}; }, true},
      {"edited", [](Message& m) { m.isEdited = true; }, true},
  };
  for (const Case& c : cases) {
    // The copy shares base's metadata object. Cases assign a new one instead of editing it, which
    // leaves base as it was.
    Message other = base;
    c.change(other);
    EXPECT_EQ(ChatMessageMerge::isMessageChanged(base, other), c.changed) << c.name;
  }
}

TEST(ChatMessageMerge, ReplyHydrationFillsOnlyPlaceholders) {
  Message repliedTo = row(40, QStringLiteral("исходный текст"));
  Message placeholderRow = row(41, QStringLiteral("💬 Сообщение"));
  // The row with id 41 comes first, so the text of row 40 is found only by matching the id, not by
  // taking the first entry.
  const QList<Message> lookup{placeholderRow, repliedTo};

  Message reply = row(50, QStringLiteral("ответ"));
  reply.replyToId = 40;
  // The preview has no uuid, which leaves replyToId as the link to the quoted row.
  reply.replyToMessage = preview(nullptr, QStringLiteral("💬 Сообщение"));
  const Message hydrated = ChatMessageMerge::hydrateMessage(reply, lookup);
  EXPECT_EQ(hydrated.replyToMessage->content, QStringLiteral("исходный текст"));
  // Hydration works on a copy: the message passed in still shows its placeholder.
  EXPECT_EQ(reply.replyToMessage->content, QStringLiteral("💬 Сообщение"));

  // The target is found but is a placeholder itself, so there is no better text to take from it.
  Message toPlaceholder = reply;
  toPlaceholder.replyToId = 41;
  EXPECT_EQ(ChatMessageMerge::hydrateMessage(toPlaceholder, lookup).replyToMessage->content,
            QStringLiteral("💬 Сообщение"));
  Message absent = reply;
  absent.replyToId = 99;
  // These are shared pointers, so EXPECT_EQ compares addresses: when the target is not in the
  // lookup, the very same preview object comes back, not an equal copy.
  EXPECT_EQ(ChatMessageMerge::hydrateMessage(absent, lookup).replyToMessage, absent.replyToMessage);
  // Row 40 is in the lookup, yet a preview that already has real text is left alone.
  Message real = reply;
  real.replyToMessage = preview(nullptr, QStringLiteral("уже текст"));
  EXPECT_EQ(ChatMessageMerge::hydrateMessage(real, lookup).replyToMessage, real.replyToMessage);
}

TEST(ChatMessageMerge, PlaceholderAndMetadataReaders) {
  // Blanks around the text and a reason in brackets after it do not hide an encryption
  // placeholder.
  EXPECT_TRUE(ChatMessageMerge::isEncryptedContentPlaceholderText(QStringLiteral(" 🔒 Зашифровано (нет ключа) ")));
  EXPECT_FALSE(ChatMessageMerge::isEncryptedContentPlaceholderText(QString()));
  // A blank reply preview counts as a placeholder, unlike the empty string in the encryption check
  // above.
  EXPECT_TRUE(ChatMessageMerge::isReplyPreviewPlaceholderText(QStringLiteral("  ")));
  EXPECT_TRUE(ChatMessageMerge::isAutoGeneratedMediaCaption(QStringLiteral("📎 отчёт.pdf")));
  EXPECT_FALSE(ChatMessageMerge::isAutoGeneratedMediaCaption(QStringLiteral("отчёт")));

  Message m = row(1, QString());
  m.metadata = meta(R"({"decryption_pending":"true","client_message_id":"  c-9 ","audio":{"file_id":" a7 "}})");
  // The string "true" is not taken for a pending mark, while the ids read below lose their
  // surrounding blanks.
  EXPECT_FALSE(ChatMessageMerge::isDecryptPendingMessage(m));
  EXPECT_EQ(ChatMessageMerge::normalizedClientMessageId(m), QStringLiteral("c-9"));
  EXPECT_EQ(ChatMessageMerge::extractMessageFileId(m), QStringLiteral("a7"));
  // A blank file_id is passed over in favour of the id inside file, and the number 12 comes back
  // as the text "12".
  m.metadata = meta(R"({"file_id":" ","file":{"id":12}})");
  EXPECT_EQ(ChatMessageMerge::extractMessageFileId(m), QStringLiteral("12"));

  Message a = row(1, QString());
  Message b = row(2, QString());
  // With no uuid on either side only the ids are left to compare. 1 against 2 are different
  // targets, but an id of 0 does not count as a difference, so 1 against 0 still match.
  a.uuid.reset();
  b.uuid.reset();
  EXPECT_FALSE(ChatMessageMerge::sameReplyTarget(a, b));
  b.id = 0;
  EXPECT_TRUE(ChatMessageMerge::sameReplyTarget(a, b));
}

}  // namespace
