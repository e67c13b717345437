// The chat list tab's menu, creation and share operations over the loopback chat server on the
// test clock: server changes through the menu action runner (a refusal told once, the row kept),
// the chat mute in UTC under a zone with an offset, the second window's argument and its
// fallback, the preview, clearing and deleting, what follows a created chat or an imported
// channel, and share mode's chat and contact targets.
#include "core/errors/app_exception.h"
#include "features/chat_creation/controllers/share_chat_delivery.h"
#include "features/chat_list/controllers/tab/chat_screen_controller.h"
#include "features/chat_list/controllers/tab/chat_screen_controller_fixture.h"
#include "features/conversation/controller/recording_window_launcher.h"
#include "support/fake_file_server.h"

#include <cstdlib>
#include <ctime>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Runs the real controller with its ways out replaced by recorders. Each navigation adds one
// string to `opened`, beginning with chat, replace, push, info or pane, so a test checks both
// where the tab went and in what order. Tests create their chats first, then call makeScreen and
// loaded, because row() needs the first list to be in place. Server failures are scripted
// beforehand with refuse.
class ChatScreenMenuTest : public ChatScreenControllerFixture {
protected:
  void SetUp() override {
    ChatScreenControllerFixture::SetUp();
    // Keys on both ends: a shared text goes out encrypted.
    installOwnKeys(0);
    registerDevice(anna, QStringLiteral("dev-") + anna.slot, publicKeyOf(1));
    share = std::make_unique<ShareIntentService>(host, *prefs);
    // Gives the host an answer to this call, an empty value, so that clearing a share can complete
    // in the tests.
    host.setHandler(QLatin1String(ShareIntentService::kChannel), QStringLiteral("clearSharePayload"),
                    [](QVariant) -> QCoro::Task<QVariant> { co_return QVariant(); });
    // Serves below both as the sender of shares and as the source of their toasts, on the same
    // test clock as the list.
    delivery = std::make_unique<ChatDelivery>(*chat, clock);
  }

  // The ports capture the fixture and its raw pointers, so the screen must go before them. A test
  // that makes a second screen releases the first one before calling this again.
  ChatScreenController& makeScreen(bool split = false) {
    ChatScreenController::Ports ports;
    ports.clock = &clock;
    ports.makeList = listMaker();
    ports.folders = &folders;
    ports.host = &host;
    ports.currentPath = [] { return QStringLiteral("/"); };
    ports.navigateToChat = [this](const ChatOpenRequest& r) {
      // The rest of the request as the route's extra map carries it.
      Json rest = r.toExtra();
      // A request with nothing extra gives null; turning it into an object makes it print as "{}",
      // as in "chat 5 Анна direct {}".
      if (rest.is_null()) rest = Json::object();
      // Title and type already have their own places in the string, so what is left shows only the
      // additional facts.
      rest.erase("title");
      rest.erase("type");
      // The three texts go into one arg call, which fills its markers in a single pass. A percent
      // sign in a title is therefore not taken for a marker.
      opened.push_back(QStringLiteral("chat %1 %2 %3 %4")
                           .arg(r.chatId)
                           .arg(r.title, r.type.value_or(QString()), toQString(rest.dump())));
    };
    ports.navigateToChatReplacing = [this](int64_t id) { opened.push_back(QStringLiteral("replace %1").arg(id)); };
    ports.push = [this](const QString& location) { opened.push_back(QStringLiteral("push ") + location); };
    ports.windows = &windows;
    ports.openChatInfoPage = [this](const ChatListItemVM& row) {
      opened.push_back(QStringLiteral("info %1").arg(row.chatId));
    };
    // The two pane callbacks are set only for a split layout; their presence is what sends chat
    // info to the pane instead of the page.
    if (split) {
      ports.onChatSelected = [](const ChatOpenRequest&) {};
      ports.onOpenChatInfo = [this](const ChatListItemVM& row) {
        opened.push_back(QStringLiteral("pane %1").arg(row.chatId));
      };
    }
    // This local hides the fixture's `service`, the fake server, within makeScreen; the lambda
    // needs the chat client and copies its pointer.
    ChatService* service = chat.get();
    ports.loadMessages = [service](int64_t id, int limit) { return service->getMessages(id, limit); };
    ports.creation = creation.get();
    ports.contacts = book.get();
    ports.share = share.get();
    ports.shareSender = delivery.get();
    ports.shareToasts = delivery.get();
    ports.sendShareToNotes = [this](SharePayload payload) -> QCoro::Task<void> {
      // The exception surfaces where the controller awaits the task. It comes before the
      // recording, so notesShares lists only the shares that were accepted.
      if (notesFailure) throw AppException(*notesFailure);
      notesShares.push_back(payload);
      co_return;
    };
    ports.loadLocalContacts = [this]() -> QCoro::Task<std::vector<Contact>> {
      // Read as the book reads its stored maps.
      std::vector<Contact> read;
      for (const Json& map : localContacts) read.push_back(Contact::fromJson(map));
      co_return read;
    };
    ChatScreenController::Inputs inputs;
    inputs.hosted = true;
    screen = std::make_unique<ChatScreenController>(std::move(ports), inputs);
    screen->start();
    return *screen;
  }
  // The body of the newest request to `path` other than a GET.
  Json lastBody(const QString& path) const {
    // Recorded requests carry the /api/v1 prefix, while the paths given to the scripting calls do
    // not, so it is added here.
    const auto requests = service.requestsTo(QStringLiteral("/api/v1") + path);
    // Goes from the newest back and skips reads, because a list refresh or a preview may follow
    // the change a test asks about. With no such request the result is a null value.
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->method != QLatin1String("GET")) return it->json().value_or(Json());
    }
    return Json();
  }
  // Dereferences without a check, so the id must be in the list. Where a row may be absent, use
  // rowShows, which tests for that first.
  const ChatListItemVM& row(int64_t id) { return *screen->row(id); }
  void refuse(const QString& method, const QString& path) {
    // The script covers one request: tests repeat the same call right afterwards and expect it to
    // succeed.
    chats.script(method, path, FakeChatServer::Scripted{403, 0, QStringLiteral("сбой")});
  }
  // One toast: the prefix and the server's refusal.
  bool toldOnce(const QString& prefix) {
    // Taking the toasts also empties the recorder, so the next check sees only what came after
    // this one.
    const QStringList told = toasts.take();
    return told.size() == 1 && told[0].startsWith(prefix);
  }
  // The rows' snapshot after the list notified (it tells its listeners on its own clock).
  bool rowShows(int64_t id, const std::function<bool(const ChatListItemVM&)>& test) {
    // Waiting here may move the test clock in 24 ms steps, so a moment needed later for comparison
    // has to be read before the call.
    return shows([&] { return screen->row(id) && test(*screen->row(id)); });
  }

  RecordingWindowLauncher windows;
  std::unique_ptr<ShareIntentService> share;
  std::unique_ptr<ChatDelivery> delivery;
  std::vector<Json> localContacts;
  std::optional<QString> notesFailure;
  std::vector<SharePayload> notesShares;
};

// Each change is run twice, first refused and then accepted, on the same row. The changes are
// never undone, so they pile up and are checked together as menu flags at the end.
TEST_F(ChatScreenMenuTest, MenuChangesReachTheServerAndARefusalIsToldOnceWithTheRowKept) {
  const int64_t id = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  makeScreen();
  ASSERT_TRUE(loaded());
  const int64_t folder = *ChatScreenRules::folderIdOf(*runTask(screen->createFolder(QStringLiteral("Работа"))));
  // `key` is the field the request must carry, and `changed` tells whether the row shows the
  // change. The same test serves both runs: false after the refusal, true after the success.
  struct Case {
    const char* name;
    std::function<QCoro::Task<void>()> change;
    const char* key;
    std::function<bool(const ChatListItemVM&)> changed;
  };
  const Case cases[] = {
      {"pin", [&] { return screen->setChatPinned(id, true); }, "pinned",
       [](const ChatListItemVM& r) { return r.pinnedAt.has_value(); }},
      {"mark unread", [&] { return screen->setChatManualUnread(id, true); }, "manual_unread",
       [](const ChatListItemVM& r) { return r.manualUnread; }},
      {"archive", [&] { return screen->setChatArchived(id, true); }, "archived",
       [](const ChatListItemVM& r) { return r.archivedAt.has_value(); }},
      {"into a folder", [&] { return screen->setChatFolder(id, folder); }, "folder_id",
       [folder](const ChatListItemVM& r) { return r.folderId == folder; }},
  };
  const QString path = QStringLiteral("/chat/%1/preferences").arg(id);
  for (const Case& c : cases) {
    // Refused: one toast, the row as it was.
    refuse(QStringLiteral("PATCH"), path);
    runTask(c.change());
    EXPECT_TRUE(toldOnce(QStringLiteral("Ошибка: "))) << c.name;
    // Read right after the refused task ends, so a change shown early and not taken back would be
    // caught.
    EXPECT_FALSE(c.changed(row(id))) << c.name;
    runTask(c.change());
    EXPECT_TRUE(lastBody(path).contains(c.key)) << c.name;
    EXPECT_TRUE(rowShows(id, c.changed)) << c.name;
    EXPECT_TRUE(toasts.take().isEmpty()) << c.name;
  }
  // The flags a menu takes, and "Удалить из папки" that empties the folder again.
  folders.setFolder(folder);
  // The four changes above have set pin, unread mark, archive and folder; mute, the second flag,
  // was never touched and is the one left off.
  EXPECT_EQ(screen->menuFlags(row(id)), (ChatMenuFlags{true, false, true, true, true}));
  runTask(screen->setChatFolder(id, std::nullopt));
  EXPECT_TRUE(lastBody(path)["folder_id"].is_null());
  EXPECT_TRUE(rowShows(id, [](const ChatListItemVM& r) { return !r.folderId; }));
  // The folder is still selected, so the flag goes off because the row left it and not because the
  // selection changed.
  EXPECT_FALSE(screen->menuFlags(row(id)).inSelectedFolder);
}

TEST_F(ChatScreenMenuTest, AChatMuteCountsFromTheSheetGoesOutInUtcAndMutedRowsUnmuteAtOnce) {
  // Under a zone with an offset a time sent without its zone would move the end by that offset.
  const QByteArray savedZone = qgetenv("TZ");
  qputenv("TZ", "Asia/Yekaterinburg");
  // The C library reads TZ again only when told to; without this the zone set above might not take
  // effect.
  tzset();
  const int64_t id = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("А"));
  makeScreen();
  ASSERT_TRUE(loaded());
  EXPECT_FALSE(screen->isChatMuted(id));
  // Handed over in local time on purpose: the end must leave in UTC whatever form the start has.
  const QDateTime sheetOpened = screen->now().toLocalTime();
  // The sheet stays open for ten minutes before the tap. The hour counts from its opening: opened
  // at 12:00 and tapped at 12:10, the mute ends at 13:00, which is 3600 - 600 = 3000 seconds after
  // the tap.
  clock.advance(10min);
  const QDateTime tap = screen->now();
  runTask(screen->muteChat(id, sheetOpened, ChatOptionsMenuRules::muteChoices()[0].seconds));
  const QString path = QStringLiteral("/chat/%1/preferences").arg(id);
  const QString sent = toQString(lastBody(path).value("muted_until", ""));
  EXPECT_TRUE(sent.endsWith(QLatin1Char('Z'))) << sent.toStdString();
  // QDateTime compares moments, not their written form, so this checks the instant, while the "Z"
  // above checks how it was written.
  EXPECT_EQ(QDateTime::fromString(sent, Qt::ISODateWithMs), tap.addSecs(50 * 60)) << "50 minutes from the tap";
  EXPECT_TRUE(rowShows(id, [&](const ChatListItemVM& r) { return r.mutedUntil == tap.addSecs(50 * 60); }));
  EXPECT_TRUE(screen->isChatMuted(id));
  EXPECT_TRUE(screen->menuFlags(row(id)).muted);
  // The stored form is read back as the same moment, shown in local time.
  EXPECT_EQ(row(id).mutedUntil->toLocalTime().offsetFromUtc(), 5 * 3600);

  runTask(screen->unmuteChat(id));
  EXPECT_TRUE(lastBody(path)["muted_until"].is_null());
  EXPECT_TRUE(rowShows(id, [](const ChatListItemVM& r) { return !r.mutedUntil; }));
  // The longest choice is a year, not ten.
  runTask(screen->muteChat(id, screen->now(), ChatOptionsMenuRules::muteChoices()[3].seconds));
  // The test clock has not moved since the call, so now() still gives the start of the mute.
  // 31536000 seconds are exactly 365 days.
  EXPECT_EQ(QDateTime::fromString(toQString(lastBody(path).value("muted_until", "")), Qt::ISODateWithMs),
            screen->now().addDays(365));
  // A mute that runs out is off: the menu then offers the sheet again.
  clock.advance(std::chrono::hours(24 * 366));
  // 366 days have passed against a mute of 365, so the mute is over by the clock alone, with no
  // unmute call.
  EXPECT_FALSE(screen->isChatMuted(id));
  EXPECT_FALSE(screen->menuFlags(row(id)).muted);
  // An unset variable reads as empty, so it is removed again and not set to an empty string. The
  // environment belongs to the whole process, and later tests would otherwise run in this zone.
  if (savedZone.isEmpty())
    qunsetenv("TZ");
  else
    qputenv("TZ", savedZone);
  tzset();
}

TEST_F(ChatScreenMenuTest, ASecondWindowGetsTheChatsRouteAndAFailureOpensTheChatHere) {
  // The title has both an ampersand and a space, so it tells the encoded form in the window's
  // route from the plain one used when the chat opens here.
  const int64_t id = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("R&D Team"));
  makeScreen();
  ASSERT_TRUE(loaded());
  runTask(screen->openInSeparateWindow(row(id)));
  ASSERT_EQ(windows.started.size(), 1u);
  const QString argument = windows.started[0].at(1);
  EXPECT_EQ(windows.started[0].at(0), QStringLiteral("--window-args"));
  // A single arg fills only the lowest marker, %1. The escapes %26 and %20 also look like markers
  // but are higher, so they stay as written.
  EXPECT_EQ(argument, QStringLiteral(R"({"route":"/chat/%1?title=R%26D%20Team&type=group"})").arg(id));
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(toasts.take().isEmpty());

  windows.failure = QStringLiteral("нет дисплея");
  runTask(screen->openInSeparateWindow(row(id)));
  // Still the one window from before: the failed start is not recorded, and the chat opens in this
  // window instead.
  EXPECT_EQ(windows.started.size(), 1u);
  ASSERT_EQ(opened.size(), 1u);
  // The fallback passes the title as it is, without escapes. The extra facts after the type are
  // left open by comparing only the beginning.
  EXPECT_TRUE(opened[0].startsWith(QStringLiteral("chat %1 R&D Team group").arg(id)));
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Не удалось открыть окно: нет дисплея")});
}

TEST_F(ChatScreenMenuTest, ChatInfoGoesToTheSplitPaneElseToThePage) {
  const int64_t id = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("А"));
  for (bool split : {false, true}) {
    // Nothing to release on the first round. On the second, the old screen is ended before
    // makeScreen replaces it, while `opened` is kept, so the page's entry comes before the pane's.
    if (screen) screen->release();
    makeScreen(split);
    ASSERT_TRUE(loaded());
    screen->showChatInfo(row(id));
  }
  EXPECT_EQ(opened, (std::vector<QString>{QStringLiteral("info %1").arg(id), QStringLiteral("pane %1").arg(id)}));
}

TEST_F(ChatScreenMenuTest, ThePreviewReadsTheNewestTwelveAndAFailureReadsAsNone) {
  const int64_t id = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("А"));
  // Two more messages than the preview asks for, so a missing limit would show as 14 lines.
  for (int i = 0; i < 14; ++i) chats.addMessage(id, anna.slot, Json{{"text", toStd(QStringLiteral("m%1").arg(i))}});
  makeScreen();
  ASSERT_TRUE(loaded());
  const std::vector<ChatPreviewLine> lines = runTask(screen->loadPreview(id));
  EXPECT_EQ(lines.size(), 12u);
  const auto requests = service.requestsTo(QStringLiteral("/api/v1/chat/%1/messages").arg(id));
  // The count alone could also come from cutting a longer answer; the query shows that the limit
  // was sent to the server.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().query.queryItemValue(QStringLiteral("limit")), QStringLiteral("12"));
  EXPECT_EQ(requests.back().query.queryItemValue(QStringLiteral("offset")), QStringLiteral("0"));
  refuse(QStringLiteral("GET"), QStringLiteral("/chat/%1/messages").arg(id));
  EXPECT_TRUE(runTask(screen->loadPreview(id)).empty());
  EXPECT_TRUE(toasts.take().isEmpty()) << "a failed preview reads as an empty chat";
}

TEST_F(ChatScreenMenuTest, ClearingTellsOnlyAFailureAndARefusedDeleteBringsTheRowBack) {
  const int64_t id = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("А"));
  // Gives the row a message to lose, so the change of its preview after clearing is a real one.
  chats.addMessage(id, anna.slot, Json{{"text", "старое"}});
  makeScreen();
  ASSERT_TRUE(loaded());
  const QString path = QStringLiteral("/chat/%1/preferences").arg(id);
  refuse(QStringLiteral("PATCH"), path);
  runTask(screen->clearChatHistory(id, QStringLiteral("all")));
  EXPECT_TRUE(toldOnce(QStringLiteral("Ошибка: ")));
  runTask(screen->clearChatHistory(id, QStringLiteral("self")));
  // Compares the whole body, so the request may carry nothing beyond the two clearing fields.
  EXPECT_EQ(lastBody(path), (Json{{"clear_history", true}, {"clear_scope", "self"}}));
  EXPECT_TRUE(rowShows(id, [](const ChatListItemVM& r) { return r.preview == QStringLiteral("Нет сообщений"); }));
  EXPECT_TRUE(toasts.take().isEmpty());

  refuse(QStringLiteral("DELETE"), QStringLiteral("/chat/%1").arg(id));
  // Returns without a task to await, so the test can only watch the list and the server for the
  // outcome.
  screen->deleteChat(id);
  EXPECT_TRUE(shows([&] { return screen->row(id) == nullptr; })) << "the row leaves at once";
  EXPECT_TRUE(shows([&] { return screen->row(id) != nullptr; })) << "and comes back when refused";
  // Unlike a refused clearing, a refused delete is told only by the row's return.
  EXPECT_TRUE(toasts.take().isEmpty());
  screen->deleteChat(id);
  // On the server a delete takes this account out of the members, and the chat itself remains to
  // be looked up. Waiting for that first means the check below looks at the row after the server
  // has acted.
  ASSERT_TRUE(waitUntil([&] {
    const auto& members = chats.chat(id)->members;
    return std::find(members.begin(), members.end(), me.slot) == members.end();
  }));
  EXPECT_TRUE(shows([&] { return screen->row(id) == nullptr; }));
}

TEST_F(ChatScreenMenuTest, ACreatedChatIsToldTheListRefreshedAndTheChatOpened) {
  makeScreen();
  ASSERT_TRUE(loaded());
  // These are the functions the creation sheet is given. Calling them directly covers the
  // controller's part: creating first, then directChatCreated with the result.
  CreateDirectChatSheetState::Operations direct = screen->directChatOperations();
  const int64_t id = runTask(direct.createDirectChat(anna.slot));
  EXPECT_EQ(lastBody(QStringLiteral("/chat")),
            Json::parse(QStringLiteral(R"({"type":"direct","member_slot_ids":["%1"]})").arg(anna.slot).toStdString()));
  EXPECT_NE(chats.chat(id), nullptr);
  expireFetchMemo();
  // Taken before the chat is reported, so only a fetch that follows the report can raise it.
  const int fetches = chatListFetches();
  screen->directChatCreated({id, QStringLiteral("Анна")});
  // No wait comes before this, so the toast must not depend on the list's refresh.
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Личный чат \"Анна\" готов")});
  ASSERT_TRUE(waitUntil([&] { return chatListFetches() > fetches; })) << "the list refreshes";
  EXPECT_TRUE(shows([&] { return screen->row(id) != nullptr; }));
  EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("chat %1 Анна direct {}").arg(id)});

  // Without this the comparison of the whole list below would also find the direct chat opened
  // before.
  opened.clear();
  CreateGroupChatSheetState::Operations group = screen->groupChatOperations();
  const int64_t team = runTask(group.createGroupChat(QStringLiteral("Команда"), {{anna.slot}, {}}));
  // The second member list is empty, and its field is then left out of the body instead of being
  // sent empty.
  EXPECT_FALSE(lastBody(QStringLiteral("/chat")).contains("member_ids"));
  screen->groupChatCreated({team, QStringLiteral("Команда")});
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Группа \"Команда\" создана!")});
  EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("chat %1 Команда group {}").arg(team)});

  // A server that answers without an id: the sheet is told, nothing follows.
  chats.scriptBody(QStringLiteral("POST"), QStringLiteral("/chat"), Json{{"ok", true}});
  // Caught by hand because the message is checked as well as the type. Without an exception
  // ADD_FAILURE reports it; one of another type would escape and fail the test.
  try {
    runTask(direct.createDirectChat(anna.slot));
    ADD_FAILURE() << "an answer without an id fails";
  } catch (const AppException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("Сервер вернул некорректный id чата"));
  }
}

TEST_F(ChatScreenMenuTest, AnImportedChannelLeadsTheListAndOpensWithItsSourceFacts) {
  makeScreen();
  ASSERT_TRUE(loaded());
  TelegramPublicImportSheetState::Operations telegram = screen->telegramImportOperations();
  // An invite link is never looked up.
  EXPECT_TRUE(runTask(telegram.onResolve(QStringLiteral("https://t.me/+AbCdEf123"))).empty());
  // The empty result alone could come from a server that found nothing; the count of zero shows
  // that no request was made.
  EXPECT_EQ(chats.requestsTo(QStringLiteral("POST"), QStringLiteral("/chat/telegram/resolve")), 0);

  // The import count alone does not make a success: with no chat in the answer there is nothing to
  // open, and the operation throws.
  chats.scriptBody(QStringLiteral("POST"), QStringLiteral("/chat/external/telegram/create-and-import"),
                   Json{{"imported_count", 3}});
  TelegramPublicImportSheetState::ImportRequest request;
  request.candidate.sourceRef = QStringLiteral("news");
  request.candidate.title = QStringLiteral("Новости");
  request.limit = 20;
  try {
    runTask(telegram.onImport(request));
    ADD_FAILURE() << "an answer without a chat id fails";
  } catch (const AppException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("Не удалось создать Telegram-канал"));
  }
  EXPECT_TRUE(opened.empty());

  // The id arrives as text, "900", and must come out as the number 900 both in the list and in the
  // opened request.
  chats.scriptBody(QStringLiteral("POST"), QStringLiteral("/chat/external/telegram/create-and-import"),
                   Json::parse(R"({"chat":{"id":"900","title":"Новости","type":"external_channel",
                     "source_ref":"@news","last_synced_at":"2026-01-01T00:00:00Z"},
                     "imported_count":3,"sync_status":"running"})"));
  const TelegramPublicImportResult result = runTask(telegram.onImport(request));
  screen->channelImported(result);
  // Built from three parts of the answer: the title, the status "running" as "синхронизация
  // запущена", and the count 3 as "новых: 3".
  EXPECT_EQ(toasts.take(),
            QStringList{QStringLiteral("Канал \"Новости\" добавлен (синхронизация запущена, новых: 3)")});
  ASSERT_TRUE(shows([&] { return !screen->list()->items().empty(); }));
  EXPECT_EQ(screen->list()->items().front().chatId, 900) << "the channel shows at the top at once";
  ASSERT_EQ(opened.size(), 1u);
  // The comparison is on printed text, so the order of the keys counts as well as their values.
  // source_type is not in the answer above; the request adds it.
  EXPECT_EQ(opened[0], QStringLiteral("chat 900 Новости external_channel "
                                      R"({"source_type":"telegram","source_ref":"@news","sync_status":"running",)"
                                      R"("last_synced_at":"2026-01-01T00:00:00Z"})"));
}

TEST_F(ChatScreenMenuTest, AShareGoesToTheTappedChatWhichOpensEvenWhenTheSendFails) {
  const int64_t id = chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  makeScreen();
  ASSERT_TRUE(loaded());
  EXPECT_FALSE(screen->isShareMode());
  // Outside share mode a tap opens the chat.
  screen->handleChatTileTap(id);
  ASSERT_EQ(opened.size(), 1u);
  // Clears the ordinary opening, so what follows in `opened` belongs to the share alone.
  opened.clear();

  share->setPending(SharePayload{QStringLiteral("  ссылка дня  "), {}});
  // The snapshot follows on the list's clock, so share mode has to be waited for before a tap is
  // treated as a share.
  ASSERT_TRUE(shows([&] { return screen->snapshot().shareMode; }));
  refuse(QStringLiteral("POST"), QStringLiteral("/chat/%1/messages").arg(id));
  runTask(screen->handleShareChatTarget(row(id)));
  // "replace" shows that the share opens the chat through navigateToChatReplacing, not through the
  // call an ordinary tap uses.
  EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("replace %1").arg(id)}) << "opened whatever the send did";
  EXPECT_TRUE(screen->isShareMode()) << "a failed send keeps the share";
  EXPECT_TRUE(toasts.take().join('|').contains(QStringLiteral("Ошибка отправки")));

  opened.clear();
  // The refusal covered one request, so the same tap now goes through, and only this success ends
  // share mode.
  runTask(screen->handleShareChatTarget(row(id)));
  EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("replace %1").arg(id)});
  EXPECT_FALSE(screen->isShareMode());
  EXPECT_EQ(toasts.take().back(), QStringLiteral("Отправлено"));
  const Json sent = lastBody(QStringLiteral("/chat/%1/messages").arg(id));
  ASSERT_TRUE(sent.is_object());
  // The dump writes Cyrillic as it is and not as escapes, so the plain text would be found here if
  // it were in the body.
  EXPECT_EQ(sent.dump().find("ссылка дня"), std::string::npos) << "the text goes out encrypted only";
  EXPECT_TRUE(shows([&] { return !screen->snapshot().shareMode; }));
}

// A share whose answer was lost after the server took it stays pending; sent again, each of its
// messages goes under the id of its first send, so the chat holds it once.
TEST_F(ChatScreenMenuTest, AShareSentAgainAfterItsAnswerWasLostIsOneMessage) {
  FakeFileServer files{server};
  files.install(service);
  const QString photo = dir.file("photo.png");
  {
    QFile out(photo);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Eight Cyrillic letters are 16 bytes in UTF-8, the size stated for the file in the case
    // below. Changing the text means changing that number.
    out.write("картинка");
  }
  struct Case {
    const char* name;
    SharePayload payload;
    size_t messages;  // in the chat once sent: an encrypted file's caption is a message of its own
  };
  const Case cases[] = {
      {"a text", SharePayload{QStringLiteral("ссылка дня"), {}}, 1},
      {"a file with its caption",
       SharePayload{QStringLiteral("подпись"),
                    {ShareFile{photo, QStringLiteral("photo.png"), QStringLiteral("image/png"), 16}}},
       2},
  };
  // A chat for each case, made before the screen so that the first list holds both; a shared chat
  // would mix the message counts.
  std::vector<int64_t> ids;
  for (const Case& c : cases)
    ids.push_back(chats.createChat(me.slot, {anna.slot}, QStringLiteral("group"), QString::fromUtf8(c.name)));
  makeScreen();
  ASSERT_TRUE(loaded());
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    const int64_t id = ids[n];
    const QString path = QStringLiteral("/chat/%1/messages").arg(id);
    // Gathers the bodies anew at each call, oldest first, so index 0 is the first try and index 1
    // what was sent next.
    auto posts = [&] {
      std::vector<QByteArray> bodies;
      for (const auto& r : service.requestsTo(QStringLiteral("/api/v1") + path))
        if (r.method == QLatin1String("POST")) bodies.push_back(r.body);
      return bodies;
    };
    share->setPending(c.payload);
    // The server stores the message and still answers 504, so the client sees a failure although
    // the work was done.
    chats.script(QStringLiteral("POST"), path, {.status = 504, .detail = "gateway timeout", .actedOn = true});
    runTask(screen->handleShareChatTarget(row(id)));
    EXPECT_TRUE(screen->isShareMode()) << "the lost answer keeps the share";
    // Also holds for the file with its caption: the first failure stops the share, and the caption
    // has not been sent yet.
    ASSERT_EQ(chats.chat(id)->messages.size(), 1u) << "the server took it";

    runTask(screen->handleShareChatTarget(row(id)));
    EXPECT_FALSE(screen->isShareMode());
    // One message for the text and two for the file with its caption. A resend under a new id
    // would leave one more in either case.
    EXPECT_EQ(chats.chat(id)->messages.size(), c.messages);
    ASSERT_GE(posts().size(), 2u);
    // The same id would not be enough here: the body has to match byte for byte, so the retry
    // sends what the first try prepared.
    EXPECT_EQ(posts()[0].toStdString(), posts()[1].toStdString()) << "the first body went again";
    EXPECT_TRUE(toQString(chats.chat(id)->messages[0].value("client_message_id", std::string()))
                    .startsWith(QStringLiteral("share-%1-").arg(id)));
    // Drops this round's toasts, so the next case starts with an empty recorder.
    toasts.take();
  }
}

TEST_F(ChatScreenMenuTest, AShareToTheNotesChatGoesThroughTheNotesAndOpensThemOnlyWhenSent) {
  // A direct chat with no other member; the controller takes it for the notes and not for an
  // ordinary chat.
  const int64_t notesChat = chats.createChat(me.slot, {}, QStringLiteral("direct"), QStringLiteral("Заметки"));
  makeScreen();
  ASSERT_TRUE(loaded());
  const SharePayload payload{QStringLiteral("в заметки"), {}};
  share->setPending(payload);
  notesFailure = QStringLiteral("нет связи");
  runTask(screen->handleShareChatTarget(row(notesChat)));
  // The opposite of an ordinary chat, which opens even after a failed send.
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(screen->isShareMode()) << "a failure keeps the share";
  EXPECT_TRUE(toasts.take().isEmpty()) << "and tells nothing";
  notesFailure.reset();
  runTask(screen->handleShareChatTarget(row(notesChat)));
  // The payload arrives whole and once: the failed try left nothing in this list.
  EXPECT_EQ(notesShares, std::vector<SharePayload>{payload});
  EXPECT_FALSE(screen->isShareMode());
  EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("push /notes")});
  EXPECT_EQ(chats.requestsTo(QStringLiteral("POST"), QStringLiteral("/chat/%1/messages").arg(notesChat)), 0)
      << "not sent as an ordinary chat message";
}

TEST_F(ChatScreenMenuTest, AContactWithoutAChatGetsOneAndAFailedCreationKeepsTheShare) {
  Peer boris = addPeer();
  Peer vera = addPeer();
  // Boris gets a device because a share is sent to him at the end. Vera gets none, as she only has
  // to appear among the offered contacts.
  registerDevice(boris, QStringLiteral("dev-") + boris.slot, publicKeyOf(2));
  const int64_t archived = chats.createChat(me.slot, {boris.slot}, QStringLiteral("direct"), {});
  // Filled before the screen is made, so the contacts are there whenever the controller reads
  // them.
  for (const Peer* p : {&anna, &boris, &vera})
    localContacts.push_back(Json{{"id", toStd(p->slot)},
                                 {"display_name", toStd(p->slot == anna.slot    ? "Анна"
                                                        : p->slot == boris.slot ? "Борис"
                                                                                : "Вера")}});
  makeScreen();
  ASSERT_TRUE(loaded());
  runTask(screen->setChatArchived(archived, true));
  share->setPending(SharePayload{QStringLiteral("привет"), {}});
  auto offered = [&] {
    QStringList names;
    for (const Contact& c : screen->snapshot().shareContacts) names << c.displayName.value_or(c.id);
    return names;
  };
  ASSERT_TRUE(shows([&] {
    return offered() == QStringList({"Анна", "Вера"});
  })) << "the contact whose direct chat is archived is not offered: "
      << offered().join(',').toStdString();

  // A refused creation: told, the share kept, nowhere opened.
  refuse(QStringLiteral("POST"), QStringLiteral("/chat"));
  // A copy and not a reference, because the snapshot may change during the tries below.
  Contact annaContact = screen->snapshot().shareContacts.at(0);
  runTask(screen->handleShareContactTarget(annaContact));
  EXPECT_TRUE(toldOnce(QStringLiteral("Не удалось отправить: ")));
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(screen->isShareMode());

  // An answer without an id is a failure too.
  chats.scriptBody(QStringLiteral("POST"), QStringLiteral("/chat"), Json{{"id", 0}});
  runTask(screen->handleShareContactTarget(annaContact));
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Не удалось отправить: Не удалось создать личный чат")});

  const int fetches = chatListFetches();
  expireFetchMemo();
  // The third try runs the full path: create the direct chat, refresh the list, send the share,
  // open the chat.
  runTask(screen->handleShareContactTarget(annaContact));
  EXPECT_EQ(lastBody(QStringLiteral("/chat")),
            Json::parse(QStringLiteral(R"({"type":"direct","member_slot_ids":["%1"]})").arg(anna.slot).toStdString()));
  EXPECT_GT(chatListFetches(), fetches) << "the list was refreshed before sending";
  ASSERT_EQ(opened.size(), 1u);
  // The new chat's id is read back from the recorded navigation, so the check below is about the
  // very chat that was opened.
  const int64_t made = opened[0].mid(QStringLiteral("replace ").size()).toLongLong();
  EXPECT_EQ(chats.chat(made)->type, QStringLiteral("direct"));
  EXPECT_FALSE(screen->isShareMode());

  // The known chat of a contact is used as it is: no second creation.
  share->setPending(SharePayload{QStringLiteral("ещё"), {}});
  const int posts = chats.requestsTo(QStringLiteral("POST"), QStringLiteral("/chat"));
  opened.clear();
  // Only the slot is set, which is enough to find the existing direct chat, although that chat is
  // archived.
  Contact borisContact;
  borisContact.id = boris.slot;
  runTask(screen->handleShareContactTarget(borisContact));
  // Sending the share posts to the chat's messages path, which this count leaves out; an increase
  // would mean a second creation.
  EXPECT_EQ(chats.requestsTo(QStringLiteral("POST"), QStringLiteral("/chat")), posts);
  EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("replace %1").arg(archived)});
}

}  // namespace
