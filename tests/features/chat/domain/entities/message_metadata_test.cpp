#include "features/chat/domain/entities/message_metadata.h"

#include "features/chat/data/mappers/message_mapper.h"
#include "features/chat/domain/entities/message.h"

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

struct Case {
  const char* json;
  MessageMetadata expected;
};

MessageMetadata ids(std::optional<QString> client, std::optional<QString> reply, std::optional<QString> slot) {
  MessageMetadata m;
  m.clientMessageId = std::move(client);
  m.replyTo = std::move(reply);
  m.senderSlotId = std::move(slot);
  return m;
}

MessageMetadata task(std::optional<int64_t> id, bool present) {
  MessageMetadata m;
  m.linkedTaskId = id;
  m.hasLinkedTask = present;
  return m;
}

MessageMetadata pending(bool on) {
  MessageMetadata m;
  m.decryptionPending = on;
  return m;
}

MessageMetadata maps(const char* file, const char* audio, const char* markup) {
  MessageMetadata m;
  if (file) m.file = std::make_shared<const Json>(Json::parse(file));
  if (audio) m.audio = std::make_shared<const Json>(Json::parse(audio));
  if (markup) m.replyMarkup = std::make_shared<const Json>(Json::parse(markup));
  return m;
}

struct FlatFile {
  std::optional<QString> id, url, downloadUrl, name, mime, localPath;
  std::optional<int64_t> size;
};

MessageMetadata flat(const FlatFile& f) {
  MessageMetadata m;
  m.fileId = f.id;
  m.fileUrl = f.url;
  m.fileDownloadUrl = f.downloadUrl;
  m.fileName = f.name;
  m.fileMime = f.mime;
  m.localPath = f.localPath;
  m.fileSize = f.size;
  return m;
}

MessageMetadata encrypted(bool on) {
  MessageMetadata m;
  m.encryptedPayload = on;
  return m;
}

MessageMetadata subtype(std::optional<QString> text) {
  MessageMetadata m;
  m.messageSubtype = std::move(text);
  return m;
}

MessageMetadata ownerHost(std::optional<QString> host) {
  MessageMetadata m;
  m.linkedTaskOwnerHost = std::move(host);
  return m;
}

MessageMetadata reconcile(bool waits) {
  MessageMetadata m;
  m.awaitsServerReconcile = waits;
  return m;
}

TEST(MessageMetadata, EachKeyMissingWrongKindOrPresent) {
  const Case cases[] = {
      // No object at all.
      {"null", {}},
      {"[1,2]", {}},
      {"{}", {}},
      // Ids: text trimmed, integers as their digits; blank, null, fractions, flags and maps are no id.
      {R"({"client_message_id":" c-1 ","reply_to":"r-9","sender_slot_id":"slot-a"})", ids("c-1", "r-9", "slot-a")},
      {R"({"client_message_id":42,"reply_to":7,"sender_slot_id":3})", ids("42", "7", "3")},
      {R"({"client_message_id":"  ","reply_to":"","sender_slot_id":null})", ids({}, {}, {})},
      {R"({"client_message_id":true,"reply_to":{"id":"r"},"sender_slot_id":1.5})", ids({}, {}, {})},
      // The task link: a lenient integer; a key with any value still marks the row as linked.
      {R"({"linked_task_id":12})", task(12, true)},
      {R"({"linked_task_id":"12"})", task(12, true)},
      {R"({"linked_task_id":"twelve"})", task({}, true)},
      {R"({"linked_task_id":null})", task({}, true)},
      // Pending decryption: only JSON true, under either spelling.
      {R"({"decryption_pending":true})", pending(true)},
      {R"({"decryptionPending":true})", pending(true)},
      {R"({"decryption_pending":"true","decryptionPending":1})", pending(false)},
      {R"({"decryption_pending":false,"decryptionPending":true})", pending(true)},
      // The file and audio maps and a bot's keyboard: maps only (an empty one too); other kinds are none,
      // a keyboard any value but null.
      {R"({"file":{"id":"f1"},"audio":{},"reply_markup":{"inline_keyboard":[]}})",
       maps(R"({"id":"f1"})", "{}", R"({"inline_keyboard":[]})")},
      {R"({"file":"f1","audio":[1],"reply_markup":null})", {}},
      {R"({"reply_markup":"raw"})", maps(nullptr, nullptr, R"("raw")")},
      // Flat file entries: text forms trimmed, blanks none; the camel address only without the snake one.
      {R"({"file_id":" 7 ","file_url":"/u/a","file_download_url":"/d/a","file_name":"a.txt","file_mime":"text/plain",
           "local_path":"/tmp/a.txt","file_size":"12"})",
       flat({"7", "/u/a", "/d/a", "a.txt", "text/plain", "/tmp/a.txt", 12})},
      {R"({"file_id":9,"file_url":"  ","fileUrl":"/u/camel","file_size":"big"})", flat({"9", "/u/camel", {}, {}, {}, {}, {}})},
      {R"({"file_url":"/u/snake","fileUrl":"/u/camel","file_name":null,"local_path":""})", flat({{}, "/u/snake", {}, {}, {}, {}, {}})},
      // The encrypted payload flag is lenient: "true", "yes" and 1 count.
      {R"({"encrypted_payload":"yes"})", encrypted(true)},
      {R"({"encrypted_payload":1})", encrypted(true)},
      {R"({"encrypted_payload":"no"})", encrypted(false)},
      // The subtype as written, untrimmed; numbers in their text form.
      {R"({"message_subtype":" video_circle"})", subtype(" video_circle")},
      {R"({"message_subtype":3})", subtype("3")},
      {R"({"message_subtype":null})", {}},
      // The task's server: the first key there and not null wins, a blank one too.
      {R"({"owner_host":"c","task_owner_host":"b","linked_task_owner_host":"a"})", ownerHost("a")},
      {R"({"owner_host":"c","task_owner_host":"b","linked_task_owner_host":null})", ownerHost("b")},
      {R"({"owner_host":"c","task_owner_host":" "})", ownerHost(" ")},
      // An ambiguous send waits for the server by either key, null included.
      {R"({"pending_server_reconcile":true})", reconcile(true)},
      {R"({"pending_server_reconcile_error":null})", reconcile(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Json json = Json::parse(c.json);
    EXPECT_EQ(MessageMetadata::parse(&json), c.expected);
  }
  EXPECT_EQ(MessageMetadata::parse(nullptr), MessageMetadata{});
}

TEST(MessageMetadata, MappedMessageCarriesItsReading) {
  const Message m = MessageMapper::fromMap(
      Json::parse(
          R"({"id":5,"client_message_id":"c-5","sender_slot_id":" s1 ","linked_task_id":8,"decryption_pending":true})"),
      QStringLiteral("https://chat.example.org"), nullptr, std::nullopt);
  ASSERT_TRUE(m.metadataReading);
  EXPECT_EQ(m.metadataReading->source, m.metadata);
  const MessageMetadata meta = m.meta();
  EXPECT_EQ(meta.clientMessageId, "c-5");
  EXPECT_EQ(meta.senderSlotId, "s1");
  EXPECT_EQ(meta.linkedTaskId, 8);
  EXPECT_TRUE(meta.decryptionPending);
  // What goes back to the cache is the JSON, unchanged by the reading.
  EXPECT_EQ(MessageMapper::toCacheMap(m).value("client_message_id", Json()), Json("c-5"));
}

TEST(MessageMetadata, ReplacedJsonIsReadAgainNeverTheOldReading) {
  Message m;
  m.setMetadata(std::make_shared<const Json>(Json{{"client_message_id", "old"}}));
  ASSERT_EQ(m.meta().clientMessageId, "old");

  // Replaced on its own (as a hand-built row does): the old reading must not answer.
  Message direct = m;
  direct.metadata = std::make_shared<const Json>(Json{{"client_message_id", "new"}});
  EXPECT_EQ(direct.meta().clientMessageId, "new");
  direct.metadata = nullptr;
  EXPECT_EQ(direct.meta(), MessageMetadata{});

  const Message changed = m.copyWith(MessageChanges{.metadata = Json{{"reply_to", "r-1"}}});
  EXPECT_EQ(changed.meta().clientMessageId, std::nullopt);
  EXPECT_EQ(changed.meta().replyTo, "r-1");
  EXPECT_EQ(changed.metadataReading->source, changed.metadata);
}

}  // namespace
