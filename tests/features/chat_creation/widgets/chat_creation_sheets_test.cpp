// The creation sheets as drawn: the picker's rows and taps, the direct chat sheet end to end, and
// screenshots in both themes of the picker, each sheet's loading, errors and submitting, the share
// views and the channel import.
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "design/glass_theme_host.h"
#include "features/chat_creation/widgets/chat_participant_picker.h"
#include "features/chat_creation/widgets/create_direct_chat_sheet.h"
#include "features/chat_creation/widgets/create_group_chat_sheet.h"
#include "features/chat_creation/widgets/share_contact_tile.h"
#include "features/chat_creation/widgets/share_contacts_header.h"
#include "features/chat_creation/widgets/share_preview_card.h"
#include "features/chat_creation/widgets/share_target_sheet.h"
#include "features/chat_creation/widgets/sheet_action_footer.h"
#include "features/chat_creation/widgets/sheet_root.h"
#include "features/chat_creation/widgets/telegram_public_import_sheet.h"
#include "platform/preferences.h"
#include "services/media/avatar_cache_service.h"
#include "services/search/recent_input_history_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tamrix::testing {
namespace {

// Drives the creation sheets through synthetic mouse events and state calls, then checks what the
// rows and footer report as painted. The sheets take their loading and creating as ports, and the
// small coroutines here stand in for them: one answers at once, one throws, and others wait on a
// latch so that a sheet can be held halfway. The screenshot test builds each sheet in the state to
// be pictured, hands it to a themed root that becomes its parent, and loses it when that root
// goes. Clicks are sent straight to the widget, so their handlers have run when the helper
// returns.
void click(QWidget* w, QPointF at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent up(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &up);
}

// One contact is online, one has a past interaction and one has neither, which gives each a
// different rank in the picker. The ids are lower case here, while the names and ids the tests
// compare with are upper case.
std::vector<Json> contacts() {
  return Json::parse(R"([{"slot_id":"ab12cd","display_name":"Анна","is_online":true},
                         {"slot_id":"cd34ef","display_name":"Борис","last_interaction_at":"2026-12-01T10:00:00Z"},
                         {"slot_id":"ef56gh","display_name":"Вера"}])")
      .get<std::vector<Json>>();
}

using Root = tamrix::testing::SheetRoot;

QCoro::Task<std::vector<Json>> loaded(std::vector<Json> list) { co_return list; }
// The co_return after the throw is never reached, but it makes this a coroutine. The exception is
// therefore stored in the task and surfaces where the sheet awaits it, not at the call that starts
// the load.
QCoro::Task<std::vector<Json>> failedLoad() {
  throw AppException(QStringLiteral("offline"));
  co_return {};
}
// The latch is taken as a shared_ptr by value, so the coroutine frame keeps it alive while the
// load is suspended, whoever else lets go of it.
QCoro::Task<std::vector<Json>> waitingLoad(std::shared_ptr<OneShotLatch<>> gate) {
  auto waiting = gate->wait();
  co_await waiting;
  co_return contacts();
}
// A null gate gives the chat id 5 at once; with a gate the answer waits for its release, which
// keeps a sheet in its submitting state.
QCoro::Task<int64_t> created(std::shared_ptr<OneShotLatch<>> gate) {
  if (gate) {
    auto waiting = gate->wait();
    co_await waiting;
  }
  co_return 5;
}

TEST(ChatParticipantPickerTest, RowsFollowTheOwnersSelection) {
  GlassThemeHost host;
  // The picker is a stack object with the host as its parent. It is declared after the host and so
  // destroyed first, which takes it off the host's child list; in the other order the host would
  // try to delete it as well.
  ChatParticipantPicker picker({"Собеседник", "Поиск", "пусто", "ничего", "инфо"}, ChatParticipantSelectionMode::single,
                               &host);
  std::vector<ChatParticipantEntry> entries;
  for (const Json& map : contacts()) entries.push_back(ChatParticipantEntry::fromContactMap(map));
  picker.setEntries(entries);
  // The lambda plays the owner: it takes the ids the picker proposes and hands them back as the
  // selection, and the taps below are judged by the rows painted after that round trip.
  QObject::connect(&picker, &ChatParticipantPicker::selectionChanged, &picker,
                   [&](QStringList ids) { picker.setSelectedIds(ids); });
  // Host and picker get a fixed size before the clicks, because the click points are taken from
  // the row rectangles.
  host.resize(420, 600);
  picker.resize(420, 600);
  host.show();
  ChatParticipantRows* rows = picker.rowsView();
  ASSERT_EQ(rows->paintedControlCount(), 3);
  EXPECT_EQ(rows->paintedControl(0).name, QStringLiteral("Анна (AB12CD)")) << "online first";
  EXPECT_EQ(rows->paintedControl(1).name, QStringLiteral("Борис (CD34EF)")) << "then recently met";

  // Row 2 is chosen first so that the tap on row 0 has an earlier choice to replace; a second tap
  // on row 0 then leaves nothing chosen.
  click(rows, rows->rowRect(2).center());
  EXPECT_TRUE(rows->paintedControl(2).checked);
  click(rows, rows->rowRect(0).center());
  EXPECT_TRUE(rows->paintedControl(0).checked);
  EXPECT_FALSE(rows->paintedControl(2).checked) << "single mode replaces the choice";
  click(rows, rows->rowRect(0).center());
  EXPECT_FALSE(rows->paintedControl(0).checked) << "tapping the chosen row empties the choice";

  // The choice is empty at this point, so a tap that got through would show as row 1 becoming
  // checked.
  picker.setPickerEnabled(false);
  click(rows, rows->rowRect(1).center());
  EXPECT_FALSE(rows->paintedControl(1).checked) << "inert rows";

  // None of the three names contains this text, so the filter leaves no rows. The entries are then
  // emptied with the search text still in place, and that paints no row controls either.
  picker.searchField()->setText(QStringLiteral("зоя"));
  EXPECT_EQ(rows->paintedControlCount(), 0);
  picker.setEntries({});
  EXPECT_EQ(rows->paintedControlCount(), 0);
}

TEST(CreateDirectChatSheetTest, AChosenRowAndOpenChatFinishWithTheChat) {
  Root root(false);
  auto* sheet =
      new CreateDirectChatSheet({[] { return loaded(contacts()); }, [](QString) { return created(nullptr); }});
  // Placing the sheet makes the root's host its parent, so the host deletes it and the test must
  // not.
  root.place(sheet);
  root.host.show();
  std::vector<std::optional<CreateDirectChatResult>> results;
  // The signal carries an optional result. Collecting the results in a vector keeps apart not
  // finished yet (no element) and finished without a chat (an element without a value).
  QObject::connect(sheet, &CreateDirectChatSheet::finished, [&](auto r) { results.push_back(r); });
  // The contacts come through a coroutine port, so the rows are waited for before one is clicked.
  ASSERT_TRUE(waitUntil([&] { return sheet->picker()->rowsView()->paintedControlCount() == 3; }));
  SheetActionFooter* footer = sheet->footer();
  // Control 1 of the footer is the submit button: disabled with no row chosen, enabled once Борис
  // is tapped.
  EXPECT_FALSE(footer->paintedControl(1).enabled);
  ChatParticipantRows* rows = sheet->picker()->rowsView();
  click(rows, rows->rowRect(1).center());
  ASSERT_TRUE(footer->paintedControl(1).enabled);
  click(footer, footer->submitRect().center());
  ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
  ASSERT_TRUE(results[0]);
  EXPECT_EQ(results[0]->chatId, 5);
  // The create port returns just the id 5, so the title has to come from the chosen entry.
  EXPECT_EQ(results[0]->title, QStringLiteral("Борис (CD34EF)"));
}

TEST(ChatCreationScreenshots, SheetsInBothThemes) {
  TempDir dir;
  auto prefs = platform::Preferences::open(dir.path());
  ASSERT_TRUE(prefs);
  RecentInputHistoryService history(*prefs);
  AvatarCacheService avatars;
  history.remember(QStringLiteral("group_chat_title"), QStringLiteral("Проект"));
  ManualClock clock;
  // Each pass takes the same twelve pictures, 24 in all. The theme suffix keeps the two passes
  // apart, as in create_direct_chat_loading_light and create_direct_chat_loading_dark.
  for (bool dark : {false, true}) {
    const QString theme = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    // The root is local to this lambda and becomes the sheet's parent, so the sheet is deleted
    // when the lambda returns. A sheet pointer must not be used after it has been passed here.
    const auto shoot = [&](QWidget* sheet, const QString& name) {
      Root root(dark);
      root.place(sheet);
      root.host.show();
      // Pending layout and paint events are handled before the picture is taken.
      QApplication::processEvents();
      EXPECT_FALSE(saveScreenshot(&root.host, name + theme).isEmpty());
    };
    {
      auto gate = std::make_shared<OneShotLatch<>>();
      auto* loading =
          new CreateDirectChatSheet({[gate] { return waitingLoad(gate); }, [](QString) { return created(nullptr); }});
      shoot(loading, QStringLiteral("create_direct_chat_loading"));
      // The gate opens after the picture, when the sheet is already gone with its root, so the
      // held load can go on instead of staying suspended.
      gate->release();
    }
    {
      auto* failed = new CreateDirectChatSheet({[] { return failedLoad(); }, [](QString) { return created(nullptr); }});
      // The load starts without the sheet being shown; its error is waited for first so that the
      // picture does not catch the loading state.
      ASSERT_TRUE(waitUntil([&] { return failed->state().loadError().has_value(); }));
      shoot(failed, QStringLiteral("create_direct_chat_load_error"));
    }
    {
      auto gate = std::make_shared<OneShotLatch<>>();
      auto* submitting =
          new CreateDirectChatSheet({[] { return loaded(contacts()); }, [gate](QString) { return created(gate); }});
      ASSERT_TRUE(waitUntil([&] { return submitting->state().entries().size() == 3; }));
      // The contacts must be loaded before one is selected, and the id is given in upper case
      // although the contact data has it in lower case.
      submitting->state().setSelectedIds({"CD34EF"});
      // The create port is held by the gate, so the sheet is still submitting when it is drawn.
      submitting->state().submit();
      shoot(submitting, QStringLiteral("create_direct_chat_submitting"));
      gate->release();
    }
    {
      auto* none =
          new CreateDirectChatSheet({[] { return loaded(contacts()); }, [](QString) { return created(nullptr); }});
      ASSERT_TRUE(waitUntil([&] { return none->state().entries().size() == 3; }));
      none->picker()->searchField()->setText(QStringLiteral("нет такого"));
      shoot(none, QStringLiteral("participant_picker_no_results"));
    }
    {
      auto* empty = new CreateDirectChatSheet({[] { return loaded({}); }, [](QString) { return created(nullptr); }});
      // The wait is on the loading flag because the entry count is zero both before and after this
      // load.
      ASSERT_TRUE(waitUntil([&] { return !empty->state().isLoadingContacts(); }));
      shoot(empty, QStringLiteral("participant_picker_empty"));
    }
    {
      auto* group = new CreateGroupChatSheet(
          {[] { return loaded(contacts()); }, [](QString, CreateGroupChatSelection) { return created(nullptr); }},
          &history);
      ASSERT_TRUE(waitUntil([&] { return group->state().entries().size() == 3; }));
      group->titleField()->setText(QStringLiteral("Новая команда"));
      group->state().setSelectedIds({"AB12CD", "EF56GH"});
      shoot(group, QStringLiteral("create_group_chat_selection"));
    }
    {
      auto* share =
          new ShareTargetSheet(SharePayload{QStringLiteral("Посмотри это"), {ShareFile{}, ShareFile{}}}, {}, avatars);
      shoot(share, QStringLiteral("share_target_sheet_empty"));
    }
    {
      auto* column = new QWidget;
      auto* layout = new QVBoxLayout(column);
      layout->addWidget(new SharePreviewCard(SharePayload{QStringLiteral("Ссылка на отчёт"), {ShareFile{}}}));
      layout->addWidget(new ShareContactsHeader);
      Contact anna;
      anna.id = QStringLiteral("AB12CD");
      anna.displayName = QStringLiteral("Анна");
      anna.isOnline = true;
      layout->addWidget(new ShareContactTile(anna, [] {}));
      // The stretch takes the height left over in the 900-pixel root, so the cards above are not
      // pulled apart.
      layout->addStretch();
      shoot(column, QStringLiteral("share_mode_views"));
    }
    {
      TelegramChannelCandidate one;
      one.sourceRef = QStringLiteral("news");
      one.title = QStringLiteral("Новости");
      one.username = QStringLiteral("news");
      one.summary = QStringLiteral("Главное за день");
      TelegramChannelCandidate two = one;
      // Copied from the first candidate, this one keeps its summary and changes its reference,
      // user name and title.
      two.sourceRef = two.username = QStringLiteral("news_sport");
      two.title = QStringLiteral("Новости спорта");
      const auto withAnswer = [&clock, &history](std::vector<TelegramChannelCandidate> answer, const QString& link) {
        auto* sheet = new TelegramPublicImportSheet(
            {[answer](QString) -> QCoro::Task<std::vector<TelegramChannelCandidate>> {
               // A lambda coroutine reaches its captures through the closure object, which its
               // frame does not keep alive. The answer is copied to a local and returned with no
               // suspension in between.
               auto copied = answer;
               co_return copied;
             },
             [](TelegramPublicImportSheetState::ImportRequest) -> QCoro::Task<TelegramPublicImportResult> {
               co_return TelegramPublicImportResult{};
             }},
            clock, &history, link);
        return sheet;
      };
      auto* single = withAnswer({one}, QStringLiteral("@news"));
      // Resolving is run to its end before the sheet is drawn, so the picture shows the answer and
      // not the search.
      runTask(single->state().resolveNow());
      shoot(single, QStringLiteral("telegram_import_one_candidate"));
      auto* several = withAnswer({one, two}, QStringLiteral("новости"));
      runTask(several->state().resolveNow());
      ASSERT_EQ(several->candidateRows().size(), 2u);
      shoot(several, QStringLiteral("telegram_import_several_candidates"));
      // This sheet is not told to resolve: the invite panel has to come from the link text alone.
      auto* invite = withAnswer({}, QStringLiteral("https://t.me/+AbCdEf"));
      invite->state().setLinkText(QStringLiteral("https://t.me/+AbCdEf"));
      shoot(invite, QStringLiteral("telegram_import_invite_panel"));
      auto* nothing = withAnswer({}, QStringLiteral("@nothing_here"));
      runTask(nothing->state().resolveNow());
      shoot(nothing, QStringLiteral("telegram_import_nothing_found"));
    }
  }
}

}  // namespace
}  // namespace tamrix::testing
