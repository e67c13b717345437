/*
 * Fixes the JSON map that build makes from a voice message, and the sending flag and upload
 * progress read from such a message. The voice helper gives fixed ids and a UTC time, so results
 * can be compared exactly. Metadata already on the message is the base of the map, and the rule
 * for each key decides whether it or the message's field wins.
 */
#include "features/conversation/message_rules/voice_message_map.h"

#include <gtest/gtest.h>

namespace voice_message_map_test {

using namespace tamrix;

namespace {

Message voice(const char* metadata, QStringList attachments = {}) {
  Message m;
  m.id = 42;
  m.chatId = 9;
  m.senderId = 3;
  m.content = QStringLiteral("🎤");
  m.type = MessageType::voice;
  m.timestamp = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
  m.attachments = std::move(attachments);
  if (metadata) m.metadata = std::make_shared<const Json>(Json::parse(metadata));
  return m;
}

TEST(VoiceMessageMap, BuildsTheModelMap) {
  // The dump is compared as text, so the order of the keys counts too.
  const Json plain = VoiceMessageMap::build(voice(nullptr, {QStringLiteral("/api/v1/files/7/download")}));
  EXPECT_EQ(plain.dump(), R"({"id":42,"chat_id":9,"sender_id":3,"content":"🎤","encrypted":false,)"
                          R"("created_at":"2026-01-02T03:04:05.000Z","audio":{"url":"/api/v1/files/7/download"}})");

  // The message's own id replaces the "old" one, but chat_id and audio from the metadata stay. The
  // attachment lands in file_url with its spaces kept.
  const Json kept = VoiceMessageMap::build(
      voice(R"({"id":"old","chat_id":5,"audio":{"duration_ms":900}})", {QStringLiteral(" a.ogg ")}));
  EXPECT_EQ(kept["id"], 42);
  EXPECT_EQ(kept["chat_id"], 5);
  EXPECT_EQ(kept["audio"], Json::parse(R"({"duration_ms":900})"));
  EXPECT_EQ(kept["file_url"], " a.ogg ");
  // A file_url already in the metadata wins over the attachment.
  EXPECT_EQ(VoiceMessageMap::build(voice(R"({"file":{},"file_url":"/x"})", {"a"}))["file_url"], "/x");

  // A uuid takes the place of the numeric id. A blank decryption error is left out of the map, a
  // real one is trimmed, and without attachments no audio key appears.
  Message spaced = voice(nullptr);
  spaced.uuid = QStringLiteral("u-1");
  spaced.decryptionError = QStringLiteral("   ");
  const Json noError = VoiceMessageMap::build(spaced);
  EXPECT_EQ(noError["id"], "u-1");
  EXPECT_FALSE(noError.contains("decryption_error"));
  EXPECT_FALSE(noError.contains("audio"));
  spaced.decryptionError = QStringLiteral(" no key ");
  EXPECT_EQ(VoiceMessageMap::build(spaced)["decryption_error"], "no key");
}

// Either the send status or the audio map can mark a message as sending; a progress of 0.25 is
// enough without the uploading flag. Progress may be a numeric string, and -3 is raised to 0. It
// is read from the audio map, so the 0.5 beside an audio value that is no map is ignored.
TEST(VoiceMessageMap, SendingState) {
  const struct {
    const char* metadata;
    MessageSendStatus status;
    bool sending;
    double progress;
  } cases[] = {
      {nullptr, MessageSendStatus::sending, true, 0},
      {R"({"audio":{"uploading":false,"upload_progress":1}})", MessageSendStatus::sent, false, 1},
      {R"({"audio":{"uploading":true}})", MessageSendStatus::sent, true, 0},
      {R"({"audio":{"uploadProgress":"0.25"}})", MessageSendStatus::sent, true, 0.25},
      {R"({"audio":{"upload_progress":-3}})", MessageSendStatus::sent, false, 0},
      {R"({"audio":"not a map","upload_progress":0.5})", MessageSendStatus::sent, false, 0},
  };
  for (const auto& c : cases) {
    Message m = voice(c.metadata);
    m.sendStatus = c.status;
    EXPECT_EQ(VoiceMessageMap::isSending(m), c.sending) << (c.metadata ? c.metadata : "none");
    EXPECT_DOUBLE_EQ(VoiceMessageMap::uploadProgress(m), c.progress) << (c.metadata ? c.metadata : "none");
  }
}

}  // namespace

}  // namespace voice_message_map_test
