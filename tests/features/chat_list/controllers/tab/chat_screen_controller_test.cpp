// The chat list tab's controller over the loopback chat server on the test clock: the snapshot it
// publishes, the filters through the folder provider and the notes chat, opening a chat behind its
// repeat guard, invites, joining a running call, folder mutes, moves and additions, and the host's
// move to the background.
#include "features/chat_list/controllers/tab/chat_screen_controller.h"

#include "core/errors/app_exception.h"
#include "features/chat_list/controllers/chat_list_notes.h"
#include "features/chat_list/controllers/tab/chat_screen_controller_fixture.h"
#include "features/conversation/controller/recording_notes.h"
#include "services/call_events/call_service_port.h"
#include "support/fake_host.h"

#include <cstdlib>
#include <ctime>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// The call service as a pill's tap reaches it: whether a call runs, and the accepted invites.
class JoinCalls final : public CallServicePort {
public:
  // Returned by hasActiveCall(). A test flips it between two joins on the same object, so the
  // controller has to ask again on each tap and not remember the first answer.
  bool active = false;
  // When set, acceptInvite() throws this text as an AppException and records nothing.
  std::optional<QString> failure;
  std::vector<std::pair<CallInvite, bool>> accepted;

  // The members that answer with nothing, idle or false describe an account with no call and no
  // invite. The tests steer only hasActiveCall() and acceptInvite(); the rest are there because
  // the port's interface demands them.
  std::optional<QString> callId() const override { return std::nullopt; }
  CallPhase phase() const override { return CallPhase::idle; }
  std::optional<CallInvite> incomingInvite() const override { return std::nullopt; }
  bool hasActiveCall() const override { return active; }
  std::optional<int64_t> currentUserId() const override { return std::nullopt; }
  std::optional<QString> currentSlotId() const override { return std::nullopt; }
  bool isLocalAcceptInFlightForCall(const QString&) const override { return false; }
  bool isInviteOwnedByCurrentAccount(const CallInvite&) const override { return false; }
  void receiveIncomingInvite(const CallInvite&) override {}
  void declineInvite(const QString&, const QString&, bool) override {}
  void handleRemoteCancel(const QString&, const std::optional<QString>&) override {}
  void handleAnsweredElsewhere(const QString&) override {}
  void handleCallUpdatedPayload(const Json&) override {}
  bool isCurrentUserCallHost() const override { return false; }
  // Being a coroutine, it does not throw at its caller directly: the exception is stored in the
  // task and comes out where the task is awaited. The check stands before the record, so a refused
  // invite never counts as accepted.
  QCoro::Task<void> acceptInvite(CallInvite invite, bool withVideo) override {
    if (failure) throw AppException(*failure);
    accepted.emplace_back(std::move(invite), withVideo);
    co_return;
  }
  QCoro::Task<void> declineInviteById(QString) override { co_return; }
  QCoro::Task<void> cancelCall() override { co_return; }
  QCoro::Task<void> hangup() override { co_return; }
  QCoro::Task<void> toggleMute() override { co_return; }
  QCoro::Task<void> toggleAudioOutput() override { co_return; }
  QCoro::Task<void> setMicrophoneMuted(bool) override { co_return; }
  QCoro::Task<void> startCallFromChat(int64_t, QString, Json, bool, QString) override { co_return; }
  std::optional<QString> consumeReturnPath() override { return std::nullopt; }
  void setReturnPath(const QString&) override {}
  void setUserMinimizedCallScreen(bool, const QString&) override {}
  QCoro::Task<void> handleNativeAudioSessionEvent(QString, Json, bool) override { co_return; }
};

// Adds to the shared fixture the ports a screen needs. Each navigation port writes down what it
// was asked instead of acting, so a test reads the effect of a tap from `opened`, `selections` or
// `shareTargets`.
class ChatScreenControllerTest : public ChatScreenControllerFixture {
protected:
  // Builds a complete set of inputs each time, so passing hosted() to setInputs() also clears an
  // earlier selection and search text. To change one field and keep the others, copy the result
  // and edit it, as the split view test does.
  static ChatScreenController::Inputs hosted(std::optional<int64_t> selected = std::nullopt, QString search = {}) {
    ChatScreenController::Inputs inputs;
    inputs.hosted = true;
    inputs.selectedChatId = selected;
    inputs.searchQuery = std::move(search);
    return inputs;
  }
  // Serves both as the tab's own factory and as the source of a list the test owns. The caller
  // holds the only owning pointer, while the services inside belong to the fixture and are merely
  // referred to.
  std::unique_ptr<ChatListController> newList() {
    ChatListController::Services s{*listServer, identity, *chat, *book, *decrypt, *cache, clock};
    s.unread = unread.get();
    s.host = &host;
    s.keyStore = &e2eStore;
    return std::make_unique<ChatListController>(s);
  }
  // With `shared` the tab reads that list (owned by the test) instead of building its own.
  ChatScreenController& makeScreen(ChatScreenController::Inputs inputs = {}, bool split = false,
                                   CallServicePort* callPort = nullptr, ChatListController* shared = nullptr) {
    ChatScreenController::Ports ports;
    ports.clock = &clock;
    ports.makeList = [this] { return newList(); };
    // Left unset unless a shared list is given, and that is what makes the controller turn to
    // makeList. The closure goes on returning the same address after the owner has destroyed the
    // list, so the null that a test later expects from list() has to come from the controller's
    // own tracking.
    if (shared) ports.sharedList = [shared] { return shared; };
    ports.folders = &folders;
    ports.notes = &notes;
    ports.calls = callPort;
    ports.host = &host;
    ports.currentPath = [this] { return path; };
    // Flattens a request into one line, "chat <id> <title> <type> <rest as JSON>", so that a test
    // can compare or match it as a string. A missing type leaves its place empty.
    ports.navigateToChat = [this](const ChatOpenRequest& r) {
      // The rest of the request as the route's extra map carries it.
      Json rest = r.toExtra();
      // A request with nothing extra gives null, and erasing by key works on an object only.
      if (rest.is_null()) rest = Json::object();
      // Title and type already have their own places in the line; left in the JSON they would
      // appear twice.
      rest.erase("title");
      rest.erase("type");
      opened.push_back(QStringLiteral("chat %1 %2 %3 %4")
                           .arg(r.chatId)
                           .arg(r.title, r.type.value_or(QString()), toQString(rest.dump())));
    };
    ports.push = [this](const QString& location) { opened.push_back(QStringLiteral("push ") + location); };
    ports.go = [this](const QString& location) { opened.push_back(QStringLiteral("go ") + location); };
    ports.isShareMode = [this] { return shareMode; };
    ports.onShareTarget = [this](const ChatListItemVM& row) { shareTargets.push_back(row.chatId); };
    // Set for split view tests only. With it a tap is expected in `selections` and `opened` stays
    // empty; without it the chat goes through navigateToChat.
    if (split) ports.onChatSelected = [this](const ChatOpenRequest& s) { selections.push_back(s); };
    // On a second call the new controller is built before the assignment destroys the old one, so
    // both exist for a moment. The shared list test releases the first one beforehand.
    screen = std::make_unique<ChatScreenController>(std::move(ports), inputs);
    screen->start();
    return *screen;
  }
  // Keeps the order in which the rows are shown. Tests that expect several rows check their number
  // or look for one id, so they do not depend on the sort order.
  std::vector<int64_t> visibleIds() const {
    std::vector<int64_t> ids;
    for (const ChatListItemVM& r : screen->visibleRows()) ids.push_back(r.chatId);
    return ids;
  }
  // Adds the "/api/v1" prefix itself, so callers pass the path from "/chat" on. It looks at the
  // last request to that path whatever its method, and gives a null Json when there was none or
  // its body did not parse. The parameter hides the member `path`.
  Json lastBody(const QString& path) const {
    const auto requests = service.requestsTo(QStringLiteral("/api/v1") + path);
    return requests.empty() ? Json() : requests.back().json().value_or(Json());
  }
  // Creates the folder through the controller, as the dialog would, and returns its id, or 0 when
  // creation gave nothing. Where a 0 would make later checks meaningless, the test asserts on it
  // first.
  int64_t folderNamed(const QString& name) {
    const std::optional<Json> created = runTask(screen->createFolder(name));
    return created ? ChatScreenRules::folderIdOf(*created).value_or(0) : 0;
  }

  RecordingNotes notes;
  // The location the controller believes is shown. The port reads it at the moment of the call, so
  // a test changes it after makeScreen() and the next tap sees the new value.
  QString path = QStringLiteral("/");
  // Read at call time like `path`; it can be switched on for a single tap.
  bool shareMode = false;
  std::vector<int64_t> shareTargets;
  std::vector<ChatOpenRequest> selections;
};

TEST_F(ChatScreenControllerTest, OwnsItsListAndPublishesANewSnapshotOnEveryNotification) {
  const int64_t team = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  chats.addMessage(team, anna.slot, Json{{"text", "привет"}});
  chats.setUnreadCount(team, me.slot, 3);
  makeScreen(hosted());
  ASSERT_TRUE(screen->list());
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(shows([&] { return visibleIds() == std::vector<int64_t>{team}; }));
  EXPECT_EQ(screen->visibleRows()[0].unreadCount, 3);
  EXPECT_TRUE(screen->snapshot().vm.entries);

  // The same rows again are still a new list object: the view compares snapshots by identity.
  const auto before = screen->snapshot().vm.entries;
  clock.advance(30ms);
  screen->list()->notifyListeners();
  // The two checks differ on purpose: this one compares the handles, which must be different, and
  // the next compares the rows behind them, which must be equal.
  ASSERT_TRUE(shows([&] { return screen->snapshot().vm.entries != before; }));
  EXPECT_EQ(*screen->snapshot().vm.entries, *before);

  // Hosted: the header's folder menu reaches this tab's create-folder dialog; released, nothing.
  int requested = 0;
  QObject::connect(screen.get(), &ChatScreenController::createFolderRequested, [&] { ++requested; });
  folders.requestCreateFolder();
  EXPECT_EQ(requested, 1);
  // Taken before release() because it is read afterwards. This relies on release() disposing the
  // list without destroying the object at once.
  ChatListController* list = screen->list();
  screen->release();
  EXPECT_TRUE(list->isDisposed());
  folders.requestCreateFolder();
  EXPECT_EQ(requested, 1);
}

TEST_F(ChatScreenControllerTest, ASharedListIsFollowedButNeitherStartedNorDisposedByTheTab) {
  const int64_t team = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  std::unique_ptr<ChatListController> owned = newList();
  // The task is kept in a local and not awaited here; the two waits below let it run. One fetch is
  // the baseline against which the tab's own loads are checked later.
  auto init = owned->init();
  ASSERT_TRUE(waitUntil([&] { return owned->status() == ChatListStatus::loaded && chatListFetches() == 1; }));
  // A notification still held in a batch would arrive after the tab had attached, and would hide a
  // tab that draws its rows only on a change. Waiting it out leaves the tab nothing but its own
  // first read.
  ASSERT_TRUE(waitUntil([&] { return !owned->isUiBatchActive(); }));

  // The tab comes after the list has loaded: it shows the rows and its add button starts.
  makeScreen(hosted(), false, nullptr, owned.get());
  EXPECT_EQ(screen->list(), owned.get());
  EXPECT_EQ(visibleIds(), std::vector<int64_t>{team});
  // Read with no clock step in between, so the ticker must have been armed by start() itself.
  const auto delays = clock.armedTimerDelays();
  EXPECT_NE(std::find(delays.begin(), delays.end(), std::chrono::milliseconds(ChatScreenStartup::kTickMs)),
            delays.end())
      << "the add button's ticker runs without waiting for the list to change again";
  EXPECT_EQ(chatListFetches(), 1) << "the tab starts no load of its own";

  // Released, the tab leaves the list to its owner.
  screen->release();
  EXPECT_FALSE(owned->isDisposed());

  // The owner may let the list go while a tab still reads it: the split view's next choice then
  // tells no list.
  makeScreen(hosted(), true, nullptr, owned.get());
  ASSERT_EQ(screen->list(), owned.get());
  owned->dispose();
  owned.reset();
  EXPECT_EQ(screen->list(), nullptr);
  // With the list gone the new selection must still be stored. This would crash if the controller
  // told a list it no longer has.
  screen->setInputs(hosted(team));
  EXPECT_EQ(screen->inputs().selectedChatId, team);
  screen->release();
}

TEST_F(ChatScreenControllerTest, FolderArchiveAndNotesNarrowTheRows) {
  const int64_t plain = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Работа"));
  const int64_t notesChat = chats.createChat(me.slot, {}, QStringLiteral("direct"), QStringLiteral("Заметки"));
  const int64_t archived = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Старое"));
  makeScreen(hosted());
  ASSERT_TRUE(loaded());
  const int64_t folder = folderNamed(QStringLiteral("Проекты"));
  ASSERT_GT(folder, 0);
  // All three chats go into the same folder, so whichever is missing from the rows below was
  // dropped by the archive or the notes rule and not by the folder.
  for (int64_t id : {plain, notesChat, archived}) runTask(screen->setChatFolder(id, folder));
  runTask(screen->list()->setChatArchived(archived, true));
  // The folders and the archived mark reach the header's provider once loaded.
  ASSERT_TRUE(shows([&] { return folders.folders().size() == 1 && folders.hasArchived(); }));

  folders.setFolder(folder);
  // Two of the three: the ordinary group and the notes chat. The archived one is in the folder too
  // but belongs to the archive view.
  ASSERT_TRUE(shows([&] { return visibleIds().size() == 2; }));
  const std::vector<int64_t> inFolder = visibleIds();
  EXPECT_EQ(std::count(inFolder.begin(), inFolder.end(), archived), 0) << "archived rows stay hidden";
  EXPECT_TRUE(screen->snapshot().showAddToFolderTile);
  // Checked right after the change without waiting, so the controller has to recompute its rows as
  // soon as the notes setting changes.
  runTask(notes.setVisible(false));
  EXPECT_EQ(visibleIds(), std::vector<int64_t>{plain}) << "hidden notes leave even their folder";
  // The second argument switches to archived rows inside the same folder, which turns the
  // selection round: only the archived chat remains, and the tile for adding chats goes away.
  folders.setFolder(folder, true);
  EXPECT_EQ(visibleIds(), std::vector<int64_t>{archived});
  EXPECT_FALSE(screen->snapshot().showAddToFolderTile);

  // Search without matches is the search-empty state; no chats at all is the chats-empty state.
  folders.setFolder(std::nullopt);
  screen->setInputs(hosted(std::nullopt, QStringLiteral("нет такого")));
  EXPECT_EQ(screen->snapshot().body, ChatScreenSnapshot::Body::searchEmpty);
  // Leaves only the notes chat on the server, and notes are still hidden at this point. The list
  // is then not empty, yet there is nothing to show, and this must count as having no chats.
  for (int64_t id : {plain, archived}) runTask(screen->list()->deleteChat(id));
  // Inputs without a search text, so the empty page now comes from the chats and not from a query
  // that matches nothing.
  screen->setInputs(hosted());
  ASSERT_TRUE(shows([&] { return screen->snapshot().body == ChatScreenSnapshot::Body::chatsEmpty; }))
      << "only the hidden notes chat is left";
  runTask(notes.setVisible(true));
  EXPECT_EQ(screen->snapshot().body, ChatScreenSnapshot::Body::rows);
}

TEST_F(ChatScreenControllerTest, OpeningAChatIsGuardedForItsFirst900Milliseconds) {
  const int64_t team = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  const int64_t notesChat = chats.createChat(me.slot, {}, QStringLiteral("direct"), QStringLiteral("Заметки"));
  makeScreen();
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(shows([&] { return visibleIds().size() == 2; }));

  using R = ChatScreenController::OpenResult;
  EXPECT_EQ(screen->openChat(*screen->row(team)), R::navigated);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].startsWith(QStringLiteral("chat %1 Команда group {\"members\":[").arg(team)))
      << opened[0].toStdString();
  // The first opening was at 0 ms. At 899 ms the same chat is still refused as a repeat, and one
  // more millisecond brings the clock to 900, where the guard has ended.
  clock.advance(899ms);
  EXPECT_EQ(screen->openChat(*screen->row(team)), R::repeated);
  clock.advance(1ms);
  path = QStringLiteral("/chat/%1").arg(team);
  EXPECT_EQ(screen->openChat(*screen->row(team)), R::alreadyShown) << "the chat already shown opens nothing";
  path = QStringLiteral("/");
  // The clock has not moved since the attempt that answered alreadyShown. That attempt therefore
  // must not start the guard anew, or this one would be a repeat.
  EXPECT_EQ(screen->openChat(*screen->row(team)), R::navigated);
  // Comes at the same instant as the opening of the team chat, so a guard started for one chat
  // must not hold back the notes chat. It is pushed as a page of its own and not sent through
  // navigateToChat.
  EXPECT_EQ(screen->openChat(*screen->row(notesChat)), R::notesRoute);
  EXPECT_EQ(opened.back(), QStringLiteral("push /notes"));

  // In share mode a tap hands the row to the share instead of opening it.
  shareMode = true;
  const size_t before = opened.size();
  // Moves past the repeat guard, so that nothing being opened below is the work of share mode and
  // not of the guard.
  clock.advance(1s);
  screen->handleChatTileTap(team);
  EXPECT_EQ(shareTargets, std::vector<int64_t>{team});
  EXPECT_EQ(opened.size(), before);
  shareMode = false;

  // The standalone page's bar: the same entry does nothing, the calls entry on a narrow window
  // goes to the call screen (none wired here), contacts to their page.
  screen->handleNavTap(0);
  screen->handleNavTap(2);
  EXPECT_EQ(opened.back(), QStringLiteral("go /contacts"));
  EXPECT_EQ(screen->navIndex(), 2);
}

TEST_F(ChatScreenControllerTest, TheSplitViewIsToldTheChatWithItsMembersAndArchiveMark) {
  const int64_t team = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  makeScreen(hosted(team), true);
  ASSERT_TRUE(loaded());
  runTask(screen->list()->setChatArchived(team, true));
  // The chat was archived one step earlier and has left the ordinary rows; it can be tapped only
  // in the archive view.
  folders.setFolder(std::nullopt, true);
  ASSERT_TRUE(shows([&] { return visibleIds() == std::vector<int64_t>{team}; }));
  screen->handleChatTileTap(team);
  ASSERT_EQ(selections.size(), 1u);
  EXPECT_EQ(selections[0].chatId, team);
  EXPECT_EQ(selections[0].type, "group");
  EXPECT_TRUE(selections[0].archived);
  ASSERT_TRUE(selections[0].members);
  // Me and Anna: the creator counts as a member beside the one invited.
  EXPECT_EQ(selections[0].members->size(), 2u);
  EXPECT_TRUE(opened.empty());

  // The chat the split view shows is the list's open chat, until another is shown.
  ChatScreenController::Inputs next = hosted(team);
  next.searchQuery = QStringLiteral("Ком");
  screen->setInputs(next);
  EXPECT_EQ(screen->list()->openedChatId(), team) << "shown from the start";
  screen->setInputs(hosted(std::nullopt));
  screen->setInputs(hosted(team));
  EXPECT_EQ(screen->list()->openedChatId(), team);
  screen->setInputs(hosted(std::nullopt));
  EXPECT_EQ(screen->list()->openedChatId(), std::nullopt);
}

TEST_F(ChatScreenControllerTest, AcceptingAnInviteClosesTheSheetAndTheBannerGoesAfterTheReload) {
  const int64_t invited = chats.createChat(anna.slot, {me.slot}, QStringLiteral("direct"), {});
  makeScreen(hosted());
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(shows([&] { return screen->snapshot().showInvitesBanner; }));
  ASSERT_EQ(screen->list()->invites().size(), 1u);
  EXPECT_EQ(ChatScreenRules::inviteChatId(screen->list()->invites()[0]), invited);

  // A refusal is caught: the error toast, and the sheet stays open.
  const QString acceptPath = QStringLiteral("/chat/%1/accept").arg(invited);
  // Scripts a single failing answer: the second acceptance below reaches the server's normal
  // handling without any reset.
  chats.script(QStringLiteral("POST"), acceptPath, {500, 0, QStringLiteral("сбой")});
  EXPECT_FALSE(runTask(screen->acceptInvite(invited)));
  // Taking the toasts also empties the collection, so the exact comparison after the second
  // attempt sees that attempt's message alone.
  const QStringList failed = toasts.take();
  ASSERT_EQ(failed.size(), 1);
  EXPECT_TRUE(failed[0].startsWith(QStringLiteral("Ошибка: "))) << failed[0].toStdString();

  // The reload asks the server again: past the client's answer memo and the spacing of refreshes.
  expireFetchMemo();
  clock.advance(5s);
  EXPECT_TRUE(runTask(screen->acceptInvite(invited)));
  // An empty object and not a missing body: lastBody() would give null for the latter, and the
  // comparison would fail.
  EXPECT_EQ(lastBody(acceptPath), Json::object());
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Запрос принят")});
  // Waited for and not checked at once, because the banner follows the reloaded invites and not
  // the accept answer.
  ASSERT_TRUE(shows([&] { return !screen->snapshot().showInvitesBanner; }));
}

TEST_F(ChatScreenControllerTest, APillJoinsTheRunningCallThroughTheCallService) {
  const int64_t team = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Созвон"));
  callServer.startCall(anna.slot, team,
                       Json{{"call_id", "live"},
                            {"status", "active"},
                            {"created_at", clock.nowUtc().toString(Qt::ISODateWithMs).toStdString()}});
  JoinCalls calls;
  makeScreen(hosted(), false, &calls);
  ASSERT_TRUE(loaded());
  // The row may not exist yet while the list is loading, so it is tested before its call is read.
  // Joining earlier would find no running call on the row.
  ASSERT_TRUE(shows([&] { return screen->row(team) && ChatScreenRules::callPill(screen->row(team)->activeCall); }));

  runTask(screen->joinActiveCall(team));
  ASSERT_EQ(calls.accepted.size(), 1u);
  const CallInvite& invite = calls.accepted[0].first;
  EXPECT_EQ(invite.callId, "live");
  EXPECT_EQ(invite.callType, "group");
  EXPECT_EQ(invite.callerUserId, anna.userId);
  EXPECT_EQ(invite.callerSlotId, anna.slot) << "filled from the chat's member";
  EXPECT_EQ(invite.rawPayload["chat_id"], team);

  calls.active = true;
  // The count stays at 1 from the first join, which shows that the port was not asked to accept a
  // second time.
  runTask(screen->joinActiveCall(team));
  EXPECT_EQ(calls.accepted.size(), 1u) << "already in a call: nothing";
  calls.active = false;
  calls.failure = QStringLiteral("занято");
  // The exception thrown by the port must be caught inside joinActiveCall() and turned into a
  // toast. As the list is compared whole, it also shows that the two earlier joins raised no
  // message.
  runTask(screen->joinActiveCall(team));
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Не удалось присоединиться: занято")});
}

TEST_F(ChatScreenControllerTest, AFolderMuteCountsFromTheSheetAndGoesOutInUtc) {
  // Under a zone with an offset a time without its zone would move the end by that offset.
  const QByteArray savedZone = qgetenv("TZ");
  qputenv("TZ", "Asia/Yekaterinburg");
  // Makes the C library read the changed variable; without it local time could still follow the
  // old zone.
  tzset();
  const int64_t a = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("А"));
  const int64_t b = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Б"));
  makeScreen(hosted());
  ASSERT_TRUE(loaded());
  const int64_t folder = folderNamed(QStringLiteral("Тихие"));
  const int64_t empty = folderNamed(QStringLiteral("Пустая"));
  runTask(screen->setChatFolder(a, folder));
  runTask(screen->setChatFolder(b, folder));
  EXPECT_FALSE(screen->isFolderMuted(folder));

  // The moment the sheet was opened is passed on separately from the tap, since the length of the
  // mute runs from it. With the first choice of 3600 seconds and a tap 600 seconds later, 3000
  // seconds remain, the 50 minutes checked below.
  const QDateTime sheetOpened = screen->now();
  clock.advance(10min);
  const QDateTime tap = screen->now();
  runTask(screen->muteFolder(folder, sheetOpened, ChatScreenRules::muteChoices()[0].seconds));
  // The server is sent one preferences request for each chat in the folder, so both chats are
  // checked, first in what was sent and then in the row that comes back. QDateTime compares
  // instants, so a UTC value and a local one are equal when they mean the same moment.
  for (int64_t id : {a, b}) {
    const QString sent = toQString(lastBody(QStringLiteral("/chat/%1/preferences").arg(id)).value("muted_until", ""));
    EXPECT_TRUE(sent.endsWith(QLatin1Char('Z'))) << sent.toStdString();
    EXPECT_EQ(QDateTime::fromString(sent, Qt::ISODateWithMs), tap.addSecs(50 * 60)) << "50 minutes from the tap";
    EXPECT_TRUE(shows([&] { return screen->row(id) && screen->row(id)->mutedUntil == tap.addSecs(50 * 60); }));
  }
  EXPECT_TRUE(screen->isFolderMuted(folder));
  runTask(screen->unmuteFolder(folder));
  EXPECT_TRUE(lastBody(QStringLiteral("/chat/%1/preferences").arg(a))["muted_until"].is_null());
  EXPECT_FALSE(screen->isFolderMuted(folder));

  // An empty folder: the warning and no request.
  toasts.take();
  const int patches = chats.requestsTo(QStringLiteral("PATCH"), QStringLiteral("/chat/%1/preferences").arg(a));
  runTask(screen->muteFolder(empty, screen->now(), 3600));
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("В папке пока нет чатов")});
  EXPECT_EQ(chats.requestsTo(QStringLiteral("PATCH"), QStringLiteral("/chat/%1/preferences").arg(a)), patches);
  if (savedZone.isEmpty())
    qunsetenv("TZ");
  else
    qputenv("TZ", savedZone);
  tzset();
}

TEST_F(ChatScreenControllerTest, MovingAddingAndDeletingFolders) {
  const int64_t alpha = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Альфа"));
  const int64_t beta = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Бета"));
  makeScreen(hosted());
  ASSERT_TRUE(loaded());

  // "Создать папку" in the move sheet: the chat goes into the new folder; a cancelled dialog
  // (nothing entered) leaves it where it was.
  runTask(screen->moveChatToNewFolder(alpha, QStringLiteral("  Новая  ")));
  ASSERT_EQ(screen->list()->folders().size(), 1u);
  const int64_t made = *ChatScreenRules::folderIdOf(screen->list()->folders()[0]);
  EXPECT_TRUE(shows([&] { return screen->row(alpha) && screen->row(alpha)->folderId == made; }));
  runTask(screen->moveChatToNewFolder(alpha, QStringLiteral("   ")));
  EXPECT_EQ(screen->list()->folders().size(), 1u);
  EXPECT_TRUE(shows([&] { return screen->row(alpha) && screen->row(alpha)->folderId == made; }));

  // While the list's own search is active only the listed rows are offered and changed.
  const int64_t other = folderNamed(QStringLiteral("Другая"));
  screen->list()->search(QStringLiteral("бета"));
  // Both chats are outside this folder, so without the search both would qualify. The query in
  // lower case still finds "Бета", and only that row is offered.
  const auto candidates = screen->addChatsCandidates(other);
  ASSERT_TRUE(candidates);
  ASSERT_EQ(candidates->size(), 1u);
  EXPECT_EQ((*candidates)[0].chatId, beta);
  runTask(screen->setChatFolder(beta, other));
  // The search leaves Alpha out of the listed rows, so it is cleared before checking that Alpha
  // kept its folder.
  screen->list()->search({});
  EXPECT_TRUE(shows([&] { return screen->row(beta) && screen->row(beta)->folderId == other; }));
  EXPECT_TRUE(shows([&] { return screen->row(alpha) && screen->row(alpha)->folderId == made; }));
  screen->list()->search(QStringLiteral("бета"));
  // No value, as opposed to an empty list, tells the caller not to open the sheet; the reason is
  // given in a toast. Only the last toast is compared, because earlier steps may have left their
  // own.
  EXPECT_FALSE(screen->addChatsCandidates(other)) << "all listed chats are in it";
  EXPECT_EQ(toasts.take().back(), QStringLiteral("Все чаты уже в этой папке"));
  screen->list()->search({});

  // A folder map without an integer id addresses no folder at all.
  runTask(screen->renameFolder(Json{{"name", "Без номера"}}, QStringLiteral("Имя")));
  runTask(screen->deleteFolder(Json{{"name", "Без номера"}}));
  // Guards against a missing id falling back to 0, which would send a request for a folder with
  // that number.
  EXPECT_EQ(chats.requestsTo(QStringLiteral("PATCH"), QStringLiteral("/chat-folders/0")), 0);
  EXPECT_EQ(chats.requestsTo(QStringLiteral("DELETE"), QStringLiteral("/chat-folders/0")), 0);

  // Deleting the selected folder goes back to all chats; another folder keeps the selection.
  folders.setFolder(other);
  runTask(screen->deleteFolder(screen->list()->folders()[0]));
  EXPECT_EQ(folders.selectedFolderId(), other);
  // The id is given as a string of digits here. It must be understood as the same number, or the
  // selection would not be recognised as the deleted folder and would stay.
  runTask(screen->deleteFolder(Json{{"id", QString::number(other).toStdString()}, {"name", "Другая"}}));
  EXPECT_EQ(folders.selectedFolderId(), std::nullopt);
  // Deleting a folder does not delete its chats: Beta is still listed and merely has no folder.
  EXPECT_TRUE(shows([&] { return screen->row(beta) && screen->row(beta)->folderId == std::nullopt; }));
}

TEST_F(ChatScreenControllerTest, MovingToTheBackgroundAsksTheHostAndAFailureChangesNothing) {
  FakeHost shell(host, clock);
  makeScreen();
  // An invalid QVariant as the answer stands for success without a result.
  shell.answer(QStringLiteral("lifecycle"), QStringLiteral("moveToBackground"), QVariant());
  runTask(screen->moveToBackground());
  ASSERT_EQ(shell.countOf(QStringLiteral("lifecycle"), QStringLiteral("moveToBackground")), 1);
  EXPECT_FALSE(shell.callsTo(QStringLiteral("lifecycle"), QStringLiteral("moveToBackground"))[0].arguments.isValid())
      << "no arguments";
  // A host error is only logged; nothing of the page changes and nothing escapes.
  shell.fail(QStringLiteral("lifecycle"), QStringLiteral("moveToBackground"), QStringLiteral("busy"),
             QStringLiteral("нельзя"));
  // A copy taken before the failing call, so that the comparison is with the earlier state and not
  // with the live one.
  const ChatScreenSnapshot before = screen->snapshot();
  EXPECT_NO_THROW(runTask(screen->moveToBackground()));
  // The second call did reach the host, so the unchanged page is the result of a handled failure
  // and not of a call that was skipped.
  EXPECT_EQ(shell.countOf(QStringLiteral("lifecycle"), QStringLiteral("moveToBackground")), 2);
  EXPECT_EQ(screen->snapshot().vm, before.vm);
  EXPECT_TRUE(toasts.take().isEmpty());
}

}  // namespace
