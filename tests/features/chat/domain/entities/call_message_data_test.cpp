/*
 * Checks how call data in JSON becomes a CallMessageData value, how that value is written back,
 * and which title and subtitle the chat shows for it. Each test parses a JSON literal with
 * fromJson, then compares fields, dumped text or labels. The title depends on which side is
 * looking, passed in as a flag, while the subtitle takes no side.
 */
#include "features/chat/domain/entities/call_message_data.h"

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

TEST(CallMessageData, ReadsSnakeBeforeCamelWithDefaults) {
  // A default-built Json is null, not an empty object, so fromJson has to accept a non-object and
  // fall back to the defaults.
  EXPECT_EQ(CallMessageData::fromJson(Json()), CallMessageData{});
  // Presence of the snake key decides, not its truth: is_video false beats isVideo true.
  // isOutgoing has no snake twin here, so the camel value is taken.
  const auto both = CallMessageData::fromJson(Json::parse(
      R"({"call_id":"c1","callId":"c2","result":"declined","status":"completed","duration":42,"is_video":false,
          "isVideo":true,"isOutgoing":true})"));
  EXPECT_EQ(both.callId, "c1");
  EXPECT_EQ(both.result, CallResult::declined);
  EXPECT_EQ(both.duration, std::chrono::seconds(42));
  EXPECT_FALSE(both.isVideo);
  EXPECT_TRUE(both.isOutgoing);
  // A numeric id is kept as its digits in text form.
  EXPECT_EQ(CallMessageData::fromJson(Json::parse(R"({"status":"completed","callId":17})")).callId, "17");
  EXPECT_EQ(CallMessageData::fromJson(Json::parse(R"({"status":"completed"})")).result, CallResult::completed);
  // A result word outside the known set falls back to missed.
  EXPECT_EQ(CallMessageData::fromJson(Json::parse(R"({"result":"busy"})")).result, CallResult::missed);
}

TEST(CallMessageData, WritesTheKeysInTheWritersOrder) {
  // The input keys are shuffled on purpose, so the dump below shows an order set by toJson and not
  // carried over from the source.
  const auto data = CallMessageData::fromJson(
      Json::parse(R"({"is_outgoing":true,"is_video":true,"duration":3,"result":"completed","call_id":"x"})"));
  EXPECT_EQ(data.toJson().dump(),
            R"({"call_id":"x","result":"completed","duration":3,"is_video":true,"is_outgoing":true})");
  EXPECT_EQ(CallMessageData::fromJson(data.toJson()), data);
  // The detail is read from the camel key but written as result_detail; when it is unset, as in
  // the dump above, the key is left out altogether.
  const auto detailed = CallMessageData::fromJson(Json::parse(R"({"result":"missed","resultDetail":"no_answer"})"));
  EXPECT_EQ(
      detailed.toJson().dump(),
      R"({"call_id":"","result":"missed","result_detail":"no_answer","duration":0,"is_video":false,"is_outgoing":false})");
  EXPECT_EQ(CallMessageData::fromJson(detailed.toJson()), detailed);
}

TEST(CallMessageData, TitleBySideAndSubtitleOnlyForCompleted) {
  // Minutes never roll over into hours: 3725 s is 62 * 60 + 5, shown as 62:05. A zero duration, or
  // any result but completed, drops the time even when a duration was sent.
  const struct {
    const char* json;
    bool own;
    const char* title;
    const char* subtitle;
  } cases[] = {
      // Direction is the poster's, whatever is_outgoing says.
      {R"({"result":"completed","duration":59,"is_outgoing":false})", true, "Исходящий звонок", "Аудиозвонок • 00:59"},
      {R"({"result":"completed","duration":59,"is_outgoing":true})", false, "Входящий звонок", "Аудиозвонок • 00:59"},
      {R"({"result":"completed","duration":3725,"is_video":true})", true, "Исходящий звонок", "Видеозвонок • 62:05"},
      {R"({"result":"completed","duration":0})", true, "Исходящий звонок", "Аудиозвонок"},
      {R"({})", false, "Пропущенный звонок", "Аудиозвонок"},
      {R"({"result":"cancelled"})", true, "Отменённый звонок", "Аудиозвонок"},
      {R"({"result":"cancelled"})", false, "Пропущенный звонок", "Аудиозвонок"},
      {R"({"result":"declined","duration":30})", true, "Собеседник сбросил звонок", "Аудиозвонок"},
      {R"({"result":"declined","duration":30,"is_video":true})", false, "Отклонённый звонок", "Видеозвонок"},
      {R"({"result":"answered_elsewhere"})", false, "Звонок принят на другом устройстве", "Аудиозвонок"},
      // A call the peer did not take: the caller's card says why, the peer's that it was missed.
      {R"({"result":"missed","result_detail":"no_answer"})", true, "Собеседник не ответил", "Аудиозвонок"},
      {R"({"result":"missed","result_detail":"no_answer"})", false, "Пропущенный звонок", "Аудиозвонок"},
      {R"({"result":"cancelled","result_detail":" No_Answer "})", true, "Собеседник не ответил", "Аудиозвонок"},
      {R"({"result":"cancelled","result_detail":"busy"})", true, "Собеседник занят", "Аудиозвонок"},
      {R"({"result":"cancelled","result_detail":"declined"})", false, "Пропущенный звонок", "Аудиозвонок"},
      {R"({"result":"cancelled","result_detail":"declined"})", true, "Собеседник сбросил звонок", "Аудиозвонок"},
      // A failed call that never reached the peer is still the caller's missed one.
      {R"({"result":"missed","result_detail":"not_reached"})", true, "Пропущенный звонок", "Аудиозвонок"},
  };
  for (const auto& c : cases) {
    const auto data = CallMessageData::fromJson(Json::parse(c.json));
    // The side is printed too, because some JSON rows appear twice and differ only in it.
    EXPECT_EQ(data.title(c.own), QString::fromUtf8(c.title)) << c.json << c.own;
    EXPECT_EQ(data.subtitle(), QString::fromUtf8(c.subtitle)) << c.json;
  }
}

}  // namespace
