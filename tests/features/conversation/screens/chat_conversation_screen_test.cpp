// The conversation screen over the real controller and the loopback chat server: what the painted
// list lays out and measures, and pictures of its states in both themes.
#include "features/conversation/screens/chat_conversation_screen.h"

#include "core/errors/app_exception.h"
#include "core/frame_scheduler.h"
#include "design/glass_theme_host.h"
#include "design/theme/app_theme_catalog.h"
#include "features/chat/domain/entities/message_display_status.h"
#include "features/composer/widgets/chat_input_bar.h"
#include "features/composer/widgets/compose_security_hint.h"
#include "features/conversation/screen_state/conversation_session_fixture.h"
#include "features/conversation/screen_state/message_bubble_builder.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/conversation/widgets/chat_background_pattern_overlay.h"
#include "features/conversation/widgets/message_list_view.h"
#include "features/conversation/widgets/pulsing_scroll_button.h"
#include "services/chat/drafts_service.h"
#include "services/chat/unread_count_service.h"
#include "support/open_requests.h"
#include "support/paint_counter.h"
#include "support/refusing_chat_repository.h"
#include "support/screenshot.h"

#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

class ConversationScreen : public ConversationTest {
protected:
  void SetUp() override {
    ConversationTest::SetUp();
    unread = std::make_unique<UnreadCountService>(clock, *a->prefs, a->dir.file("avatars"));
  }
  void TearDown() override {
    delete host;
    session.reset();
    unread.reset();
    ConversationTest::TearDown();
  }

  // A message of B's (or A's) `daysAgo` days before now, at `hour`. Today's never lie ahead of now:
  // a message posted during the case is stamped now and must sort after them, so today's all keep
  // their order and their day just after midnight, `hour` seconds past it, whatever the time (an
  // hour already past and one still ahead moved alone would change places).
  Json store(ConversationAccount& from, const QString& text, int daysAgo, int hour, bool read = true) {
    QDateTime local(QDate::currentDate().addDays(-daysAgo), QTime(hour, 0), Qt::LocalTime);
    if (daysAgo == 0) local = QDateTime(QDate::currentDate(), QTime(0, 0).addSecs(hour), Qt::LocalTime);
    return chats.addMessage(chat, from.slot, Json{{"text", toStd(text)}, {"encrypted", false}, {"is_read", read}},
                            local.toUTC().toString(Qt::ISODateWithMs));
  }

  ChatConversationScreen& show(bool dark, ChatConversationScreen::Appearance appearance = {}, bool embedded = false,
                               ChatController* controller = nullptr) {
    delete host;
    host = new GlassThemeHost(GlassStyle::forDark(dark));
    host->resize(embedded ? QSize(760, 720) : QSize(480, 760));
    ChatConversationScreenPorts ports{clock};
    ports.unread = unread.get();
    ports.chatService = a->chat.get();
    ports.numericUserId = a->userId;
    ports.postgresUserId = a->userId;
    ports.slotId = a->slot;
    ChatConversationScreenParams params;
    params.chatId = chat;
    params.title = QStringLiteral("Вера");
    params.embedded = embedded;
    session = openSession(*a, params, ports, controller);
    screen = new ChatConversationScreen(*session, appearance, host);
    screen->setGeometry(host->rect());
    host->show();
    FrameScheduler::instance().frameRendered();
    EXPECT_TRUE(waitUntil([] { return FrameScheduler::instance().pendingCount() == 0; }));
    return *screen;
  }

  QString picture(const QString& name, bool dark) {
    return saveScreenshot(host, QStringLiteral("conversation_") + name + (dark ? "_dark" : "_light"));
  }

  void twoDayChat() {
    store(*b, QStringLiteral("Привет! Как прошла поездка?"), 1, 10);
    store(*a, QStringLiteral("Отлично, горы были в тумане, но к вечеру прояснилось"), 1, 11);
    store(*b, QStringLiteral("Пришлёшь фотографии?"), 1, 12);
    store(*b, QStringLiteral("Доброе утро"), 0, 9, false);
    store(*b, QStringLiteral("Ты сегодня в офисе? Хотел обсудить план на неделю и раздать задачи"), 0, 9, false);
    store(*b, QStringLiteral("Напиши, как будешь свободен"), 0, 10, false);
  }

  std::unique_ptr<UnreadCountService> unread;
  std::unique_ptr<ConversationSession> session;
  GlassThemeHost* host = nullptr;
  ChatConversationScreen* screen = nullptr;
};

TEST_F(ConversationScreen, TheListLaysOutTheViewportAndMeasuresARowOncePerRevisionAndWidth) {
  for (int i = 0; i < 50; ++i) store(*b, QStringLiteral("сообщение %1").arg(i), 0, 8);
  a->openAndStart(chat);
  ChatConversationScreen& s = show(true);
  MessageListView& list = s.list();
  const auto window = list.layoutWindow();
  ASSERT_FALSE(window.empty());
  EXPECT_LT(int(window.size()), 50);  // the viewport and 250 px beyond, not every row
  EXPECT_EQ(window.front().row, 0);   // the newest message at the bottom
  const int measured = list.measuredRows();
  list.layoutWindow();
  EXPECT_EQ(list.measuredRows(), measured);
  // A change of one row's revision measures that row alone.
  const QString newest = a->controller->timeline().messages()[49].stableMessageId();
  a->controller->timeline().rowRevision(newest)->bump();
  list.layoutWindow();
  EXPECT_EQ(list.measuredRows(), measured + 1);
  // Another width measures the window again.
  screen->resize(400, 760);
  list.layoutWindow();
  EXPECT_GT(list.measuredRows(), measured + 1);

  // Scrolled up the button floats; back at the newest end it goes.
  list.scrollToPixels(300);
  EXPECT_TRUE(s.scrollButton()->isVisible());
  EXPECT_FALSE(s.state().isAtBottom());
  list.scrollToPixels(0);
  EXPECT_FALSE(s.scrollButton()->isVisible());
}

// The painted rows read values: a frame and a pointer over a link build no bubble (and so bind
// no action to a message) and decorate no row again; a row's new revision decorates that row
// alone, and a change of the screen's state (a jump's highlight) every shown row, which the list
// then paints without being asked.
TEST_F(ConversationScreen, PaintsAndHoversReadTheRowsKeptDecorationsUntilARevisionMoves) {
  for (int i = 0; i < 6; ++i) store(*b, QStringLiteral("сообщение %1").arg(i), 0, 8 + i);
  store(*b, QStringLiteral("отчёт тут https://example.com/report"), 0, 20);
  a->openAndStart(chat);
  MessageListView& list = show(true).list();
  list.viewport()->repaint();
  const auto& messages = a->controller->timeline().messages();
  const QString linked = messages[messages.size() - 1].stableMessageId();
  const QString older = messages[messages.size() - 3].stableMessageId();
  const MessageBubbleGeometry* g = list.bubbleGeometry(linked);
  ASSERT_TRUE(g && !g->linkRects.empty() && !g->linkRects[0].empty());
  QPointF band;
  for (const MessageListView::ShownRow& row : list.shownRows())
    if (row.id == linked) band = row.band.topLeft();
  const QPoint overLink = (band + g->contentText.topLeft() + g->linkRects[0][0].center()).toPoint();

  // The opening's requests answered and applied: the state moves no more by itself.
  ASSERT_TRUE(networkWorkEnded({a->api.get(), b->api.get()}, &service));
  ASSERT_TRUE(waitUntil([] { return FrameScheduler::instance().pendingCount() == 0; }));
  list.viewport()->repaint();
  const int rowsRevision = screen->state().rowsRevision();
  const int bubbles = MessageBubbleBuilder::bubblesBuilt();
  const int decorated = list.decoratedRows();
  for (int i = 0; i < 3; ++i) {
    list.viewport()->repaint();
    QTest::mouseMove(list.viewport(), overLink);
    QTest::mouseMove(list.viewport(), overLink + QPoint(0, -40));
  }
  QTest::mouseMove(list.viewport(), overLink);
  EXPECT_EQ(list.viewport()->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(MessageBubbleBuilder::bubblesBuilt(), bubbles);
  ASSERT_EQ(screen->state().rowsRevision(), rowsRevision);
  EXPECT_EQ(list.decoratedRows(), decorated);

  a->controller->timeline().rowRevision(older)->bump();
  list.viewport()->repaint();
  EXPECT_EQ(list.decoratedRows(), decorated + 1);

  // The highlight of a jump is the state's: the shown rows are decorated again, and painted.
  PaintCounter paints;
  list.viewport()->installEventFilter(&paints);
  screen->state().highlightMessage(older);
  ASSERT_TRUE(waitUntil([&] { return paints.paints > 0; }));
  EXPECT_GT(list.decoratedRows(), decorated + 1);
  ASSERT_NE(list.bubbleFrame(older), nullptr);
  clock.advance(std::chrono::milliseconds(BubbleMotion::kHighlightMs));
  list.viewport()->repaint();
  EXPECT_DOUBLE_EQ(list.bubbleFrame(older)->highlight, 1);
  // Cleared 3 s after the jump, it leaves the row at once.
  paints.paints = 0;
  clock.advance(ChatConversationScreenState::kJumpHighlight);
  ASSERT_TRUE(waitUntil([&] { return paints.paints > 0; }));
  EXPECT_DOUBLE_EQ(list.bubbleFrame(older)->highlight, 0);
  list.viewport()->removeEventFilter(&paints);
  EXPECT_EQ(MessageBubbleBuilder::bubblesBuilt(), bubbles);
}

// The rows' taps leave the list by the message's id and reach what the row offers now: the
// sender's profile, the reaction toggle, and in selection mode the long press's toggle in place of
// the menu, with the profile and the reactions no longer offered.
TEST_F(ConversationScreen, TheRowsTapsReachTheConversationByTheMessagesId) {
  store(*b, QStringLiteral("чужое"), 0, 8);
  store(*a, QStringLiteral("моё"), 0, 9);
  a->openAndStart(chat);
  ChatConversationScreen& s = show(true);
  MessageListView& list = s.list();
  ChatController& c = *a->controller;
  const Message theirs = c.timeline().messages()[0];
  const QString id = theirs.stableMessageId();
  QSignalSpy profiles(&s.state(), &ChatConversationScreenState::senderProfileRequested);
  const auto thumbs = [&] { return int(c.timeline().messages()[0].reactions.size()); };

  Q_EMIT list.bubbleAvatarTapped(id);
  ASSERT_EQ(profiles.count(), 1);
  EXPECT_EQ(profiles.at(0).at(0).value<Message>().id, theirs.id);
  Q_EMIT list.bubbleReactionTapped(id, QStringLiteral("👍"));
  EXPECT_EQ(thumbs(), 1);
  Q_EMIT list.bubbleReactionTapped(id, QStringLiteral("👍"));
  EXPECT_EQ(thumbs(), 0);

  c.startSelection(c.timeline().messages()[1]);
  Q_EMIT list.bubbleLongPressed(id);
  EXPECT_TRUE(c.isMessageSelected(theirs));
  Q_EMIT list.bubbleAvatarTapped(id);
  Q_EMIT list.bubbleReactionTapped(id, QStringLiteral("👍"));
  EXPECT_EQ(profiles.count(), 1);
  EXPECT_EQ(thumbs(), 0);
  EXPECT_TRUE(networkWorkEnded({a->api.get()}, &service));
}

// The other side's receipts reach the painted bubble, not only the message: the list measures a
// bubble (its ticks among it) once per row revision, and a receipt that left the revision alone
// kept A's "sent" tick on screen for good while the message itself said "read".
TEST_F(ConversationScreen, AnOwnBubblesTicksFollowTheOtherSidesDeliveryAndReadingWhileTheChatIsOpen) {
  store(*b, QStringLiteral("Привет"), 0, 8);
  store(*a, QStringLiteral("Вы тут?"), 0, 9, false);
  a->openAndStart(chat);
  MessageListView& list = show(false).list();
  const QString mine =
      a->controller->timeline().messages()[a->controller->timeline().messages().size() - 1].stableMessageId();
  const auto painted = [&]() -> std::optional<MessageDisplayStatus> {
    list.layoutWindow();
    const MessageBubbleGeometry* geometry = list.bubbleGeometry(mine);
    return geometry ? geometry->displayStatus : std::nullopt;
  };
  // The list lays the bubble out once the shown window has its size.
  ASSERT_TRUE(waitUntil([&] { return painted() == MessageDisplayStatus::sent; }))
      << (painted() ? messageDisplayStatusName(*painted()).toStdString() : std::string("no bubble"));

  struct Step {
    const char* route;
    MessageDisplayStatus shown;
  };
  for (const Step& step :
       {Step{"delivered", MessageDisplayStatus::delivered}, Step{"read", MessageDisplayStatus::read}}) {
    runTask(b->api->post(QStringLiteral("/chat/%1/%2").arg(chat).arg(QLatin1String(step.route)), Json::object()));
    EXPECT_TRUE(waitUntil([&] { return painted() == step.shown; }, 5s))
        << "after B's " << step.route << " the bubble shows "
        << (painted() ? messageDisplayStatusName(*painted()).toStdString() : std::string("nothing"));
  }
}

TEST_F(ConversationScreen, AQuickTouchpadFlingNearTheNewestEndAsksForAnOlderPage) {
  // A minute apart, so that the older page has its own place before the first one.
  const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
  for (int i = 0; i < 60; ++i) {
    chats.addMessage(chat, b->slot, Json{{"text", toStd(QStringLiteral("сообщение %1").arg(i))}, {"encrypted", false}},
                     start.addSecs(60 * i).toString(Qt::ISODateWithMs));
  }
  a->openAndStart(chat);
  ASSERT_EQ(a->controller->timeline().messages().size(), 50u);
  ASSERT_TRUE(a->controller->hasMoreMessages());
  ChatConversationScreen& s = show(true);
  QWidget* viewport = s.list().viewport();
  auto flick = [&](int dy) {
    auto wheel = [&](Qt::ScrollPhase phase, int step) {
      QWheelEvent event(QPointF(100, 100), viewport->mapToGlobal(QPointF(100, 100)), QPoint(0, step),
                        QPoint(0, step * 8 / 3), Qt::NoButton, Qt::NoModifier, phase, false);
      QCoreApplication::sendEvent(viewport, &event);
    };
    wheel(Qt::ScrollBegin, 0);
    for (int i = 0; i < 4; ++i) {
      wheel(Qt::ScrollUpdate, dy);
      clock.advance(10ms);
    }
    wheel(Qt::ScrollEnd, 0);
  };
  // 3 px every 10 ms is 300 px/s: too slow to page.
  flick(-3);
  EXPECT_FALSE(a->controller->isLoadingMore());
  flick(-30);
  EXPECT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 60u; }));
}

TEST_F(ConversationScreen, AReplyJumpMovesTheListAndSelectionRowsAreDrawnFromTheirBubbles) {
  for (int i = 0; i < 30; ++i) store(*b, QStringLiteral("сообщение %1").arg(i), 0, 8);
  a->openAndStart(chat);
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark);
    s.list().scrollToPixels(1);
    s.list().scrollToPixels(0);
    const Message target = a->controller->timeline().messages()[30 - 6];
    ASSERT_TRUE(s.state().scrollToReplyMessage(target.uuid, target.id));
    // The list glides there over the reply scroll's time on its ticker, then stays.
    const double landing = std::min(5 * 80.0, s.list().maxExtent());
    ASSERT_TRUE(waitForArmedTimer(clock, 16ms));
    clock.advance(ChatConversationScreenState::kReplyScrollDuration / 2);
    EXPECT_GT(s.list().pixels(), 0);
    EXPECT_LT(s.list().pixels(), landing);
    clock.advance(ChatConversationScreenState::kReplyScrollDuration / 2 + 16ms);
    EXPECT_DOUBLE_EQ(s.list().pixels(), landing);
    EXPECT_TRUE(s.state().buildMessageBubble(target, 300).isHighlighted);
    picture(QStringLiteral("reply_jump"), dark);

    a->controller->startSelection(a->controller->timeline().messages()[29]);
    a->controller->toggleSelection(a->controller->timeline().messages()[28]);
    s.list().scrollToPixels(0);
    EXPECT_FALSE(s.state().buildMessageBubble(a->controller->timeline().messages()[29], 300).onReply);
    picture(QStringLiteral("selection_rows"), dark);
    a->controller->cancelSelection();
  }
}

TEST_F(ConversationScreen, PicturesOfATwoDayChatScrolledUpWithItsBadge) {
  twoDayChat();
  for (int i = 0; i < 20; ++i) store(*b, QStringLiteral("ранее %1").arg(i), 3, 8);
  a->openAndStart(chat);
  // The first opening shows B's three unread; it reads them, so the next opening divides off only
  // the message that came while the list was scrolled up.
  QString divider = QStringLiteral("3 новых сообщений");
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark);
    EXPECT_EQ(ChatConversationScreenState::unreadDividerText(s.state().cachedFirstUnreadCount()), divider);
    EXPECT_FALSE(picture(QStringLiteral("two_days"), dark).isEmpty());
    s.list().scrollToPixels(260);
    ASSERT_FALSE(s.state().isAtBottom()) << s.list().pixels() << " of " << s.list().maxExtent();
    // Read before the post: the realtime push may beat the REST answer.
    const int before = s.state().newMessagesCount();
    runTask(b->api->post(messagesPath(), Json{{"text", "Ты тут?"}, {"encrypted", false}}));
    divider = QStringLiteral("1 новое сообщение");
    ASSERT_TRUE(waitUntil([&] {
      FrameScheduler::instance().frameRendered();
      return s.state().newMessagesCount() == before + 1;
    }));
    EXPECT_TRUE(s.scrollButton()->isVisible());
    EXPECT_EQ(s.scrollButton()->count(), s.state().newMessagesCount());
    // The badge's bounce ends on the test clock.
    clock.advance(std::chrono::milliseconds(PulsingScrollButton::kBounceMs + PulsingScrollButton::kTickMs));
    EXPECT_EQ(s.scrollButton()->displayedCount(), s.state().newMessagesCount());
    EXPECT_FALSE(picture(QStringLiteral("scrolled_up"), dark).isEmpty());
  }
}

TEST_F(ConversationScreen, PicturesOfSkeletonsAndTheOfflineState) {
  // The first page stays on its way for the whole case.
  chats.script("GET", messagesPath(), {0, 8000});
  a->open(chat);
  auto starting = a->controller->init();
  ASSERT_TRUE(waitUntil([&] { return a->controller->status() == ChatStatus::loading; }));
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark);
    EXPECT_EQ(s.list().mode(), MessageListView::Mode::skeletons);
    EXPECT_FALSE(picture(QStringLiteral("skeletons"), dark).isEmpty());
  }
  struct UnreadableStore : RefusingChatRepository {
    QCoro::Task<Result<QList<Message>>> getMessages(int64_t, std::optional<QString>, bool, int) override {
      throw AppException(QStringLiteral("cache unreadable"));
      co_return QList<Message>();
    }
  } unreadable;
  ChatController failed(std::make_shared<ConversationServer>(a->api.get()), a->session, chat, unreadable,
                        a->requiredServices());
  runTask(failed.init());
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark, {}, false, &failed);
    EXPECT_EQ(s.list().mode(), MessageListView::Mode::offline);
    EXPECT_FALSE(picture(QStringLiteral("offline"), dark).isEmpty());
  }
  delete host;
  host = nullptr;
  failed.dispose();
}

TEST_F(ConversationScreen, PicturesOfTheBackgroundsTheCustomImageAndThePane) {
  twoDayChat();
  a->openAndStart(chat);
  const auto presetOf = [](ChatBackgroundPattern pattern) -> const AppThemePresetData* {
    for (const AppThemePresetData& p : AppThemeCatalog::presets()) {
      if (p.backgroundPattern == pattern) return &p;
    }
    return nullptr;
  };
  const QString image = a->dir.file("background.png");
  QImage picture_(320, 480, QImage::Format_RGB32);
  for (int y = 0; y < picture_.height(); ++y)
    for (int x = 0; x < picture_.width(); ++x) picture_.setPixel(x, y, qRgb(40 + x / 4, 80, 120 + y / 5));
  ASSERT_TRUE(picture_.save(image));
  for (bool dark : {true, false}) {
    for (ChatBackgroundPattern pattern :
         {ChatBackgroundPattern::gradient, ChatBackgroundPattern::starfield, ChatBackgroundPattern::paper}) {
      const AppThemePresetData* preset = presetOf(pattern);
      if (!preset) continue;
      ChatConversationScreen& s = show(dark, {preset, std::nullopt, true});
      EXPECT_EQ(s.overlay() != nullptr, pattern != ChatBackgroundPattern::gradient);
      EXPECT_FALSE(picture(QStringLiteral("background_") + preset->id, dark).isEmpty());
    }
    ChatConversationScreen& custom = show(dark, {presetOf(ChatBackgroundPattern::starfield), image, true});
    EXPECT_EQ(custom.overlay(), nullptr);  // a custom picture takes no overlay
    EXPECT_FALSE(picture(QStringLiteral("custom_image"), dark).isEmpty());
    show(dark, {}, true);
    EXPECT_FALSE(picture(QStringLiteral("split_pane"), dark).isEmpty());
  }
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
TEST(PicturesConversationScreenPills, PicturesOfEachSecurityPill) {
  for (bool dark : {true, false}) {
    GlassThemeHost host(GlassStyle::forDark(dark));
    auto* column = new QVBoxLayout(&host);
    for (OutgoingEncryptionMode mode :
         {OutgoingEncryptionMode::e2eLocalVerified, OutgoingEncryptionMode::e2eServer,
          OutgoingEncryptionMode::plaintextFallback, OutgoingEncryptionMode::encryptionUnavailable}) {
      ComposeSecurityHint::Values values;
      values.mode = mode;
      column->addWidget(new ComposeSecurityHint(values));
    }
    ComposeSecurityHint::Values typing;
    typing.statusTextOverride = QStringLiteral("Анна печатает очень длинное сообщение...");
    column->addWidget(new ComposeSecurityHint(typing));
    ComposeSecurityHint::Values group;
    group.isGroup = true;
    column->addWidget(new ComposeSecurityHint(group));
    host.resize(220, 200);
    EXPECT_FALSE(saveScreenshot(&host, QStringLiteral("conversation_pills") + (dark ? "_dark" : "_light")).isEmpty());
  }
}

TEST_F(ConversationScreen, TheFooterIsTheComposerWhoseDraftOutlivesTheScreen) {
  a->openAndStart(chat);
  auto open = [&](bool dark) {
    delete host;
    host = new GlassThemeHost(GlassStyle::forDark(dark));
    host->resize(480, 760);
    ChatConversationScreenPorts ports{clock};
    ports.unread = unread.get();
    ports.chatService = a->chat.get();
    ports.numericUserId = a->userId;
    ports.slotId = a->slot;
    ChatConversationScreenParams params;
    params.chatId = chat;
    params.title = QStringLiteral("Вера");
    session = openSession(*a, params, ports);
    screen = new ChatConversationScreen(*session, {}, host);
    screen->setGeometry(host->rect());
    host->show();
    EXPECT_TRUE(waitUntil([&] { return screen->composerState() && screen->composerState()->draftLoaded(); }));
  };
  open(true);
  ASSERT_NE(screen->composer(), nullptr);
  // The conversation offers attachments, and recording: the page attaches the voice services on
  // the first record.
  EXPECT_NE(screen->composer()->attachButton(), nullptr);
  EXPECT_EQ(screen->composerState()->trailing(), ChatInputBarTrailing::mic);
  QPlainTextEdit* field = screen->composer()->field();
  ASSERT_NE(field, nullptr);
  field->setFocus();
  for (QChar ch : QStringLiteral("черновик ")) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(field, &press);
  }
  EXPECT_FALSE(picture(QStringLiteral("composer_text"), true).isEmpty());
  // The conversation closes: its view, then the conversation itself.
  delete host;
  host = nullptr;
  session.reset();
  EXPECT_EQ(DraftsService(*a->prefs, clock, a->slot).getDraft(chat), QStringLiteral("черновик"));

  open(false);
  field = screen->composer()->field();
  EXPECT_EQ(field->toPlainText(), QStringLiteral("черновик"));
  EXPECT_FALSE(picture(QStringLiteral("composer_draft"), false).isEmpty());
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return chats.postsTo(chat) == 1; }));
  EXPECT_EQ(field->toPlainText(), QString());
  EXPECT_EQ(DraftsService(*a->prefs, clock, a->slot).getDraft(chat), std::nullopt);
}

}  // namespace
