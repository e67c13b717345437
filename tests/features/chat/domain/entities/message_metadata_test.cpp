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
