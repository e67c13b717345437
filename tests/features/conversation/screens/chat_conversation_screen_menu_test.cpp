// The message menus on the conversation screen over the real controller and the loopback chat
// server, on the test clock: the context menu from a right click and a long press and what its
// choices reach, the reactions and their burst, selection mode's limits, the message sheet, the
// extended picker, the information dialog and the peek of a held picture or file, with pictures of
// each in both themes.
#include "core/frame_scheduler.h"
#include "design/glass_theme_host.h"
#include "features/chat_list/widgets/chat_picker_dialog.h"
#include "features/composer/controllers/chat_input_bar_state.h"
#include "features/composer/widgets/chat_input_bar.h"
#include "features/conversation/screen_state/conversation_session_fixture.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/widgets/hold_to_preview_state.h"
#include "features/conversation/widgets/message_list_view.h"
#include "features/conversation/widgets/message_menu/emoji_explosion_overlay.h"
#include "features/conversation/widgets/message_menu/hold_to_preview_overlay.h"
#include "features/conversation/widgets/message_menu/message_menu_preview.h"
#include "features/conversation/widgets/message_menu/message_menu_sheet.h"
#include "services/notifications/app_notification_service.h"
#include "support/clock_waits.h"
#include "support/fake_file_server.h"
#include "support/recording_url_opener.h"
#include "support/screenshot.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_context_menu.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Shared setup of the menu tests. A test stores messages on the loopback server, opens the
// conversation with a->openAndStart, waits until the rows have arrived, and then calls show() to
// build a window over that controller. From there it drives the list with mouse events and moves
// time on by hand with clock.advance. The helpers look rows, menus and overlays up anew at each
// call, so they follow the window that show() made last.
class MenuScreen : public ConversationTest {
protected:
  void SetUp() override {
    ConversationTest::SetUp();
    files.install(service);
    // The file server has no knowledge of chats, so it asks the chat server whether an account
    // belongs to a chat that carries the file. The lambda captures this, which holds because files
    // is a member of the same object.
    files.setCarriesFile(
        [this](const QString& slot, const QString& id) { return chats.memberOfChatCarrying(slot, id); });
    // The instance pointer is global to the program and points at a member here, so TearDown sets
    // it back to null before the member is destroyed.
    AppNotificationService::setInstance(&toasts);
    QObject::connect(&toasts, &AppNotificationService::changed, [this] {
      // The signal also comes when a toast goes away, so a message is noted only when there is a
      // current toast and it differs from the last one noted. Showing one toast and dismissing it
      // therefore adds one line to seen, not two.
      if (toasts.current() && toasts.current() != lastToast) seen << (lastToast = toasts.current())->message;
    });
  }
  void TearDown() override {
    // The window goes before the session, because the screen inside it was built on a reference to
    // that session. A test may have reset either already, and deleting or resetting a null pointer
    // does nothing.
    delete host;
    session.reset();
    host = nullptr;
    AppNotificationService::setInstance(nullptr);
    ConversationTest::TearDown();
  }

  // Stores a message on the server and returns the id it was given. The minute orders the rows: it
  // is padded to two digits, so 7 becomes 10:07 and 11 becomes 10:11, and it has to stay within 0
  // to 59 to make a valid time. A body that says nothing about encryption is stored as not
  // encrypted.
  int64_t store(ConversationAccount& from, Json body, int minute) {
    if (!body.contains("encrypted")) body["encrypted"] = false;
    return chats
        .addMessage(chat, from.slot, body,
                    QStringLiteral("2025-03-01T10:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0')))["id"]
        .get<int64_t>();
  }
  int64_t text(ConversationAccount& from, const char* t, int minute) { return store(from, Json{{"text", t}}, minute); }

  // Replaces the window with a new one in the given theme and size. The old window takes its
  // screen, menus and overlays with it, so references and pointers from an earlier show() must not
  // be used afterwards. The controller and its messages stay, and whatever a test left set there
  // is still set in the next window.
  ChatConversationScreen& show(bool dark, QSize size = {480, 760}) {
    delete host;
    GlassStyle style = GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    host = new GlassThemeHost(style);
    host->resize(size);
    ChatConversationScreenPorts ports{clock};
    ports.chatService = a->chat.get();
    ports.numericUserId = a->userId;
    ports.currentUserId = QString::number(a->userId);
    ports.slotId = a->slot;
    ports.server = conversationServer = std::make_shared<ConversationServer>(a->api.get());
    ports.urlOpener = &opener;
    ChatConversationScreenParams params;
    params.chatId = chat;
    params.title = QStringLiteral("Вера");
    // The new session is opened first and the assignment then drops the old one. The old screen is
    // already gone by then, since its window was deleted at the top.
    session = openSession(*a, params, ports);
    screen = new ChatConversationScreen(*session, {}, host);
    screen->setGeometry(host->rect());
    host->show();
    // Frame work put off by the screen is run down to nothing before the test starts, so that no
    // layout step is left to move the rows between measuring a point and clicking on it.
    FrameScheduler::instance().frameRendered();
    EXPECT_TRUE(waitUntil([] { return FrameScheduler::instance().pendingCount() == 0; }));
    // The picture itself is thrown away. Grabbing makes the widgets lay out and paint once, which
    // gives the list its rows and bubble geometry.
    host->grab();
    return *screen;
  }

  // Looks the message up in the controller, not in the list widget, so it also finds rows that are
  // scrolled out of view. A missing id is recorded as a failure and the first message is returned
  // so that the caller can go on, which needs a timeline with at least one row.
  const Message& row(int64_t id) const {
    for (const Message& m : a->controller->timeline().messages())
      if (m.id == id) return m;
    ADD_FAILURE() << "no row " << id;
    return a->controller->timeline().messages().at(0);
  }
  // The list and the media content know rows by this string, while the server and the tests use
  // the numeric id.
  QString key(int64_t id) const { return row(id).stableMessageId(); }

  // A point of the row's content in the list's viewport.
  QPoint contentPoint(int64_t id) {
    const QString k = key(id);
    // Paints once more before measuring, since a selection or a new message may have moved the
    // rows since the last call.
    host->grab();
    for (const MessageListView::ShownRow& r : screen->list().shownRows()) {
      if (r.id != k) continue;
      const MessageBubbleGeometry* g = screen->list().bubbleGeometry(k);
      // The bubble's geometry is relative to its row, so the row's top left corner is added. A
      // content centre of (100, 20) in a row that starts at (0, 300) gives (100, 320) in the
      // viewport.
      return (g->content.center() + r.band.topLeft()).toPoint();
    }
    ADD_FAILURE() << "row " << id << " not shown";
    return {};
  }
  QWidget* viewport() const { return screen->list().viewport(); }
  // There is no release: the menu opens on the press itself, and the tests look for it right after
  // this call.
  void rightClick(int64_t id) { QTest::mousePress(viewport(), Qt::RightButton, {}, contentPoint(id)); }
  // A left press held until the long press fires, then let go.
  void longPress(int64_t id) {
    const QPoint at = contentPoint(id);
    QTest::mousePress(viewport(), Qt::LeftButton, {}, at);
    // The hold is made of test time, so a slow machine can't turn a tap into a long press or the
    // reverse. The release has to come after it, at the same point, or the gesture would be a tap
    // or a drag.
    EXPECT_TRUE(advanceWhenArmed(clock, 350ms));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at);
  }
  // Asks for the menu over the current window each time. The answer is null once a closed menu has
  // been deleted, which is how the tests see that it is gone.
  GlassContextMenu* menu() const { return GlassContextMenu::shownOver(host); }
  // Reads the items by their accessible names, in the order the menu gives them, so comparing the
  // list checks order as well as content. Without a menu the list is empty.
  QStringList labels() const {
    QStringList out;
    if (!menu()) return out;
    for (QWidget* w : menu()->itemWidgets()) out << w->accessibleName();
    return out;
  }
  QStringList reactions() const {
    QStringList out;
    if (!menu()) return out;
    for (QWidget* w : menu()->reactionWidgets()) out << w->accessibleName();
    return out;
  }
  // Clicks the item with this label. The ASSERT leaves only this helper when there is no menu; the
  // test that called it carries on with the failure recorded.
  void choose(const QString& label) {
    ASSERT_NE(menu(), nullptr);
    // Lets the menu finish opening before it is clicked.
    clock.advance(200ms);
    for (QWidget* w : menu()->itemWidgets()) {
      if (w->accessibleName() == label) {
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        // The loop ends with the click, because the click starts to close the menu whose widgets
        // are being walked.
        return;
      }
    }
    ADD_FAILURE() << "no item " << label.toStdString();
  }
  // The counterpart of choose() for the reaction bar. "➕" is one of its widgets and is picked by
  // name in the same way.
  void react(const QString& emoji) {
    ASSERT_NE(menu(), nullptr);
    clock.advance(200ms);
    for (QWidget* w : menu()->reactionWidgets()) {
      if (w->accessibleName() == emoji) {
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        return;
      }
    }
    ADD_FAILURE() << "no reaction " << emoji.toStdString();
  }
  // The menu that is closing fades out and goes.
  void settle() {
    clock.advance(120ms);
    // Closed widgets are deleted through posted events, which advancing the test clock does not
    // deliver. Without this line menu() could still find a menu that has already faded out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Finds a sheet, dialog or picker that is open. One that is closing is passed over although it
  // is still a child of the window, so a sheet that opens while another fades out is the one
  // returned.
  GlassOverlay* overlay() const {
    if (!host) return nullptr;
    for (GlassOverlay* o : host->findChildren<GlassOverlay*>())
      if (!o->isClosing()) return o;
    return nullptr;
  }
  std::vector<EmojiExplosionOverlay*> bursts() const {
    std::vector<EmojiExplosionOverlay*> out;
    for (auto* b : host->findChildren<EmojiExplosionOverlay*>())
      if (!b->finished()) out.push_back(b);
    return out;
  }
  // Both the emoji and the user have to match: the same emoji from the other person does not count
  // as this account's reaction.
  bool hasMyReaction(int64_t id, const QString& emoji) const {
    for (const auto& r : row(id).reactions)
      if (r.emoji == emoji && r.userId == a->userId) return true;
    return false;
  }
  QString picture(const QString& name, bool dark) {
    // The name and the theme make up the file name: "column_600px" in the dark theme is saved as
    // message_menu_column_600px_dark. Without the theme the second round would use the name of the
    // first.
    return saveScreenshot(host, QStringLiteral("message_menu_") + name + (dark ? "_dark" : "_light"));
  }
  // Returns the messages shown since the last call and empties the list. The toasts are dismissed
  // first, because a dismissal may bring up another one, and the handler from SetUp then adds it
  // before the list is taken.
  QStringList takeToasts() {
    while (toasts.current()) toasts.dismissCurrent();
    return std::exchange(seen, {});
  }

  // Counts from the start of the test, so callers compare with a number read beforehand instead of
  // expecting an absolute one.
  int shareLinkRequests() const {
    int n = 0;
    for (const RecordedRequest& r : service.requests())
      if (r.path.endsWith(QStringLiteral("/create-share-link"))) ++n;
    return n;
  }

  FakeFileServer files{auth};
  RecordingUrlOpener opener;
  // Toasts have a clock of their own. Advancing the menu's clock by a second does not make a toast
  // run out before the test has read it. It is declared before toasts, which is built on it.
  ManualClock toastClock;
  AppNotificationService toasts{toastClock};
  // Holds the toast itself and not just its address. While it is held, a new toast can't be
  // allocated at the same address and be mistaken for the one already noted.
  std::shared_ptr<const AppNotification> lastToast;
  QStringList seen;
  std::unique_ptr<ConversationSession> session;
  // The screen's calls of the service, kept past the screen.
  std::shared_ptr<ConversationServer> conversationServer;
  // The window owns the screen as its child. A test that deletes the screen early sets the pointer
  // to null, and the window can still be deleted afterwards because a deleted child leaves its
  // parent's list.
  GlassThemeHost* host = nullptr;
  ChatConversationScreen* screen = nullptr;
};

// Walks through the menu's choices one after another, in both themes, over the same two messages.
// The controller outlives the window, so each step undoes what it left there, such as the reply or
// the edit, before the next one begins.
TEST_F(MenuScreen, ARightClickOpensTheColumnAtThePointerAndItsChoicesReachTheRow) {
  const int64_t theirs = text(*b, "Привет, https://a.example/x и https://b.example/y", 10);
  const int64_t mine = text(*a, "Моё сообщение", 11);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 2; }));
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark);
    rightClick(theirs);
    ASSERT_NE(menu(), nullptr);
    EXPECT_TRUE(menu()->usesColumn());
    // The full set for someone else's message with links: the two link entries are there because
    // of the text, the report because of the sender, and there is no edit.
    EXPECT_EQ(labels(),
              (QStringList{"Ответить", "Копировать", "Переслать", "Добавить в заметки", "Открыть ссылку",
                           "Копировать ссылку", "Закрепить", "Пожаловаться", "Выбрать", "Информация", "Удалить"}));
    EXPECT_EQ(reactions(), (QStringList{"👍", "❤", "😂", "😮", "😢", "🙏", "🔥", "👏", "➕"}));
    auto* preview = menu()->findChild<MessageMenuPreview*>();
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->sender().isEmpty());
    // The preview follows the bubble's own rounding: with a corner factor of 0.5 the radius would
    // be 8, with 1 it is 16.
    EXPECT_DOUBLE_EQ(preview->cornerRadius(), 16 * s.list().bubbleAppearance().cornerFactor);
    clock.advance(200ms);
    picture(QStringLiteral("column_with_reactions"), dark);

    // The first link only, to the clipboard.
    choose(QStringLiteral("Копировать ссылку"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://a.example/x"));
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("Ссылка скопирована")});
    settle();
    EXPECT_EQ(menu(), nullptr);

    // "Открыть ссылку" goes the way of a tapped link, with the row's id.
    QSignalSpy links(&s.list(), &MessageListView::bubbleLinkTapped);
    rightClick(theirs);
    choose(QStringLiteral("Открыть ссылку"));
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0][0].toString(), key(theirs));
    EXPECT_EQ(links[0][1].toString(), QStringLiteral("https://a.example/x"));
    settle();

    // Reply reaches the composer's banner through the row's callback.
    rightClick(theirs);
    choose(QStringLiteral("Ответить"));
    ASSERT_TRUE(a->controller->replyingTo().has_value());
    EXPECT_EQ(a->controller->replyingTo()->id, theirs);
    // Clears the reply, which lives in the controller and would otherwise still be set when the
    // edit below starts and in the light round.
    a->controller->setReplyingTo(std::nullopt);
    settle();

    // Edit is offered for the own message only, and reaches the composer; a report only for
    // someone else's. The window has the keyboard, as the user's has when they click in it.
    QApplication::setActiveWindow(host);
    ASSERT_TRUE(waitUntil([&] { return host->isActiveWindow(); }));
    // The focus starts in the list, so finding it in the field later shows that the edit moved it
    // there.
    viewport()->setFocus(Qt::MouseFocusReason);
    rightClick(mine);
    EXPECT_TRUE(labels().contains(QStringLiteral("Редактировать")));
    EXPECT_FALSE(labels().contains(QStringLiteral("Пожаловаться")));
    choose(QStringLiteral("Редактировать"));
    ASSERT_TRUE(a->controller->editingMessage().has_value());
    EXPECT_EQ(a->controller->editingMessage()->id, mine);
    // The field takes the text with the cursor at its end, and the keyboard: what is typed next
    // lands there, without a click into the field first.
    QPlainTextEdit* field = s.composer()->field();
    ASSERT_TRUE(waitUntil([&] { return field->toPlainText() == QStringLiteral("Моё сообщение"); }));
    EXPECT_EQ(field->textCursor().position(), field->toPlainText().size());
    // The field takes the focus a little after the edit starts. The menu is then let go completely
    // before the focus is checked, so a closing menu that pulled the focus back would be noticed.
    ASSERT_TRUE(advanceWhenArmedFor(clock, ChatInputBarState::kFocusDelay));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), field);
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("!"));
    // The key goes to whatever has the focus, not to the field directly. If the focus were
    // elsewhere, the "!" would not reach the text and the next check would fail. It lands last
    // because the cursor is at the end.
    QCoreApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : host, &typed);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("Моё сообщение!"));
    s.composerState()->closeEditBanner();
    EXPECT_FALSE(a->controller->editingMessage());

    // Pin: only the toast.
    rightClick(mine);
    choose(QStringLiteral("Закрепить"));
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("Функция в разработке")});
    settle();

    // A menu still open when the conversation closes closes with it and runs nothing.
    rightClick(mine);
    // The menu lies over the window and is not deleted along with the screen, so this pointer can
    // still be read after the delete below. It becomes invalid in settle().
    GlassContextMenu* open = menu();
    ASSERT_NE(open, nullptr);
    delete screen;
    screen = nullptr;
    EXPECT_EQ(open->state().phase(), GlassContextMenuState::Phase::closing);
    settle();
    EXPECT_EQ(menu(), nullptr);
  }
}

TEST_F(MenuScreen, InAWindow600PxHighTheLowestBubblesMenuShowsEveryItemInsideTheWindow) {
  // The conversation always has its notes service, so the longest menu carries "Добавить в
  // заметки" too: eleven rows, which a 600 px window holds whole once the preview gives way.
  for (int minute = 10; minute < 16; ++minute) text(minute % 2 ? *a : *b, "Ещё одно сообщение", minute);
  // With a link: the longest menu, eleven actions.
  const int64_t lowest = text(*b, "Самое нижнее сообщение, со ссылкой https://a.example/x", 20);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 7; }));
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    show(dark, {480, 600});
    rightClick(lowest);
    ASSERT_NE(menu(), nullptr);
    clock.advance(200ms);
    ASSERT_EQ(labels().size(), 11) << labels().join(", ").toStdString();
    EXPECT_EQ(labels().last(), QStringLiteral("Удалить"));
    const QRect window = host->rect();
    for (QWidget* item : menu()->itemWidgets()) {
      SCOPED_TRACE(item->accessibleName().toStdString());
      // Two different faults are looked for. The box in window coordinates finds an item placed
      // beyond the edge, and the visible region finds one that lies inside the window but is
      // clipped by a parent.
      const QRect box(item->mapTo(host, QPoint(0, 0)), item->size());
      EXPECT_TRUE(window.contains(box)) << "inside the window";
      // Not cut by a list or column that would have to be scrolled to reach it.
      EXPECT_EQ(item->visibleRegion().boundingRect(), item->rect()) << "shown whole";
    }
    EXPECT_TRUE(window.contains(menu()->reactionBarBox()));
    EXPECT_FALSE(menu()->previewBox().isEmpty()) << "a part of the bubble still shows";
    EXPECT_TRUE(window.contains(menu()->previewBox()));
    picture(QStringLiteral("column_600px"), dark);

    // The last item takes its click where it is drawn.
    QWidget* remove = menu()->itemWidgets().back();
    const QPoint at = remove->mapTo(host, remove->rect().center());
    // childAt returns the innermost widget, which may be a label or an icon inside the item. The
    // expected widget is therefore the item's own child at that point if it has one, and otherwise
    // the item. Anything lying over the item would give a different answer.
    EXPECT_EQ(host->childAt(at),
              remove->childAt(remove->rect().center()) ? remove->childAt(remove->rect().center()) : remove);
    // Closed without a choice, so the message is still there for the light round.
    menu()->state().dismiss();
    settle();
  }
}

// Lower than the eleven actions: the list is capped to the window and scrolls, and both the arrow
// keys and the wheel bring the last action into view where it takes its key and its click.
TEST_F(MenuScreen, InAWindowLowerThanTheMenuItsListScrollsInsideAndKeysAndTheWheelReachTheLastItem) {
  // Four short rows and the one with the link, five in all. The text with a link is what brings
  // the menu to its eleven actions.
  for (int minute = 10; minute < 14; ++minute) text(minute % 2 ? *a : *b, "Ещё одно сообщение", minute);
  const int64_t lowest = text(*b, "Самое нижнее сообщение, со ссылкой https://a.example/x", 20);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 5; }));
  show(true, {480, 400});
  const QRect window = host->rect();
  // Shown whole from top to bottom (a scroll bar beside a row may cover its right end).
  auto shownWhole = [](QWidget* item) {
    // The visible region is in the item's own coordinates. An item 40 px high has its bottom at
    // 39; when it is cut in the middle the region ends at about 19 and the item does not count as
    // shown.
    const QRect seen = item->visibleRegion().boundingRect();
    return !seen.isEmpty() && seen.top() == 0 && seen.bottom() == item->rect().bottom();
  };
  // Climbs from the item to the nearest scrolling parent. Null means that nothing around it
  // scrolls, and the caller asserts against that.
  auto scrollArea = [](QWidget* item) -> QAbstractScrollArea* {
    for (QWidget* w = item->parentWidget(); w; w = w->parentWidget())
      if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) return area;
    return nullptr;
  };
  // Looked up again for each key, as a user's key press would go to the widget focused at that
  // moment. With nothing focused the window gets it.
  auto keyTarget = [this] { return QApplication::focusWidget() ? QApplication::focusWidget() : host; };

  // Both ways end by choosing "Удалить", and the sheet that follows is closed without an answer.
  // The message therefore survives the first turn and can be right clicked again in the second.
  for (const char* way : {"keys", "wheel"}) {
    SCOPED_TRACE(way);
    rightClick(lowest);
    ASSERT_NE(menu(), nullptr);
    clock.advance(200ms);
    ASSERT_EQ(labels().size(), 11);
    EXPECT_TRUE(menu()->menuScrolls());
    EXPECT_TRUE(window.contains(menu()->menuBox()));
    EXPECT_TRUE(window.contains(menu()->reactionBarBox()));
    QWidget* remove = menu()->itemWidgets().back();
    EXPECT_FALSE(shownWhole(remove)) << "the list starts at its top";
    // Every action is still there for assistive tools, scrolled out of view or not.
    for (QWidget* item : menu()->itemWidgets()) {
      QAccessibleInterface* node = QAccessible::queryAccessibleInterface(item);
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->text(QAccessible::Name), item->accessibleName());
    }
    if (QString::fromUtf8(way) == QStringLiteral("keys")) {
      const QWidget* focused = QApplication::focusWidget();
      // No action is current when the menu opens, so the first press goes to index 0 and the
      // eleventh to index 10, the last. One more press wraps to 0, and an Up from there wraps back
      // to 10.
      for (int i = 0; i < 11; ++i) QTest::keyClick(keyTarget(), Qt::Key_Down);
      EXPECT_EQ(menu()->currentItem(), 10);
      EXPECT_EQ(QApplication::focusWidget(), focused) << "the keys move the menu, not the focus";
      EXPECT_TRUE(shownWhole(remove));
      // Round to the top and back: the first action comes into view again, then the last.
      QTest::keyClick(keyTarget(), Qt::Key_Down);
      EXPECT_EQ(menu()->currentItem(), 0);
      EXPECT_TRUE(shownWhole(menu()->itemWidgets().front()));
      EXPECT_FALSE(shownWhole(remove));
      QTest::keyClick(keyTarget(), Qt::Key_Up);
      EXPECT_EQ(menu()->currentItem(), 10);
      EXPECT_TRUE(shownWhole(remove));
      // Return runs the current action, which leads to the same scope sheet as the click in the
      // other branch.
      QTest::keyClick(keyTarget(), Qt::Key_Return);
    } else {
      QAbstractScrollArea* list = scrollArea(remove);
      ASSERT_NE(list, nullptr);
      QWidget* wheelOver = list->viewport();
      const QPointF at = QPointF(wheelOver->rect().center());
      // Stops as soon as the last item is whole. The limit of 20 keeps a list that does not move
      // from looping for ever; the assertion after the loop then reports it.
      for (int turn = 0; turn < 20 && !shownWhole(remove); ++turn) {
        // An angle of -120 is one notch of an ordinary wheel turned towards the user, which
        // scrolls down. The event goes to the scroll area's viewport, the widget that gets wheel
        // events under the pointer.
        QWheelEvent wheel(at, QPointF(wheelOver->mapToGlobal(at.toPoint())), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(wheelOver, &wheel);
      }
      ASSERT_TRUE(shownWhole(remove));
      const QPoint centre = remove->mapTo(host, remove->rect().center());
      EXPECT_TRUE(window.contains(centre));
      QWidget* hit = host->childAt(centre);
      // The centre may belong to a label inside the item, so a descendant is accepted as well.
      EXPECT_TRUE(hit == remove || remove->isAncestorOf(hit));
      QTest::mouseClick(remove, Qt::LeftButton, {}, remove->rect().center());
    }
    // "Удалить" asks for the scope in its own sheet.
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
    // Closing the sheet leaves the scope question unanswered, so nothing is deleted.
    overlay()->close();
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
    settle();
  }
}

TEST_F(MenuScreen, OpenLinkGoesWhereATapOnTheLinkGoesWebLinksOutAndTheProgramsOwnInside) {
  const struct {
    const char* text;
    const char* opened;  // none: the link never leaves the program
  } cases[] = {
      {"Отчёт: https://example.com/report, смотри", "https://example.com/report"},
      {"Сайт www.example.org/b", "https://www.example.org/b"},
      {"Наш чат tamrix://chat/42", nullptr},
  };
  std::vector<int64_t> ids;
  int minute = 10;
  for (const auto& c : cases) ids.push_back(text(*b, c.text, minute++));
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == int(std::size(cases)); }));
  show(true);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    rightClick(ids[i]);
    ASSERT_TRUE(labels().contains(QStringLiteral("Открыть ссылку")));
    choose(QStringLiteral("Открыть ссылку"));
    settle();
    if (cases[i].opened) {
      // The in-app view first; the desktop has none, so the default application follows.
      EXPECT_EQ(opener.inApp, QList<QUrl>{QUrl(QString::fromUtf8(cases[i].opened))});
      EXPECT_EQ(opener.external, QList<QUrl>{QUrl(QString::fromUtf8(cases[i].opened))});
    } else {
      EXPECT_TRUE(opener.inApp.isEmpty());
      EXPECT_TRUE(opener.external.isEmpty());
    }
    // The checks compare whole lists, and the last case expects them empty, so what this case
    // opened must not stay in them.
    opener.inApp.clear();
    opener.external.clear();
  }
}

// Builds the menus by hand, because the screen's own right click gives the column with a preview,
// as the first test checks, and the other layouts have to be asked for through the options.
TEST_F(MenuScreen, PicturesOfTheStandardColumnAndIconOnlyLayoutsWithAndWithoutReactions) {
  const int64_t theirs = text(*b, "Посмотри меню", 10);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 1; }));
  struct Case {
    const char* name;
    bool preview;
    bool iconOnly;
    bool reactions;
  };
  for (bool dark : {true, false}) {
    show(dark);
    // The menu takes its anchor in window coordinates, while contentPoint answers in the
    // viewport's.
    const QPoint at = viewport()->mapTo(host, contentPoint(theirs));
    for (const Case& k : std::vector<Case>{{"standard_with_reactions", false, false, true},
                                           {"standard", false, false, false},
                                           {"column", true, false, false},
                                           {"icon_only_with_reactions", false, true, true},
                                           {"icon_only", false, true, false}}) {
      SCOPED_TRACE(k.name);
      GlassContextMenu::Options o;
      // The menu runs on the test clock, so advance(200ms) brings it to its open state before the
      // picture and settle() ends its fade.
      o.clock = &clock;
      o.iconOnly = k.iconOnly;
      if (k.reactions) {
        o.quickReactions = {"👍", "❤", "😂", "😮", "😢", "🙏", "🔥", "👏", "➕"};
        o.onReactionSelected = [](const QString&) {};
      }
      if (k.preview) o.previewWidget = new QLabel(QStringLiteral("Посмотри меню"));
      // Made anew in each turn, because the items and the options are moved into show().
      std::vector<GlassMenuItem> items{{GlassIcon::reply, QStringLiteral("Ответить"), [] {}},
                                       {GlassIcon::contentCopy, QStringLiteral("Копировать"), [] {}},
                                       {GlassIcon::pushPin, QStringLiteral("Закрепить"), nullptr},
                                       {GlassIcon::deleteBin, QStringLiteral("Удалить"), [] {}, true}};
      GlassContextMenu::show(QRectF(at.x() - 60, at.y() - 20, 160, 40), screen, std::move(items), std::move(o));
      ASSERT_NE(menu(), nullptr);
      EXPECT_EQ(menu()->usesColumn(), k.preview);
      // The bar holds one widget for each entry given: eight emojis and "➕" make nine.
      EXPECT_EQ(menu()->reactionWidgets().size(), k.reactions ? 9u : 0u);
      clock.advance(200ms);
      EXPECT_FALSE(picture(QString::fromUtf8(k.name), dark).isEmpty());
      menu()->state().dismiss();
      settle();
    }
  }
}

// Three turns in each theme: set a reaction, take it back, and choose one from the extended
// picker. The message ends each round without a reaction, so the next round starts from the same
// state.
TEST_F(MenuScreen, AReactionTogglesAndBurstsFromThePointerAndPlusOpensTheExtendedPicker) {
  const int64_t theirs = text(*b, "Как дела?", 10);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 1; }));
  for (bool dark : {true, false}) {
    show(dark);
    const QPoint at = contentPoint(theirs);
    // The burst is drawn over the whole window, so the pointer's position is converted from the
    // viewport to the window before the two are compared.
    const QPointF windowAt = viewport()->mapTo(host, at);
    rightClick(theirs);
    react(QStringLiteral("🔥"));
    ASSERT_TRUE(waitUntil([&] { return hasMyReaction(theirs, QStringLiteral("🔥")); }));
    auto burst = bursts();
    ASSERT_EQ(burst.size(), 1u);
    // From the pointer: the top centre of the 1 × 1 square there.
    clock.advance(1ms);
    for (const EmojiBurst::Frame& f : burst[0]->frames()) {
      if (!f.drawn) continue;
      // One millisecond into the flight the emojis are still near their start. With the pointer at
      // x = 200, the left edge of a drawn frame may lie between 164 and 196.
      EXPECT_NEAR(f.topLeft.x() + 20, windowAt.x(), 16);
      // The half pixel is the way from the middle of the 1 × 1 square to its top edge: a pointer
      // at y = 300 gives a start at 299.5.
      EXPECT_NEAR(f.topLeft.y() + 20, windowAt.y() - 0.5, 16);
    }
    clock.advance(300ms);
    picture(QStringLiteral("burst_mid_flight"), dark);
    settle();

    // The same emoji again takes it back, and the burst still plays.
    rightClick(theirs);
    react(QStringLiteral("🔥"));
    ASSERT_TRUE(waitUntil([&] { return !hasMyReaction(theirs, QStringLiteral("🔥")); }));
    // The first burst is still in the air. Since its click the clock has moved 1 + 300 ms, 120 ms
    // in settle() and 200 ms in react(), 621 ms in all, and the second has just begun. The 800 ms
    // below outlast both.
    EXPECT_EQ(bursts().size(), 2u);
    clock.advance(800ms);
    EXPECT_TRUE(bursts().empty());
    settle();

    // "➕": the sixteen, and a choice there passes on without a burst.
    rightClick(theirs);
    react(QStringLiteral("➕"));
    GlassOverlay* picker = overlay();
    ASSERT_NE(picker, nullptr);
    const auto tiles = ExtendedReactionPicker::tilesOf(picker);
    ASSERT_EQ(tiles.size(), 16u);
    picture(QStringLiteral("extended_picker"), dark);
    QWidget* tile = nullptr;
    for (QWidget* t : tiles)
      if (t->accessibleName() == QStringLiteral("💯")) tile = t;
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    ASSERT_TRUE(waitUntil([&] { return hasMyReaction(theirs, QStringLiteral("💯")); }));
    EXPECT_TRUE(bursts().empty());
    settle();
    // Takes the reaction back through the controller, so the light round finds the message without
    // one.
    a->controller->removeReaction(row(theirs), QStringLiteral("💯"));
    ASSERT_TRUE(waitUntil([&] { return !hasMyReaction(theirs, QStringLiteral("💯")); }));
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  }
}

// Goes from normal use into selection mode and stays there: the first half starts the mode from
// the menu, the second half checks what the same gestures do while it is on.
TEST_F(MenuScreen, ALongPressOpensTheMenuOrTogglesInSelectionModeAndSelectStartsIt) {
  const int64_t first = text(*b, "Первое", 10);
  const int64_t second = text(*a, "Второе", 11);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 2; }));
  show(true);
  longPress(first);
  ASSERT_NE(menu(), nullptr);
  choose(QStringLiteral("Выбрать"));
  EXPECT_TRUE(a->controller->isSelectionMode());
  EXPECT_TRUE(a->controller->isMessageSelected(row(first)));
  settle();

  // In selection mode a long press toggles the row and opens nothing.
  longPress(second);
  // The row was not selected before, so this one long press selects it. The first row stays
  // selected as well.
  EXPECT_EQ(menu(), nullptr);
  EXPECT_TRUE(a->controller->isMessageSelected(row(second)));

  // A right click still offers what needs no row action (a report only of someone else's message);
  // the eight reactions only close the menu.
  rightClick(first);
  ASSERT_NE(menu(), nullptr);
  EXPECT_EQ(labels(), (QStringList{"Копировать", "Закрепить", "Пожаловаться", "Информация"}));
  menu()->state().dismiss();
  settle();
  rightClick(second);
  ASSERT_NE(menu(), nullptr);
  EXPECT_EQ(labels(), (QStringList{"Копировать", "Закрепить", "Информация"}));
  // Eight and not nine: "➕" is missing from the bar in selection mode.
  EXPECT_EQ(reactions().size(), 8);
  react(QStringLiteral("👍"));
  EXPECT_EQ(menu()->state().phase(), GlassContextMenuState::Phase::closing);
  EXPECT_TRUE(bursts().empty());
  EXPECT_FALSE(hasMyReaction(second, QStringLiteral("👍")));
  settle();

  // The sheet in selection mode: no reaction bar.
  screen->openMessageSheet(key(second));
  GlassOverlay* sheet = overlay();
  ASSERT_NE(sheet, nullptr);
  // The sheet still opens here without its bar. It is left open and goes with the window in
  // TearDown.
  EXPECT_EQ(MessageMenuSheet::reactionBarOf(sheet), nullptr);
}

TEST_F(MenuScreen, TheInformationDialogAndTheSheetsRows) {
  const int64_t spaces = text(*a, "  с пробелами  ", 10);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 1; }));
  for (bool dark : {true, false}) {
    show(dark);
    rightClick(spaces);
    choose(QStringLiteral("Информация"));
    GlassOverlay* info = overlay();
    ASSERT_NE(info, nullptr);
    QStringList lines;
    // The lines are found by their object name, which leaves out the dialog's other texts, such as
    // a title or a button.
    for (auto* t : info->findChildren<GlassText*>(QStringLiteral("message_info_line"))) lines << t->text();
    // Stops the test before lines[0] and lines[2] are read if the dialog has fewer lines.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("Тип: text"));
    // The message was stored at 10:10 UTC on 1 March 2025. The check ends after the date and
    // leaves the time of day open.
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Время: 01.03.2025 ")));
    // Lets the menu that opened the dialog go, so that it is not in the picture.
    settle();
    picture(QStringLiteral("information_dialog"), dark);
    info->close();
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));

    // The sheet's copy row copies the content unchanged, its spaces and all, as the sheet closes.
    screen->openMessageSheet(key(spaces));
    GlassOverlay* sheet = overlay();
    ASSERT_NE(sheet, nullptr);
    EXPECT_NE(MessageMenuSheet::reactionBarOf(sheet), nullptr);
    QWidget* copy = nullptr;
    QStringList rows;
    for (QWidget* r : MessageMenuSheet::rowsOf(sheet)) {
      rows << r->accessibleName();
      if (r->accessibleName() == QStringLiteral("Копировать")) copy = r;
    }
    // The sheet of an own text message is shorter than its context menu: it has no notes, pin or
    // select entry, and no file entries because there is no file.
    EXPECT_EQ(rows, (QStringList{"Ответить", "Переслать", "Редактировать", "Копировать", "Информация", "Удалить"}));
    ASSERT_NE(copy, nullptr);
    QTest::mouseClick(copy, Qt::LeftButton, {}, copy->rect().center());
    EXPECT_TRUE(sheet->isClosing());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("  с пробелами  "));
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("Скопировано")});
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  }
}

TEST_F(MenuScreen, TheSheetsDeleteAsksTheScopeAndItsReactionPassesOnWithoutABurst) {
  const int64_t mine = text(*a, "Удалить меня", 10);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 1; }));
  show(false);
  screen->openMessageSheet(key(mine));
  GlassOverlay* sheet = overlay();
  ASSERT_NE(sheet, nullptr);
  QWidget* bar = MessageMenuSheet::reactionBarOf(sheet);
  ASSERT_NE(bar, nullptr);
  // The second widget in the bar. The check below accepts whatever reaction results, so it does
  // not depend on which emoji is in that place.
  QWidget* heart = bar->findChildren<QWidget*>().at(1);
  QTest::mouseClick(heart, Qt::LeftButton, {}, heart->rect().center());
  ASSERT_TRUE(waitUntil([&] { return !row(mine).reactions.isEmpty(); }));
  EXPECT_TRUE(bursts().empty());
  // The first sheet has to be gone before the next one is opened, or overlay() could return the
  // old one.
  ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));

  screen->openMessageSheet(key(mine));
  sheet = overlay();
  QWidget* remove = nullptr;
  for (QWidget* r : MessageMenuSheet::rowsOf(sheet))
    if (r->accessibleName() == QStringLiteral("Удалить")) remove = r;
  ASSERT_NE(remove, nullptr);
  QTest::mouseClick(remove, Qt::LeftButton, {}, remove->rect().center());
  // The one-message scope sheet follows the closing sheet.
  ASSERT_TRUE(waitUntil([&] { return overlay() && overlay() != sheet; }));
}

TEST_F(MenuScreen, AHeldPictureOrFilePeeksAndAShortTapOnlyTaps) {
  QTemporaryDir dir;
  const QString tall = dir.filePath(QStringLiteral("tall.png"));
  // Twice as high as it is wide, so that in the wide window the height is what limits the peek.
  QImage portrait(600, 1200, QImage::Format_RGB32);
  portrait.fill(QColor(0x33, 0x88, 0xCC));
  ASSERT_TRUE(portrait.save(tall));
  const int64_t file =
      store(*b,
            Json{{"text", "отчёт.pdf"},
                 {"file", {{"name", "отчёт.pdf"}, {"mime", "application/pdf"}, {"size", 48213}, {"url", "/f/1"}}}},
            11);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 1; }));
  // A picture of this computer: the own row of an image on its way.
  const int64_t picture = a->controller->fileSender().addTempFileMessage(
      std::nullopt, QStringLiteral("tall.png"), QFileInfo(tall).size(), true, tall, QStringLiteral("image/png"), {});
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark, {1600, 800});
    const QPoint at = contentPoint(picture);
    QTest::mousePress(viewport(), Qt::LeftButton, {}, at);
    // 350 ms is the bubble's long press elsewhere; on a picture nothing happens yet.
    clock.advance(350ms);
    EXPECT_EQ(menu(), nullptr);
    // 350 + 150 ms: the peek opens once the press has lasted 500 ms.
    ASSERT_TRUE(advanceWhenArmed(clock, 150ms));
    ASSERT_NE(s.peekOverlay(), nullptr);
    EXPECT_TRUE(s.peekOverlay()->isVisible());
    EXPECT_EQ(menu(), nullptr);
    clock.advance(220ms);
    // A portrait picture in a wide window: 85 % of the height.
    EXPECT_EQ(s.peekOverlay()->shownPreviewRect().size(), QSizeF(340, 680));
    // Moving while holding keeps it.
    QTest::mouseMove(viewport(), at + QPoint(120, -40));
    clock.advance(1000ms);
    EXPECT_EQ(s.peek().previews().size(), 1u);
    saveScreenshot(host, QStringLiteral("message_menu_peek_image_") + (dark ? "dark" : "light"));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at + QPoint(120, -40));
    // The released preview stays in the list, marked as closing, until its fade of 220 ms is over.
    ASSERT_EQ(s.peek().previews().size(), 1u);
    EXPECT_TRUE(s.peek().previews()[0].closing);
    const int first = s.peek().previews()[0].id;
    // A hold that starts during the fade shows a new preview of its own, picture and all.
    clock.advance(100ms);
    QTest::mousePress(viewport(), Qt::LeftButton, {}, at);
    // The fade and the new hold overlap. The old preview has now faded for 100 + 120 = 220 ms and
    // is gone, while the new press is only 120 ms old; the 380 ms below bring it to 500 and open
    // the next preview.
    clock.advance(120ms);
    EXPECT_TRUE(s.peek().previews().empty());
    ASSERT_TRUE(advanceWhenArmed(clock, 380ms));
    ASSERT_EQ(s.peek().previews().size(), 1u);
    EXPECT_NE(s.peek().previews()[0].id, first);
    clock.advance(220ms);
    EXPECT_EQ(s.peekOverlay()->shownPreviewRect().size(), QSizeF(340, 680));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at);
    clock.advance(220ms);
    EXPECT_TRUE(s.peek().previews().empty());
    EXPECT_FALSE(s.peekOverlay()->isVisible());

    // A file peeks as its card; closing the conversation takes the peek away at once.
    QTest::mousePress(viewport(), Qt::LeftButton, {}, contentPoint(file));
    ASSERT_TRUE(advanceWhenArmed(clock, 500ms));
    clock.advance(220ms);
    EXPECT_FALSE(s.peekOverlay()->shownPreviewRect().isEmpty());
    saveScreenshot(host, QStringLiteral("message_menu_peek_file_") + (dark ? "dark" : "light"));
    // A QPointer becomes null when its widget is destroyed. The button is still held at this
    // point, so this shows that the overlay goes with the screen without waiting for a release or
    // a fade.
    QPointer<HoldToPreviewOverlay> peek(s.peekOverlay());
    delete screen;
    screen = nullptr;
    EXPECT_TRUE(peek.isNull());
  }

  // A short tap on the file runs only its tap: the file sheet, no peek.
  ChatConversationScreen& s = show(true);
  QSignalSpy taps(&s.list(), &MessageListView::bubbleFileTapped);
  const QPoint at = contentPoint(file);
  QTest::mousePress(viewport(), Qt::LeftButton, {}, at);
  // One millisecond short of the 500 ms at which a peek opens, so the release still counts as a
  // tap.
  clock.advance(499ms);
  QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(taps.size(), 1);
  // Time goes on after the release to show that the hold's timer was cancelled and does not open a
  // peek late.
  clock.advance(1000ms);
  EXPECT_TRUE(s.peek().previews().empty());
  // The overlay may not have been made at all in this window, and that counts as not visible.
  EXPECT_EQ(s.peekOverlay() ? s.peekOverlay()->isVisible() : false, false);

  // In selection mode a hold is the selection's press: it toggles the row and never peeks.
  a->controller->startSelection(row(picture));
  // The point is measured again, because selection mode can move the bubbles sideways or down from
  // where they were.
  const QPoint shifted = contentPoint(file);
  QTest::mousePress(viewport(), Qt::LeftButton, {}, shifted);
  // Longer than the 500 ms of a peek, so the empty list shows that the hold was not taken as one.
  clock.advance(600ms);
  EXPECT_TRUE(s.peek().previews().empty());
  QTest::mouseRelease(viewport(), Qt::LeftButton, {}, shifted);
  EXPECT_TRUE(a->controller->isMessageSelected(row(file)));
  EXPECT_TRUE(s.peek().previews().empty());
  EXPECT_EQ(taps.size(), 1);
}

// The conversation's media as far as the peek asks it: the pictures its rows have decoded so far.
class DecodedPictures : public MessageMediaContent {
public:
  // The rows get no media box from this class; what it answers for the peek is heldPicture alone.
  std::optional<MessageMediaBox> boxFor(const MessageBubbleRow&) override { return std::nullopt; }
  int layoutRevision(const QString&) const override { return 0; }
  void paint(QPainter&, const MessageBubbleRow&, const MessageBubbleGeometry&) override {}
  void setVisibleFractions(const QHash<QString, double>&) override {}
  bool tap(const QString&, const QPointF&) override { return false; }
  bool doubleTap(const QString&, const QPointF&) override { return false; }
  // A key that is not in the map gives a null image, and that is the answer of a row whose picture
  // has not been decoded yet.
  QImage heldPicture(const QString& stableId) const override { return pictures.value(stableId); }
  QHash<QString, QImage> pictures;
};

// A picture from the server peeks as the picture its row decoded, fitted into 85 % of the window;
// while the row has none yet it peeks as its file card.
TEST_F(MenuScreen, AHeldNetworkPicturePeeksAsTheRowDecodedItElseAsItsCard) {
  const int64_t image = store(
      *b, Json{{"text", ""}, {"file", {{"name", "закат.png"}, {"mime", "image/png"}, {"url", "/f/2"}, {"size", 900}}}},
      11);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 1; }));
  // The row must have become an image from its mime type, or the cases below would be checking the
  // peek of an ordinary file.
  ASSERT_EQ(row(image).type, MessageType::image);
  QImage decoded(300, 100, QImage::Format_RGB32);
  decoded.fill(QColor(0xE0, 0x70, 0x30));
  // The expected card size comes from the same function the peek uses, so the test keeps to its
  // rule for fitting and does not repeat the result.
  const QSizeF card = HoldToPreviewState::fit(QSizeF(420, 260), QSizeF(1600, 800));
  const struct {
    bool decoded;
    bool dark;
    QSizeF peek;
    const char* picture;
  } cases[] = {{false, true, card, nullptr},
               {true, true, QSizeF(1360, 1360.0 / 3), "peek_network_image_dark"},
               {true, false, QSizeF(1360, 1360.0 / 3), "peek_network_image_light"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture ? c.picture : "card");
    ChatConversationScreen& s = show(c.dark, {1600, 800});
    // Owned by the window, made after the screen: it goes after the list that asks it.
    auto* media = new DecodedPictures;
    media->setParent(host);
    // In the first case the map stays empty, so the list finds no picture and the peek falls back
    // to the card.
    if (c.decoded) media->pictures.insert(key(image), decoded);
    s.list().setMediaContent(media);
    const QPoint at = contentPoint(image);
    QTest::mousePress(viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(advanceWhenArmed(clock, 500ms));
    clock.advance(220ms);
    ASSERT_NE(s.peekOverlay(), nullptr);
    const QSizeF shown = s.peekOverlay()->shownPreviewRect().size();
    // Half a pixel of tolerance, since a height of 1360 / 3 has no exact value.
    EXPECT_NEAR(shown.width(), c.peek.width(), 0.5);
    EXPECT_NEAR(shown.height(), c.peek.height(), 0.5);
    if (c.picture) {
      EXPECT_FALSE(saveScreenshot(host, QStringLiteral("message_menu_") + c.picture).isEmpty());
    }
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at);
    clock.advance(220ms);
    EXPECT_TRUE(s.peek().previews().empty());
  }
}

TEST_F(MenuScreen, AFileRowsMoreButtonOpensItsSheet) {
  // The file is registered under the sender's account first, and the id it gets is written into
  // the message, so that the row refers to a file the server has.
  const QString fileId =
      files.addFile(b->slot, QByteArray("%PDF-1.4"), QStringLiteral("отчёт.pdf"), QStringLiteral("application/pdf"));
  const int64_t file = store(*b,
                             Json{{"text", "отчёт.pdf"},
                                  {"file_id", toStd(fileId)},
                                  {"file",
                                   {{"id", toStd(fileId)},
                                    {"name", "отчёт.pdf"},
                                    {"mime", "application/pdf"},
                                    {"size", 48213},
                                    {"url", toStd(QStringLiteral("/api/v1/files/%1/download").arg(fileId))}}}},
                             10);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 1; }));
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark);
    QSignalSpy fileTaps(&s.list(), &MessageListView::bubbleFileTapped);
    // Starts as (0, 0), which isNull() recognises. If the row is not shown the loop leaves it so,
    // and the assertion stops the test before it clicks in the corner.
    QPoint more;
    for (const MessageListView::ShownRow& r : s.list().shownRows())
      if (r.id == key(file)) more = (s.list().bubbleGeometry(r.id)->more.center() + r.band.topLeft()).toPoint();
    ASSERT_FALSE(more.isNull());
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, more);
    // The button keeps the click to itself: the bubble around it does not report a tap on the
    // file.
    EXPECT_EQ(fileTaps.size(), 0);
    GlassOverlay* sheet = overlay();
    ASSERT_NE(sheet, nullptr);
    QStringList rows;
    for (QWidget* r : MessageMenuSheet::rowsOf(sheet)) rows << r->accessibleName();
    // The file brings two more rows than a text message has, one to open it and one for a share
    // link. There is no edit, because the message is the other person's.
    EXPECT_EQ(rows, (QStringList{"Ответить", "Переслать", "Открыть файл", "Создать ссылку", "Копировать", "Информация",
                                 "Удалить"}));
    EXPECT_NE(MessageMenuSheet::reactionBarOf(sheet), nullptr);
    picture(QStringLiteral("file_sheet"), dark);
    sheet->close();
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  }
}

TEST_F(MenuScreen, TheFilesShareLinkIsCopiedAndOneAnsweredAfterTheConversationClosedDoesNothing) {
  const QString fileId =
      files.addFile(b->slot, QByteArray("общий файл"), QStringLiteral("shared.txt"), QStringLiteral("text/plain"));
  const int64_t file = store(*b,
                             Json{{"text", "shared.txt"},
                                  {"file_id", toStd(fileId)},
                                  {"file",
                                   {{"id", toStd(fileId)},
                                    {"name", "shared.txt"},
                                    {"mime", "text/plain"},
                                    {"url", toStd(QStringLiteral("/api/v1/files/%1/download").arg(fileId))}}}},
                             10);
  // This message has a file with a name and an address but no id, and a share link is asked for by
  // id.
  const int64_t bare = store(*b, Json{{"text", "no-id.txt"}, {"file", {{"name", "no-id.txt"}, {"url", "/x/1"}}}}, 11);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 2; }));
  show(true);
  // Without a file id: the file entry, no link.
  rightClick(bare);
  EXPECT_TRUE(labels().contains(QStringLiteral("Действия с файлом")));
  EXPECT_FALSE(labels().contains(QStringLiteral("Создать ссылку")));
  menu()->state().dismiss();
  settle();

  // "Действия с файлом" is the file sheet, "Переслать" the chat picker.
  for (const char* entry : {"Действия с файлом", "Переслать"}) {
    SCOPED_TRACE(entry);
    rightClick(file);
    choose(QString::fromUtf8(entry));
    settle();
    // The sheet may open only after the choice has returned, so it is waited for and not expected
    // at once.
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
    if (QString::fromUtf8(entry) == QStringLiteral("Переслать")) {
      EXPECT_TRUE(waitUntil([&] { return overlay() && overlay()->findChild<ChatPickerDialog*>() != nullptr; }));
    }
    overlay()->close();
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  }

  // A known text in the clipboard shows that the link really replaced it.
  QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
  rightClick(file);
  choose(QStringLiteral("Создать ссылку"));
  // Waits for the toast that marks the answer; the clipboard is read after it.
  ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty(); }));
  EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("Ссылка создана. Действительна 1 час.")});
  const QString link = QGuiApplication::clipboard()->text();
  EXPECT_TRUE(link.startsWith(QStringLiteral("http")));
  settle();

  // Asked, then the conversation closes before the answer: nothing is copied or shown.
  QGuiApplication::clipboard()->setText(QStringLiteral("прежнее"));
  // One link was already made above, so both counters are read now and compared by their
  // difference.
  const int before = shareLinkRequests();
  const int answered = conversationServer->shareLinkAnswers();
  rightClick(file);
  choose(QStringLiteral("Создать ссылку"));
  // No events are processed between the choice and these lines, so the answer can't have been
  // handled yet. The screen goes first and the session after it, in the order the screen's
  // reference needs.
  delete screen;
  screen = nullptr;
  session.reset();
  // The request outlives the screen that asked: it still reaches the server once events run again.
  ASSERT_TRUE(waitUntil([&] { return shareLinkRequests() == before + 1; }));
  // The answer came back to the closed conversation's request, which went on from it at once.
  ASSERT_TRUE(waitUntil([&] { return conversationServer->shareLinkAnswers() == answered + 1; }));
  EXPECT_TRUE(takeToasts().isEmpty());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("прежнее"));
}

}  // namespace
