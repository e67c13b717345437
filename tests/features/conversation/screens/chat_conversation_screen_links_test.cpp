// The links, preview cards, bot texts and bot buttons of text rows on the conversation screen, over
// the real controller and the loopback chat server: taps go through the list's hit regions to the
// link actions and a recording opener; Telegram cards resolve against the loopback service and lay
// out only their rows; bot buttons post their callbacks; with pictures of the Telegram sheet.
#include "core/frame_scheduler.h"
#include "design/glass_theme_host.h"
#include "features/chat_creation/controllers/telegram_subscription_intent_service.h"
#include "features/chat_creation/data/chat_creation_service.h"
#include "features/chat_creation/widgets/telegram_public_import_sheet.h"
#include "features/conversation/links/bot_message_interactions.h"
#include "features/conversation/links/link_preview_pictures.h"
#include "features/conversation/links/link_preview_store.h"
#include "features/conversation/screen_state/conversation_session_fixture.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/widgets/message_list_view.h"
#include "features/conversation/widgets/telegram_link_sheet.h"
#include "services/media/link_previews/link_preview_service.h"
#include "services/media/network_image_cache.h"
#include "support/clock_waits.h"
#include "support/recording_url_opener.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTextLayout>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Runs the conversation screen as user `a` over the loopback service, with recorders in place of
// the browser and the navigation. A test first adds its messages, then calls show(), which builds
// the session and the screen, then aims clicks with geometry(), at() and atContent(). Those
// helpers repaint first, so a point comes from the layout as it is now and not from the one before
// the last event.
class LinksScreen : public ConversationTest {
protected:
  void SetUp() override {
    ConversationTest::SetUp();
    // Reads `resolveAnswer` at the time of each request, so a test may set it after SetUp has
    // registered the route. Only a JSON null goes on to the echo below: an object with an empty
    // candidate list is not null and is sent as it stands.
    service.on("POST", "/api/v1/chat/telegram/resolve", [this](const RecordedRequest& request) {
      if (!resolveAnswer.is_null()) return FakeResponse::json(resolveAnswer);
      // The channel the query names, by its name without the at sign.
      const Json body = Json::parse(request.body.toStdString());
      // For a query of "@chan_x" the answer names "chan_x". The query must hold at least one
      // character, since substr(1) throws on an empty string.
      const std::string name = body["query"].get<std::string>().substr(1);
      return FakeResponse::json(Json{{"candidates", Json::array({Json{{"username", name}}})}});
    });
    service.on("POST", "/api/v1/bot-callbacks/send", [](const RecordedRequest&) {
      return FakeResponse::json(Json{{"ok", true}});
    });
  }
  // The order matters: the host owns the screen and the screen was built on a reference to the
  // session, so the host goes first and the session second. The session was opened with raw
  // pointers to members such as `opener` and `imports`, so it is reset here, while they are all
  // still alive.
  void TearDown() override {
    delete host;
    session.reset();
    host = nullptr;
    ConversationTest::TearDown();
  }

  // A message B sent, with the extra keys of its map.
  QString addFromB(const QString& text, Json extra = Json::object(), int minute = 0) {
    Json body{{"text", toStd(text)}, {"encrypted", false}};
    // Extra keys are written over the defaults, so an `encrypted` or `text` in `extra` would win.
    // A caller that passes `{}` gives a null Json, over which the loop simply runs zero times.
    for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
    // The minute is padded to two digits, so 1 gives 10:01 and 2 gives 10:02. Tests with several
    // messages pass rising minutes to give each its own place in time.
    const Json stored = chats.addMessage(
        chat, b->slot, body, QStringLiteral("2025-03-01T10:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0')));
    // The server's message id is the row's stable id.
    return QString::number(stored["id"].get<int64_t>());
  }

  // Builds the whole screen anew over the same chat, so one test may call it again, for instance
  // once per theme. Everything it reads from the fixture, such as `reduceAnimations`, has to be
  // set before the call.
  ChatConversationScreen& show(bool dark = true) {
    a->openAndStart(chat);
    // Null on the first call, where delete does nothing. On a later call the old screen must be
    // gone before `session` is replaced below, since it refers to the old session.
    delete host;
    GlassStyle style = GlassStyle::forDark(dark);
    style.reduceAnimations = reduceAnimations;
    host = new GlassThemeHost(style);
    host->resize(480, 760);
    ChatConversationScreenPorts ports{clock};
    ports.chatService = a->chat.get();
    ports.numericUserId = a->userId;
    ports.currentUserId = QString::number(a->userId);
    ports.slotId = a->slot;
    ports.server = std::make_shared<ConversationServer>(a->api.get());
    creation = std::make_unique<ChatCreationService>(*a->api);
    ports.chatCreation = creation.get();
    ports.telegramImports = &imports;
    ports.urlOpener = &opener;
    ports.networkImages = &networkImages;
    // A real value rather than nothing, so that a check for a missing Authorization header proves
    // the token was held back and not merely absent.
    ports.accessToken = [] { return std::optional<QString>(QStringLiteral("T0K")); };
    ports.pushLocation = [this](QString location) { pushed << location; };
    ports.openChat = [this](int64_t id, QString title, QString) { opened.push_back({id, title, {}, Json()}); };
    ports.navigateToChat = [this](int64_t id, QString title, QString type, Json extra) {
      opened.push_back({id, title, type, extra});
    };
    ChatConversationScreenParams params;
    params.chatId = chat;
    params.title = QStringLiteral("Вера");
    session = openSession(*a, params, ports);
    // The host becomes the parent and so the owner, which is why no code here deletes `screen`
    // itself.
    screen = new ChatConversationScreen(*session, {}, host);
    screen->setGeometry(host->rect());
    host->show();
    // Reports one rendered frame by hand and then waits for the scheduler's queue to empty, so
    // that a test starts with no frame work left over that could change its counts.
    FrameScheduler::instance().frameRendered();
    EXPECT_TRUE(waitUntil([] { return FrameScheduler::instance().pendingCount() == 0; }));
    paint();
    return *screen;
  }
  // repaint() draws at once, where update() would wait for the event loop. Code after it can
  // therefore read the geometry, the paint frame or the count of measured rows of the present
  // state.
  void paint() { screen->list().viewport()->repaint(); }

  // Gives the row's geometry as of a fresh paint. A row the list has no geometry for fails the
  // test without stopping it, and the caller gets an empty geometry. Tests ask again after each
  // event, because a press, a reveal or a loaded card changes what it holds.
  const MessageBubbleGeometry& geometry(const QString& id) {
    paint();
    const MessageBubbleGeometry* g = screen->list().bubbleGeometry(id);
    EXPECT_NE(g, nullptr) << id.toStdString();
    static const MessageBubbleGeometry none;
    return g ? *g : none;
  }
  // The viewport point of a point of a row's own coordinates.
  QPoint at(const QString& id, const QPointF& local) {
    // Only the vertical offset differs between a row and the viewport: with a band top of 200, the
    // row's point (30, 12) becomes (30, 212). A row that is not shown has no band, so it fails the
    // test and yields the point (0, 0).
    paint();
    for (const auto& row : screen->list().shownRows()) {
      if (row.id == id) return QPointF(local.x(), row.band.top() + local.y()).toPoint();
    }
    ADD_FAILURE() << "row " << id.toStdString() << " is not shown";
    return {};
  }
  // Cards, keyboard buttons and the restore label are placed relative to the content box, so they
  // need one more shift than at() gives. With the box at (16, 8) in a row whose band starts at
  // 200, the content point (40, 50) ends up at (56, 258).
  QPoint atContent(const QString& id, const QPointF& inContent) {
    return at(id, geometry(id).content.topLeft() + inContent);
  }
  // Sent to the viewport and not to the list, because a scroll area gets its mouse input there and
  // the points from at() are in its coordinates.
  void click(const QPoint& point) { QTest::mouseClick(screen->list().viewport(), Qt::LeftButton, {}, point); }
  // The centre of the first box of text positions [from, to) of a row's body, in the content box.
  QPointF textPoint(const QString& id, int from, int to) {
    // The horizontal middle is taken on the line that holds `from`, so the range should lie on one
    // line: edges at 0 and 24 give 12. The result is moved by the body's corner, which makes it
    // fit for atContent().
    const TextBubbleGeometry& t = *geometry(id).text;
    const QTextLine line = t.bodyLayout->lineForTextPosition(from);
    return t.body.topLeft() + QPointF((line.cursorToX(from) + line.cursorToX(to)) / 2, line.y() + line.height() / 2);
  }

  // An object is sent to every query as it is, by default with no candidates. Setting it to null
  // makes the service answer with the channel each query named, which a test with two channels
  // needs.
  Json resolveAnswer = Json{{"candidates", Json::array()}};
  // The chats the screen opened, through `navigateToChat` (with a type) or `openChat`.
  struct Opened {
    int64_t id = 0;
    QString title;
    QString type;
    Json extra;
  };
  std::vector<Opened> opened;
  // Animations are off by default, so most tests need not move the clock. The ticker test turns
  // them on before show(), where the flag goes into the style.
  bool reduceAnimations = true;
  // Must stay above `networkImages`, whose initialiser takes a path from it: members are built in
  // the order they are declared and destroyed in reverse.
  tamrix::testing::TempDir dir;
  NetworkImageCache networkImages{dir.file("network_images"), [](const QUrl&) { return false; }};
  RecordingUrlOpener opener;
  QStringList pushed;
  std::unique_ptr<ChatCreationService> creation;
  TelegramSubscriptionIntentService imports;
  std::unique_ptr<ConversationSession> session;
  // Owned by hand and null until the first show(), which lets show() and TearDown() delete it
  // without asking whether there is one.
  GlassThemeHost* host = nullptr;
  // Not owned: it points at a child of `host` and is valid from one show() until the next one or
  // TearDown().
  ChatConversationScreen* screen = nullptr;
};

TEST_F(LinksScreen, BodyAndBotLinksReachTheOpenerOnlyAsWebLinks) {
  const QString text = addFromB(QStringLiteral("Отчёт: https://example.com/report и www.example.org/b"), {}, 1);
  // The entity offsets match this text: "web" is 0 to 3, "file" 4 to 8 and "smb" 9 to 12. The tap
  // ranges further down repeat these numbers, so text, entities and ranges have to change
  // together.
  const QString bot = addFromB(
      QStringLiteral("web file smb"),
      Json{{"entities",
            Json::array({Json{{"type", "text_link"}, {"offset", 0}, {"length", 3}, {"url", "https://example.com/bot"}},
                         Json{{"type", "text_link"}, {"offset", 4}, {"length", 4}, {"url", "file:///etc/passwd"}},
                         Json{{"type", "text_link"}, {"offset", 9}, {"length", 3}, {"url", "smb://nas/share"}}})}},
      2);
  show();
  const MessageBubbleGeometry& body = geometry(text);
  ASSERT_EQ(body.linkRects.size(), 2u);
  // Link rectangles are relative to the text's corner, which is itself in row coordinates, hence
  // at() and not atContent(). A link may have several rectangles; the first is enough to tap.
  click(at(text, body.contentText.topLeft() + body.linkRects[0].front().center()));
  click(at(text, body.contentText.topLeft() + body.linkRects[1].front().center()));
  // The in-app view first; the desktop has none, so the default application follows.
  ASSERT_EQ(opener.inApp.size(), 2);
  EXPECT_EQ(opener.inApp, opener.external);
  EXPECT_EQ(opener.external[0], QUrl(QStringLiteral("https://example.com/report")));
  EXPECT_EQ(opener.external[1].scheme(), QStringLiteral("https"));

  // Both lists are emptied so that the counts in the loop below belong to the bot's links alone.
  opener.inApp.clear();
  opener.external.clear();
  const struct {
    int from;
    int to;
    // Null marks a link whose tap must open nothing.
    const char* opened;
  } taps[] = {{0, 3, "https://example.com/bot"}, {4, 8, nullptr}, {9, 12, nullptr}};
  for (const auto& t : taps) {
    click(atContent(bot, textPoint(bot, t.from, t.to)));
    if (t.opened) {
      ASSERT_EQ(opener.external.size(), 1) << t.from;
      // Takes the entry out as it checks it, so the next tap starts from an empty list and
      // isEmpty() speaks for that tap only.
      EXPECT_EQ(opener.external.takeFirst(), QUrl(QString::fromLatin1(t.opened)));
    } else {
      EXPECT_TRUE(opener.external.isEmpty()) << "a file or share link never leaves the program: " << t.from;
    }
  }
  // The loop never empties this list, so it may hold one entry from the https link, or none. Two
  // would mean that a further tap had got as far as the in-app view.
  EXPECT_TRUE(opener.inApp.isEmpty() || opener.inApp.size() == 1);
}

TEST_F(LinksScreen, ATelegramCardResolvesOnceLaysOutItsRowAloneAndOpensTheImport) {
  resolveAnswer = Json{{"candidates", Json::array({Json{{"username", "chan_x"}}})}};
  const QString first = addFromB(QStringLiteral("Канал https://t.me/chan_x"), {}, 1);
  const QString plain = addFromB(QStringLiteral("Просто текст"), {}, 2);
  // A link to a post of the same channel: its card needs the same answer as the first one, which
  // is what lets the request count below be 1 for two cards.
  const QString second = addFromB(QStringLiteral("И пост https://t.me/chan_x/42"), {}, 3);
  show();
  ASSERT_TRUE(waitUntil([&] { return geometry(first).text->card.has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return geometry(second).text->card.has_value(); }));
  // Both cards of one channel asked once.
  EXPECT_EQ(service.countOf("POST", "/api/v1/chat/telegram/resolve"), 1);
  const auto& card = *geometry(first).text->card;
  EXPECT_EQ(card.title.join(' '), QStringLiteral("chan_x"));
  EXPECT_EQ(card.siteText, QStringLiteral("Telegram"));
  EXPECT_FALSE(geometry(plain).text->card);

  // Another card of the store's resolves: only its rows are measured again.
  const int measured = screen->list().measuredRows();
  // None of the three messages holds this address, so asking the store for it must leave the count
  // exactly as it was.
  const QString url = QStringLiteral("https://t.me/+abcdef");
  screen->linkPreviews().request(url);
  paint();
  EXPECT_EQ(screen->list().measuredRows(), measured) << "no row shows that card";

  // A tap on the card opens the channel import, never the browser.
  click(atContent(first, card.site.center()));
  ASSERT_TRUE(waitUntil([&] { return screen->telegramImport() != nullptr; }));
  EXPECT_TRUE(opener.inApp.isEmpty());
  EXPECT_TRUE(opener.external.isEmpty());
  EXPECT_TRUE(imports.isPresenting());
  screen->telegramImport()->close();
  // The end of the presentation is waited for, because it need not have come by the time close()
  // returns.
  EXPECT_TRUE(waitUntil([this] { return !imports.isPresenting(); }));
}

TEST_F(LinksScreen, AChannelImportedFromACardOpensAsAnExternalChannelWithItsSource) {
  const QString id = addFromB(QStringLiteral("Канал https://t.me/+invitecode"), {}, 1);
  // A made-up result, handed over through the sheet's own signal, so no import has to run on the
  // service. The chat map leaves out the source type and the sync status on purpose, and gives the
  // sync time as a number, to exercise each fallback and conversion checked at the end.
  TelegramPublicImportResult result;
  result.chatId = 77;
  result.title = QStringLiteral("Новости");
  result.syncStatus = QStringLiteral("running");
  result.chat = Json{{"id", 77}, {"source_ref", "news"}, {"last_synced_at", 1700000000}, {"last_error", nullptr}};
  show();
  ASSERT_TRUE(waitUntil([&] { return geometry(id).text->card.has_value(); }));
  click(atContent(id, geometry(id).text->card->site.center()));
  ASSERT_TRUE(waitUntil([&] { return screen->telegramImport() != nullptr; }));
  auto* sheet = screen->telegramImport()->findChild<TelegramPublicImportSheet*>();
  ASSERT_NE(sheet, nullptr);
  Q_EMIT sheet->finished(result);
  ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
  // Checked before the fields are read, and also proof that the chat opened once and not through
  // both ports.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].id, 77);
  EXPECT_EQ(opened[0].title, QStringLiteral("Новости"));
  EXPECT_EQ(opened[0].type, QStringLiteral("external_channel"));
  // The source as the chat list's import opens it: the chat map's fields as text, the type
  // "telegram" when the map names none, the result's sync status when the map has none.
  EXPECT_EQ(opened[0].extra.dump(), Json({{"source_type", "telegram"},
                                          {"source_ref", "news"},
                                          {"sync_status", "running"},
                                          {"last_synced_at", "1700000000"},
                                          {"last_error", nullptr}})
                                        .dump());
  EXPECT_TRUE(waitUntil([this] { return !imports.isPresenting(); }));
}

TEST_F(LinksScreen, TheTelegramSheetOpensCopiesAndIsDrawnInBothThemes) {
  const QString id = addFromB(QStringLiteral("Смотри https://t.me/chan_x"), {}, 1);
  // The second pass runs over the same chat and message with a new screen, so the sheet of the
  // first pass is gone when the second one is looked for.
  for (bool dark : {true, false}) {
    show(dark);
    const MessageBubbleGeometry& g = geometry(id);
    ASSERT_EQ(g.linkRects.size(), 1u);
    click(at(id, g.contentText.topLeft() + g.linkRects[0].front().center()));
    ASSERT_TRUE(waitUntil([&] { return screen->telegramSheet() != nullptr; }));
    auto* sheet = screen->telegramSheet()->findChild<TelegramLinkSheet*>();
    ASSERT_NE(sheet, nullptr);
    // Stops the test on a wrong count, since the lines below index three rows.
    ASSERT_EQ(sheet->rows().size(), 3);
    EXPECT_EQ(sheet->rows()[0]->accessibleName(), QStringLiteral("Открыть"));
    EXPECT_EQ(sheet->rows()[1]->accessibleName(), QStringLiteral("Скопировать ссылку"));
    EXPECT_EQ(sheet->rows()[2]->accessibleName(), QStringLiteral("Добавить в подписки"));
    EXPECT_TRUE(opener.external.isEmpty()) << "a Telegram link asks first";
    EXPECT_FALSE(
        saveScreenshot(host, QStringLiteral("conversation_telegram_sheet_%1").arg(dark ? "dark" : "light")).isEmpty());
    // Without this the second pass would find the address copied by the first and succeed even if
    // its own tap copied nothing.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(sheet->rows()[1], Qt::LeftButton);
    // Either state will do: a sheet that is still closing, or one already gone, in which case the
    // accessor gives null and must be tested first.
    EXPECT_TRUE(waitUntil([&] { return !screen->telegramSheet() || screen->telegramSheet()->isClosing(); }));
    EXPECT_TRUE(
        waitUntil([] { return QGuiApplication::clipboard()->text() == QStringLiteral("https://t.me/chan_x"); }));
  }
}

TEST_F(LinksScreen, BotButtonsPostTheirCallbacksAndSpoilersStayRevealed) {
  const Json markup{{"reply_markup",
                     {{"inline_keyboard",
                       Json::array({Json::array({Json{{"text", "Да"}, {"url", ""}, {"callback_data", "yes"}},
                                                 Json{{"text", "Найти"}, {"switch_inline_query", "q"}},
                                                 Json{{"text", "Сайт"}, {"url", "https://example.com/bot"}}})})}}}};
  // The spoiler covers the first word: offset 0, length 6 are its six letters, not the twelve
  // bytes they take in UTF-8. The tap on positions 0 to 6 further down lands in its middle.
  const QString id =
      addFromB(QStringLiteral("секрет и ещё"),
               Json{{"reply_markup", markup["reply_markup"]},
                    {"entities", Json::array({Json{{"type", "spoiler"}, {"offset", 0}, {"length", 6}}})}},
               1);
  const QString other = addFromB(QStringLiteral("соседняя строка"), {}, 2);
  show();
  const TextBubbleGeometry* t = geometry(id).text.get();
  ASSERT_EQ(t->keyboard.size(), 3u);

  // Pressed while the pointer is down on it, and only that button.
  const QPoint yes = atContent(id, t->keyboard[0].box.center());
  QTest::mousePress(screen->list().viewport(), Qt::LeftButton, {}, yes);
  EXPECT_TRUE(geometry(id).text->keyboard[0].pressed);
  EXPECT_FALSE(geometry(id).text->keyboard[1].pressed);
  QTest::mouseRelease(screen->list().viewport(), Qt::LeftButton, {}, yes);
  EXPECT_FALSE(geometry(id).text->keyboard[0].pressed);
  ASSERT_TRUE(waitUntil([&] { return service.countOf("POST", "/api/v1/bot-callbacks/send") == 1; }));
  const Json sent = Json::parse(service.requestsTo("/api/v1/bot-callbacks/send").front().body.toStdString());
  EXPECT_EQ(sent, (Json{{"chat_id", chat}, {"message_id", toStd(id)}, {"callback_data", "yes"}}));
  // Needed beside the comparison above, because the JSON library holds 5 and 5.0 to be equal. This
  // line is what rules out an id sent as a floating-point number.
  EXPECT_TRUE(sent["chat_id"].is_number_integer());

  // Only a switch_inline_query: nothing; a URL button: the default application.
  click(atContent(id, geometry(id).text->keyboard[1].box.center()));
  click(atContent(id, geometry(id).text->keyboard[2].box.center()));
  // The inline-query button was clicked first, so a single opened address here, with the callback
  // count still at 1 below, shows that its click did nothing on either path.
  ASSERT_TRUE(waitUntil([&] { return opener.external.size() == 1; }));
  EXPECT_EQ(opener.external.front(), QUrl(QStringLiteral("https://example.com/bot")));
  EXPECT_EQ(service.countOf("POST", "/api/v1/bot-callbacks/send"), 1);

  // A tap reveals the spoiler; only its row is laid out again, and it stays revealed.
  ASSERT_TRUE(waitUntil([&] { return !screen->botInteractions().buttonState({id, 0, 2}).busy; }));
  paint();
  const int measured = screen->list().measuredRows();
  click(atContent(id, textPoint(id, 0, 6)));
  EXPECT_EQ(geometry(id).text->revealedSpoilers, QSet<int>{0});
  EXPECT_EQ(screen->list().measuredRows(), measured + 1);
  EXPECT_EQ(screen->botInteractions().revealedSpoilers(id), QSet<int>{0});
  EXPECT_EQ(geometry(other).text->content.displayText, QStringLiteral("соседняя строка"));
  // Tells the list by hand that the timeline changed. The row must come back with the spoiler
  // still open, in line with what `botInteractions()` remembers for the message.
  screen->list().timelineChanged();
  EXPECT_EQ(geometry(id).text->revealedSpoilers, QSet<int>{0});
}

TEST_F(LinksScreen, AButtonFillAndTheCardRippleRunOnTheListsTicker) {
  using namespace std::chrono_literals;
  // Has to come before show(), which copies the flag into the style.
  reduceAnimations = false;
  const Json keyboard{
      {"inline_keyboard", Json::array({Json::array({Json{{"text", "Да"}, {"callback_data", "yes"}}})})}};
  const QString id = addFromB(QStringLiteral("Приглашение https://t.me/+abcdef"), Json{{"reply_markup", keyboard}}, 1);
  show();
  ASSERT_TRUE(waitUntil([&] { return geometry(id).text->card.has_value(); }));
  // The key of the only button: row 0, column 0.
  const std::pair<int, int> yes(0, 0);
  // Gives the button's fill from a fresh paint, or nothing when the row's frame has no entry for
  // it. An entry exists only while the fill is moving, so nothing means at rest, whether pressed
  // or not.
  auto fill = [&]() -> std::optional<double> {
    paint();
    const BubblePaintFrame* f = screen->list().bubbleFrame(id);
    if (!f || !f->buttonFill.contains(yes)) return std::nullopt;
    return f->buttonFill.value(yes);
  };

  // Down: the button's pressed state reaches the row, and its fill runs 90 ms on the ticker.
  const QPoint button = atContent(id, geometry(id).text->keyboard[0].box.center());
  QTest::mousePress(screen->list().viewport(), Qt::LeftButton, {}, button);
  EXPECT_EQ(fill(), 0.0);
  // Half of the 90 ms, and the fill runs evenly, so it stands at 45 / 90 = 0.5. The second step of
  // 45 ms completes it, and the entry is then dropped instead of staying at 1.0.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 45ms));
  ASSERT_TRUE(fill());
  EXPECT_NEAR(*fill(), 0.5, 1e-9);
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 45ms));
  EXPECT_FALSE(fill()) << "done: the button stands pressed";
  EXPECT_TRUE(geometry(id).text->keyboard[0].pressed);
  // Up: back to rest the same way.
  QTest::mouseRelease(screen->list().viewport(), Qt::LeftButton, {}, button);
  // The way back starts from a full 1.0. It is taken in one step of 90 ms, after which the entry
  // is gone again.
  EXPECT_EQ(fill(), 1.0);
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 90ms));
  EXPECT_FALSE(fill());
  EXPECT_FALSE(geometry(id).text->keyboard[0].pressed);
  ASSERT_TRUE(waitUntil([&] { return service.countOf("POST", "/api/v1/bot-callbacks/send") == 1; }));

  // The card's ink spreads from the press and fades once let go; the tap still opens the import.
  const QPointF inCard = geometry(id).text->card->box.topLeft() + QPointF(12, 12);
  const QPoint card = atContent(id, inCard);
  QTest::mousePress(screen->list().viewport(), Qt::LeftButton, {}, card);
  paint();
  const BubblePaintFrame* f = screen->list().bubbleFrame(id);
  ASSERT_TRUE(f && f->cardRipple);
  EXPECT_NEAR(f->cardRipple->centre.x(), inCard.x(), 1);
  EXPECT_NEAR(f->cardRipple->centre.y(), inCard.y(), 1);
  // Still zero, because the clock has not moved since the press.
  EXPECT_EQ(f->cardRipple->radius, 0);
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 100ms));
  QTest::mouseRelease(screen->list().viewport(), Qt::LeftButton, {}, card);
  paint();
  // Fetched again after each paint, so that the checks read the frame of that paint.
  f = screen->list().bubbleFrame(id);
  ASSERT_TRUE(f && f->cardRipple);
  EXPECT_GT(f->cardRipple->radius, 0);
  // The fade starts with the release, and the clock has not moved since, so the ink is larger but
  // still at full strength.
  EXPECT_EQ(f->cardRipple->opacity, 1);
  ASSERT_TRUE(waitUntil([&] { return screen->telegramImport() != nullptr; }));
  screen->telegramImport()->close();
  // The whole fade in one step, after which the frame must hold no ripple at all, not one with
  // zero opacity.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, std::chrono::milliseconds(BubbleMotion::kRippleFadeMs)));
  paint();
  f = screen->list().bubbleFrame(id);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->cardRipple);
  EXPECT_TRUE(waitUntil([this] { return !imports.isPresenting(); }));
}

TEST_F(LinksScreen, AWebCardShowsItsPictureOnceLoadedAndLaysOutOnlyItsRow) {
  LinkPreviewFetchSettings settings;
  settings.clock = &clock;
  // The page and its picture come from the loopback service, so the local host is put on the list
  // of allowed addresses for the fetch.
  settings.addresses.allowed = {QHostAddress(QHostAddress::LocalHost)};
  LinkPreviewService::setFetchSettings(settings);
  QByteArray png;
  {
    // One flat colour, so that any pixel inside the drawn picture will do for the colour check at
    // the end.
    QImage picture(QSize(300, 100), QImage::Format_RGB32);
    picture.fill(QColor(230, 40, 40));
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
  }
  const QString pictureUrl = service.baseUrl() + QStringLiteral("/pic.png");
  service.on("GET", "/page", [pictureUrl](const RecordedRequest&) {
    return FakeResponse::text(
        QStringLiteral(R"(<title>Отчёт</title><meta property="og:image" content="%1">)").arg(pictureUrl).toUtf8(), 200,
        "text/html");
  });
  // What the list had laid out when the picture was asked for: the picture may arrive within the
  // same turn of the event loop as its card, so the count is read here rather than after the card.
  int measured = -1;
  service.on("GET", "/pic.png", [this, png, &measured](const RecordedRequest&) {
    measured = screen->list().measuredRows();
    return FakeResponse::text(png, 200, "image/png");
  });
  const QString id = addFromB(QStringLiteral("Страница ") + service.baseUrl() + QStringLiteral("/page"), {}, 1);
  const QString plain = addFromB(QStringLiteral("Без ссылки"), {}, 2);
  show();
  // Waits for a card that has room for a picture; whether the picture itself has arrived is the
  // next wait.
  ASSERT_TRUE(waitUntil([&] {
    const auto& card = geometry(id).text->card;
    return card && !card->image.isNull();
  }));
  ASSERT_TRUE(waitUntil([&] { return screen->linkPreviewPictures().picture(pictureUrl).has_value(); }));
  ASSERT_GE(measured, 0);
  paint();
  // With two rows shown, a count of 3 at the request has to be 4 now. A 5 would mean that the
  // plain row, or the card's row a second time, was laid out too.
  EXPECT_EQ(screen->list().measuredRows(), measured + 1) << "only the card's row is laid out again";
  EXPECT_EQ(service.countOf("GET", "/pic.png"), 1);
  // The picture stands in the card's band: not our own file, so no token.
  EXPECT_TRUE(service.requestsTo("/pic.png").front().header("Authorization").isEmpty());
  const QImage shot = screen->list().viewport()->grab().toImage();
  // Moves the band from content to row coordinates; at() then takes its centre on to the viewport.
  const QRectF band = geometry(id).text->card->image.translated(geometry(id).content.topLeft());
  const QPoint centre = at(id, band.center());
  // The grabbed image is in device pixels while the point is in logical ones: at a ratio of 2,
  // (100, 50) is read at (200, 100).
  const QColor painted =
      shot.pixelColor(int(centre.x() * shot.devicePixelRatio()), int(centre.y() * shot.devicePixelRatio()));
  // The picture was filled with red 230 and green 40. The limits leave some room for scaling, yet
  // a white or grey card background would fail one of them.
  EXPECT_GT(painted.red(), 200);
  EXPECT_LT(painted.green(), 80);
  EXPECT_EQ(geometry(plain).text->content.displayText, QStringLiteral("Без ссылки"));
  EXPECT_FALSE(saveScreenshot(host, QStringLiteral("conversation_web_card_picture")).isEmpty());
  // The fetch settings were set through a static call and so outlast this fixture; they are put
  // back for the tests that follow.
  LinkPreviewService::resetForTests();
}

TEST_F(LinksScreen, RestoreOfTheNoKeyNoticeOpensTheKeySettings) {
  const QString id =
      addFromB(QStringLiteral("https://example.com/secret"), Json{{"decryption_error", "no key for this device"}}, 1);
  show();
  const TextBubbleGeometry& t = *geometry(id).text;
  EXPECT_EQ(t.noKeyLabel, QStringLiteral("Зашифровано · нет ключа"));
  // The text is a web address that could have had a card, but a message with a decryption error
  // shows the notice in its place.
  EXPECT_FALSE(t.card);
  click(atContent(id, t.restore.center()));
  EXPECT_EQ(pushed, QStringList{QStringLiteral("/settings/e2e")});
  EXPECT_TRUE(opener.external.isEmpty());
  EXPECT_EQ(service.countOf("POST", "/api/v1/chat/telegram/resolve"), 0);
}

TEST_F(LinksScreen, AnEditedLinkRestartsItsCardForTheNewUrl) {
  // Null selects the echoing answer, so the cards for chan_a and chan_b each get their own title.
  resolveAnswer = nullptr;
  // Sent from the slot of `a`, unlike the other messages here, because `a` is the one who edits it
  // below.
  const Json stored = chats.addMessage(chat, a->slot, Json{{"text", "Канал https://t.me/chan_a"}, {"encrypted", false}},
                                       QStringLiteral("2025-03-01T10:01:00.000Z"));
  const QString id = QString::number(stored["id"].get<int64_t>());
  show();
  ASSERT_TRUE(waitUntil([&] { return geometry(id).text->card.has_value(); }));
  EXPECT_EQ(geometry(id).text->card->title.join(' '), QStringLiteral("chan_a"));

  // Holds a copy, so the message passed to the edit does not hang on the timeline's list, which
  // the edit itself changes.
  std::optional<Message> message;
  for (const Message& m : a->controller->timeline().messages()) {
    if (m.stableMessageId() == id) message = m;
  }
  ASSERT_TRUE(message);
  runTask(a->controller->editMessageText(*message, QStringLiteral("Канал https://t.me/chan_b")));
  // Waits for the new title and not just for a card, as the card of chan_a may still be there
  // right after the edit.
  ASSERT_TRUE(waitUntil([&] {
    const auto& card = geometry(id).text->card;
    return card && card->title.join(' ') == QStringLiteral("chan_b");
  }));
  // One request for chan_a and one for chan_b: the edit asks for the new channel and does not ask
  // for the old one again.
  EXPECT_EQ(service.countOf("POST", "/api/v1/chat/telegram/resolve"), 2);
}

}  // namespace
