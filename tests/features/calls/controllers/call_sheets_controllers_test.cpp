// The invite and participant sheets' logic over a recording port: who may be invited (never the
// own slot, anyone already in the call or blocked, case and spaces aside), the forced sync of an
// empty book, the pick handed back and its user ids; the participant rows by role and call kind,
// one action at a time, and what each outcome tells and whether the sheet closes.
#include "core/clock.h"
#include "features/calls/controllers/invite_participants_controller.h"
#include "features/calls/controllers/participant_actions_controller.h"
#include "support/event_loop.h"
#include "support/recording_call_screen_port.h"
#include "support/toast_recorder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace call_sheets_controllers_test {

using namespace tamrix;
using tamrix::testing::RecordingCallScreenPort;
using tamrix::testing::runTask;
using tamrix::testing::ToastRecorder;
using tamrix::testing::waitUntil;
using Action = ParticipantActionsController::Action;

namespace {

// Both sheet controllers take a bare pointer to port, so a test scripts the port's answers first,
// runs the sheet and then reads the port's counts and the toasts.
class CallSheetsTest : public ::testing::Test {
protected:
  ManualClock clock;
  ToastRecorder toasts{clock};
  RecordingCallScreenPort port;
};

TEST_F(CallSheetsTest, InviteListsOnlyWhoMayJoin) {
  // The ids differ in case and spaces from the rows below on purpose: "ME" has to match " me ",
  // and " in " has to match "IN".
  port.mediaState.currentSlotId = QStringLiteral("ME");
  port.mediaState.allowedParticipantSlotIds = {QStringLiteral(" in "), QString()};
  // Three rows survive. The own slot, the one in the call, the blocked one and the blank one drop
  // out. Anna's slot comes from "id" because she has no "slot_id", and her user id is a string;
  // Vera's is under "linked_user_id".
  port.contactPages = {Json::array({
      Json{{"slot_id", " me "}, {"user_id", 1}},
      Json{{"slot_id", "IN"}, {"user_id", 2}},
      Json{{"slot_id", "blk"}, {"status", "blocked"}},
      Json{{"id", "anna"}, {"user_id", "17"}, {"display_name", "Анна"}},
      Json{{"slot_id", "boris"}, {"user_id", 0}},
      Json{{"slot_id", "vera"}, {"linked_user_id", 17}},
      Json{{"slot_id", "  "}},
  })};
  InviteParticipantsController sheet(&port);
  // True before load() is even called, so a sheet just opened does not show an empty list.
  EXPECT_TRUE(sheet.loading());
  EXPECT_EQ(sheet.inviteCaption(), QStringLiteral("Пригласить (0)"));
  EXPECT_FALSE(sheet.selection());
  runTask(sheet.load());
  std::vector<QString> slots;
  for (const auto& entry : sheet.entries()) slots.push_back(entry.slotId);
  EXPECT_EQ(slots, (std::vector<QString>{"ANNA", "BORIS", "VERA"}));
  EXPECT_EQ(port.contactSyncs, 1);
  // Picked out of order and with one slot that is not in the list, to show what selection() puts
  // right.
  sheet.setSelected({QStringLiteral("VERA"), QStringLiteral("ANNA"), QStringLiteral("BORIS"), QStringLiteral("GONE")});
  const auto picked = sheet.selection();
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->slotIds, (std::vector<QString>{"ANNA", "BORIS", "VERA"}));
  // Anna's "17" and Vera's linked 17 are the same user and appear once; the 0 of Boris is no user
  // id and is left out, though his slot stays.
  EXPECT_EQ(picked->userIds, std::vector<int64_t>{17});
  // The caption counts what was ticked, GONE included, so it says 4 where selection() returns
  // three slots.
  EXPECT_EQ(sheet.inviteCaption(), QStringLiteral("Пригласить (4)"));
}

TEST_F(CallSheetsTest, AnEmptyBookIsSyncedOnceThenShowsEmptyAndAFailureCanBeRetried) {
  InviteParticipantsController sheet(&port);
  runTask(sheet.load());
  EXPECT_EQ(port.contactSyncs, 1);
  // One read before the sync and one after it.
  EXPECT_EQ(port.contactLoads, 2);
  EXPECT_TRUE(sheet.entries().empty());
  EXPECT_FALSE(sheet.error());

  port.failures[QStringLiteral("loadContactsForUi")] = QStringLiteral("нет сети");
  runTask(sheet.load());
  EXPECT_EQ(sheet.error(), QStringLiteral("нет сети"));
  port.failures.clear();
  port.contactPages = {Json::array({Json{{"slot_id", "A"}}})};
  port.held.insert(QStringLiteral("loadContactsForUi"));
  auto retry = sheet.load();
  EXPECT_TRUE(sheet.loading());
  // The old error goes as soon as the retry starts, not when it succeeds.
  EXPECT_FALSE(sheet.error());
  // The read after the server's sync goes through at once.
  port.held.erase(QStringLiteral("loadContactsForUi"));
  port.release();
  runTask(std::move(retry));
  EXPECT_EQ(sheet.entries().size(), 1u);
}

// The cache holding only who is in the call already is no answer: the server is asked, and its
// people are offered; the cached rows stand only while the server cannot answer.
TEST_F(CallSheetsTest, TheServerIsAskedForCandidatesEvenWhenTheCacheHoldsSomeone) {
  port.mediaState.allowedParticipantSlotIds = {QStringLiteral("PEER")};
  const Json cached = Json::array({Json{{"slot_id", "PEER"}, {"user_id", 2}}});
  const Json synced =
      Json::array({Json{{"slot_id", "PEER"}, {"user_id", 2}}, Json{{"slot_id", "third"}, {"user_id", 3}}});
  // The first read gets the cached page and the read after the sync gets the synced one. PEER is
  // in the call, so an answer from the cache alone would leave nobody to offer.
  port.contactPages = {cached, synced};
  InviteParticipantsController sheet(&port);
  runTask(sheet.load());
  EXPECT_EQ(port.contactSyncs, 1);
  ASSERT_EQ(sheet.entries().size(), 1u);
  EXPECT_EQ(sheet.entries().front().slotId, QStringLiteral("THIRD"));

  port.failures[QStringLiteral("syncContactsWithServer")] = QStringLiteral("нет сети");
  port.contactPages = {synced};
  port.contactLoads = 0;
  runTask(sheet.load());
  EXPECT_FALSE(sheet.error());
  ASSERT_EQ(sheet.entries().size(), 1u) << "the cached rows stand";
  port.contactPages = {Json::array()};
  runTask(sheet.load());
  // With the sync failing and no cached row to fall back on, the sync's own error is shown. Above,
  // the same failure stayed silent because a row could stand.
  EXPECT_EQ(sheet.error(), QStringLiteral("нет сети"));
}

TEST_F(CallSheetsTest, ParticipantRowsByRoleAndCall) {
  struct Case {
    bool host;
    bool group;
    CallScreenPresence presence;
    std::vector<QString> titles;
  };
  // Calling again and removing need both the host and a group call; either one alone leaves just
  // the local mute. The presence changes the label of the call-again row, not the set of rows.
  const Case cases[] = {
      {false, true, CallScreenPresence::connected, {"Заглушить локально"}},
      {true, false, CallScreenPresence::connected, {"Заглушить локально"}},
      {true, true, CallScreenPresence::connected, {"Заглушить локально", "Повторный вызов", "Удалить из звонка"}},
      {true, true, CallScreenPresence::reconnecting, {"Заглушить локально", "Позвать снова", "Удалить из звонка"}},
  };
  for (const Case& c : cases) {
    port.mediaState.isHost = c.host;
    port.mediaState.isGroupCall = c.group;
    ParticipantActionsController sheet(&port, 5, QStringLiteral("Анна"), c.presence);
    std::vector<QString> titles;
    for (const auto& row : sheet.rows()) titles.push_back(row.title);
    EXPECT_EQ(titles, c.titles);
  }
  EXPECT_EQ(ParticipantActionsController::presenceText(CallScreenPresence::offline), QStringLiteral("Нет связи"));
}

TEST_F(CallSheetsTest, ParticipantActionsRunOnceTellTheOutcomeAndCloseOnlyOnSuccess) {
  port.mediaState.isHost = true;
  port.mediaState.isGroupCall = true;
  ParticipantActionsController sheet(&port, 5, QStringLiteral("Анна"), CallScreenPresence::connected);
  QSignalSpy closes(&sheet, &ParticipantActionsController::closeRequested);

  // Holding the mute keeps the sheet busy long enough to try a second action.
  port.held.insert(QStringLiteral("setPeerLocallyMuted"));
  sheet.trigger(Action::localMute);
  EXPECT_TRUE(sheet.busy());
  sheet.trigger(Action::remove);
  port.release();
  ASSERT_TRUE(waitUntil([&] { return !sheet.busy(); }));
  // Checked after the mute has finished, so it shows that the remove tapped meanwhile was dropped,
  // not queued.
  EXPECT_EQ(port.count(QStringLiteral("removeParticipantFromCall")), 0);
  EXPECT_EQ(sheet.rows()[0].title, QStringLiteral("Включить звук этого участника"));
  port.held.clear();

  sheet.trigger(Action::reinvite);  // the server invites nobody: a warning, and it closes
  // The same id the sheet was built with, so this time the answer counts as sent.
  port.reinvited = {5};
  // Follows the last trigger with no wait: with nothing held, an action must be over when
  // trigger() returns, or this one would be dropped as busy.
  sheet.trigger(Action::reinvite);
  port.failures[QStringLiteral("removeParticipantFromCall")] = QStringLiteral("403");
  sheet.trigger(Action::remove);
  EXPECT_EQ(toasts.takeAll(), (QStringList{QStringLiteral("Участник заглушён локально"),
                                           QStringLiteral("Сейчас нельзя повторно пригласить: Анна"),
                                           QStringLiteral("Повторный вызов отправлен: Анна"),
                                           QStringLiteral("Ошибка отключения участника: 403")}));
  // The mute, the refused call again and the sent one close the sheet; the failed remove leaves it
  // open.
  EXPECT_EQ(closes.count(), 3);
  EXPECT_FALSE(sheet.busy());
  port.failures.clear();
  sheet.trigger(Action::remove);
  // The failed attempt counts as well as this one; the remove dropped while busy never reached the
  // port.
  EXPECT_EQ(port.count(QStringLiteral("removeParticipantFromCall")), 2);
  EXPECT_EQ(toasts.takeAll(), QStringList{QStringLiteral("Участник отключён: Анна")});
}

}  // namespace

}  // namespace call_sheets_controllers_test
