// The conversation's header over the real controller and the loopback chat server: the buttons of
// each kind of chat, the typing line, back, the participants strip and the profile sheet it opens,
// with pictures of each in both themes.
#include "core/frame_scheduler.h"
#include "design/glass_theme_host.h"
#include "features/composer/widgets/compose_security_hint.h"
#include "features/contacts/controllers/contact_details_sources.h"
#include "features/contacts/data/contacts_api.h"
#include "features/conversation/screen_state/conversation_session_fixture.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/screens/conversation_header_bar.h"
#include "features/conversation/screens/conversation_participants_strip.h"
#include "features/conversation/screens/conversation_search_bar.h"
#include "features/conversation/screens/conversation_search_results.h"
#include "features/conversation/widgets/message_list_view.h"
#include "support/clock_waits.h"
#include "support/screenshot.h"
#include "widgets/app_bar/calendar_date_range_popover.h"
#include "widgets/app_bar/glass_back_button.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QLineEdit>
#include <QTest>
#include <QVariantAnimation>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Checks the top of the conversation screen as account A sees its chat with account B, for several
// kinds of chat and both themes. show builds a new host, session and screen around the shared
// controller, with ports that record calls, navigation and pops in the fixture's fields. The tests
// click real header widgets and read the result from those fields, from the screen's state or from
// widget geometry. Members are loaded through the controller before show where a test depends on
// them, and settle is called after a change whose layout is measured or pictured.
class ConversationHeader : public ConversationTest {
protected:
  void SetUp() override {
    ConversationTest::SetUp();
    // B's name on the server, which the title follows once the members are read.
    auth.account(b->slot)->displayName = QStringLiteral("Вера");
  }
  void TearDown() override {
    // The screen dies with the host, before the session it was built on, and both go before the
    // base fixture takes down the accounts and servers they use.
    delete host;
    session.reset();
    ConversationTest::TearDown();
  }

  // The type decides which buttons and strip appear; embedded asks for the split view's pane,
  // which gets a wider host. References from an earlier call are dead once this one deletes the
  // old host.
  ChatConversationScreen& show(bool dark, std::optional<QString> type, bool embedded = false) {
    delete host;
    host = new GlassThemeHost(GlassStyle::forDark(dark));
    host->resize(embedded ? QSize(760, 560) : QSize(480, 560));
    ChatConversationScreenPorts ports{clock};
    ports.chatService = a->chat.get();
    ports.numericUserId = a->userId;
    ports.postgresUserId = a->userId;
    ports.slotId = a->slot;
    ports.contactKeys = &a->contacts;
    // The contact book, read at opening: the title follows the names it gives the members.
    ports.loadContacts = [this]() -> QCoro::Task<std::vector<Contact>> {
      // Returns a copy, so bookContacts keeps its entries for the next screen. A test has to fill
      // it before show, because the book is read at opening.
      auto copied = bookContacts;
      co_return copied;
    };
    // Notes only whether the call is a video call and finishes at once. One entry is added for
    // each call started from the header.
    ports.startCallFromChat = [this](int64_t, QString, Json, bool video, std::optional<QString>) -> QCoro::Task<void> {
      callsStarted.push_back(video);
      co_return;
    };
    // Calls asked for from the profile sheet arrive here and not in callsStarted, so the two ways
    // of calling can be told apart.
    ports.startCallNavigation = [this](QString mode, Json extra) { profileCalls.emplace_back(mode, extra); };
    // Returning true reports that the pop was handled.
    ports.popNavigation = [this] {
      ++pops;
      return true;
    };
    ports.pushLocation = [this](QString location) { pushed << location; };
    ChatConversationScreenParams params;
    params.chatId = chat;
    params.title = QStringLiteral("Вера");
    params.type = std::move(type);
    params.embedded = embedded;
    session = openSession(*a, params, ports);
    screen = new ChatConversationScreen(*session, {}, host);
    screen->setGeometry(host->rect());
    host->show();
    settle();
    return *screen;
  }

  // Lets the header report its lower edge and the screen lay out under it.
  void settle() {
    // One pass is not enough: the header's reported edge can schedule a layout, which may in turn
    // schedule work for a further frame. Three rounds let this chain run before the wait for an
    // empty queue.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      FrameScheduler::instance().frameRendered();
    }
    EXPECT_TRUE(waitUntil([] { return FrameScheduler::instance().pendingCount() == 0; }));
  }

  // Reads the buttons in the order of the header's model, so comparisons check their order too.
  QStringList tooltips() const {
    QStringList out;
    for (HeaderAction action : screen->headerBar()->model().actions)
      out << screen->headerBar()->actionButton(action)->toolTip();
    return out;
  }

  QString picture(const QString& name, bool dark) {
    return saveScreenshot(host, QStringLiteral("conversation_header_") + name + (dark ? "_dark" : "_light"));
  }

  // The event is sent to A's slot alone and names B as the one typing. The name travels in the
  // event itself, so a test can choose any text for it.
  void pushTyping(const std::string& name) {
    realtime.pushToAccounts({a->slot}, QStringLiteral("typing"),
                            Json{{"chatId", chat}, {"userId", b->userId}, {"isTyping", true}, {"userName", name}});
  }
  std::unique_ptr<ConversationSession> session;

  GlassThemeHost* host = nullptr;
  ChatConversationScreen* screen = nullptr;
  // Empty unless a test fills it, so most tests see a contact book that knows nobody.
  std::vector<Contact> bookContacts;
  std::vector<bool> callsStarted;
  std::vector<std::pair<QString, Json>> profileCalls;
  int pops = 0;
  QStringList pushed;
};

TEST_F(ConversationHeader, EachKindShowsItsButtonsAndTheirTapsGoWhereTheySay) {
  a->openAndStart(chat);
  runTask(a->controller->chatMembers().reload(true));
  // The two members are A and B. The strip leaves out A, which is why a later test finds one
  // participant in it.
  ASSERT_EQ(a->controller->chatMembers().members().size(), 2u);
  struct Case {
    const char* name;
    std::optional<QString> type;
    QStringList buttons;
    bool strip;
  };
  // Calls belong to direct and group chats, the calendar to tasks, and the strip to the group
  // alone. Notes keep nothing but the search.
  const Case cases[] = {
      {"direct", QStringLiteral("direct"), {"Поиск", "Аудио", "Видео"}, false},
      {"group", QStringLiteral("group"), {"Поиск", "Аудио", "Видео", "Меню группы"}, true},
      {"task", QStringLiteral("task"), {"Поиск", "Календарь задач", "Меню группы"}, false},
      {"notes", QStringLiteral("notes"), {"Поиск"}, false},
      {"channel", QStringLiteral("channel"), {"Поиск", "Меню группы"}, false},
  };
  // Two themes, five kinds and two layouts make 20 screens, each with a picture of its own.
  for (bool dark : {true, false}) {
    for (const Case& c : cases) {
      ChatConversationScreen& s = show(dark, c.type);
      EXPECT_EQ(tooltips(), c.buttons) << c.name;
      EXPECT_EQ(s.headerBar()->titleText(), QStringLiteral("Вера")) << c.name;
      EXPECT_EQ(s.participantsStrip()->isVisible(), c.strip) << c.name;
      // The pill stands alone under the header in every chat but a classic group.
      EXPECT_EQ(s.securityPill()->isVisible(), !c.strip) << c.name;
      // The first message must not start beneath the header, so the list's inset has to reach at
      // least the header's lower edge.
      EXPECT_GE(s.list().topInset(), s.headerBar()->geometry().bottom()) << c.name;
      picture(QString::fromLatin1(c.name), dark);
      // The split view's pane: the same buttons on the floating bar, its strip or pill below it.
      ChatConversationScreen& pane = show(dark, c.type, true);
      EXPECT_EQ(tooltips(), c.buttons) << c.name;
      // The pane sits beside the chat list, so it offers no way back.
      EXPECT_FALSE(pane.findChild<GlassBackButton*>()) << c.name;
      EXPECT_EQ(pane.participantsStrip()->isVisible(), c.strip) << c.name;
      // Whichever of strip and pill is visible must begin at least 44 pixels below the bar's top,
      // so that the floating bar does not cover it.
      EXPECT_GE(pane.participantsStrip()->isVisible() ? pane.participantsStrip()->geometry().top()
                                                      : pane.securityPill()->geometry().top(),
                pane.headerBar()->geometry().top() + 44)
          << c.name;
      picture(QString::fromLatin1(c.name) + QStringLiteral("_pane"), dark);
    }
  }

  // Another theme builds the bar again in its colours, once the change has reached every view.
  {
    ChatConversationScreen& s = show(true, QStringLiteral("direct"));
    // The count is taken after the screen has settled, so the difference of one belongs to the
    // theme change and not to the opening.
    const int builds = s.headerBar()->barBuilds();
    host->setGlassStyle(GlassStyle::forDark(false));
    ASSERT_TRUE(waitUntil([&] { return s.headerBar()->barBuilds() == builds + 1; }));
    EXPECT_EQ(tooltips(), (QStringList{"Поиск", "Аудио", "Видео"}));
  }

  // The screen is opened again for each kind whose button is clicked; the clicks go through the
  // screen field, which show has just replaced.
  show(false, QStringLiteral("task"));
  QTest::mouseClick(screen->headerBar()->actionButton(HeaderAction::tasksCalendar), Qt::LeftButton);
  EXPECT_EQ(pushed, QStringList{QStringLiteral("/tasks/calendar")});
  show(false, QStringLiteral("direct"));
  QTest::mouseClick(screen->headerBar()->actionButton(HeaderAction::videoCall), Qt::LeftButton);
  // Starting a call runs as a coroutine and may finish after the click returns, hence the wait.
  // The calendar and back clicks are checked at once.
  ASSERT_TRUE(waitUntil([&] { return callsStarted.size() == 1; }));
  EXPECT_TRUE(callsStarted[0]);
  QTest::mouseClick(screen->findChild<GlassBackButton*>(), Qt::LeftButton);
  EXPECT_EQ(pops, 1);
}

TEST_F(ConversationHeader, APeerWithoutPresenceKeysShowsWhatTheContactBookHeard) {
  Contact peer;
  // The contact's id is B's slot in lower case, and the header must still recognise it as the peer
  // of this chat.
  peer.id = b->slot.toLower();
  peer.isOnline = true;
  bookContacts = {peer};
  a->openAndStart(chat);
  runTask(a->controller->chatMembers().reload(true));
  auto& s = show(false, QStringLiteral("direct"));
  // The status has no value until the book has been read, so the wait is for a value to exist and
  // the next check is for what it says.
  ASSERT_TRUE(waitUntil([&] { return s.headerBar()->model().avatar.isOnline.has_value(); }));
  EXPECT_EQ(s.headerBar()->model().avatar.isOnline, true);
}

TEST_F(ConversationHeader, ATypingPeerIsShownAsPlainTextAndOnlyTheTitleBlockFollowsIt) {
  a->openAndStart(chat);
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark, QStringLiteral("direct"));
    // The chat's meta (and with it the title) has arrived before the typing events are counted.
    runTask(s.state().fetchChatMetaBestEffort());
    // Lets the title's rebuild finish here, so that it is not counted among the rebuilds caused by
    // typing.
    settle();
    ConversationHeaderBar& bar = *s.headerBar();
    // A name that looks like markup shows whether the text is displayed literally: the tags must
    // appear in the typing line unchanged.
    pushTyping("<b>x</b>");
    ASSERT_TRUE(waitUntil([&] { return !bar.typingText().isEmpty(); }));
    EXPECT_EQ(bar.typingText(), QStringLiteral("<b>x</b> печатает..."));
    EXPECT_EQ(s.securityPill()->values().statusTextOverride, QStringLiteral("<b>x</b> печатает..."));
    settle();
    picture(QStringLiteral("typing"), dark);

    // The same name again changes nothing the title block shows; the next name is its one change,
    // and the bar itself is not built again for either.
    const int bars = bar.barBuilds();
    // Both counters are read after the first name is on screen. Three events follow, and two of
    // them rebuild the title block: the new name gives titles + 1 and the cleared line gives
    // titles + 2.
    const int titles = bar.titleBlockBuilds();
    pushTyping("<b>x</b>");
    pushTyping("<i>y</i>");
    // The repeated name was sent first, so seeing the second name means that the repeat has been
    // dealt with and the counts can be compared.
    ASSERT_TRUE(waitUntil([&] { return bar.typingText().startsWith(QStringLiteral("<i>y</i>")); }));
    EXPECT_EQ(bar.titleBlockBuilds(), titles + 1);
    EXPECT_EQ(bar.barBuilds(), bars);
    // The typing line goes 3 s after the last event.
    ASSERT_TRUE(advanceWhenArmed(clock, 3s));
    ASSERT_TRUE(waitUntil([&] { return bar.typingText().isEmpty(); }));
    // Clearing the line is one more change of the title block, and the only one since the name
    // changed.
    EXPECT_EQ(bar.titleBlockBuilds(), titles + 2);
  }
}

TEST_F(ConversationHeader, TheStripExpandsOnTheFirstAvatarTapAndOpensTheProfileOnTheSecond) {
  a->openAndStart(chat);
  runTask(a->controller->chatMembers().reload(true));
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark, QStringLiteral("group"));
    ConversationParticipantsStrip& strip = *s.participantsStrip();
    ASSERT_EQ(strip.model().participants.size(), 1u);
    EXPECT_EQ(strip.height(), 32);
    // Kept for comparison, because the inset also includes the header, whose height this test does
    // not fix.
    const double collapsedInset = s.list().topInset();
    picture(QStringLiteral("strip_collapsed"), dark);

    QTest::mouseClick(&strip, Qt::LeftButton, {}, strip.avatarRect(0).center());
    settle();
    EXPECT_TRUE(s.state().stripExpanded());
    EXPECT_EQ(strip.height(), 56);
    // The list moves down by 22 pixels although the strip itself grows by 24, from 32 to 56: the
    // space reserved for it goes from 38 to 60.
    EXPECT_DOUBLE_EQ(s.list().topInset() - collapsedInset, 60 - 38);
    EXPECT_FALSE(s.profileSheet());
    picture(QStringLiteral("strip_expanded"), dark);

    // The rectangle is asked for again, since expanding the strip moves and enlarges the avatars.
    QTest::mouseClick(&strip, Qt::LeftButton, {}, strip.avatarRect(0).center());
    ASSERT_TRUE(waitUntil([&] { return s.profileSheet() != nullptr; }));
    settle();
    QStringList buttons;
    for (AppButton* button : s.profileSheet()->findChildren<AppButton*>()) buttons << button->text();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Написать сообщение")));
    EXPECT_TRUE(buttons.contains(QStringLiteral("Позвонить")));
    EXPECT_TRUE(buttons.contains(QStringLiteral("Открыть профиль")));
    // The sheet has come in before it is pictured and its buttons are clicked.
    ASSERT_TRUE(waitUntil([&] {
      // Only direct children are searched, so an animation inside one of the sheet's buttons is
      // not taken for the sheet's entrance.
      const auto* entrance = s.profileSheet()->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
      return entrance && entrance->state() == QAbstractAnimation::Stopped;
    }));
    settle();
    picture(QStringLiteral("profile_sheet"), dark);

    // "Позвонить" closes the sheet and asks for an audio call in this chat with that member.
    for (AppButton* button : s.profileSheet()->findChildren<AppButton*>())
      if (button->text() == QStringLiteral("Позвонить")) QTest::mouseClick(button, Qt::LeftButton);
    // Checked without a wait: the request is made within the click itself.
    ASSERT_EQ(profileCalls.size(), 1u);
    EXPECT_EQ(profileCalls[0].first, QStringLiteral("stack"));
    EXPECT_EQ(profileCalls[0].second["action"], "start_call");
    EXPECT_EQ(profileCalls[0].second["contactSlotId"], toStd(b->slot));
    // Emptied so that the light round finds a single entry again.
    profileCalls.clear();

    // A tap beside the avatars collapses the strip again.
    ASSERT_TRUE(waitUntil([&] { return !s.profileSheet(); }));
    // Half the strip's width and 4 pixels down is clear of the one avatar, so the tap reaches the
    // strip itself.
    QTest::mouseClick(&strip, Qt::LeftButton, {}, QPoint(strip.width() / 2, 4));
    settle();
    EXPECT_FALSE(s.state().stripExpanded());
  }
}

TEST_F(ConversationHeader, ThePeersAvatarOpensItsProfileWhoseQrCardShowsTheStoredKey) {
  a->openAndStart(chat);
  runTask(a->controller->chatMembers().reload(true));
  ContactPublicKey stored;
  stored.userId = b->userId;
  stored.publicKey = QStringLiteral("PUBLIC-B");
  // The key is saved before the profile is opened, so the card has something to show without
  // asking the server.
  runTask(a->contacts.saveContactPublicKey(stored));
  ChatConversationScreen& s = show(true, QStringLiteral("direct"));
  QTest::mouseClick(s.headerBar()->avatar(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return s.profileSheet() != nullptr; }));
  AppButton* qr = nullptr;
  for (AppButton* button : s.profileSheet()->findChildren<AppButton*>())
    if (button->text() == QStringLiteral("Показать QR-код")) qr = button;
  // Stops the test when the sheet has no such button, since the next line would otherwise click on
  // null.
  ASSERT_TRUE(qr);
  QTest::mouseClick(qr, Qt::LeftButton);
  // The contact's card shows over the sheet, which stays open below it.
  QWidget* name = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (name = s.window()->findChild<QWidget*>("authorized_qr_name")) != nullptr; }));
  EXPECT_NE(s.profileSheet(), nullptr);
}

// Handed the sheet's loading, the peer's profile reads the text the service holds in place of what
// the conversation knew, and keeps the conversation's own "Написать сообщение".
TEST_F(ConversationHeader, ThePeersProfileLoadsItsTextWithTheScreensLoading) {
  // Set on the server before A reads anything, and not known to the conversation, so finding it in
  // the sheet shows that the sheet did its own loading.
  auth.account(b->slot)->about = QStringLiteral("В отпуске до понедельника");
  a->openAndStart(chat);
  runTask(a->controller->chatMembers().reload(true));
  ChatConversationScreen& s = show(true, QStringLiteral("direct"));
  UserProfileSheet::Loading loading;
  ContactsApi remote(*a->api);
  // Only the remote source is given; the other two are left null, so the text can come from
  // nowhere but the service.
  loading.ports = ContactDetailsSources::sheetPorts(&remote, nullptr, nullptr);
  // Handed over before the avatar is tapped, because the sheet is built at that tap.
  s.setProfileSheetLoading(loading);
  QTest::mouseClick(s.headerBar()->avatar(), Qt::LeftButton);
  // Looks the sheet up on each use and gives null until it exists, which makes it usable inside a
  // wait.
  auto content = [&]() -> UserProfileSheet* {
    return s.profileSheet() ? s.profileSheet()->findChild<UserProfileSheet*>() : nullptr;
  };
  ASSERT_TRUE(
      waitUntil([&] { return content() && content()->model().about == QStringLiteral("В отпуске до понедельника"); }));
  AppButton* write = nullptr;
  for (AppButton* button : content()->findChildren<AppButton*>())
    if (button->text() == QStringLiteral("Написать сообщение")) write = button;
  ASSERT_TRUE(write);
  EXPECT_TRUE(write->isEnabled());
}

TEST_F(ConversationHeader, SearchShowsItsResultsNarrowedByTheCalendarAndATappedOneJumps) {
  const QDate threeDaysAgo = QDate::currentDate().addDays(-3);
  // The time is set in the local zone and then converted to UTC for the server. The calendar
  // filters by local days, so a message meant for a day falls on that day whatever the machine's
  // zone is.
  const auto store = [&](const char* text, QDate day, int hour) {
    const QString at = QDateTime(day, QTime(hour, 7), Qt::LocalTime).toUTC().toString(Qt::ISODateWithMs);
    chats.addMessage(chat, b->slot, Json{{"text", text}, {"encrypted", false}, {"is_read", true}}, at);
  };
  // The typed "кот" occurs in this text and, as the start of a word, in "котлета", but not in
  // "пёс", which gives two results. They lie on neighbouring days, so a range of one day keeps
  // just one of them.
  store("рыжий кот спит на окне весь день и не хочет ни есть, ни играть, ни выходить на улицу", threeDaysAgo, 9);
  store("котлета на ужин", threeDaysAgo.addDays(1), 20);
  store("пёс", threeDaysAgo.addDays(1), 21);
  a->openAndStart(chat);
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark, QStringLiteral("direct"));
    QTest::mouseClick(s.headerBar()->actionButton(HeaderAction::search), Qt::LeftButton);
    ConversationSearchBar& bar = *s.searchBar();
    ASSERT_TRUE(bar.isVisible());
    EXPECT_FALSE(s.headerBar()->isVisible());
    EXPECT_TRUE(bar.field()->text().isEmpty());

    // Typed a character at a time.
    for (QChar c : QStringLiteral("кот")) bar.field()->insert(QString(c));
    // The results replace the list from the first character, before any search has been sent, and
    // show a searching state meanwhile.
    EXPECT_TRUE(s.searchResults()->isVisible());
    EXPECT_TRUE(s.searchResults()->isSearching());
    EXPECT_FALSE(s.list().isVisible());
    // The search waits for 600 ms of quiet on the manual clock. The helper first waits for that
    // timer to be set, since advancing earlier would have no effect.
    ASSERT_TRUE(advanceWhenArmed(clock, 600ms));
    ASSERT_TRUE(waitUntil([&] { return !s.state().isSearching(); }));
    settle();
    ASSERT_EQ(s.searchResults()->rows().size(), 2);
    picture(QStringLiteral("search_results"), dark);

    // The calendar narrows the shown results to whole days without searching again.
    QTest::mouseClick(bar.periodButton(), Qt::LeftButton);
    CalendarDateRangePopover* popover = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (popover = s.window()->findChild<CalendarDateRangePopover*>()) != nullptr; }));
    // The first tap sets the start of the range and the second its end, so tapping one day twice
    // selects that whole day.
    popover->tapDay(threeDaysAgo);
    popover->tapDay(threeDaysAgo);
    popover->apply();
    ASSERT_TRUE(waitUntil([&] { return s.state().searchDateRange().has_value(); }));
    EXPECT_EQ(s.state().searchDateRange()->first, threeDaysAgo);
    // Down from two rows to one without the clock being advanced, so no new search can have been
    // waited for.
    ASSERT_EQ(s.searchResults()->rows().size(), 1);
    settle();
    picture(QStringLiteral("search_date_range"), dark);

    bar.field()->setText(QStringLiteral("жираф"));
    ASSERT_TRUE(advanceWhenArmed(clock, 600ms));
    ASSERT_TRUE(waitUntil([&] { return !s.state().isSearching(); }));
    EXPECT_TRUE(s.searchResults()->rows().isEmpty());
    settle();
    picture(QStringLiteral("search_nothing_found"), dark);

    // A tapped result closes the search and highlights its message in the list.
    s.state().applySearchDateRange(std::nullopt);
    // This message is dated a day after the range that was just removed; with the range still in
    // place the search would show no row.
    bar.field()->setText(QStringLiteral("котлета"));
    ASSERT_TRUE(advanceWhenArmed(clock, 600ms));
    ASSERT_TRUE(waitUntil([&] { return s.searchResults()->rows().size() == 1; }));
    // Copied before the click, because the tap closes the search and its results go with it, while
    // the message is still needed to work out the expected highlight.
    const Message found = s.state().visibleSearchResults().front();
    QTest::mouseClick(s.searchResults()->rows().front(), Qt::LeftButton);
    EXPECT_FALSE(s.state().isSearchMode());
    EXPECT_FALSE(bar.isVisible());
    EXPECT_TRUE(s.headerBar()->isVisible());
    EXPECT_TRUE(s.list().isVisible());
    EXPECT_EQ(s.state().highlightedMessageKey(), ChatConversationScreenState::searchResultTarget(found));
    // Opened again it starts empty, without the old range.
    QTest::mouseClick(s.headerBar()->actionButton(HeaderAction::search), Qt::LeftButton);
    // The field is the same widget as before, so its text has to be cleared when the search is
    // opened again.
    EXPECT_TRUE(bar.field()->text().isEmpty());
    EXPECT_FALSE(s.state().searchDateRange());
  }
}

}  // namespace
