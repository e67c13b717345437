// The unread counters against the loopback chat server and a notification service on a private
// session bus: counting, bursts grouped into one notification per chat, the server's counts,
// read marks held back while the app is in the background, and the stored counters.
#include "services/chat/unread_count_service.h"

#include "core/clock.h"
#include "platform/box_store.h"
#include "platform/preferences.h"
#include "services/api/api_service.h"
#include "services/crypto/crypto_primitives.h"
#include "services/notifications/local_notifications_gateway.h"
#include "services/storage/current_identity.h"
#include "services/storage/local_cache_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_notification_server.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// The base fixture: one fake HTTP service carries the auth and chat servers, and the counter
// reaches it through a real ApiService. Two clocks are kept apart. The tests move clock, which
// drives the counter's timers and ages, while apiClock stands still, so advancing by minutes does
// not touch the API client's time.
class UnreadCounts : public ::testing::Test {
protected:
  // The order matters: the account must exist before a token is issued for its slot, and the API
  // client, preferences and box store must exist before make() hands them to the counter.
  void SetUp() override {
    auth.install(service);
    chats.install(service);
    ASSERT_TRUE(service.start());
    slot = auth.addAccount(crypto::randomBytes(32));
    api = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, auth.issueAccessToken(slot), &apiClock});
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    store = platform::BoxStore::open(dir.file("boxes"));
    ASSERT_TRUE(store);
    counts = make();
  }

  // Builds a counter on the fixture's preferences, store and API client. It gets plain pointers to
  // the last two, so they have to outlive it. A second call gives a new instance over the same
  // storage, as after a restart; stored counters are read only once a test runs initStorage.
  std::unique_ptr<UnreadCountService> make() {
    auto made = std::make_unique<UnreadCountService>(clock, *prefs, dir.file("avatars"));
    made->setBoxStore(store.get());
    made->setApiService(api.get());
    return made;
  }

  // The current user is always 1 here, so a message from sender 1 is the user's own. An empty id
  // leaves messageId unset, which makes an event that cannot be recognised as a repeat.
  static UnreadMessageEvent message(int64_t chat, int64_t sender, const QString& name, const QString& text,
                                    const QString& id) {
    UnreadMessageEvent e;
    e.chatId = chat;
    e.senderId = sender;
    e.senderName = name;
    e.messageText = text;
    if (!id.isEmpty()) e.messageId = id;
    e.currentUserId = 1;
    return e;
  }

  // Counts the requests that reached the server, whereas readMarksSent() is the counter's own
  // tally; the tests check both.
  int readMarksPosted(int64_t chat) const {
    return service.countOf(QStringLiteral("POST"), QStringLiteral("/api/v1/chat/%1/read").arg(chat));
  }

  // Members are destroyed in reverse order: the counter goes before the store, preferences, API
  // client and clocks it was given, and the temporary directory goes last, after everything that
  // has files in it.
  TempDir dir;
  FakeService service;
  FakeAuthServer auth;
  FakeChatServer chats{auth};
  QString slot;
  ManualClock clock;
  ManualClock apiClock;
  std::unique_ptr<ApiService> api;
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<platform::BoxStore> store;
  std::unique_ptr<UnreadCountService> counts;
};

// The notification service of the test's own session bus, and the gateway connected to it.
class UnreadNotifications : public UnreadCounts {
protected:
  // The base runs first because it creates the counter that receives the gateway. Service and
  // gateway get separate connections, so their calls really cross the bus and the answers arrive
  // later, which is why the tests wait for them.
  void SetUp() override {
    UnreadCounts::SetUp();
    ASSERT_TRUE(bus.isUp()) << "dbus-daemon did not start";
    server = std::make_unique<FakeNotificationServer>(bus.connect(QStringLiteral("notification-service")));
    ASSERT_TRUE(server->isRegistered());
    gateway = std::make_unique<LocalNotificationsGateway>(bus.connect(QStringLiteral("tamrix")));
    counts->setNotificationsGateway(gateway.get());
  }
  // The counter holds a plain pointer to the gateway. Members of this class would be destroyed
  // before those of the base, leaving the counter with a dangling pointer, so it is reset here
  // first.
  void TearDown() override {
    counts.reset();
    gateway.reset();
    server.reset();
    UnreadCounts::TearDown();
  }

  PrivateSessionBus bus;
  std::unique_ptr<FakeNotificationServer> server;
  std::unique_ptr<LocalNotificationsGateway> gateway;
};

TEST_F(UnreadNotifications, ABurstFromTwoSendersIsOneNotificationAndAClickHandsBackItsChat) {
  AppLifecycle::instance().setState(AppLifecycleState::paused);
  QStringList taps;
  QObject::connect(gateway.get(), &LocalNotificationsGateway::tapped, [&](const QString& p) { taps << p; });

  counts->onNewMessage(message(7, 2, "Анна", "привет", "m1"));
  clock.advance(900ms);
  counts->onNewMessage(message(7, 3, "Борис", "как дела", "m2"));
  clock.advance(900ms);
  counts->onNewMessage(message(7, 2, "Анна", "ты тут?", "m3"));
  // Each message restarted the chat's timer: 1.8 s after the first, nothing was shown yet.
  EXPECT_TRUE(server->notifications().empty());
  ASSERT_TRUE(advanceWhenArmed(clock, UnreadCountService::kNotificationDelay));
  ASSERT_TRUE(waitUntil([&] { return server->notifications().size() == 1; }));
  const FakeNotificationServer::Notification shown = server->notifications().front();
  // The service's answer carries its id back to the gateway.
  ASSERT_TRUE(waitUntil([&] { return gateway->serviceIdOf(7) == shown.id; }));
  // Анна wrote twice but is one sender, so three messages come from two people. A burst is summed
  // up this way; a single message shows its sender and text, as m4 does below.
  EXPECT_EQ(shown.summary, "2 собеседников");
  EXPECT_EQ(shown.body, "3 новых сообщений");
  // In the desktop notification protocol a replaced id of 0 asks for a new notification, and the
  // action named "default" is the one a click on the notification itself invokes.
  EXPECT_EQ(shown.replacesId, 0u);
  EXPECT_TRUE(shown.actions.contains("default"));
  // The desktop shows it under the installed entry's name and icon.
  EXPECT_EQ(shown.appName, "Tamrix");
  EXPECT_EQ(shown.appIcon, "tamrix");
  EXPECT_EQ(shown.hints.value("desktop-entry").toString(), "tamrix");
  EXPECT_EQ(counts->getUnreadForChat(7), 3);

  // The next message of the chat replaces the shown notification instead of adding one.
  counts->onNewMessage(message(7, 3, "Борис", "ответь", "m4"));
  ASSERT_TRUE(advanceWhenArmed(clock, UnreadCountService::kNotificationDelay));
  ASSERT_TRUE(waitUntil([&] { return server->notifications().size() == 2; }));
  EXPECT_EQ(server->notifications().back().replacesId, shown.id);
  // Showing a notification ends the burst, so m4 is presented on its own and not as the fourth
  // message, although the unread count goes on from 3.
  EXPECT_EQ(server->notifications().back().summary, "Борис");
  EXPECT_EQ(server->notifications().back().body, "ответь");
  // notifications() holds both calls the service received, shown() what is still on screen: one,
  // because the second call took the place of the first.
  EXPECT_EQ(server->shown().size(), 1u);

  server->click(shown.id);
  ASSERT_TRUE(waitUntil([&] { return !taps.isEmpty(); }));
  EXPECT_EQ(taps, QStringList({"chat:7"}));
}

TEST_F(UnreadNotifications, AChatMutedUntilTomorrowCountsButShowsNothing) {
  ManualIdentity identity;
  identity.setActiveSlot(slot);
  LocalCacheService cache(*store, identity, clock);
  cache.initialize();
  // The mute times are taken from the manual clock, the same one the counter and the cache are
  // given, so they lie a day ahead and a day behind whatever the real date is.
  const QString tomorrow = clock.nowUtc().addDays(1).toString(Qt::ISODateWithMs);
  const QString yesterday = clock.nowUtc().addDays(-1).toString(Qt::ISODateWithMs);
  cache.cacheChats(
      {Json{{"id", 8}, {"muted_until", toStd(tomorrow)}}, Json{{"id", "9"}, {"muted_until", toStd(yesterday)}}});
  counts->setLocalCache(&cache);
  AppLifecycle::instance().setState(AppLifecycleState::paused);

  counts->onNewMessage(message(8, 2, "Анна", "тихо", "a"));
  counts->onNewMessage(message(9, 2, "Анна", "громко", "b"));
  // Each chat has a timer of its own. Both must be set before the clock moves, or the single
  // advance would miss the later one.
  ASSERT_TRUE(waitForArmedTimer(clock, UnreadCountService::kNotificationDelay, 2));
  clock.advance(UnreadCountService::kNotificationDelay);
  // A muted chat settles too, without showing anything. Waiting for both to settle means the
  // decision on chat 8 has been made; one notification on the server would otherwise prove only
  // that the second had not come yet.
  ASSERT_TRUE(waitUntil([&] { return counts->notificationsSettled() == 2; }));
  ASSERT_EQ(server->notifications().size(), 1u);
  EXPECT_EQ(server->notifications().front().body, "громко");
  EXPECT_EQ(counts->getUnreadForChat(8), 1);
  EXPECT_EQ(counts->totalUnread(), 2);
}

TEST_F(UnreadNotifications, TheAvatarIsFetchedOnceAndAttachedAsTheImage) {
  QByteArray png("\x89PNG\r\n\x1a\nfake", 12);
  chats.addAvatar("/avatars/anna.png", png);
  AppLifecycle::instance().setState(AppLifecycleState::paused);
  // The two messages need different ids, as a repeated id is ignored. Each one is shown before the
  // next is sent, so there are two separate notifications and the second could ask for the avatar
  // again.
  for (const QString& id : {QStringLiteral("x1"), QStringLiteral("x2")}) {
    UnreadMessageEvent e = message(4, 2, "Анна", "фото", id);
    e.senderAvatarUrl = "/avatars/anna.png";  // relative: resolved against the API base
    counts->onNewMessage(e);
    ASSERT_TRUE(advanceWhenArmed(clock, UnreadCountService::kNotificationDelay));
    ASSERT_TRUE(waitUntil([&, id] { return server->notifications().size() == (id == "x1" ? 1u : 2u); }));
  }
  EXPECT_EQ(chats.avatarFetches("/avatars/anna.png"), 1);
  // Taken from the second notification, which caused no fetch: its image has to be the local copy,
  // kept in the avatar directory the counter was built with and holding the served bytes
  // unchanged.
  const QString image = server->notifications().back().hints.value("image-path").toString();
  ASSERT_TRUE(image.startsWith("file://")) << image.toStdString();
  QFile copy(QUrl(image).toLocalFile());
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), png);
  EXPECT_TRUE(copy.fileName().startsWith(dir.file("avatars")));
}

TEST_F(UnreadNotifications, WithoutAnAvatarInTheMessageAStoredContactOfTheSenderSuppliesIt) {
  chats.addAvatar("/avatars/boris.jpg", "JPEGDATA");
  // The sender is bb22bb. The list without a slot suffix knows only somebody else. In the
  // account's own list the first entry matches but has an empty avatar, so the search must go on
  // to the second, which matches despite its capitals and its other key names, and whose address
  // is trimmed before use.
  prefs->setString("contacts_cache", R"([{"slot_id":"ZZ11ZZ","avatar_url":"/avatars/other.jpg"}])");
  prefs->setString("contacts_cache_" + slot,
                   R"([{"slotId":"bb22bb","avatar":""},{"id":"BB22BB","avatarUrl":" /avatars/boris.jpg "}])");
  AppLifecycle::instance().setState(AppLifecycleState::paused);
  UnreadMessageEvent e = message(6, 2, "Борис", "привет", "c1");
  e.senderSlotId = "bb22bb";
  counts->onNewMessage(e);
  ASSERT_TRUE(advanceWhenArmed(clock, UnreadCountService::kNotificationDelay));
  ASSERT_TRUE(waitUntil([&] { return server->notifications().size() == 1; }));
  EXPECT_EQ(chats.avatarFetches("/avatars/boris.jpg"), 1);
  const QString image = server->notifications().front().hints.value("image-path").toString();
  EXPECT_TRUE(image.endsWith(".jpg")) << image.toStdString();
}

TEST_F(UnreadNotifications, ReadingTheChatClosesItsNotificationAndPostsOneReadMark) {
  const int64_t chat = chats.createChat(slot, {});
  AppLifecycle::instance().setState(AppLifecycleState::paused);
  counts->onNewMessage(message(chat, 2, "Анна", "привет", "r1"));
  ASSERT_TRUE(advanceWhenArmed(clock, UnreadCountService::kNotificationDelay));
  // Closing works by the id the service assigned, so the test waits until the gateway knows it
  // before reading the chat.
  ASSERT_TRUE(waitUntil([&] { return server->shown().size() == 1 && gateway->serviceIdOf(int(chat)); }));

  // Back to the foreground before marking: while the app is paused the mark would be held back and
  // nothing posted.
  AppLifecycle::instance().setState(AppLifecycleState::resumed);
  runTask(counts->markChatAsRead(chat, slot));
  ASSERT_TRUE(waitUntil([&] { return readMarksPosted(chat) == 1; }));
  // The notification is closed without waiting for the bus: its call may arrive after the mark.
  EXPECT_TRUE(waitUntil([&] { return server->closed().size() == 1u; }));
  EXPECT_TRUE(server->shown().empty());
  EXPECT_EQ(counts->getUnreadForChat(chat), 0);
  // Marked read already and nothing new: no second mark.
  const int sent = counts->readMarksSent();
  runTask(counts->markChatAsFullyRead(chat, slot));
  EXPECT_EQ(counts->readMarksSent(), sent);
  EXPECT_EQ(readMarksPosted(chat), 1);
}

TEST_F(UnreadCounts, MarkingReadInTheBackgroundWaitsForResumeThenPostsOnce) {
  const int64_t chat = chats.createChat(slot, {});
  counts->onNewMessage(message(chat, 2, "Анна", "1", "b1"));
  counts->onNewMessage(message(chat, 2, "Анна", "2", "b2"));
  AppLifecycle::instance().setState(AppLifecycleState::paused);

  // The call returns without posting. It leaves the chat as the pending clear and the count at 2,
  // so the messages do not look read here while the server still counts them.
  runTask(counts->markChatAsFullyRead(chat, slot));
  EXPECT_EQ(counts->readMarksSent(), 0);
  EXPECT_EQ(readMarksPosted(chat), 0);
  EXPECT_EQ(counts->getUnreadForChat(chat), 2);
  EXPECT_EQ(counts->pendingClearChat(), chat);

  // Nothing but the change of state sends the mark: the counter reacts to the resume, posts once,
  // clears its count and drops the pending clear.
  AppLifecycle::instance().setState(AppLifecycleState::resumed);
  ASSERT_TRUE(waitUntil([&] { return readMarksPosted(chat) == 1; }));
  EXPECT_EQ(service.requestsTo(QStringLiteral("/api/v1/chat/%1/read").arg(chat)).front().body, "{}");
  EXPECT_EQ(counts->getUnreadForChat(chat), 0);
  EXPECT_EQ(chats.unreadCount(chat, slot), 0);
  EXPECT_FALSE(counts->pendingClearChat());
}

// The chat is open and read to its end: a new message shows as read and counts nothing, and the
// next read mark tells the server, whose read receipt is what turns the sender's tick.
TEST_F(UnreadCounts, AMessageTakenAsReadInTheOpenChatIsMarkedReadOnTheServer) {
  const int64_t chat = chats.createChat(slot, {});
  runTask(counts->markChatAsRead(chat, slot));
  ASSERT_TRUE(waitUntil([&] { return readMarksPosted(chat) == 1; }));
  // Nothing new since: no second mark.
  runTask(counts->markChatAsFullyRead(chat, slot));
  EXPECT_EQ(counts->readMarksSent(), 1);
  EXPECT_EQ(readMarksPosted(chat), 1);

  // The message adds nothing to the count, yet it makes the next read call post again. A check for
  // unread messages alone would skip that mark, since the count is 0 both before and after.
  counts->onNewMessage(message(chat, 2, "Анна", "ещё", "o1"));
  EXPECT_EQ(counts->getUnreadForChat(chat), 0);
  runTask(counts->markChatAsFullyRead(chat, slot));
  ASSERT_TRUE(waitUntil([&] { return readMarksPosted(chat) == 2; }));
  // The fourth read call of the test, with nothing new since the third, so the total stays at two
  // marks.
  runTask(counts->markChatAsFullyRead(chat, slot));
  EXPECT_EQ(counts->readMarksSent(), 2);
  EXPECT_EQ(readMarksPosted(chat), 2);
}

TEST_F(UnreadCounts, ClosingAChatForgetsItOnlyWhileItIsStillTheOpenOne) {
  counts->onChatOpened(6, slot);
  counts->onChatOpened(7, slot);
  // A close that comes late, after another chat was opened, must not clear the newer one; the
  // close names its chat so that the counter can tell.
  counts->onChatClosed(6);
  EXPECT_EQ(counts->openChat(), std::optional<int64_t>(7));
  counts->onChatClosed(7);
  EXPECT_EQ(counts->openChat(), std::nullopt);
}

TEST_F(UnreadCounts, TheServersCountsReconcileWithLocalGrowthAndFreshReads) {
  // Chat 8 grew 11 minutes before the refresh, chat 7 five minutes before; chat 9 is gone from the
  // server; chat 6 was read to its end 2 s before.
  for (int i = 0; i < 7; ++i) counts->onNewMessage(message(8, 2, "A", "x", QStringLiteral("e%1").arg(i)));
  clock.advance(6min);
  for (int i = 0; i < 7; ++i) counts->onNewMessage(message(7, 2, "A", "x", QStringLiteral("s%1").arg(i)));
  for (int i = 0; i < 3; ++i) counts->onNewMessage(message(9, 2, "A", "x", QStringLiteral("n%1").arg(i)));
  clock.advance(5min - 2s);
  // Chat 6 is closed again before the refresh, so what holds off the server's 4 is the recent read
  // and not the chat being open.
  counts->onChatOpened(6, slot);
  runTask(counts->markChatAsFullyRead(6, slot));
  counts->onChatClosed();
  clock.advance(2s);

  Json server = Json::array();
  server.push_back(Json{{"id", 5}, {"unread_count", "3"}});
  server.push_back(Json{{"id", 6}, {"unread_count", 4}});
  server.push_back(Json{{"id", "7"}, {"unread_count", 2}});
  server.push_back(Json{{"id", 8}, {"unread_count", 2.0}});
  server.push_back(Json{{"title", "no id"}, {"unread_count", 9}});
  runTask(counts->initialize(server));
  // Chat 5 takes the server's 3, given as text. Chat 6 stays out, as its read is only 2 s old.
  // Chat 7 keeps its 7 over the server's 2, having grown five minutes ago, while chat 8's growth
  // is 11 minutes old and gives way to 2. Chat 9 goes although it grew as recently as chat 7,
  // because the server does not list it, and the entry without an id is skipped.
  EXPECT_EQ(counts->counts(), (std::map<int64_t, int>{{5, 3}, {7, 7}, {8, 2}}));
  EXPECT_TRUE(counts->isInitialized());
}

TEST_F(UnreadCounts, RefreshReadsEachMembersUnreadCountFromTheChatList) {
  const int64_t chat = chats.createChat(slot, {});
  chats.setUnreadCount(chat, slot, 4);
  // Here no list is handed in, unlike initialize above: the counter fetches the chats through the
  // API and takes the count stored for this account's slot.
  runTask(counts->refresh());
  EXPECT_EQ(counts->getUnreadForChat(chat), 4);
}

// One event and what it should lead to. An empty subtype, client id or sender slot means the field
// is left unset in the event, not sent as an empty text.
struct CountCase {
  const char* name;
  const char* subtype;
  const char* clientId;
  const char* text;
  int64_t sender;
  const char* senderSlot;
  int counted;
  bool notifies;
};

TEST_F(UnreadCounts, WhatCountsAndWhatRaisesANotification) {
  // A call summary is recognised by its subtype, its client id or its text alone, and in none of
  // these cases raises a message notification. Whether it counts depends on the result: completed
  // and declined calls do not, a missed one does, and one whose result cannot be read counts as
  // well, so that it is not lost.
  const CountCase cases[] = {
      {"a text", "", "", "привет", 2, "", 1, true},
      {"my own message by id", "", "", "привет", 1, "", 0, false},
      {"my own message by slot", "", "", "привет", 5, "OWNSLT", 0, false},
      {"a completed call", "call_summary", "", R"(call:{"result":"completed"})", 2, "", 0, false},
      {"a declined call by its client id", "", "cmsg-call-summary-1", "📞 Отклонённый звонок", 2, "", 0, false},
      {"a missed call", "", "", R"([call: {"result":"missed","is_video":true}])", 2, "", 1, false},
      {"a call whose result cannot be told", "call_summary", "", "hello", 2, "", 1, false},
  };
  // A chat number for each case, so no count or pending notification carries over into the next.
  int64_t chat = 100;
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    ++chat;
    UnreadMessageEvent e = message(chat, c.sender, "Анна", QString::fromUtf8(c.text), QString());
    if (*c.subtype) e.messageSubtype = QString::fromUtf8(c.subtype);
    if (*c.clientId) e.clientMessageId = QString::fromUtf8(c.clientId);
    if (*c.senderSlot) e.senderSlotId = QString::fromUtf8(c.senderSlot);
    // Padded and in small letters on purpose: it must still match the sender slot OWNSLT, or the
    // user's own message would count.
    e.currentUserSlotId = " ownslt ";
    counts->onNewMessage(e);
    EXPECT_EQ(counts->getUnreadForChat(chat), c.counted);
    EXPECT_EQ(counts->hasPendingNotification(chat), c.notifies);
  }
}

TEST_F(UnreadCounts, OneMessageIdCountsOnceAndTheSeenSetKeepsTheNewest) {
  counts->onNewMessage(message(3, 2, "A", "x", "same"));
  counts->onNewMessage(message(3, 2, "A", "x", "same"));
  counts->onNewMessage(message(3, 2, "A", "x", ""));
  counts->onNewMessage(message(3, 2, "A", "x", ""));
  // The two events with the id "same" count once, the two without an id count each: 1 + 2 = 3.
  EXPECT_EQ(counts->getUnreadForChat(3), 3);

  // The 501st distinct id trims the set to the newest 250: the oldest counts again, a recent one not.
  for (int i = 0; i < 500; ++i) counts->onNewMessage(message(4, 2, "A", "x", QStringLiteral("id%1").arg(i)));
  // The set is shared by all chats, so "same" from chat 3 is in it as well and id499 is the 501st.
  // What remains is id250 to id499: id0 is unknown again and brings 501, id499 is still known and
  // adds nothing.
  EXPECT_EQ(counts->getUnreadForChat(4), 500);
  counts->onNewMessage(message(4, 2, "A", "x", "id0"));
  counts->onNewMessage(message(4, 2, "A", "x", "id499"));
  EXPECT_EQ(counts->getUnreadForChat(4), 501);
}

// A deleted message leaves the count only while it is one the count holds: counted here, under
// any of its ids, and not read since (nor among the older ones a smaller count from the server no
// longer covers).
TEST_F(UnreadCounts, ADeletedMessageLeavesTheCountOnlyWhileItIsCountedUnread) {
  struct Case {
    const char* name;
    std::function<void(int64_t chat)> before;
    QStringList deleted;
    int left;
  };
  // Each message carries two ids, its own and one with the prefix uuid-, and a deletion may name
  // either. The cases reuse m1 to m3 in different chats, so a repeated id may only be ignored
  // within its own chat.
  const auto threeCounted = [this](int64_t chat) {
    for (const char* id : {"m1", "m2", "m3"}) {
      UnreadMessageEvent e = message(chat, 2, "A", "x", QString::fromLatin1(id));
      e.otherMessageIds = {QStringLiteral("uuid-") + QString::fromLatin1(id)};
      counts->onNewMessage(e);
    }
  };
  const Case cases[] = {
      {"an unread one", threeCounted, {QStringLiteral("m3")}, 2},
      {"an unread one by its other id", threeCounted, {QStringLiteral("uuid-m1")}, 2},
      {"one never counted", threeCounted, {QStringLiteral("m9")}, 3},
      {"one read before the newer ones came",
       [&](int64_t chat) {
         // m0 is counted and then read, so the three later messages are the whole count; deleting
         // m0 must leave 3, not 2.
         counts->onNewMessage(message(chat, 2, "A", "x", QStringLiteral("m0")));
         runTask(counts->markChatAsFullyRead(chat, slot));
         threeCounted(chat);
       },
       {QStringLiteral("m0")},
       3},
      {"one older than what the server still counts",
       [&](int64_t chat) {
         threeCounted(chat);
         // Long enough ago that the server's count takes over from the local growth.
         clock.advance(11min);
         // The server's 1 replaces the local 3 and covers only the newest message, m3. Deleting m2
         // therefore takes nothing away.
         runTask(counts->initialize(Json::array({Json{{"id", chat}, {"unread_count", 1}}})));
       },
       {QStringLiteral("m2")},
       1},
  };
  int64_t chat = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++chat;
    c.before(chat);
    counts->onMessageDeleted(chat, c.deleted);
    EXPECT_EQ(counts->getUnreadForChat(chat), c.left);
    // A deletion can be reported twice; the first report must remove the message from the counted
    // ones, or the second would lower the count again.
    counts->onMessageDeleted(chat, c.deleted);
    EXPECT_EQ(counts->getUnreadForChat(chat), c.left) << "the same deletion again";
  }
}

TEST_F(UnreadCounts, ABurstIsOneWriteAndANewInstanceOnTheStoreReadsItBack) {
  runTask(counts->initStorage());
  const int writesBefore = counts->boxWrites();
  for (int i = 0; i < 100; ++i) counts->onNewMessage(message(12, 2, "A", "x", QStringLiteral("w%1").arg(i)));
  ASSERT_TRUE(waitUntil([&] { return counts->boxWrites() > writesBefore; }));
  // The first write has been seen; letting the queued calls run out shows that no second one was
  // waiting behind it.
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_EQ(counts->boxWrites(), writesBefore + 1);
  // The clock has not moved since the burst, so this is the growth time that should be stored for
  // chat 12.
  const int64_t grewAt = clock.nowUtc().toMSecsSinceEpoch();

  // A stored zero time and a key that is no chat are ignored on reading.
  platform::Box* box = store->box(UnreadCountService::kBoxName);
  ASSERT_TRUE(box);
  ASSERT_TRUE(box->putAll({{"17", 2}, {"unread_updated_at_17", 0}, {"abc", 5}}));

  // The counter goes before the store it points to is closed. Closing the boxes makes the new
  // instance open them again instead of sharing the ones in memory.
  counts.reset();
  store->closeAll();
  counts = make();
  runTask(counts->initStorage());
  EXPECT_EQ(counts->counts(), (std::map<int64_t, int>{{12, 100}, {17, 2}}));
  EXPECT_EQ(store->box(UnreadCountService::kBoxName)->getOr("unread_updated_at_12", Json()), Json(grewAt));
  // Chat 17 has no growth time, so the server's count wins for it at once.
  runTask(
      counts->initialize(Json::array({Json{{"id", 12}, {"unread_count", 1}}, Json{{"id", 17}, {"unread_count", 1}}})));
  // Chat 12 keeps its 100 because its growth time was read back from the store; without it the
  // server's 1 would win there too.
  EXPECT_EQ(counts->counts(), (std::map<int64_t, int>{{12, 100}, {17, 1}}));
}

TEST(UnreadCountTexts, CallSummariesReadAsTheirKindOfCall) {
  // A summary without a result reads as a missed call, even with is_video set, while one whose
  // JSON cannot be parsed is just a call. A text that is no summary comes back unchanged, blanks
  // included.
  const std::pair<const char*, const char*> cases[] = {
      {R"(call:{"result":"completed","is_video":"yes"})", "📹 Видеозвонок"},
      {R"(call:{"result":"completed"})", "📞 Звонок"},
      {R"([call: {"is_video":true}])", "📞 Пропущенный звонок"},
      {R"(call:{"result":"cancelled"})", "📞 Отменённый звонок"},
      {R"(call:{"result":"declined"})", "📞 Отклонённый звонок"},
      {R"(call:{not json})", "📞 Звонок"},
      {"просто текст", "просто текст"},
      {"   ", "   "},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(UnreadCountService::normalizeNotificationText(QString::fromUtf8(text)), QString::fromUtf8(expected))
        << text;
  }
  // Without JSON the result is taken from the Russian wording. From JSON it can come from
  // result_detail, trimmed and in small letters, and a text that says nothing of a call gives no
  // result.
  EXPECT_EQ(UnreadCountService::callSummaryResult("Пропущенный вызов"), "missed");
  EXPECT_EQ(UnreadCountService::callSummaryResult(R"(call:{"result_detail":" Answered_Elsewhere "})"),
            "answered_elsewhere");
  EXPECT_EQ(UnreadCountService::callSummaryResult("ничего"), std::nullopt);
  // Only the part before the second underscore is compared, as the rest of the name is not fixed
  // here. The extension follows the address in small letters, and the same chat and address give
  // the same name, so a copy fetched earlier can be found again.
  EXPECT_EQ(UnreadCountService::avatarFileName(3, "https://h/a/b.WEBP?x=1").section('_', 0, 1), "chat_3");
  EXPECT_TRUE(UnreadCountService::avatarFileName(3, "https://h/a/b.WEBP").endsWith(".webp"));
  EXPECT_EQ(UnreadCountService::avatarFileName(3, "https://h/a"), UnreadCountService::avatarFileName(3, "https://h/a"));
}

}  // namespace
