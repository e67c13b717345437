// The chat info screen drawn offscreen over the loopback chat service, in both themes: the group
// page with its banner, hints, admin star and remove buttons, the direct page, the media grid
// (an encrypted image a lock tile with nothing downloaded), the links, the empty texts, and the
// sheets and dialogs behind the taps, with what each sends.
#include "features/chat_info/screens/chat_info_screen.h"

#include "app_shell/screens/main_window.h"
#include "config/api_config.h"
#include "design/glass_theme_host.h"
#include "features/chat_creation/widgets/add_members_sheet.h"
#include "features/chat_info/screens/chat_info_header_view.h"
#include "features/chat_info/screens/chat_info_sheets.h"
#include "features/chat_info/screens/chat_info_tab_views.h"
#include "features/contacts/controllers/contact_details_sources.h"
#include "features/contacts/data/contacts_api.h"
#include "features/contacts/screens/user_profile_sheet.h"
#include "features/conversation/controller/conversation_fixture.h"
#include "models/contact.h"
#include "router/router.h"
#include "router/widgets/app_page_host.h"
#include "router/widgets/page_transition_layer.h"
#include "router/widgets/routed_page.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/media/avatar_cache_service.h"
#include "services/media/image_load_stats.h"
#include "services/notifications/app_notification_service.h"
#include "support/fake_file_server.h"
#include "support/fake_profile_server.h"
#include "support/fake_router_auth.h"
#include "support/loopback_hosts.h"
#include "support/missing_ports.h"
#include "support/recording_url_opener.h"
#include "support/screenshot.h"
#include "support/toast_recorder.h"
#include "utils/map_readers.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/surfaces/glass_action_list.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Both events go out through sendEvent, so the widget's handlers have run by the time this returns
// and a test may check their effect on the next line. The point is in the widget's own
// coordinates, which lets a test aim at a painted area such as a row or a retry rect that has no
// widget of its own. The release names the left button as its cause but holds no button down, as a
// real release does.
void click(QWidget* widget, QPointF at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// The fixture keeps one window at a time in `root` and records what the screen asks of its
// surroundings: navigations, closes, copied texts, opened links and videos. The accounts, the
// chat, the service and the test clock come from ConversationTest. These records are not reset
// between two windows of one test, so a test that opens a window per theme clears them or compares
// against a count taken earlier.
class ChatInfoScreenTest : public ConversationTest {
protected:
  // The base runs first because the lines below need its accounts `a` and `b` and its service. The
  // token issued here replaces the placeholder the member starts with, and every screen reads it
  // through a callback at the time of asking.
  void SetUp() override {
    ConversationTest::SetUp();
    files.install(service);
    toasts = std::make_unique<ToastRecorder>(toastClock);
    auth.account(b->slot)->displayName = QStringLiteral("Анна");
    token = auth.issueAccessToken(a->slot);
  }
  // The window goes before the base is torn down, since the screen in it holds plain pointers to
  // the account's chat client, its contacts and the clock. Tests that build their own windows
  // leave `root` null, and deleting null does nothing.
  void TearDown() override {
    delete root;
    root = nullptr;
    toasts.reset();
    ConversationTest::TearDown();
  }

  // The 32 bytes handed to addAccount are the seed repeated, so each account of a test needs its
  // own letter: 'c' and 'd' give two different ones. The returned slot is what createChat and the
  // member rows use to name the account.
  QString extraAccount(char seed, const QString& name) {
    const QString slot = auth.addAccount(QByteArray(32, seed));
    auth.account(slot)->displayName = name;
    return slot;
  }

  // Deleting the old root deletes the screen inside it, so a reference returned by an earlier call
  // is dead after the next one. Tests that loop over themes take a new reference in every turn and
  // use `screen` after the loop for the last one.
  ChatInfoScreen& open(ChatInfoScreenArgs args, bool dark = true) {
    delete root;
    // Sheets and dialogs open in place, so that a screenshot shows them.
    auto style = GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    root = new GlassThemeHost(style);
    // The host paints its own background from the style's scheme, so the light and dark
    // screenshots do not fall back on the platform's window colour.
    root->setAutoFillBackground(true);
    QPalette pal = root->palette();
    pal.setColor(QPalette::Window, style.scheme.background);
    root->setPalette(pal);
    root->resize(430, 940);
    screen = make(std::move(args), root, [this] { ++closes; });
    // There is no layout in the host, so the screen is stretched over its 430 by 940 pixels by
    // hand.
    screen->setGeometry(root->rect());
    root->show();
    return *screen;
  }
  // A screen over the loopback service whose pin and back button leave through `close`.
  ChatInfoScreen* make(ChatInfoScreenArgs args, QWidget* parent, std::function<void()> close, double topInset = 0) {
    // The ports point at the real client objects of account `a`, while whatever would leave the
    // screen is a recorder in the fixture. Values captured through `this` are read when the screen
    // calls, so `picked` and `uiContacts` may change after it is made; `profileSheet` and
    // `leaveOut` count at the moment of making.
    ChatInfoScreenState::Ports ports;
    ports.clock = &clock;
    ports.chat = a->chat.get();
    ports.loadLocalContacts = []() -> QCoro::Task<std::vector<Contact>> { co_return std::vector<Contact>{}; };
    ports.loadContactsForUi = [this]() -> QCoro::Task<std::vector<Json>> {
      auto copy = uiContacts;
      co_return copy;
    };
    ports.numericUserId = [this]() -> std::optional<int64_t> { return a->userId; };
    ports.navigateToChat = [this](int64_t id, QString title) { navigations.push_back({id, title}); };
    ports.onChanged = [this] { ++changes; };
    // The callback is copied here and again for the back button below, so leaving by an action
    // such as pinning and leaving by the button end in the same place and are counted together.
    ports.closeScreen = close;
    ports.openConversation = [this]() -> ChatController* { return a->controller.get(); };
    ports.contactKeys = &a->contacts;
    ports.pickImage = [this]() -> QCoro::Task<std::optional<QString>> {
      auto copy = picked;
      co_return copy;
    };
    ports.tempDir = dir.file("photos");
    ChatInfoScreenServices services;
    services.apiBase = a->api->baseUrl();
    services.token = [this] { return std::optional<QString>(token); };
    services.urls = &urls;
    services.avatars = &avatars;
    // No network image cache: the media tiles show their placeholders.
    services.media = MediaImageLoader({nullptr, nullptr, &stats});
    services.copyText = [this](const QString& text) { copied << text; };
    services.presentImages = [this](ChatInfoGallery::Presentation shown, std::function<void()> closed) {
      presented.push_back(std::move(shown));
      closeViewer = std::move(closed);
    };
    services.openVideo = [this](Json item, std::optional<QString> token) { videos.push_back({item, token}); };
    services.gallery.cache = &decrypted;
    services.gallery.tempDir = dir.file("private");
    services.topInset = topInset;
    services.profileSheet = profileSheet;
    // This runs after all services are filled and before they are moved into the screen, so a test
    // can strip exactly one of them and leave the rest intact.
    if (leaveOut) leaveOut(services);
    auto* made = new ChatInfoScreen(std::move(args), std::move(ports), std::move(services), parent);
    // The new screen is the context of the connection, so the connection ends with it. The
    // callback may be empty, as when the screen is built just to see whether construction is
    // refused, and is then skipped.
    QObject::connect(made, &ChatInfoScreen::backRequested, made, [close] {
      if (close) close();
    });
    return made;
  }
  // Returns once the member list is filled and the verification marks have settled, so that rows
  // and hints can be read without further waiting. A function returning a reference cannot use
  // ASSERT, so a timeout is recorded as a failure and the test goes on with the screen as it is.
  ChatInfoScreen& openLoaded(int64_t chatId, const QString& type, bool dark = true) {
    ChatInfoScreenArgs args;
    args.chatId = chatId;
    args.type = type;
    auto& s = open(args, dark);
    EXPECT_TRUE(waitUntil([&] { return s.state().members().size() > 0 && !s.state().verificationLoading(); }));
    return s;
  }
  // The overlay of `name` open over the window now.
  GlassOverlay* overlay(const QString& name) const {
    // An overlay that was told to close can stay in the widget tree until its deferred deletion.
    // Skipping those keeps a test from tapping the sheet of an earlier step when a second one of
    // the same name opens.
    for (auto* o : root->findChildren<GlassOverlay*>(name)) {
      if (!o->isClosing()) return o;
    }
    return nullptr;
  }
  // Rows count from 0, in the order the sheet lists them. A failed ASSERT leaves just this helper,
  // not the test that called it, and the sheet itself must not be null.
  void tapRow(GlassOverlay* sheet, int row) {
    auto* list = sheet->findChild<GlassActionList*>();
    ASSERT_NE(list, nullptr);
    click(list->row(row), list->row(row)->rect().center());
  }
  // The latest toast shown.
  QString toast() {
    // Toasts pile up over the whole test and the last one is returned, or an empty string before
    // the first. Waiting for a text therefore proves something new only when the toast before it
    // was a different one, which the order of steps in the tests takes care of.
    const QStringList& all = toasts->all();
    return all.isEmpty() ? QString() : all.last();
  }
  // The path is matched whole after the API prefix is put in front, so "/chat/5" does not pick up
  // "/chat/5/preferences" or "/chat/5/members". The result is a copy in order of arrival and
  // covers the whole test, both themes included.
  std::vector<RecordedRequest> requests(const QString& method, const QString& path) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : service.requests())
      if (r.method == method && r.path == QStringLiteral("/api/v1") + path) out.push_back(r);
    return out;
  }
  // The tab panel at the top of the view, under the app bar.
  void scrollToTabs() {
    // Pending layout work is done first, because the position of the tab panel is read from the
    // geometry it leaves. The 90 pixels keep the panel clear of the app bar, and the scroll bar
    // clamps the value on a page too short to scroll that far.
    QApplication::processEvents();
    screen->scroll()->verticalScrollBar()->setValue(screen->tabs()->y() - 90);
  }
  void shoot(const QString& name) {
    // Pending events are delivered first so that the picture shows the settled state. The check
    // covers the saving alone: no pixels are compared here.
    QApplication::processEvents();
    EXPECT_FALSE(saveScreenshot(root, name).isEmpty());
  }

  // Members are built in the order they are declared, and the media cache further down takes this
  // clock in its initialiser, so the clock has to stay above it.
  ManualClock toastClock;
  std::unique_ptr<ToastRecorder> toasts;
  // Owned by hand: open() and TearDown() delete it. The screen is its child, so `screen` is valid
  // just as long as the root it was made under.
  GlassThemeHost* root = nullptr;
  ChatInfoScreen* screen = nullptr;
  RecordingUrlOpener urls;
  AvatarCacheService avatars;
  ImageLoadStats stats;
  // Takes a service away before the next screen is made.
  std::function<void(ChatInfoScreenServices&)> leaveOut;
  FakeFileServer files{auth};
  // Built from the file server above it, so the two keep this order.
  FakeProfileServer profiles{auth, files};
  UserProfileSheet::Loading profileSheet;
  TempDir dir;
  // Takes its folder from `dir` and its time from `toastClock`; both must remain declared before
  // it.
  DecryptedMediaCacheService decrypted{dir.file("support"), toastClock};
  std::vector<Json> uiContacts;
  std::vector<std::pair<int64_t, QString>> navigations;
  int changes = 0;
  int closes = 0;
  QStringList copied;
  std::optional<QString> picked;
  std::vector<ChatInfoGallery::Presentation> presented;
  std::function<void()> closeViewer;
  std::vector<std::pair<Json, std::optional<QString>>> videos;
  QString token = QStringLiteral("tok-a");
};

TEST_F(ChatInfoScreenTest, RefusesToBeBuiltWithoutItsPictures) {
  using LeaveOut = std::function<void(ChatInfoScreenServices&)>;
  // Each table entry pairs the name of a service with an edit that makes `leaveOut` remove it. The
  // third argument supplies the untouched starting value, an empty function, with which nothing is
  // removed.
  const int64_t chat = chats.createChat(a->slot, {b->slot}, QStringLiteral("private"), QString());
  expectEachMissingPortNamed<LeaveOut>(
      {{"avatars", [](LeaveOut& l) { l = [](ChatInfoScreenServices& s) { s.avatars = nullptr; }; }},
       {"media", [](LeaveOut& l) { l = [](ChatInfoScreenServices& s) { s.media.reset(); }; }}},
      [] { return LeaveOut(); },
      [this, chat](LeaveOut l) {
        leaveOut = std::move(l);
        ChatInfoScreenArgs args;
        args.chatId = chat;
        args.type = QStringLiteral("private");
        // The screen has no parent to own it, so when construction does succeed it is deleted at
        // once.
        delete make(std::move(args), nullptr, {});
      });
  leaveOut = {};
}

TEST_F(ChatInfoScreenTest, AGroupPageShowsItsFrameAtOnceThenMembersWithHintsStarAndRemoveButtons) {
  const QString c = extraAccount('c', QStringLiteral("Вера"));
  const int64_t group = chats.createChat(a->slot, {b->slot, c}, QStringLiteral("group"), QStringLiteral("Команда"));
  // Three different roles are set up: `a` is the creator and the viewer, `b` an admin, Вера a
  // plain member. That gives every row a distinct expectation below.
  chats.chat(group)->details["created_by"] = a->userId;
  chats.chat(group)->details["description"] = "Обсуждаем релиз";
  chats.chat(group)->roles[b->slot] = "admin";
  for (const bool dark : {true, false}) {
    ChatInfoScreenArgs args;
    args.chatId = group;
    args.type = QStringLiteral("group");
    args.title = QStringLiteral("Команда (из списка)");
    auto& s = open(args, dark);
    // Before the first answer (the chat client keeps a short snapshot after it): the opener's
    // title and the three tabs.
    if (dark) {
      EXPECT_EQ(s.header()->vm().title, QStringLiteral("Команда (из списка)"));
    }
    // Read right after opening with no wait in between, so the tabs must come from the chat type
    // in the arguments and not from an answer of the service.
    EXPECT_EQ(s.tabs()->vm().titles,
              (std::vector<QString>{QStringLiteral("Участники"), QStringLiteral("Медиа"), QStringLiteral("Ссылки")}));
    ASSERT_TRUE(waitUntil([&] { return s.state().members().size() == 3 && !s.state().verificationLoading(); }));
    // The opener's title gives way to the one the service holds. The subtitle counts the creator
    // as well: createChat was given two slots, and the page shows 3.
    EXPECT_EQ(s.header()->vm().title, QStringLiteral("Команда"));
    EXPECT_EQ(s.header()->vm().subtitle, QStringLiteral("3 участников"));
    EXPECT_EQ(s.header()->vm().description, QStringLiteral("Обсуждаем релиз"));
    EXPECT_TRUE(s.header()->vm().canAdd);
    EXPECT_TRUE(s.header()->vm().editableAvatar);
    EXPECT_TRUE(s.editAction()->isVisibleTo(root));
    const auto& rows = s.tabs()->vm().members;
    ASSERT_EQ(rows.size(), 3u);
    int removable = 0;
    for (const auto& row : rows) {
      ASSERT_TRUE(row.hint.has_value());
      removable += row.removable ? 1 : 0;
      EXPECT_EQ(row.admin, row.slotId == b->slot);
    }
    // The viewer can remove the admin and the plain member but not himself, so 2 of the 3 rows
    // carry the button.
    EXPECT_EQ(removable, 2);
    s.scroll()->verticalScrollBar()->setValue(s.tabs()->y() - 90);
    shoot(QStringLiteral("chat_info_group_members_") + (dark ? "dark" : "light"));
    // Back to the top, since the next screenshot has to show the error banner in the header.
    s.scroll()->verticalScrollBar()->setValue(0);
    // A failed reload keeps the page under the banner, with its retry.
    chats.script("GET", QStringLiteral("/chat/%1").arg(group), {403, 0, QStringLiteral("нет")});
    // The task is run to its end, so the scripted 403 has been handled when the checks start. The
    // three member rows from the earlier load must still be there: a failed reload adds an error
    // and takes nothing away.
    runTask(s.state().loadData(true));
    ASSERT_TRUE(s.header()->vm().error.has_value());
    EXPECT_EQ(s.tabs()->vm().members.size(), 3u);
    shoot(QStringLiteral("chat_info_group_") + (dark ? "dark" : "light"));
    click(s.header(), s.header()->retryRect().center());
    // No wait stands between the click and this check, so the retry has to take the banner down at
    // once and not when the new answer comes.
    EXPECT_FALSE(s.header()->vm().error.has_value());
    ASSERT_TRUE(waitUntil([&] { return !s.state().verificationLoading(); }));
  }

  // Removing Вера: asked first, then the member goes.
  auto& s = *screen;
  // The order of the rows is not assumed; the row of Вера is looked up by slot, and its index is
  // then good for the remove rect of the same row.
  int index = 0;
  for (; index < 3 && s.tabs()->vm().members[size_t(index)].slotId != c; ++index) {
  }
  click(s.tabs(), s.tabs()->removeRect(index).center());
  GlassOverlay* question = overlay(QStringLiteral("remove_member_dialog"));
  ASSERT_NE(question, nullptr);
  // Closing the dialog with true gives the answer its confirm button would give. The row
  // disappears later, once the service has replied, hence the wait for 3 members to become 2.
  question->close(true);
  ASSERT_TRUE(waitUntil([&] { return s.tabs()->vm().members.size() == 2; }));
  // The path names the member by the numeric user id, while the rows are keyed by slot.
  EXPECT_EQ(requests("DELETE", QStringLiteral("/chat/%1/members/%2").arg(group).arg(auth.account(c)->userId)).size(),
            1u);
  EXPECT_EQ(toast(), QStringLiteral("Участник удалён"));
}

TEST_F(ChatInfoScreenTest, ADirectPageHasTwoTabsNoHintsNoRemovalAndTheQuickProfileWrites) {
  // The viewer is the creator here too, so the missing add, edit and remove controls below follow
  // from the chat being direct and not from a lack of rights.
  chats.chat(chat)->details["created_by"] = a->userId;
  auto& s = openLoaded(chat, QStringLiteral("direct"), false);
  EXPECT_EQ(s.tabs()->vm().titles, (std::vector<QString>{QStringLiteral("Профиль"), QStringLiteral("Медиа")}));
  EXPECT_EQ(s.header()->vm().subtitle, QStringLiteral("Личный чат"));
  EXPECT_FALSE(s.header()->vm().canAdd);
  EXPECT_FALSE(s.header()->vm().editableAvatar);
  EXPECT_FALSE(s.editAction()->isVisibleTo(root));
  for (const auto& row : s.tabs()->vm().members) {
    EXPECT_FALSE(row.hint);
    EXPECT_FALSE(row.removable);
  }
  shoot("chat_info_direct_light");

  // The peer's quick profile: no stored key, so no QR; "Написать" finds the direct chat by slot.
  int peer = 0;
  for (; s.tabs()->vm().members[size_t(peer)].slotId != b->slot; ++peer) {
  }
  click(s.tabs(), s.tabs()->memberRect(peer).center());
  ASSERT_TRUE(waitUntil([&] { return root->findChild<AppButton*>("profile_write") != nullptr; }));
  // Checked after the write button has appeared: the sheet's buttons exist by then, so the absence
  // of the QR button is a result and not a matter of timing.
  EXPECT_EQ(root->findChild<AppButton*>("profile_qr"), nullptr);
  auto* write = root->findChild<AppButton*>("profile_write");
  click(write, write->rect().center());
  ASSERT_TRUE(waitUntil([&] { return !navigations.empty(); }));
  const auto bySlot = requests("POST", "/chat/by-slot");
  ASSERT_EQ(bySlot.size(), 1u);
  // The whole body is compared, so an extra field would fail as well. The chat the service answers
  // with is the fixture's own, which is why the navigation below carries the id of `chat` and not
  // of a new one.
  EXPECT_EQ(bySlot[0].body, QByteArray("{\"contact_slot_id\":\"") + b->slot.toUtf8() + "\"}");
  EXPECT_EQ(navigations[0].first, chat);

  // With the peer's key stored the sheet offers the QR card too.
  ContactPublicKey key;
  key.userId = b->userId;
  key.publicKey = publicKeyOf(1);
  // Saved into the same contact store the screen was given as its key source, so the next opening
  // of the sheet finds it without rebuilding the screen.
  runTask(a->contacts.saveContactPublicKey(key));
  // Qt does not carry out deferred deletions while events are merely being processed, so they are
  // flushed by hand. Without that the old sheet could stay in the tree, and the wait below, which
  // needs its write button gone, might not end.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(waitUntil([&] { return root->findChild<AppButton*>("profile_write") == nullptr; }));
  click(s.tabs(), s.tabs()->memberRect(peer).center());
  ASSERT_TRUE(waitUntil([&] { return root->findChild<AppButton*>("profile_qr") != nullptr; }));
  shoot("chat_info_profile_sheet_light");
}

// Anna's own gallery and profile text live on the service; the member's sheet reads them there
// when the screen was handed the sheet's loading, and shows only the member row's snapshot when
// it was not. Either way "Написать сообщение" stays the screen's own.
TEST_F(ChatInfoScreenTest, AMembersProfileSheetLoadsTheGalleryAndTextTheServiceHolds) {
  // Installed before the requests that follow, because the gallery and the profile text are
  // written through the same service that the sheet later reads. Three pictures are posted, which
  // makes the counter read "1/3" when the first one is shown.
  profiles.install(service);
  for (const char* url : {"/avatars/b1.png", "/avatars/b2.png", "/avatars/b3.png"})
    runTask(b->api->post("/users/me/avatars", Json{{"avatar_url", url}}));
  runTask(b->api->patch("/crypto-users/me", Json{{"about", "Пишу по вечерам"}}));
  chats.chat(chat)->details["created_by"] = a->userId;
  QStringList shared;
  ContactsApi remote(*a->api);

  for (const bool loading : {false, true}) {
    SCOPED_TRACE(loading ? "with the sheet's loading" : "without it");
    // The screen takes its copy when it is made, so the loading has to be set or emptied before
    // openLoaded is called.
    profileSheet = {};
    if (loading) {
      profileSheet.ports = ContactDetailsSources::sheetPorts(&remote, nullptr, nullptr);
      profileSheet.shareInApp = [&shared](QWidget*, const QString& text) { shared << text; };
    }
    // The previous turn left a navigation behind; without clearing it the wait after the write
    // button would be over before the button did anything.
    navigations.clear();
    auto& s = openLoaded(chat, QStringLiteral("direct"), false);
    int peer = 0;
    for (; s.tabs()->vm().members[size_t(peer)].slotId != b->slot; ++peer) {
    }
    // The open sheet's content and one of its rows, found anew: a load rebuilds the rows.
    auto content = [&]() -> UserProfileSheet* {
      // The lookup passes over overlays that are closing, so null means that the sheet is either
      // gone or on its way out. The wait before the second opening relies on this.
      GlassOverlay* open = overlay(QStringLiteral("profile_sheet"));
      return open ? open->findChild<UserProfileSheet*>() : nullptr;
    };
    auto row = [&](const char* name) -> AppButton* {
      // The pointer is good for immediate use and not for keeping across a wait, which is why
      // callers ask for the row again in every condition.
      UserProfileSheet* sheet = content();
      return sheet ? sheet->findChild<AppButton*>(name) : nullptr;
    };
    click(s.tabs(), s.tabs()->memberRect(peer).center());
    ASSERT_TRUE(waitUntil([&] { return content() != nullptr; }));
    if (loading) {
      // The gallery and the profile text arrive by two requests, in either order.
      ASSERT_TRUE(waitUntil([&] {
        return content() && content()->model().counter == QStringLiteral("1/3") &&
               !content()->model().about.isEmpty();
      }));
      EXPECT_EQ(content()->model().about, QStringLiteral("Пишу по вечерам"));
    } else {
      // A row snapshot has neither pictures nor a text for this member, so the counter shows "0/0"
      // and the text stays empty even though the service holds both.
      EXPECT_EQ(content()->model().counter, QStringLiteral("0/0"));
      EXPECT_EQ(content()->model().about, QString());
      ASSERT_TRUE(row("profile_share_app"));
      EXPECT_FALSE(row("profile_share_app")->isEnabled()) << "no share into a chat without the loading";
    }
    AppButton* write = row("profile_write");
    ASSERT_TRUE(write);
    click(write, write->rect().center());
    ASSERT_TRUE(waitUntil([&] { return !navigations.empty(); }));
    EXPECT_EQ(navigations[0].first, chat);
    // The rest of the turn presses the share button, which was just shown to be disabled without
    // the loading.
    if (!loading) continue;

    // The share into a chat goes to the loading's sheet of chats, after the profile closed.
    ASSERT_TRUE(waitUntil([&] { return content() == nullptr; }));
    click(s.tabs(), s.tabs()->memberRect(peer).center());
    ASSERT_TRUE(waitUntil([&] { return row("profile_share_app") && row("profile_share_app")->isEnabled(); }));
    AppButton* share = row("profile_share_app");
    click(share, share->rect().center());
    ASSERT_TRUE(waitUntil([&] { return !shared.isEmpty(); }));
    // The text is compared by its ending alone: it must close with the member's own slot, whatever
    // is written before it.
    EXPECT_TRUE(shared.front().endsWith(QStringLiteral("ID: ") + b->slot)) << shared.front().toStdString();
  }
}

TEST_F(ChatInfoScreenTest, TheMediaGridLocksEncryptedImagesAndTheLinksOpenInFull) {
  // The loopback service is this account's own server: its file URLs carry the token.
  ApiConfig::configure(mediaLoopbackHosts());
  // ApiConfig holds its hosts for the whole process. A destructor puts the defaults back even when
  // an ASSERT leaves the test early, so later tests do not inherit the loopback hosts.
  struct Restore {
    ~Restore() { ApiConfig::configure(ServerHostSettings{}); }
  } restore;
  // The prefix has 20 characters and the tail 70, so the link is 90 long and passes the limit of
  // 80 at which the links tab cuts.
  const QString longLink = QStringLiteral("https://example.org/") + QString(70, QLatin1Char('a'));
  // One message with two links and no file: it adds nothing to the media grid. The five file
  // messages after it become tiles 0 to 4 in the order they are added: picture, sealed image,
  // foreign video, PDF, own video.
  chats.addMessage(chat, b->slot,
                   Json{{"text", "см. HTTPS://Site.example/x и " + toStd(longLink)}, {"encrypted", false}});
  const QString picture = files.addFile(b->slot, QByteArray("\x89PNG"), "p.png", "image/png");
  chats.addMessage(chat, b->slot,
                   Json{{"text", ""},
                        {"encrypted", false},
                        {"file",
                         {{"id", toStd(picture)},
                          {"url", "/api/v1/files/" + toStd(picture) + "/download"},
                          {"mime", "image/png"},
                          {"name", "p.png"}}}});
  chats.addMessage(
      chat, b->slot,
      Json{{"text", ""},
           {"encrypted", true},
           {"nonce", "n"},
           {"mac", "m"},
           {"encrypted_keys", {{"1:d", "k"}}},
           {"file", {{"url", "/api/v1/files/sealed/download"}, {"mime", "image/jpeg"}, {"name", "s.jpg"}}}});
  chats.addMessage(
      chat, b->slot,
      Json{{"text", ""}, {"encrypted", false}, {"file", {{"url", "/files/v.mp4"}, {"mime", "video/mp4"}}}});
  chats.addMessage(
      chat, b->slot,
      Json{{"text", ""},
           {"encrypted", false},
           {"file", {{"url", "https://docs.example/plan.pdf"}, {"mime", "application/pdf"}, {"name", "plan.pdf"}}}});
  chats.addMessage(chat, b->slot,
                   Json{{"text", ""},
                        {"encrypted", false},
                        {"file", {{"url", "/api/v1/files/clip/download"}, {"mime", "video/mp4"}}}});
  for (const bool dark : {true, false}) {
    ChatInfoScreenArgs args;
    args.chatId = chat;
    args.type = QStringLiteral("direct");
    args.initialTab = QStringLiteral("links");
    auto& s = open(args, dark);
    // "links" on a two-tab chat opens on "Медиа".
    EXPECT_EQ(s.currentTab(), 1);
    ASSERT_TRUE(waitUntil([&] { return s.tabs()->vm().media.size() == 5; }));
    // Counted before the grid is drawn for the screenshot. At most one more download may follow,
    // the plain picture's; a second would mean that the sealed image was fetched too.
    const int downloads = files.downloadRequests();
    for (int i = 0; i < 5; ++i) {
      const bool encrypted = mapread::isTrue(s.tabs()->vm().media[size_t(i)], "encrypted_payload");
      const bool plainImage = s.tabs()->vm().media[size_t(i)]["type"] == "image" && !encrypted;
      // Of the five tiles just the unencrypted image has an image widget. The sealed one is an
      // image by type as well, so the type alone must not decide.
      EXPECT_EQ(s.tabs()->tileImage(i) != nullptr, plainImage) << i;
    }
    scrollToTabs();
    shoot(QStringLiteral("chat_info_media_") + (dark ? "dark" : "light"));
    // The lock tile fetched nothing.
    EXPECT_LE(files.downloadRequests(), downloads + 1);
  }
  auto& s = *screen;
  // The picture tile asks with the token (our own file URL); the video is not ours, so the
  // viewer gets none; a document goes to the browser.
  ASSERT_NE(s.tabs()->tileImage(0), nullptr);
  ASSERT_TRUE(s.tabs()->tileImage(0)->params().headers.has_value());
  EXPECT_EQ(s.tabs()->tileImage(0)->params().headers->value("Authorization"), "Bearer " + token);
  // Tile 2 is "/files/v.mp4", which lies outside the API's file path; tile 4 is
  // "/api/v1/files/clip/download". The pair shows that the token is decided by the address and not
  // by the kind of media.
  click(s.tabs(), s.tabs()->tileRect(2).center());
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_FALSE(videos[0].second.has_value());
  click(s.tabs(), s.tabs()->tileRect(3).center());
  ASSERT_EQ(urls.external.size(), 1);
  EXPECT_EQ(urls.external[0], QUrl("https://docs.example/plan.pdf"));
  // A video on our own file URL gets the token.
  click(s.tabs(), s.tabs()->tileRect(4).center());
  ASSERT_EQ(videos.size(), 2u);
  EXPECT_EQ(videos[1].second, token);

  // The group set shows the links tab; a long link is cut to 80 and opens whole.
  const QString c = extraAccount('c', QStringLiteral("Вера"));
  // A direct chat has two tabs and no place for links, so this part needs a group, where the links
  // tab has index 2.
  const int64_t group = chats.createChat(a->slot, {b->slot, c}, QStringLiteral("group"), QStringLiteral("Ссылки"));
  chats.addMessage(group, b->slot, Json{{"text", toStd(longLink)}, {"encrypted", false}});
  chats.addMessage(group, b->slot, Json{{"text", "HTTPS://Site.example/x"}, {"encrypted", false}});
  for (const bool dark : {true, false}) {
    ChatInfoScreenArgs args;
    args.chatId = group;
    args.type = QStringLiteral("group");
    args.initialTab = QStringLiteral("links");
    auto& g = open(args, dark);
    EXPECT_EQ(g.currentTab(), 2);
    ASSERT_TRUE(waitUntil([&] { return g.tabs()->vm().links.size() == 2; }));
    scrollToTabs();
    shoot(QStringLiteral("chat_info_links_") + (dark ? "dark" : "light"));
  }
  // For the link of 90 characters the shown text is its first 80 plus three dots, 83 in all. The
  // clicks below check that the full address is opened and not this shortened one.
  EXPECT_EQ(ChatInfoTabsView::shownLink(longLink), longLink.left(80) + QStringLiteral("..."));
  // The PDF opened earlier is still in the list and would make the count below 3 instead of 2.
  urls.external.clear();
  for (int i = 0; i < 2; ++i) click(screen->tabs(), screen->tabs()->linkRect(i).center());
  ASSERT_EQ(urls.external.size(), 2);
  // Looked up with contains because the order of the links in the tab is not fixed here. QUrl
  // lowercases scheme and host while parsing, so the mixed-case address is compared as an address
  // and not letter by letter.
  EXPECT_TRUE(urls.external.contains(QUrl(longLink)));
  EXPECT_TRUE(urls.external.contains(QUrl("HTTPS://Site.example/x")));
}

TEST_F(ChatInfoScreenTest, AChatWithoutMessagesShowsBothEmptyTexts) {
  const QString c = extraAccount('c', QStringLiteral("Вера"));
  const int64_t group = chats.createChat(a->slot, {b->slot, c}, QStringLiteral("group"), QStringLiteral("Пусто"));
  // In a group, 1 is the media tab and 2 the links tab; tab 0, the members, is never empty here.
  for (const int tab : {1, 2}) {
    for (const bool dark : {true, false}) {
      auto& s = openLoaded(group, QStringLiteral("group"), dark);
      ASSERT_TRUE(
          waitUntil([&] { return chats.requestsTo("GET", QStringLiteral("/chat/%1/messages").arg(group)) > 0; }));
      s.selectTab(tab);
      EXPECT_TRUE(s.tabs()->vm().media.empty());
      EXPECT_TRUE(s.tabs()->vm().links.empty());
      scrollToTabs();
      shoot(QStringLiteral("chat_info_empty_%1_").arg(tab == 1 ? "media" : "links") + (dark ? "dark" : "light"));
    }
  }
  // The wording is compared through the state's own functions; whether it is drawn is left to the
  // screenshots above.
  EXPECT_EQ(ChatInfoScreenState::noMediaText(), QStringLiteral("Нет медиафайлов"));
  EXPECT_EQ(ChatInfoScreenState::noLinksText(), QStringLiteral("Нет ссылок"));
}

TEST_F(ChatInfoScreenTest, TheQuickActionsSheetsAndDialogsSendWhatWasChosen) {
  const QString c = extraAccount('c', QStringLiteral("Вера"));
  const int64_t group = chats.createChat(a->slot, {b->slot, c}, QStringLiteral("group"), QStringLiteral("Команда"));
  chats.chat(group)->details["created_by"] = a->userId;
  // Muting, clearing, the encryption switches and pinning all go to this one path, so the tests
  // below tell them apart by the body of the latest request.
  const QString prefs = QStringLiteral("/chat/%1/preferences").arg(group);
  for (const bool dark : {true, false}) {
    auto& s = openLoaded(group, QStringLiteral("group"), dark);
    const QString suffix = dark ? "dark" : "light";

    // Sound: the mute sheet; "15 минут" mutes, on the test clock to the minute.
    click(s.header(), s.header()->actionRect(ChatInfoHeaderView::Action::sound).center());
    GlassOverlay* mute = overlay("mute_sheet");
    ASSERT_NE(mute, nullptr);
    shoot("chat_info_mute_sheet_" + suffix);
    // The dark turn has already sent requests to the same path when the light one begins, so the
    // check is for one more than before and not for a fixed number.
    const int patches = int(requests("PATCH", prefs).size());
    tapRow(mute, 0);
    ASSERT_TRUE(waitUntil([&] { return int(requests("PATCH", prefs).size()) == patches + 1; }));
    // Waited for separately: the service records the request before its answer reaches the screen,
    // so the header may still show the old state when the first wait ends.
    ASSERT_TRUE(waitUntil([&] { return s.header()->vm().muted; }));
    EXPECT_EQ(toast(), QStringLiteral("Уведомления отключены"));
    // Kept by value, because the list returned by requests() is a temporary and is gone at the end
    // of the statement.
    const Json body = *requests("PATCH", prefs).back().json();
    EXPECT_TRUE(QString::fromStdString(body["muted_until"].get<std::string>()).endsWith('Z'));
    EXPECT_EQ(s.header()->actionLabel(ChatInfoHeaderView::Action::sound), QStringLiteral("до 15 мин"));
    // Muted, the button unmutes at once.
    click(s.header(), s.header()->actionRect(ChatInfoHeaderView::Action::sound).center());
    ASSERT_TRUE(waitUntil([&] { return !s.header()->vm().muted; }));
    // The key has to be present with a null value: at() throws when it is missing, so leaving the
    // field out does not pass for unmuting.
    EXPECT_TRUE(requests("PATCH", prefs).back().json()->at("muted_until").is_null());
    EXPECT_EQ(toast(), QStringLiteral("Уведомления включены"));

    // More: the menu; "В архив" only points at the chat list.
    click(s.header(), s.header()->actionRect(ChatInfoHeaderView::Action::more).center());
    GlassOverlay* more = overlay("more_menu");
    ASSERT_NE(more, nullptr);
    shoot("chat_info_more_menu_" + suffix);
    tapRow(more, 1);
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Используйте меню в списке чатов"); }));

    // More → clear: the scope dialog; "Только у меня" clears for this account.
    s.showMoreMenu();
    ASSERT_NE(overlay("more_menu"), nullptr);
    tapRow(overlay("more_menu"), 2);
    ASSERT_TRUE(waitUntil([&] { return overlay("clear_history_dialog") != nullptr; }));
    shoot("chat_info_clear_dialog_" + suffix);
    // The button is looked up by its object name, so the dialog may change the order or the
    // wording of its choices without breaking this step.
    auto* self = overlay("clear_history_dialog")->findChild<GlassGradientButton*>("clear_self");
    click(self, self->rect().center());
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("История чата очищена"); }));
    const Json cleared = *requests("PATCH", prefs).back().json();
    EXPECT_EQ(cleared["clear_scope"], "self");

    // "Изм.": the edit dialog; an emptied title and the same description send nothing.
    click(s.editAction(), s.editAction()->rect().center());
    GlassOverlay* edit = overlay("edit_group_dialog");
    ASSERT_NE(edit, nullptr);
    shoot("chat_info_edit_dialog_" + suffix);
    // The dialog's result is a list of title and description. The group has no description, so the
    // empty second string equals what is stored, and an empty title counts as no change; nothing
    // is left to send.
    edit->close(QStringList{QString(), QString()});
    // One short run of the event loop gives a request sent by mistake the chance to go out before
    // the check that there is none.
    QTest::qWait(1);
    EXPECT_TRUE(requests("PATCH", QStringLiteral("/chat/%1").arg(group)).empty());

    // The avatar: the photo sheet, without "Удалить фото" while there is no photo.
    click(s.header(), s.header()->avatarRect().center());
    GlassOverlay* photo = overlay("photo_actions");
    ASSERT_NE(photo, nullptr);
    // One row, for choosing a picture; the removal row joins it when the group has an avatar, as
    // the next test shows.
    EXPECT_EQ(photo->findChild<GlassActionList*>()->rowCount(), 1);
    shoot("chat_info_photo_actions_" + suffix);
    photo->close();

    // The chat id goes to the clipboard.
    click(s.header(), s.header()->copyIdRect().center());
    EXPECT_EQ(copied.back(), QString::number(group));
    EXPECT_EQ(toast(), QStringLiteral("ID скопирован"));
  }

  // A switch moves at once and sends the whole policy with that one flag turned.
  {
    auto& s = *screen;
    // This block goes on with the light window, the last one opened by the loop.
    const int before = int(requests("PATCH", prefs).size());
    click(s.header(), s.header()->switchRect(ChatPolicyMessageType::image, false).center());
    // Read straight after the click, before the service could answer, so the switch has to change
    // the local policy first and send it afterwards.
    EXPECT_TRUE(s.header()->vm().policy.forType(ChatPolicyMessageType::image).allowPlaintextOnFailure());
    ASSERT_TRUE(waitUntil([&] { return int(requests("PATCH", prefs).size()) == before + 1; }));
    const Json sent = requests("PATCH", prefs).back().json()->at("encryption_policy");
    // The image type now allows plaintext on failure while still requiring encryption, and the
    // text type keeps its values. Checking an untouched type proves that the whole policy is sent
    // and not just the changed flag.
    EXPECT_EQ(sent["image"], (Json{{"require_encryption", true}, {"allow_plaintext_on_failure", true}}));
    EXPECT_EQ(sent["text"], (Json{{"require_encryption", true}, {"allow_plaintext_on_failure", false}}));
  }

  // Pin: sent, then the screen leaves.
  auto& s = *screen;
  s.showMoreMenu();
  tapRow(overlay("more_menu"), 0);
  // Nothing in the steps above leaves the screen, so the counter is still 0 here even after two
  // windows, and pinning makes it 1.
  ASSERT_TRUE(waitUntil([&] { return closes == 1; }));
  EXPECT_EQ(requests("PATCH", prefs).back().body, QByteArray(R"({"pinned":true})"));
}

TEST_F(ChatInfoScreenTest, TheGroupPhotoSheetOffersRemovalWhileThereIsAPhotoAndAsksFirst) {
  const QString c = extraAccount('c', QStringLiteral("Вера"));
  const int64_t group = chats.createChat(a->slot, {b->slot, c}, QStringLiteral("group"), QStringLiteral("Команда"));
  chats.chat(group)->details["created_by"] = a->userId;
  // Set on the service before the first load. The screen gets a photo from it, and the sheet then
  // has a second row, index 1, for removing it.
  chats.chat(group)->details["avatar_url"] = "/avatars/team.png";
  for (const bool dark : {true, false}) {
    auto& s = openLoaded(group, QStringLiteral("group"), dark);
    ASSERT_TRUE(s.state().avatarUrl().has_value());
    click(s.header(), s.header()->avatarRect().center());
    GlassOverlay* photo = overlay("photo_actions");
    ASSERT_NE(photo, nullptr);
    ASSERT_EQ(photo->findChild<GlassActionList*>()->rowCount(), 2);
    tapRow(photo, 1);
    ASSERT_TRUE(waitUntil([&] { return overlay("remove_photo_dialog") != nullptr; }));
    shoot(QStringLiteral("chat_info_remove_photo_dialog_") + (dark ? "dark" : "light"));
    // The dark turn cancels and the light one confirms, in that order: the photo must survive the
    // first turn for the sheet of the second to offer its removal. It also means that the single
    // PATCH counted at the end belongs to the light turn.
    if (dark) {
      // "Отмена" sends nothing.
      overlay("remove_photo_dialog")->close(false);
      QApplication::processEvents();
      EXPECT_TRUE(requests("PATCH", QStringLiteral("/chat/%1").arg(group)).empty());
      continue;
    }
    overlay("remove_photo_dialog")->close(true);
    ASSERT_TRUE(waitUntil([&] { return !s.state().avatarUrl().has_value(); }));
    const auto patches = requests("PATCH", QStringLiteral("/chat/%1").arg(group));
    ASSERT_EQ(patches.size(), 1u);
    // Removal is an explicit null for the avatar, with no other field in the body, so the title
    // and the description are left alone.
    EXPECT_EQ(patches[0].body, QByteArray(R"({"avatar_url":null})"));
    EXPECT_EQ(toast(), QStringLiteral("Фото группы удалено"));
  }
}

TEST_F(ChatInfoScreenTest, AddingOffersTheContactsThatAreNotMembersAndToastsWhatWasAdded) {
  const QString c = extraAccount('c', QStringLiteral("Вера"));
  const QString d = extraAccount('d', QStringLiteral("Глеб"));
  const int64_t group = chats.createChat(a->slot, {b->slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  chats.chat(group)->details["created_by"] = a->userId;
  // The third contact carries its slot under "id" instead of "slot_id", and both forms must be
  // understood. Of the three contacts the first is a member already, which leaves 2 to offer.
  uiContacts = {Json{{"slot_id", toStd(b->slot)}, {"display_name", "Анна"}},
                Json{{"slot_id", toStd(c)}, {"display_name", "Вера"}},
                Json{{"id", toStd(d)}, {"display_name", "Глеб"}}};
  auto& s = openLoaded(group, QStringLiteral("group"));
  click(s.header(), s.header()->actionRect(ChatInfoHeaderView::Action::add).center());
  ASSERT_TRUE(waitUntil([&] { return overlay("add_members_sheet") != nullptr; }));
  auto* sheet = overlay("add_members_sheet")->findChild<AddMembersSheet*>();
  ASSERT_NE(sheet, nullptr);
  // Анна is a member already.
  EXPECT_EQ(sheet->selection().entries().size(), 2u);
  shoot("chat_info_add_members_dark");
  // The choice is set directly instead of by tapping rows; the submit button is then pressed for
  // real, so the sending still runs through the sheet.
  sheet->setSelectedIds({c, d});
  click(sheet->footer(), sheet->footer()->submitRect().center());
  // The group starts with the creator and one member, so adding two makes 4. Both go in a single
  // POST, and the toast gives the number added, not the new total.
  ASSERT_TRUE(waitUntil([&] { return s.tabs()->vm().members.size() == 4; }));
  const auto posts = requests("POST", QStringLiteral("/chat/%1/members").arg(group));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(toast(), QStringLiteral("Участники добавлены: 2"));
  // A lower bound, since the number of change notices for one addition is not something the test
  // fixes.
  EXPECT_GE(changes, 1);
}

TEST_F(ChatInfoScreenTest, TheGalleryOpensBehindTheLoaderAndAFailureClosesItWithATheToast) {
  const QString picture = files.addFile(b->slot, QByteArray("\x89PNG"), "p.png", "image/png");
  chats.addMessage(
      chat, b->slot,
      Json{{"text", ""},
           {"encrypted", false},
           {"file", {{"id", toStd(picture)}, {"url", "https://cdn.example/p.png"}, {"mime", "image/png"}}}});
  chats.addMessage(chat, b->slot,
                   Json{{"text", ""},
                        {"encrypted", true},
                        {"nonce", "n"},
                        {"mac", "m"},
                        {"encrypted_keys", {{"1:d", "k"}}},
                        {"file", {{"url", "/api/v1/files/missing/download"}, {"mime", "image/jpeg"}}}});
  ChatInfoScreenArgs args;
  args.chatId = chat;
  args.type = QStringLiteral("direct");
  args.initialTab = QStringLiteral("media");
  auto& s = open(args);
  ASSERT_TRUE(waitUntil([&] { return s.tabs()->vm().media.size() == 2; }));
  // The task runs up to its first suspension inside this call, so the loader must already be open
  // on the next line. Running the task to its end then shows that the loader is taken down again
  // on the failing path.
  auto opening = s.openMediaItem(0);
  EXPECT_NE(overlay("gallery_loader"), nullptr);
  runTask(std::move(opening));
  EXPECT_EQ(overlay("gallery_loader"), nullptr);
  EXPECT_TRUE(presented.empty());
  // The beginning alone is compared, because the rest of the toast is the text of the error.
  EXPECT_TRUE(toast().startsWith(QStringLiteral("Не удалось открыть изображение: ")));
}

// The conversation's page under the pushed screen: its name, so that the screenshot shows it.
class ChatPage : public QLabel, public RoutedPage {
public:
  ChatPage(const PageSpec& page, QWidget* parent) : QLabel(QStringLiteral("/chat page"), parent) {
    // A label is transparent by default; filled, it covers what lies below it in the page host.
    setAutoFillBackground(true);
    (void)page;
  }
  void setPageSpec(const PageSpec&) override {}
};

TEST_F(ChatInfoScreenTest, PushedOverTheConversationPageAndEmbeddedInTheSplitPane) {
  const QString c = extraAccount('c', QStringLiteral("Вера"));
  const int64_t group = chats.createChat(a->slot, {b->slot, c}, QStringLiteral("group"), QStringLiteral("Команда"));
  chats.chat(group)->details["created_by"] = a->userId;
  FakeRouterAuth routerAuth;
  routerAuth.set(FakeRouterAuth::signedIn());
  for (const bool dark : {true, false}) {
    // The window, the router and the host are declared in the order they depend on each other, so
    // they are destroyed in reverse: the host goes before the router and the pages it works on.
    MainWindow window;
    window.themeHost()->setGlassStyle(GlassStyle::forDark(dark));
    window.resize(430, 900);
    Router router(routerAuth, QStringLiteral("/?tab=0"));
    AppPageHost host(router, window.pages(),
                     [](const PageSpec& page, QWidget* parent) -> QWidget* { return new ChatPage(page, parent); });
    ChatInfoScreen* pushed = nullptr;
    host.setPagelessFactory(QStringLiteral("chat-info"), [&](const NavigatorEntry& route, QWidget* parent) -> QWidget* {
      // The key is copied because the close callback outlives this call, while `route` is a
      // reference handed in for its duration.
      const QString key = route.key;
      // The arguments are read back from the route's values, so the trip through toRouteValues and
      // fromRouteValues is tested too; the chat id is checked after the push.
      pushed =
          make(ChatInfoScreenArgs::fromRouteValues(route.extra), parent, [&router, key] { router.removeRoute(key); });
      return pushed;
    });
    window.show();
    router.push(QStringLiteral("/chat/%1?title=Команда").arg(group));
    // The first transition is completed before the next page is pushed, so the second one starts
    // from a page at rest and currentPage() gives a settled answer.
    host.finishTransition();
    ChatInfoScreenArgs args;
    args.title = QStringLiteral("Команда");
    args.type = QStringLiteral("group");
    args.chatId = group;
    const QString key = router.pushPageless(QStringLiteral("chat-info"), args.toRouteValues());
    host.finishTransition();
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(host.currentPage(), pushed);
    EXPECT_EQ(pushed->state().args().chatId, group);
    ASSERT_TRUE(
        waitUntil([&] { return pushed->state().members().size() == 3 && !pushed->state().verificationLoading(); }));
    // Lets the loaded rows be laid out before the picture is taken.
    QApplication::processEvents();
    EXPECT_FALSE(
        saveScreenshot(&window, QStringLiteral("chat_info_pushed_over_chat_") + (dark ? "dark" : "light")).isEmpty());
    // "Назад" takes the pushed page away and the conversation is on top again.
    click(pushed->backButton(), pushed->backButton()->rect().center());
    host.finishTransition();
    // The callback removes the route by its key, so the test looks for that key among the pages
    // and does not touch `pushed` again, which may be deleted by now.
    EXPECT_FALSE(host.pageKeys().contains(key));
    EXPECT_NE(qobject_cast<QLabel*>(host.currentPage()), nullptr);
  }

  // The split view's pane: the list on the left, the screen moved below the pane's header.
  for (const bool dark : {true, false}) {
    const auto style = GlassStyle::forDark(dark);
    // The host stands on the stack and is the parent of both the list and the pane, so they go
    // with it at the end of each turn.
    GlassThemeHost split(style);
    split.setAutoFillBackground(true);
    QPalette pal = split.palette();
    pal.setColor(QPalette::Window, style.scheme.background);
    split.setPalette(pal);
    split.resize(1100, 800);
    auto* list = new QLabel(QStringLiteral("chat list"), &split);
    list->setGeometry(0, 0, 340, 800);
    ChatInfoScreenArgs args;
    args.chatId = group;
    args.type = QStringLiteral("group");
    args.title = QStringLiteral("Команда");
    args.initialTab = QStringLiteral("members");
    args.embedded = true;
    int paneCloses = 0;
    ChatInfoScreen* pane = make(
        args, &split, [&] { ++paneCloses; }, 68);
    // The list takes the first 340 pixels and the pane the other 760 of the 1100.
    pane->setGeometry(340, 0, 760, 800);
    split.show();
    ASSERT_TRUE(waitUntil([&] { return pane->state().members().size() == 3 && !pane->state().verificationLoading(); }));
    // The pane was made with a top inset of 68, and the scroll area begins 8 pixels below that, at
    // 76.
    EXPECT_EQ(pane->scroll()->y(), 68 + 8);
    QApplication::processEvents();
    EXPECT_FALSE(saveScreenshot(&split, QStringLiteral("chat_info_split_pane_") + (dark ? "dark" : "light")).isEmpty());
    click(pane->backButton(), pane->backButton()->rect().center());
    // The same callback serves the closing port and the back signal, so a count of exactly 1 also
    // shows that one press does not leave twice.
    EXPECT_EQ(paneCloses, 1);
  }
}

}  // namespace
