// Every field the mapper reads, over the sample pages, against the results the mapper is known to
// give for them (tests/features/chat/fixtures/message_map_samples_expected.json): a change in how
// a map is read must not change what any message reads as.
#include "features/chat/data/mappers/message_mapper.h"
#include "utils/map_readers.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace message_map_samples_test {

using namespace tamrix;

namespace {

const QString kBase = QStringLiteral("https://chat.example.org");

// Without TAMRIX_SOURCE_DIR the root is found from this source file: five steps up from
// tests/features/chat/data/mappers. Moving the file to another depth means changing that number of
// steps.
QString fixturePath(const char* name) {
  QString root = qEnvironmentVariable("TAMRIX_SOURCE_DIR");
  if (root.isEmpty()) root = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../../../../..");
  return root + QStringLiteral("/tests/features/chat/fixtures/") + QString::fromUtf8(name);
}

// A file that can't be opened is reported by name, but the expectation does not stop the function:
// the parser then runs on empty text.
Json readFixture(const char* name) {
  QFile file(fixturePath(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return Json::parse(file.readAll().toStdString());
}

// A time the mapper took from the clock (the map gave none it could read) reads as "now": the
// samples are all dated years back.
Json timeForm(const QDateTime& t) {
  // The window is one hour to either side of the present. A time taken from the clock differs on
  // every run, so it could not be compared with a stored result.
  if (std::llabs(t.msecsTo(QDateTime::currentDateTimeUtc())) < 3'600'000) return "now";
  return toStd(t.toUTC().toString(Qt::ISODateWithMs));
}

// An absent value becomes null instead of a missing key, so a field that stops being filled shows
// up as a difference. The branches are chosen at compile time because the types convert to Json in
// different ways.
template <typename T>
Json optionalForm(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (std::is_same_v<T, QString>)
    return toStd(*value);
  else if constexpr (std::is_same_v<T, QDateTime>)
    return timeForm(*value);
  else
    return *value;
}

// Turns a message into one Json value that can be compared as a whole. A field added to Message is
// not compared until it is written here and in the expected results.
Json describe(const Message& m) {
  Json out = Json::object();
  out["id"] = m.id;
  out["uuid"] = optionalForm(m.uuid);
  out["chatId"] = m.chatId;
  out["senderId"] = m.senderId;
  out["senderName"] = optionalForm(m.senderName);
  out["senderAvatarUrl"] = optionalForm(m.senderAvatarUrl);
  out["isMine"] = optionalForm(m.isMine);
  out["content"] = toStd(m.content);
  out["timestamp"] = timeForm(m.timestamp);
  out["type"] = toStd(messageTypeName(m.type));
  out["isRead"] = m.isRead;
  out["isDelivered"] = m.isDelivered;
  out["isSent"] = m.isSent;
  out["sendStatus"] = toStd(messageSendStatusName(m.sendStatus));
  out["replyToId"] = optionalForm(m.replyToId);
  // A quoted message is described in full by the same function; the recursion ends at a message
  // without a reply.
  out["replyToMessage"] = m.replyToMessage ? describe(*m.replyToMessage) : Json(nullptr);
  Json attachments = Json::array();
  for (const QString& a : m.attachments) attachments.push_back(toStd(a));
  out["attachments"] = std::move(attachments);
  out["isEncrypted"] = m.isEncrypted;
  out["decryptionPending"] = m.decryptionPending;
  out["decryptionError"] = optionalForm(m.decryptionError);
  out["metadata"] = m.metadata ? *m.metadata : Json(nullptr);
  Json reactions = Json::array();
  for (const Reaction& r : m.reactions)
    reactions.push_back({{"messageId", toStd(r.messageId)},
                         {"userId", r.userId},
                         {"emoji", toStd(r.emoji)},
                         {"createdAt", timeForm(r.createdAt)}});
  out["reactions"] = std::move(reactions);
  out["isForwarded"] = m.isForwarded;
  out["forwardedFromChatId"] = optionalForm(m.forwardedFromChatId);
  out["forwardedFromMessageId"] = optionalForm(m.forwardedFromMessageId);
  out["forwardedFromSenderId"] = optionalForm(m.forwardedFromSenderId);
  out["forwardedFromSenderName"] = optionalForm(m.forwardedFromSenderName);
  out["isEdited"] = m.isEdited;
  out["editedAt"] = optionalForm(m.editedAt);
  out["isEmojiOnly"] = m.isEmojiOnly;
  out["emojiCount"] = m.emojiCount;
  out["isInNotes"] = m.isInNotes;
  out["notesEntryId"] = optionalForm(m.notesEntryId);
  out["notesSourceRef"] = m.notesSourceRef ? *m.notesSourceRef : Json(nullptr);
  // A missing entity list reads as null and an empty one as [], so the two stay distinct in the
  // comparison.
  if (m.entities) {
    Json entities = Json::array();
    for (const MessageEntity& e : *m.entities) entities.push_back(e.toJson());
    out["entities"] = std::move(entities);
  } else {
    out["entities"] = nullptr;
  }
  return out;
}

// What one map reads as, for each way the page readers call the mapper: with the signed-in user
// and the members known, and with neither.
Json readings(const Json& map) {
  // The two members use different key spellings, user_id with display_name and id with name, so
  // both ways of naming a member are read.
  const Json user = {{"id", 7}, {"slot_id", "SL01"}};
  const Json members =
      Json::parse(R"([{"user_id":11,"display_name":"Вера","avatar_url":"/a/11.png"},{"id":9,"name":"Борис"}])");
  Json out = Json::object();
  // Describes the message, then sends it through toCacheMap and fromMap again and stores that
  // second result under readBack. The result is assigned last, so an error in the cache round
  // replaces the whole reading.
  const auto read = [&](const char* key, const Json& u, std::optional<int64_t> id, const Json& list) {
    try {
      Json described = describe(MessageMapper::fromMap(map, kBase, u, id, list));
      Json cache = MessageMapper::toCacheMap(MessageMapper::fromMap(map, kBase, u, id, list));
      described["readBack"] = describe(MessageMapper::fromMap(cache, kBase, u, id, list));
      out[key] = std::move(described);
    } catch (const MessageMapError& error) {
      out[key] = {{"throws", error.what()}};
    }
  };
  read("known", user, 7, members);
  read("unknown", Json(nullptr), std::nullopt, Json::array());
  // This call is outside the try block above, so an exception here ends the test instead of
  // becoming part of the reading.
  out["isOwn"] = MessageMapper::isOwnMessage(map, user, 7);
  return out;
}

TEST(MessageMapSamples, EveryFieldReadsAsBefore) {
  Json samples = Json::array();
  // Results are matched by position, with the server page first. A map added to that page shifts
  // the index of all the samples after it.
  for (const char* name : {"server_page.json", "message_map_samples.json"}) {
    for (const Json& map : readFixture(name)) samples.push_back(map);
  }
  const Json expected = readFixture("message_map_samples_expected.json");
  // The sizes must agree before the loop, because it indexes the expected array with the positions
  // of the samples.
  ASSERT_EQ(expected.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const Json got = readings(samples[i]);
    // The expectation does not stop the loop, so one run lists all the samples that differ, with
    // the input beside both readings.
    EXPECT_EQ(got, expected[i]) << "sample " << i << ": " << samples[i].dump() << "\n got: " << got.dump()
                                << "\n want: " << expected[i].dump();
  }
}

}  // namespace
}  // namespace message_map_samples_test
