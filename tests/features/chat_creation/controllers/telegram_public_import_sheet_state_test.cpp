// The public channel import without its widgets, on the test clock: the debounced lookup, stale
// answers, candidates and edited fields, the import and the one-sheet-at-a-time link service.
#include "features/chat_creation/controllers/telegram_public_import_sheet_state.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "features/chat_creation/controllers/telegram_subscription_intent_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/pending_task.h"

#include <gtest/gtest.h>

namespace tamrix::testing {
namespace {

using namespace std::chrono_literals;

// Drives the import sheet on a manual clock, with coroutine operations that record what they are
// asked, so lookups start and answer only when a test lets them. make() joins the sheet to
// resolve(), which logs the query, waits on `gate` if one is set and replies from `answers`, and
// to import(), which logs the request. A test edits the link, moves the clock past the delay and
// then waits for the event loop to deliver the answer. The last test covers the link service,
// which opens a sheet through a callback.
TelegramChannelCandidate channel(const char* ref, const char* title, const char* description = nullptr) {
  TelegramChannelCandidate c;
  c.sourceRef = QString::fromUtf8(ref);
  c.title = QString::fromUtf8(title);
  c.username = QString::fromUtf8(ref);
  // Without a description the field stays unset, which is not the same as an empty text.
  if (description) c.description = QString::fromUtf8(description);
  return c;
}

class TelegramImport : public ::testing::Test {
protected:
  QCoro::Task<std::vector<TelegramChannelCandidate>> resolve(QString query) {
    // Logged before the wait, so a held lookup already counts as sent.
    queries << query;
    if (gate) {
      auto waiting = gate->wait();
      co_await waiting;
    }
    // A query with no entry in `answers` gives an empty list, which stands for a channel that is
    // not found.
    co_return answers.value(query);
  }
  QCoro::Task<TelegramPublicImportResult> import(TelegramPublicImportSheetState::ImportRequest request) {
    requests.push_back(request);
    TelegramPublicImportResult result;
    result.chatId = 9;
    result.title = request.candidate.title;
    co_return result;
  }
  // With no initial link the sheet starts with an empty field. The callbacks capture the fixture,
  // which outlives the sheet each test holds in a local variable.
  std::unique_ptr<TelegramPublicImportSheetState> make(std::optional<QString> initial = std::nullopt) {
    auto sheet = std::make_unique<TelegramPublicImportSheetState>(
        TelegramPublicImportSheetState::Operations{[this](QString q) { return resolve(q); },
                                                   [this](auto r) { return import(r); }},
        clock, nullptr, initial);
    return sheet;
  }

  ManualClock clock;
  QMap<QString, std::vector<TelegramChannelCandidate>> answers;
  std::shared_ptr<OneShotLatch<>> gate;
  QStringList queries;
  std::vector<TelegramPublicImportSheetState::ImportRequest> requests;
};

TEST_F(TelegramImport, TypingLooksUpOnce450MsAfterTheLastKeyAndFillsTheForm) {
  answers["@chan_42"] = {channel("chan_42", "Канал 42", "  Новости  ")};
  auto sheet = make();
  const QString typed = QStringLiteral("@chan_42");
  // Seven edits, each followed by 100 ms, add up to 700 ms. That is longer than the 450 ms delay,
  // so the lookup stays unsent only if every edit restarts the wait.
  for (int n = 2; n <= typed.size(); ++n) {
    sheet->setLinkText(typed.left(n));
    clock.advance(100ms);
  }
  EXPECT_TRUE(queries.isEmpty());
  // The last edit was already followed by 100 ms, so this reaches 449 ms and the next single
  // millisecond reaches 450.
  clock.advance(349ms);
  EXPECT_TRUE(queries.isEmpty());
  clock.advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return sheet->selectedCandidate().has_value(); }));
  EXPECT_EQ(queries, QStringList({"@chan_42"}));
  EXPECT_EQ(sheet->titleText(), QStringLiteral("Канал 42"));
  EXPECT_EQ(sheet->descriptionText(), QStringLiteral("Новости"));
  EXPECT_TRUE(sheet->canSubmit());

  // A web link on the link host looks up the channel's name; plain words are looked up as typed.
  sheet->setLinkText(QStringLiteral("https://t.me/chan_42/7"));
  // The clock moves before the next edit, because an edit made sooner would replace this lookup
  // instead of adding one.
  clock.advance(450ms);
  sheet->setLinkText(QStringLiteral("новости спорта"));
  clock.advance(450ms);
  ASSERT_TRUE(waitUntil([&] { return queries.size() == 3; }));
  // The first query is skipped, as it was checked above. The post number 7 at the end of the link
  // is not part of the name.
  EXPECT_EQ(queries.mid(1), QStringList({"@chan_42", "новости спорта"}));
  // `answers` has nothing for these words, so the sheet reports no channel and the one chosen
  // earlier can no longer be submitted.
  EXPECT_EQ(sheet->message(), QStringLiteral("Канал не найден или Telegram не вернул данные."));
  EXPECT_FALSE(sheet->canSubmit());
}

TEST_F(TelegramImport, InviteLinksShowThePanelAndAreNeverLookedUp) {
  auto sheet = make();
  sheet->setLinkText(QStringLiteral("tg://join?invite=abc"));
  EXPECT_EQ(sheet->invitePanelHeading(), QStringLiteral("Invite/private ссылка"));
  EXPECT_EQ(sheet->linkParse()->canonicalUrl, QStringLiteral("https://t.me/+abc"));
  // No timer is waiting, so there is nothing that moving the clock could send.
  EXPECT_FALSE(sheet->resolveArmed());
  sheet->setLinkText(QStringLiteral("https://t.me/c/1/2"));
  EXPECT_EQ(sheet->invitePanelHeading(), QStringLiteral("Неполностью поддерживаемая ссылка"));
  sheet->setLinkText(QString());
  EXPECT_FALSE(sheet->invitePanelHeading());
  EXPECT_FALSE(sheet->message());
  // One second is more than twice the delay, so a timer left over from any of the three edits
  // would have fired.
  clock.advance(1s);
  EXPECT_TRUE(queries.isEmpty());
}

TEST_F(TelegramImport, EditsSurviveARepeatedLookupAndAStaleAnswerIsDropped) {
  answers["@news"] = {channel("a_ref", "A"), channel("b_ref", "B", "про B")};
  auto sheet = make(QStringLiteral("@news"));
  // A link given at construction is looked up through the same timer once the sheet is shown.
  sheet->shown();
  ASSERT_TRUE(advanceWhenArmed(clock, 450ms));
  ASSERT_TRUE(waitUntil([&] { return sheet->candidates().size() == 2; }));
  sheet->chooseCandidate(sheet->candidates()[1]);
  EXPECT_EQ(sheet->titleText(), QStringLiteral("B"));
  sheet->setTitleText(QStringLiteral("Мой B"));

  // The same query again: the chosen channel stays chosen and the edited title stays.
  runTask(sheet->resolveNow());
  EXPECT_EQ(sheet->selectedCandidate()->sourceRef, QStringLiteral("b_ref"));
  EXPECT_EQ(sheet->titleText(), QStringLiteral("Мой B"));

  // A lookup whose field changed meanwhile changes nothing.
  gate = std::make_shared<OneShotLatch<>>();
  // The gate is set before this lookup starts, so the answer for "@news" is held back while the
  // field changes to another name.
  auto late = startTask(sheet->resolveNow());
  sheet->setLinkText(QStringLiteral("@other_one"));
  gate->release();
  ASSERT_TRUE(waitUntil([&] { return late->done; }));
  EXPECT_EQ(sheet->titleText(), QStringLiteral("Мой B"));
  // Without this the next lookup would still go through the latch.
  gate.reset();

  // A new query replaces the edit.
  answers["@other_one"] = {channel("b_ref", "B2")};
  // The timer was armed by the edit made during the held lookup, and the clock has not moved
  // since. The new answer has to be in the map before this line, because resolve() reads it when
  // the timer fires.
  ASSERT_TRUE(advanceWhenArmed(clock, 450ms));
  ASSERT_TRUE(waitUntil([&] { return sheet->titleText() == QLatin1String("B2"); }));

  sheet->setImportLimit(50);
  // The channel now chosen has no description, so this text counts as an override, while the
  // untouched title "B2" equals the channel's own and does not.
  sheet->setDescriptionText(QStringLiteral("про B"));
  runTask(sheet->submit());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].limit, 50);
  EXPECT_FALSE(requests[0].titleOverride) << "the channel's own title is no override";
  EXPECT_EQ(requests[0].descriptionOverride, QStringLiteral("про B"));
}

TEST(TelegramSubscriptionIntent, OneSheetAtATime) {
  TelegramSubscriptionIntentService service;
  auto open = std::make_shared<OneShotLatch<>>();
  QStringList shown;
  // A coroutine lambda reads its captures from the closure object, so that object has to live
  // until the latch opens. Until then the coroutine stands for a sheet that is still open.
  const auto show = [&](QString initial) -> QCoro::Task<void> {
    shown << initial;
    auto waiting = open->wait();
    co_await waiting;
  };
  auto first = startTask(service.presentFromRawLink(QStringLiteral("https://t.me/news"), show));
  auto second = startTask(service.presentFromRawLink(QStringLiteral("https://t.me/news"), show));
  EXPECT_TRUE(second->done) << "a tap while the sheet is open does nothing";
  runTask(service.presentFromRawLink(QStringLiteral("https://example.com"), show));
  // The raw link reaches the sheet as the channel's name, and only the first of the three calls
  // opened one.
  EXPECT_EQ(shown, QStringList({"@news"}));
  open->release();
  ASSERT_TRUE(waitUntil([&] { return first->done; }));
  // The service is free again only after the shown sheet's coroutine has ended.
  EXPECT_FALSE(service.isPresenting());
}

}  // namespace
}  // namespace tamrix::testing
