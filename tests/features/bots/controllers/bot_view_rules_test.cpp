// What the bot screens make of odd rows: card texts, error states, delivery outcomes, the times of
// the log, the history and the profile, chat labels and the integration countdown.
#include "features/bots/controllers/bot_integration_qr.h"
#include "features/bots/controllers/bot_profile_controller.h"
#include "features/bots/controllers/bot_sent_messages_controller.h"
#include "features/bots/controllers/bot_webhook_log_controller.h"
#include "features/bots/controllers/my_bots_controller.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

namespace tamrix::testing {
namespace {

using namespace std::chrono_literals;

// A null field gives the same text as a missing one. The fallbacks differ by use: the line on the
// card becomes a bare `@`, while the name handed on becomes `bot`.
TEST(MyBotsCard, TextsOfMissingFields) {
  struct Case {
    const char* row;
    const char* title;
    const char* username;
    const char* pagesName;
    const char* token;
    const char* count;
  };
  // The rows are JSON text and not built values, so that null, an absent key and a string id such
  // as `b7` reach the code as they would in an answer.
  const Case cases[] = {
      {R"({"id":5})", "Без имени", "@", "bot", "token: …", "0 сообщений"},
      {R"({"id":"b7","username":null,"display_name":null,"total_messages_sent":null})", "Без имени", "@", "bot",
       "token: …", "0 сообщений"},
      {R"({"id":5,"username":"weather_bot","display_name":"Погода","bot_token_prefix":"5:AbCdEfG","total_messages_sent":12})",
       "Погода", "@weather_bot", "weather_bot", "token: 5:AbCdEfG…", "12 сообщений"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const Json row = Json::parse(c.row);
    EXPECT_EQ(MyBotsController::title(row), QString::fromUtf8(c.title));
    EXPECT_EQ(MyBotsController::usernameLine(row), QString::fromUtf8(c.username));
    EXPECT_EQ(MyBotsController::usernameFor(row), QString::fromUtf8(c.pagesName));
    EXPECT_EQ(MyBotsController::tokenLine(row), QString::fromUtf8(c.token));
    EXPECT_EQ(MyBotsController::countLine(row), QString::fromUtf8(c.count));
  }
  // The id is a JSON number here and comes back as decimal text.
  EXPECT_EQ(MyBotsController::idOf(Json::parse(R"({"id":5})")), "5");
}

// The state is derived from the text of the error alone, so these wordings are what the code
// depends on: a message that is reworded may fall through to `genericError`.
TEST(MyBotsCard, ErrorStateOfAnErrorText) {
  using B = MyBotsController::Body;
  // A status code in brackets is not enough for a special state: `[403]` means missing permission,
  // but `[500]` stays generic. The Russian messages about an unavailable server count as network
  // errors although they name no connection.
  const std::pair<const char*, B> cases[] = {
      {"[403] x", B::permissionError},
      {"Forbidden", B::permissionError},
      {"Нет доступа", B::permissionError},
      {"Socket closed", B::networkError},
      {"connection refused", B::networkError},
      {"[500] y", B::genericError},
      {"Сервер недоступен", B::networkError},
      {"Сервер временно недоступен. Повторите попытку.", B::networkError},
      {"Bad things", B::genericError},
  };
  for (const auto& [text, body] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(MyBotsController::errorBody(QString::fromUtf8(text)), body);
  }
}

TEST(MyBotsCard, CreateBodyAndExample) {
  // The fields are trimmed, and a description of blanks alone is sent as null and not as an empty
  // string.
  EXPECT_EQ(MyBotsController::createBody({"  my_bot ", " Мой бот ", "   "}),
            Json::parse(R"({"username":"my_bot","display_name":"Мой бот","description":null})"));
  EXPECT_EQ(MyBotsController::createBody({"a_bot", "A", " about "})["description"], "about");
  // `<TOKEN>` is literal text in the example; the chat id is the part filled in.
  EXPECT_EQ(MyBotsController::exampleRequest(12),
            "POST /bot<TOKEN>/sendMessage\n{ \"chat_id\": 12, \"text\": \"Hello\" }");
}

// The outcome picks the enum value and the label, while the chips come from their own fields. A
// `timeout` without `status_code` thus has no status chip, and an `http_5xx` without `latency_ms`
// has no latency chip.
TEST(WebhookLogEntry, OutcomesChipsAndLines) {
  using O = WebhookLogEntryView::Outcome;
  const QDateTime now = QDateTime::fromString("2026-12-28T12:00:00Z", Qt::ISODate);
  struct Case {
    const char* entry;
    O outcome;
    const char* label;
    // The optionals separate a chip that is not shown from one with an empty text, and comparing
    // them checks both.
    std::optional<QString> status;
    std::optional<QString> latency;
    const char* updateType;
    std::optional<QString> error;
  };
  // An empty `error_text` and one that is a number both give no error line. An unknown outcome
  // such as `queued` keeps its own word as the label under `other`, while an absent or null
  // outcome is `missing` with `?`.
  const Case cases[] = {
      {R"({"outcome":"ok"})", O::ok, "OK", {}, {}, "?", {}},
      {R"({"outcome":"http_4xx","status_code":404,"latency_ms":120,"update_type":"message"})", O::http4xx, "4xx",
       "HTTP 404", "120ms", "message", {}},
      {R"({"outcome":"http_5xx","status_code":502,"error_text":""})", O::http5xx, "5xx", "HTTP 502", {}, "?", {}},
      {R"({"outcome":"timeout","error_text":"no answer"})", O::timeout, "timeout", {}, {}, "?", "no answer"},
      {R"({"outcome":"network","error_text":42})", O::network, "network", {}, {}, "?", {}},
      {R"({"outcome":"queued"})", O::other, "queued", {}, {}, "?", {}},
      {R"({})", O::missing, "?", {}, {}, "?", {}},
      {R"({"outcome":null})", O::missing, "?", {}, {}, "?", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const WebhookLogEntryView view = BotWebhookLogController::view(Json::parse(c.entry), now);
    EXPECT_EQ(view.outcome, c.outcome);
    EXPECT_EQ(view.label, QString::fromUtf8(c.label));
    EXPECT_EQ(view.statusChip, c.status);
    EXPECT_EQ(view.latencyChip, c.latency);
    EXPECT_EQ(view.updateType, QString::fromUtf8(c.updateType));
    EXPECT_EQ(view.errorText, c.error);
    // None of the entries has `attempted_at`, so the time must be empty and not some default date.
    EXPECT_TRUE(view.time.isEmpty());
  }
}

// One moment goes through both the log and the history. For today the log adds seconds and the
// history does not; for other days the two texts are the same.
TEST(BotTimesOfScreens, TodayWithClockElseDayAndMonth) {
  ZoneGuard zone("Asia/Novosibirsk");  // UTC+7
  const QDateTime now = QDateTime::fromString("2026-12-28T12:00:00Z", Qt::ISODate);  // 19:00 local
  struct Case {
    const char* at;
    const char* log;
    const char* history;
  };
  // Today is decided by the local date. Local midnight is 17:00 UTC, so 16:59Z on the 27th is
  // 23:59 of yesterday, while 17:00Z is already 00:00 of the 28th. A comparison of UTC dates would
  // get the third case wrong.
  const Case cases[] = {
      {"2026-12-28T02:05:07Z", "09:05:07", "09:05"},
      {"2026-12-27T16:59:00Z", "27.12 23:59", "27.12 23:59"},  // yesterday locally
      {"2026-12-27T17:00:00Z", "00:00:00", "00:00"},           // today locally, yesterday in UTC
      {"2026-12-28T10:00:00", "10:00:00", "10:00"},             // no zone: local time
      {"2025-12-31T16:59:00Z", "31.12 23:59", "31.12 23:59"},  // no year
      {"no date", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    const Json entry{{"outcome", "ok"}, {"attempted_at", c.at}};
    EXPECT_EQ(BotWebhookLogController::view(entry, now).time, QString::fromUtf8(c.log));
    EXPECT_EQ(BotSentMessagesController::timeText(Json{{"created_at", c.at}}, now), QString::fromUtf8(c.history));
  }
  EXPECT_EQ(BotSentMessagesController::timeText(Json::object(), now), "");
}

// Ages are rounded down to whole units: 61 minutes is 1 hour, 59 minutes 59 seconds is 59 minutes,
// and 719 hours is 29 days. From 30 days on the date is shown instead.
TEST(BotProfileTimes, RelativeAges) {
  const QDateTime now = QDateTime::fromString("2026-12-28T12:00:00Z", Qt::ISODate);
  const auto ago = [&](qint64 seconds) { return now.addSecs(-seconds).toString(Qt::ISODate); };
  // A time ahead of `now` counts as just now and gives no negative age, and text that is not a
  // date is shown unchanged. The expected date goes through `toLocalTime`, so this case holds
  // whatever zone the machine is in.
  const std::pair<QString, QString> cases[] = {
      {ago(59), "только что"},
      {now.addSecs(300).toString(Qt::ISODate), "только что"},
      {ago(61 * 60), "1 ч назад"},
      {ago(59 * 60 + 59), "59 мин назад"},
      {ago((29 * 24 + 23) * 3600), "29 дн назад"},
      {ago(30 * 24 * 3600), now.addSecs(-30 * 24 * 3600).toLocalTime().toString("yyyy-MM-dd")},
      {"вчера", "вчера"},
  };
  for (const auto& [at, shown] : cases) {
    SCOPED_TRACE(at.toStdString());
    EXPECT_EQ(BotProfileController::formatRelative(at, now), shown);
  }
}

TEST(BotProfileRecord, FallbacksAndFlags) {
  // The null `display_name` falls back to the username; with neither present the name is empty.
  EXPECT_EQ(BotProfileController::shownName(Json::parse(R"({"display_name":null,"username":"x_bot"})")), "x_bot");
  EXPECT_EQ(BotProfileController::shownName(Json::object()), "");
  EXPECT_EQ(BotProfileController::about(Json::parse(R"({"about_text":"Про бота"})")), "Про бота");
  EXPECT_EQ(BotProfileController::sentCount(Json::object()), "0");
  // Flags need a JSON boolean: the string `"true"` does not count as true.
  EXPECT_FALSE(BotProfileController::canJoinGroups(Json::parse(R"({"can_join_groups":"true"})")));
  EXPECT_TRUE(BotProfileController::readsAllGroupMessages(Json::parse(R"({"can_read_all_group_messages":true})")));
  EXPECT_EQ(BotProfileController::commandLine(Json::parse(R"({"description":"Помощь"})")), "/");
  EXPECT_EQ(BotProfileController::commandLine(Json::parse(R"({"command":"help"})")), "/help");
  // The slash at the end of the site address must not be doubled in the link.
  EXPECT_EQ(BotProfileController::link("https://site.example/", "x_bot"), "https://site.example/bot/x_bot");
}

// Three texts are taken from the same message. The card prefers `text_preview` and falls back to
// `text`; the sheet and the copy use `text` alone. Without it the sheet shows `(empty)`, but the
// copy stays empty so that the placeholder never gets copied.
TEST(BotSentMessage, LabelsTextsAndTags) {
  struct Case {
    const char* message;
    const char* label;
    const char* card;
    const char* sheet;
    const char* copied;
  };
  // A non-empty title wins; otherwise the label is the kind of chat and its id. An empty title
  // counts as none, an unknown kind becomes `Чат`, and a missing id is printed as `null`.
  const Case cases[] = {
      {R"({"chat_type":"channel","chat_id":9,"text":"полный"})", "Канал · id 9", "полный", "полный", "полный"},
      {R"({"chat_title":"Команда","chat_type":"group","text_preview":"крат","text":"краткий и длинный"})", "Команда",
       "крат", "краткий и длинный", "краткий и длинный"},
      {R"({"chat_title":"","chat_type":"direct","chat_id":3,"text_preview":"только превью"})", "Личный чат · id 3",
       "только превью", "(empty)", ""},
      {R"({"chat_type":"group","chat_id":"g1"})", "Группа · id g1", "", "(empty)", ""},
      {R"({"chat_type":"secret"})", "Чат · id null", "", "(empty)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Json message = Json::parse(c.message);
    EXPECT_EQ(BotSentMessagesController::chatLabel(message), QString::fromUtf8(c.label));
    EXPECT_EQ(BotSentMessagesController::cardText(message), QString::fromUtf8(c.card));
    EXPECT_EQ(BotSentMessagesController::fullText(message), QString::fromUtf8(c.sheet));
    EXPECT_EQ(BotSentMessagesController::copyText(message), QString::fromUtf8(c.copied));
  }
  EXPECT_TRUE(BotSentMessagesController::isFormatted(Json::parse(R"({"entities":[{"type":"bold"}]})")));
  EXPECT_FALSE(BotSentMessagesController::isFormatted(Json::parse(R"({"entities":[]})")));
  // An empty object counts as a keyboard and null does not, unlike `entities`, where an empty
  // array means no formatting.
  EXPECT_TRUE(BotSentMessagesController::hasKeyboard(Json::parse(R"({"reply_markup":{}})")));
  EXPECT_FALSE(BotSentMessagesController::hasKeyboard(Json::parse(R"({"reply_markup":null})")));
}

// `readAnswer` gives either the values or the text of the refusal, and a null `deep_link` is
// refused like a missing one. The countdown is worked out from the expiry and the current time
// passed in, so the test needs no timer.
TEST(BotIntegrationQrAnswer, RefusalsAndCountdown) {
  const std::pair<const char*, const char*> refused[] = {
      {R"([1])", "Неожиданный ответ сервера"},
      {R"({"token":"t","expires_at":"2026-12-28T12:05:00Z"})", "Сервер не вернул token / deep_link"},
      {R"({"token":"t","deep_link":null,"expires_at":"2026-12-28T12:05:00Z"})", "Сервер не вернул token / deep_link"},
      {R"({"token":"t","deep_link":"x","expires_at":"soon"})", "Невалидный expires_at"},
  };
  for (const auto& [answer, toast] : refused) {
    SCOPED_TRACE(answer);
    const auto read = BotIntegrationQr::readAnswer(Json::parse(answer), "x_bot");
    ASSERT_TRUE(std::holds_alternative<QString>(read));
    EXPECT_EQ(std::get<QString>(read), QString::fromUtf8(toast));
  }
  // The token arrives as a number and is kept as text.
  const auto read = BotIntegrationQr::readAnswer(
      Json::parse(R"({"token":12345,"deep_link":"tamrix-bot-integration:abc","expires_at":"2026-12-28T12:05:00Z"})"),
      "x_bot");
  ASSERT_TRUE(std::holds_alternative<BotIntegrationQrValues>(read));
  EXPECT_EQ(std::get<BotIntegrationQrValues>(read).token, "12345");

  const QDateTime expires = QDateTime::fromString("2026-12-28T12:05:00Z", Qt::ISODate);
  // Each pair is the seconds elapsed of a 300-second life and the clock shown: after 239 seconds
  // 61 remain, which is `01:01`. At 300 the clock is at `00:00` but the code is not expired yet.
  const std::pair<qint64, const char*> times[] = {{0, "05:00"}, {1, "04:59"}, {239, "01:01"}, {300, "00:00"}};
  for (const auto& [elapsed, text] : times) {
    const auto countdown = BotIntegrationQr::countdownAt(expires, expires.addSecs(-300 + elapsed));
    EXPECT_FALSE(countdown.expired);
    EXPECT_EQ(BotIntegrationQr::formatRemaining(countdown.remaining), QString::fromUtf8(text));
  }
  // Expiry begins strictly after the moment itself, here one millisecond later.
  EXPECT_TRUE(BotIntegrationQr::countdownAt(expires, expires.addMSecs(1)).expired);
  // Minutes are not carried into hours, so 125 minutes stay `125:00`.
  EXPECT_EQ(BotIntegrationQr::formatRemaining(125min), "125:00");
  // The command is compared as a whole, with the backslash at the end of each continued line and
  // the single quotes that keep the JSON's double quotes intact in a shell.
  EXPECT_EQ(BotIntegrationQr::exampleCommand("https://site.example/api/v1/integrations/redeem", "itk_1"),
            "curl -X POST 'https://site.example/api/v1/integrations/redeem' \\\n"
            "  -H 'Content-Type: application/json' \\\n"
            "  -d '{\"token\":\"itk_1\"}'");
}

}  // namespace
}  // namespace tamrix::testing
