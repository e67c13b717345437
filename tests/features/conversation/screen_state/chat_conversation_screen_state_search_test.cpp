// In-chat search and the jump to a message against the loopback chat server, on the test clock.
#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "features/conversation/screen_state/conversation_screen_state_fixture.h"

namespace chat_conversation_screen_state_search_test {

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Checks in-chat search and the jump to a message from both ends, the screen state's own answers
// and the requests the loopback server counted. Messages are stored on the server as b's, account
// a opens the chat, and make() builds the state under test. Typing arms a timer on the test clock,
// so a test waits until the timer is armed, advances the clock, then waits for the real network
// answer. Advancing before the timer exists would leave it pending.
class ConversationSearch : public ConversationStateTest {
protected:
  QString searchPath() const { return QStringLiteral("/chat/%1/messages/search").arg(chat); }
  // The count ignores the query string: the direct request with ?q= further down raises it too.
  int searches() const { return chats.requestsTo(QStringLiteral("GET"), searchPath()); }
  void storeText(const QString& text, const QString& at) {
    chats.addMessage(chat, b->slot, Json{{"text", toStd(text)}, {"encrypted", false}, {"is_read", true}}, at);
  }
};

TEST_F(ConversationSearch, TwoCharactersSearchAfter600msAndOnlyTheNewestQueryIsApplied) {
  storeText(QStringLiteral("рыжий кот"), iso(1));
  storeText(QStringLiteral("котлета"), iso(2));
  storeText(QStringLiteral("пёс"), iso(3));
  a->openAndStart(chat);
  auto& s = make();
  s.openSearch();
  ASSERT_TRUE(s.isSearchMode());

  // Three characters typed, but one after trimming, so the two-character minimum is not met.
  s.onSearchChanged(QStringLiteral(" к "));
  EXPECT_FALSE(s.isSearching());
  EXPECT_FALSE(s.showsSearchResults());

  s.onSearchChanged(QStringLiteral("ко"));
  EXPECT_TRUE(s.isSearching());
  EXPECT_TRUE(s.showsSearchResults());
  ASSERT_TRUE(waitForArmedTimer(clock, 600ms));
  clock.advance(300ms);
  // A newer keystroke replaces the pending search.
  s.onSearchChanged(QStringLiteral("кот"));
  ASSERT_TRUE(waitForArmedTimer(clock, 600ms));
  // This is 899 ms after "ко" was typed. Had its timer survived the new keystroke, it would have
  // fired at 600 ms and the count would be 1.
  clock.advance(599ms);
  EXPECT_EQ(searches(), 0);
  clock.advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return !s.isSearching(); }));
  EXPECT_EQ(searches(), 1);
  EXPECT_EQ(s.appliedQuery(), QStringLiteral("кот"));
  QStringList found;
  for (const Message& m : s.visibleSearchResults()) found << m.content;
  // A match may be a whole word or the start of a longer one; results come oldest first.
  EXPECT_EQ(found, (QStringList{QStringLiteral("рыжий кот"), QStringLiteral("котлета")}));

  // Nothing found and a failed search look the same: an empty list.
  s.onSearchChanged(QStringLiteral("жираф"));
  ASSERT_TRUE(advanceWhenArmed(clock, 600ms));
  ASSERT_TRUE(waitUntil([&] { return !s.isSearching(); }));
  EXPECT_TRUE(s.visibleSearchResults().isEmpty());
  EXPECT_TRUE(s.showsSearchResults());
}

TEST_F(ConversationSearch, ClosingWhileASearchRunsDropsItsResultsAndReopeningStartsEmpty) {
  storeText(QStringLiteral("кот"), iso(1));
  a->openAndStart(chat);
  auto& s = make();
  s.openSearch();
  // Set only so that the end of the test can show that closing clears the range as well as the
  // query.
  s.applySearchDateRange(ChatConversationScreenState::SearchDateRange{QDate(2026, 1, 1), QDate(2026, 1, 2)});
  chats.script(QStringLiteral("GET"), searchPath(), {0, 100});
  chats.script(QStringLiteral("GET"), searchPath(), {0, 300});
  s.onSearchChanged(QStringLiteral("кот"));
  ASSERT_TRUE(advanceWhenArmed(clock, 600ms));
  // The request must have reached the server before the close; otherwise closing would only stop a
  // pending timer and no late answer would be tested.
  ASSERT_TRUE(waitUntil([&] { return searches() == 1; }));
  s.closeSearch();
  s.openSearch();
  // A later answer of the same server: by its end the first one has reached the client.
  runTask(a->api->get(searchPath() + QStringLiteral("?q=%D0%BA%D0%BE%D1%82")));
  ASSERT_TRUE(waitUntil([&] { return searches() == 2; }));
  // Runs whatever the late answer queued, so that the empty checks below cannot pass merely
  // because it was still undelivered.
  QCoreApplication::processEvents();
  EXPECT_TRUE(s.searchResults().isEmpty());
  EXPECT_TRUE(s.appliedQuery().isEmpty());
  EXPECT_FALSE(s.isSearching());
  EXPECT_FALSE(s.searchDateRange());
}

TEST_F(ConversationSearch, TheDateRangeKeepsWholeLocalDaysAndAClosedPickerRemovesIt) {
  a->openAndStart(chat);
  auto& s = make();
  s.openSearch();
  // Day limits are local while stored times are UTC; converting from local time keeps the cases on
  // the day edges in any time zone.
  const auto at = [](int day, int h, int m, int sec) {
    return QDateTime(QDate(2026, 3, day), QTime(h, m, sec), Qt::LocalTime).toUTC().toString(Qt::ISODateWithMs);
  };
  storeText(QStringLiteral("кот до"), at(2, 23, 59, 59));
  storeText(QStringLiteral("кот в начале"), at(3, 0, 0, 0));
  storeText(QStringLiteral("кот в конце"), at(5, 23, 59, 30));
  storeText(QStringLiteral("кот после"), at(6, 0, 0, 0));
  s.onSearchChanged(QStringLiteral("кот"));
  ASSERT_TRUE(advanceWhenArmed(clock, 600ms));
  ASSERT_TRUE(waitUntil([&] { return !s.isSearching(); }));
  ASSERT_EQ(s.visibleSearchResults().size(), 4);

  // The range takes effect on results already loaded, with no timer or wait before the check. 2
  // March 23:59:59 and 6 March 00:00 fall just outside, while 23:59:30 on the last day still
  // counts.
  s.applySearchDateRange(ChatConversationScreenState::SearchDateRange{QDate(2026, 3, 3), QDate(2026, 3, 5)});
  QStringList shown;
  for (const Message& m : s.visibleSearchResults()) shown << m.content;
  EXPECT_EQ(shown, (QStringList{QStringLiteral("кот в начале"), QStringLiteral("кот в конце")}));
  EXPECT_EQ(s.initialSearchDateRange().first, QDate(2026, 3, 3));
  s.applySearchDateRange(std::nullopt);
  EXPECT_EQ(s.visibleSearchResults().size(), 4);

  // Neither part is padded with zeros: 09:07 gives "9:7".
  EXPECT_EQ(ChatConversationScreenState::searchResultTime(QDateTime(QDate(2026, 3, 5), QTime(9, 7), Qt::LocalTime)),
            QStringLiteral("5.3 9:7"));
  Message plain;
  plain.id = 31;
  EXPECT_EQ(ChatConversationScreenState::searchResultTarget(plain), QStringLiteral("31"));
  // A blank uuid counts as none, so the numeric id is used.
  plain.uuid = QStringLiteral("  ");
  EXPECT_EQ(ChatConversationScreenState::searchResultTarget(plain), QStringLiteral("31"));
  plain.uuid = QStringLiteral(" u-31 ");
  EXPECT_EQ(ChatConversationScreenState::searchResultTarget(plain), QStringLiteral("u-31"));
}

TEST_F(ConversationSearch, AJumpCentresTheTargetAndAMissingOneLoadsFourPages180msApart) {
  for (int i = 0; i < 260; ++i) storeText(QStringLiteral("m%1").arg(i), iso(i));
  a->openAndStart(chat);
  auto& s = make();
  ASSERT_EQ(a->controller->timeline().messages().size(), 50);
  QList<double> scrolls;
  QObject::connect(&s, &ChatConversationScreenState::scrollToRequested, [&](double px, std::chrono::milliseconds d) {
    EXPECT_EQ(d, 420ms);
    scrolls.append(px);
  });
  s.handleViewportExtent(600);
  s.handleScrollPosition(0, 3000);
  const auto& list = a->controller->timeline().messages();
  // Index 39 of 50 has ten newer rows below it. At 80 px a row its centre is at 10 * 80 + 40 =
  // 840, and less half the 600 px viewport that gives 540.
  runTask(s.locateAndScroll(list.at(50 - 11).uuid.value(), 0));
  // Found by numeric id instead of uuid. The newest row would give 40 - 300 = -260, which is held
  // at 0.
  runTask(s.locateAndScroll(QString::number(list.at(49).id), 0));
  EXPECT_EQ(scrolls, (QList<double>{540, 0}));

  // A tapped result closes the search, highlights its message for 3 s and jumps after the frame.
  // Each older page adds 50 rows; 260 stored leave more after four of them.
  const auto loaded = [&] { return a->controller->timeline().messages().size(); };
  s.openSearch();
  Message missing;
  // No stored message has this id, so the jump keeps loading older pages until its limit.
  missing.id = 999999;
  s.openSearchResult(missing);
  EXPECT_FALSE(s.isSearchMode());
  EXPECT_EQ(s.highlightedMessageKey(), QStringLiteral("999999"));
  // The jump is queued behind the next frame; without this call no page would load.
  FrameScheduler::instance().frameRendered();
  for (int page = 1; page <= 4; ++page) {
    ASSERT_TRUE(waitUntil([&] { return loaded() == 50 + 50 * page; })) << page;
    ASSERT_TRUE(waitForArmedTimer(clock, 180ms)) << page;
    // The page count stays put until the pause has run out.
    EXPECT_EQ(loaded(), 50 + 50 * page);
    clock.advance(180ms);
  }
  // The fourth page was the last: the pause's end asks for no fifth page, and nothing jumps.
  EXPECT_FALSE(a->controller->isLoadingMore());
  EXPECT_EQ(scrolls.size(), 2);
  ASSERT_TRUE(waitForArmedTimer(clock, 3000ms));
  // The highlight's time has been running during the four pauses: 720 ms have passed, so this step
  // of 2279 ms ends at 2999 ms.
  clock.advance(3000ms - 4 * 180ms - 1ms);
  EXPECT_TRUE(s.highlightedMessageKey().has_value());
  clock.advance(1ms);
  EXPECT_FALSE(s.highlightedMessageKey().has_value());
  EXPECT_EQ(loaded(), 250);
  // Ten older messages remain, so the loading stopped at its page limit and not at the end of the
  // history.
  EXPECT_TRUE(a->controller->hasMoreMessages());
}

}  // namespace

}  // namespace chat_conversation_screen_state_search_test
