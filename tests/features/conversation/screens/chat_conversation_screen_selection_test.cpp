// Selection mode on the conversation screen over the real controller and the loopback chat
// server: the toolbar in the composer's place, the keys on the screen, the sheets it asks with and
// the chat picker, with pictures of each in both themes.
#include "core/frame_scheduler.h"
#include "design/glass_theme_host.h"
#include "features/chat_list/widgets/chat_picker_dialog.h"
#include "features/conversation/screen_state/conversation_session_fixture.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/screens/conversation_action_tile.h"
#include "features/conversation/screens/conversation_sheets.h"
#include "features/conversation/screens/selection_toolbar.h"
#include "services/notifications/app_notification_service.h"
#include "support/screenshot.h"
#include "support/toast_recorder.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Runs the screen over account `a`'s open controller, with messages placed directly on the chat
// server by store(). Tests drive it with clicks and keys, find the resulting sheet through
// overlay() and tile(), and read toasts from a recorder on its own clock. The screen is a child of
// `host` and uses `session`, so the host is destroyed first.
class SelectionScreen : public ConversationTest {
protected:
  void SetUp() override {
    ConversationTest::SetUp();
    toasts.emplace(toastClock);
    // The picker's cache is shared by the whole process, so it is emptied before and after each
    // test; otherwise one test's chat list could show up in another's picker.
    ChatPickerCache::shared().clear();
  }
  void TearDown() override {
    // Takes the screen with it, which has to happen while the session it was built on still
    // exists.
    delete host;
    session.reset();
    host = nullptr;
    ChatPickerCache::shared().clear();
    toasts.reset();
    ConversationTest::TearDown();
  }

  // Adds a message on the server without going through a client and returns its server id. The
  // minute gives the messages their order and is padded to two digits, so 5 becomes "05"; it has
  // to stay between 0 and 59 for a valid time.
  int64_t store(ConversationAccount& from, const char* text, int minute, const char* kind = nullptr) {
    Json body{{"text", text}, {"encrypted", false}};
    // `kind` is tested for null and its value isn't used. When it is given, the text passed in is
    // replaced: store(*b, "", 13, "call") stores a missed-call summary, not an empty message.
    if (kind) {
      body["text"] = std::string("call: ") + R"({"result":"missed"})";
      body["message_subtype"] = "call_summary";
    }
    return chats
        .addMessage(chat, from.slot, body,
                    QStringLiteral("2025-03-01T10:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0')))["id"]
        .get<int64_t>();
  }

  ChatConversationScreen& show(bool dark) {
    // Lets a test switch themes by calling show() again. The old screen goes now and its session
    // is replaced further down, so references to the previous screen or its toolbar are no longer
    // valid. The chat isn't opened here: the test has to do that beforehand, and selection state
    // in the controller is the test's to clear between themes.
    delete host;
    // Sheets open without their entrance, so that pictures show them in place.
    GlassStyle style = GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    host = new GlassThemeHost(style);
    host->resize(480, 760);
    ChatConversationScreenPorts ports{clock};
    ports.chatService = a->chat.get();
    ports.numericUserId = a->userId;
    ports.currentUserId = QString::number(a->userId);
    ports.slotId = a->slot;
    ports.server = std::make_shared<ConversationServer>(a->api.get());
    ChatConversationScreenParams params;
    params.chatId = chat;
    params.title = QStringLiteral("Вера");
    session = openSession(*a, params, ports);
    screen = new ChatConversationScreen(*session, {}, host);
    screen->setGeometry(host->rect());
    host->show();
    // Reports one rendered frame and waits until nothing is queued in the scheduler, so that
    // pictures and visibility checks see the finished screen.
    FrameScheduler::instance().frameRendered();
    EXPECT_TRUE(waitUntil([] { return FrameScheduler::instance().pendingCount() == 0; }));
    return *screen;
  }

  // Finds a timeline row by its server id. A missing id is recorded as a failure and the first row
  // is returned to satisfy the reference, so the timeline must not be empty. The reference points
  // into the timeline and shouldn't be kept across changes to it.
  const Message& row(int64_t id) const {
    for (const Message& m : a->controller->timeline().messages())
      if (m.id == id) return m;
    ADD_FAILURE() << "no row " << id;
    return a->controller->timeline().messages().at(0);
  }

  // The open sheet; one that is closing (its deletion still queued) no longer counts.
  GlassOverlay* overlay() const {
    if (!host) return nullptr;
    for (GlassOverlay* o : host->findChildren<GlassOverlay*>())
      if (!o->isClosing()) return o;
    return nullptr;
  }
  // Returns null both when no sheet is open and when the sheet has no such tile, which lets tests
  // poll it while a sheet is opening. Labels are compared whole, so "Удалить у всех" doesn't match
  // "Удалить у всех (свои)".
  ConversationActionTile* tile(const QString& label) const {
    GlassOverlay* o = overlay();
    if (!o) return nullptr;
    for (auto* t : o->findChildren<ConversationActionTile*>())
      if (t->label() == label) return t;
    return nullptr;
  }
  // Sends the key straight to the screen, whatever has the focus, and reports whether it was
  // consumed. Qt passes an ignored key press on to parent widgets, so false means that neither the
  // screen nor its parents took it.
  bool sendKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(screen, &press);
    return press.isAccepted();
  }
  // Adds the prefix and theme to the name: "toolbar_two" in the dark theme is saved as
  // "selection_toolbar_two_dark".
  QString picture(const QString& name, bool dark) {
    return saveScreenshot(host, QStringLiteral("selection_") + name + (dark ? "_dark" : "_light"));
  }
  // The toasts so far, each waiting one shown in turn.
  QStringList takeToasts() { return toasts->take(); }

  // Declared before `toasts`, which is built on it and so has to be destroyed first.
  ManualClock toastClock;
  std::optional<ToastRecorder> toasts;
  std::unique_ptr<ConversationSession> session;
  GlassThemeHost* host = nullptr;
  ChatConversationScreen* screen = nullptr;
};

TEST_F(SelectionScreen, TheToolbarTakesTheComposersPlaceAndTheKeysWorkOnlyInSelectionMode) {
  const int64_t first = store(*b, "Привет", 10);
  // The spaces around the text are there to show that copying trims them: the clipboard check
  // below expects "Как дела?" without them.
  const int64_t second = store(*a, "  Как дела?  ", 11);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 2; }));
  ChatConversationScreen& s = show(true);
  EXPECT_FALSE(s.selectionToolbar()->isVisible());
  // Outside selection mode the keys go on to whoever is above.
  EXPECT_FALSE(sendKey(Qt::Key_Escape));
  EXPECT_FALSE(sendKey(Qt::Key_A, Qt::ControlModifier));

  // A known earlier value, so that the later check can't pass on something left in the clipboard
  // before the test.
  QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
  // The later message is selected first, yet the copied text is expected to start with the earlier
  // one: the order comes from the timeline, not from the order of selection.
  a->controller->startSelection(row(second));
  a->controller->toggleSelection(row(first));
  EXPECT_TRUE(s.selectionToolbar()->isVisible());
  EXPECT_EQ(s.selectionToolbar()->model().count, 2);
  EXPECT_FALSE(s.findChild<QWidget*>(QStringLiteral("composer_slot"))->isVisible());
  EXPECT_TRUE(sendKey(Qt::Key_C, Qt::ControlModifier));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Привет\nКак дела?"));
  EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("Текст скопирован (2 сообщ.)")});
  // A key without a meaning here is still passed on, even in selection mode.
  EXPECT_FALSE(sendKey(Qt::Key_B, Qt::ControlModifier));
  EXPECT_TRUE(sendKey(Qt::Key_Escape));
  EXPECT_FALSE(s.selectionToolbar()->isVisible());
  EXPECT_TRUE(s.findChild<QWidget*>(QStringLiteral("composer_slot"))->isVisible());
}

TEST_F(SelectionScreen, DeletingThroughTheSheetAndForwardingThroughThePicker) {
  const int64_t theirs = store(*b, "Чужое", 10);
  const int64_t mine = store(*a, "Моё", 11);
  // Gives the picker a second chat to list and the forward a target whose messages can be counted
  // without disturbing the open chat.
  const int64_t group = chats.createChat(a->slot, {b->slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 2; }));
  // The dark pass dismisses the picker and the light pass goes through with the forward. Neither
  // changes the open chat, so both passes and the deletion after them start from the same two
  // messages.
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark);
    a->controller->selectAllMessages();
    SelectionToolbar* bar = s.selectionToolbar();
    picture(QStringLiteral("toolbar_two"), dark);

    // The batch sheet: own and others' selected.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->buttonRect(SelectionToolbar::Button::remove).center().toPoint());
    // The "(свои)" label belongs to a mixed selection: deleting for everyone can apply just to
    // one's own messages, and the note checked next accompanies it.
    ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Удалить у всех (свои)")) != nullptr; }));
    EXPECT_NE(overlay()->findChild<QLabel*>(QStringLiteral("scopeNote")), nullptr);
    picture(QStringLiteral("batch_sheet_mixed"), dark);
    // Closing the sheet without a choice has to leave both messages selected; the forward below
    // relies on that.
    overlay()->close();
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
    EXPECT_EQ(a->controller->selectedCount(), 2);

    // Forward: the picker lists the account's chats, the open one included.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->buttonRect(SelectionToolbar::Button::forward).center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return overlay() && overlay()->findChild<ChatPickerDialog*>(); }));
    ChatPickerDialog* picker = overlay()->findChild<ChatPickerDialog*>();
    // The list arrives asynchronously, so the rows are counted after loading has ended. Two are
    // expected: the open chat and the group.
    ASSERT_TRUE(waitUntil([&] { return !picker->isLoading(); }));
    EXPECT_EQ(picker->rowTitles().size(), 2);
    picture(QStringLiteral("picker_list"), dark);
    if (!dark) {
      const size_t before = chats.chat(group)->messages.size();
      // Emitting the signal stands in for a click on a row, so this checks what the screen does
      // with a picked chat and not the picker's own mouse handling.
      Q_EMIT picker->chatPicked(group);
      ASSERT_TRUE(waitUntil([&] { return chats.chat(group)->messages.size() == before + 2; }));
      // The server having both copies doesn't yet mean the client has finished. The toasts are
      // read after selection mode has ended, when the closing one is expected as well.
      ASSERT_TRUE(waitUntil([&] { return !a->controller->isSelectionMode(); }));
      EXPECT_EQ(takeToasts(), (QStringList{QStringLiteral("Пересылка..."), QStringLiteral("Переслано")}));
    } else {
      overlay()->close();  // dismissed: the selection stays, no toast
      ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
      EXPECT_EQ(a->controller->selectedCount(), 2);
      EXPECT_TRUE(takeToasts().isEmpty());
      // The controller outlives the screen, so the selection is dropped by hand before the next
      // theme's screen is built.
      a->controller->cancelSelection();
    }
  }

  // Own only: "Удалить у всех", no line; choosing it deletes for everyone.
  a->controller->startSelection(row(mine));
  SelectionToolbar* bar = screen->selectionToolbar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->buttonRect(SelectionToolbar::Button::remove).center().toPoint());
  ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Удалить у всех")) != nullptr; }));
  EXPECT_EQ(overlay()->findChild<QLabel*>(QStringLiteral("scopeNote")), nullptr);
  picture(QStringLiteral("batch_sheet_own"), false);
  QTest::mouseClick(tile(QStringLiteral("Удалить у всех")), Qt::LeftButton);
  // The local row and the server's copy are awaited separately, because a deletion for oneself
  // would also shorten the local timeline while the server kept the message.
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return chats.chat(chat)->messages.size() == 1; }));
  EXPECT_EQ(chats.chat(chat)->messages[0]["id"].get<int64_t>(), theirs);
}

TEST_F(SelectionScreen, PicturesOfTheToolbarStatesTheActionsAndOneMessageSheetsAndThePicker) {
  const int64_t first = store(*b, "Первое", 10);
  store(*a, "Второе", 11);
  const int64_t third = store(*b, "Третье", 12);
  const int64_t call = store(*b, "", 13, "call");
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 4; }));
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark);
    a->controller->startSelection(row(first));
    a->controller->toggleSelection(row(third));
    // The second message's id wasn't kept, so it is taken by position: index 1 is the one sent at
    // minute 11.
    a->controller->toggleSelection(a->controller->timeline().messages().at(1));
    EXPECT_EQ(s.selectionToolbar()->model(), (ConversationSelection::ToolbarVM{3, true, true, true, true}));
    picture(QStringLiteral("toolbar_three"), dark);
    a->controller->toggleSelection(row(call));
    // Adding the call summary to the three messages raises the count to 4 and switches off the two
    // middle flags. The steps below show the effect: forward opens nothing and the copy tile
    // copies nothing.
    EXPECT_EQ(s.selectionToolbar()->model(), (ConversationSelection::ToolbarVM{4, true, false, false, true}));
    picture(QStringLiteral("toolbar_call"), dark);

    // Clicks on dimmed buttons do nothing.
    SelectionToolbar* bar = s.selectionToolbar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->buttonRect(SelectionToolbar::Button::forward).center().toPoint());
    EXPECT_EQ(overlay(), nullptr);

    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->buttonRect(SelectionToolbar::Button::more).center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Снять выделение")) != nullptr; }));
    picture(QStringLiteral("actions_sheet"), dark);
    // With a call summary the copy tile only closes the sheet.
    QTest::mouseClick(tile(QStringLiteral("Копировать текст")), Qt::LeftButton);
    // The sheet's closing is the one visible effect, so it is awaited before checking that no
    // toast came and that all four messages are still selected.
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
    EXPECT_TRUE(takeToasts().isEmpty());
    EXPECT_EQ(a->controller->selectedCount(), 4);
    a->controller->cancelSelection();

    // The one-message sheet, for another's message.
    s.selection().showDeleteScopeDialog(row(first), false);
    // The tile for deleting for oneself is awaited first, because the check that the other is
    // absent would also pass before the sheet had opened.
    ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Удалить у себя")) != nullptr; }));
    EXPECT_EQ(tile(QStringLiteral("Удалить у всех")), nullptr);
    picture(QStringLiteral("one_message_sheet"), dark);
    overlay()->close();
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));

    // The picker while loading (the answer held back) and with an empty answer.
    ChatPickerCache::shared().clear();
    chats.scriptBody("GET", QStringLiteral("/chat"), Json{{"chats", Json::array()}});
    chats.script("GET", QStringLiteral("/chat"), FakeChatServer::Scripted{0, 400});
    // One millisecond past the lifetime of a stored response, so the loader can't reuse the list
    // it fetched earlier and has to ask the server again.
    a->apiClock.advance(ChatListLoader::kResponseTtl + 1ms);
    auto* picker = new ChatPickerDialog(&a->chat->chatListLoader(), *s.state().ports().avatars,
                                        {a->slot, QString::number(a->userId)}, {}, {});
    ChatPickerDialog::open(host, picker);
    // Checked with no event processing in between, so the loading state is still there to be
    // photographed; the wait below then lets the answer in.
    EXPECT_TRUE(picker->isLoading());
    picture(QStringLiteral("picker_loading"), dark);
    ASSERT_TRUE(waitUntil([&] { return !picker->isLoading(); }));
    EXPECT_TRUE(picker->rowTitles().isEmpty());
    picture(QStringLiteral("picker_empty"), dark);
    overlay()->close();
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  }

  // The bar with nothing selected: only close reacts.
  SelectionToolbar bar;
  // This bar stands alone without a parent or layout, so it needs an explicit size to be drawn.
  // Its model comes from toolbarFor() with a count of 0, without a controller.
  bar.resize(440, SelectionToolbar::kHeight);
  bar.setModel(ConversationSelection::toolbarFor(0, {}));
  for (auto b : {SelectionToolbar::Button::more, SelectionToolbar::Button::forward, SelectionToolbar::Button::copy,
                 SelectionToolbar::Button::remove})
    EXPECT_FALSE(bar.isEnabled(b));
  EXPECT_TRUE(bar.isEnabled(SelectionToolbar::Button::close));
  saveScreenshot(&bar, QStringLiteral("selection_toolbar_none_dark"));
}

}  // namespace

namespace {

TEST_F(SelectionScreen, ARowsDeleteAsksTheScopeOfItsOwnMessage) {
  const int64_t theirs = store(*b, "Чужое", 10);
  const int64_t mine = store(*a, "Моё", 11);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 2; }));
  ChatConversationScreen& s = show(true);

  // Another's message can only go for oneself.
  const MessageBubble other = s.state().buildMessageBubble(row(theirs), 300);
  ASSERT_TRUE(other.onDelete);
  other.onDelete();
  ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Удалить у себя")) != nullptr; }));
  EXPECT_EQ(tile(QStringLiteral("Удалить у всех")), nullptr);
  // Dismissed without a choice, so this message survives and the single message left at the end
  // can be attributed to the other deletion.
  overlay()->close();
  ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));

  // One's own goes for everyone, on the server too.
  const MessageBubble own = s.state().buildMessageBubble(row(mine), 300);
  ASSERT_TRUE(own.onDelete);
  own.onDelete();
  ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Удалить у всех")) != nullptr; }));
  QTest::mouseClick(tile(QStringLiteral("Удалить у всех")), Qt::LeftButton);
  // The server is checked as well as the timeline, since a deletion for oneself would not remove
  // the message there.
  ASSERT_TRUE(waitUntil([&] { return chats.chat(chat)->messages.size() == 1; }));
  EXPECT_EQ(chats.chat(chat)->messages[0]["id"].get<int64_t>(), theirs);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 1; }));

  // In selection mode no row deletes on its own.
  a->controller->startSelection(row(theirs));
  EXPECT_FALSE(s.state().buildMessageBubble(row(theirs), 300).onDelete);
}

}  // namespace
