// The painted reply previews of the conversation screen, over the real controller: the document
// tile with the fake host (a quoted file of one's own, or one inside the program's folders, gets
// the host's thumbnail, and only the rows quoting it are laid out again when it comes; someone
// else's file elsewhere keeps the document icon without a host call; a file gone shows the quoted
// text and no tile), and, between two accounts on the loopback service, a quote that follows the
// quoted message's edit and its deletion for everyone.
#include "core/frame_scheduler.h"
#include "design/glass_theme_host.h"
#include "features/conversation/screen_state/conversation_session_fixture.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/widgets/message_list_view.h"
#include "platform/app_paths.h"
#include "platform/host_channel.h"
#include "services/host/native_document_thumbnail_service.h"
#include "support/fake_host.h"
#include "support/screenshot.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;

namespace {

// Tests recognise a host thumbnail by comparing one pixel with this colour for exact equality, so
// the fake image has to be flat and losslessly encoded.
const QColor kThumbnail(20, 90, 230);

// Encodes a flat 96 by 128 image, the same limits the first test expects in the request. PNG is
// lossless, so the colour comes back unchanged, and a single-colour picture keeps it at its centre
// however it is scaled.
QByteArray png() {
  QImage image(96, 128, QImage::Format_ARGB32);
  image.fill(kThumbnail);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Returns the path even when opening fails, so that calls can be nested; the failure is recorded
// but doesn't stop the test. The file is closed when `f` goes out of scope, so the bytes are
// written out before a caller uses the path.
QString writeFile(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write("document bytes");
  return path;
}

// Builds real conversation screens whose thumbnail service talks to a fake host. The glass host
// owns its screen as a child widget, while the session that screen was built on lives in
// `sessions`, so a host has to be destroyed before its session. Tests add rows with replyTo(),
// then read the layout through geometry() and the painted pixels through tileCentre().
class ReplyTiles : public ConversationTest {
protected:
  void SetUp() override {
    ConversationTest::SetUp();
    fakeHost.answerWith(QStringLiteral("doc_thumbnail"), QStringLiteral("generate"),
                        [](const QVariant&) { return QVariant(png()); });
  }
  // Deleting the host takes the screen with it while its session still exists. The accounts belong
  // to the base fixture, so its teardown comes last.
  void TearDown() override {
    delete host;
    sessions.clear();
    host = nullptr;
    ConversationTest::TearDown();
  }

  // May be called repeatedly, once per theme for instance: the old host, its screen and the
  // sessions go first, in the same order as in TearDown(), which invalidates the reference
  // returned earlier. The chat is opened before makeScreen(), which needs the account's controller
  // running.
  ChatConversationScreen& show(bool dark = true) {
    delete host;
    host = nullptr;
    sessions.clear();
    a->openAndStart(chat);
    host = makeHost(dark);
    screen = makeScreen(*a, host);
    paint();
    return *screen;
  }
  // The host has no parent, so the caller owns it: show() keeps it in `host`, the two-account test
  // in unique pointers. Its size matters because makeScreen() gives the screen the host's whole
  // rectangle.
  GlassThemeHost* makeHost(bool dark) {
    GlassStyle style = GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    auto* made = new GlassThemeHost(style);
    made->resize(480, 760);
    return made;
  }
  // `account`'s screen of the chat over its open controller, filling `on`.
  ChatConversationScreen* makeScreen(ConversationAccount& account, GlassThemeHost* on) {
    ChatConversationScreenPorts ports{clock};
    ports.chatService = account.chat.get();
    ports.numericUserId = account.userId;
    ports.currentUserId = QString::number(account.userId);
    ports.slotId = account.slot;
    ports.server = std::make_shared<ConversationServer>(account.api.get());
    // All screens share the fixture's one service, so a thumbnail fetched for one screen is still
    // there for the next. The two-theme test counts on this when it expects a single host call.
    ports.documentThumbnails = &thumbnails;
    ChatConversationScreenParams params;
    params.chatId = chat;
    params.title = QStringLiteral("Вера");
    // The session is stored before the screen is built on a reference to it. The vector holds
    // unique pointers, so adding a second session, as the two-account test does, doesn't move the
    // first.
    sessions.push_back(openSession(account, params, ports));
    auto* made = new ChatConversationScreen(*sessions.back(), {}, on);
    made->setGeometry(on->rect());
    on->show();
    // Reports a rendered frame and then waits for the scheduler's queue to empty, so that callers
    // start from a screen with no deferred work pending.
    FrameScheduler::instance().frameRendered();
    EXPECT_TRUE(waitUntil([] { return FrameScheduler::instance().pendingCount() == 0; }));
    return made;
  }
  // repaint() paints before it returns, unlike update(), so geometry read straight afterwards
  // belongs to the current state.
  void paint() { screen->list().viewport()->repaint(); }

  // An own row that replies to a file message of `sender` naming `path` as its local copy.
  QString replyTo(int64_t sender, const QString& path, const QString& text) {
    Message replied;
    // Each call adds a row, so the quoted messages get different ids: with an empty timeline the
    // first is 500 and the next 501. The quoted message itself isn't put in the timeline; it
    // exists just as the reply's target.
    replied.id = 500 + int64_t(a->controller->timeline().messages().size());
    replied.uuid = QString::number(replied.id);
    replied.type = MessageType::file;
    replied.senderId = sender;
    replied.senderName = sender == a->userId ? QStringLiteral("Я") : QStringLiteral("Вера");
    // The text differs from the file name on purpose: a quote showing the name means the file was
    // found, and one showing this text means it was gone.
    replied.content = text;
    replied.metadata = std::make_shared<const Json>(
        Json{{"file", Json{{"name", toStd(QFileInfo(path).fileName())}, {"local_path", toStd(path)}}}});
    ChatFileSender::TempFileOptions options;
    options.replyToMessage = replied;
    const int64_t temp = a->controller->fileSender().addTempFileMessage(std::nullopt, QStringLiteral("ответ.txt"), 10,
                                                                        false, dir.file(QStringLiteral("ответ.txt")),
                                                                        QStringLiteral("text/plain"), options);
    // Past the new row's entry, which starts transparent.
    clock.advance(2s);
    // The sender gives back a temporary id, but the list finds its rows by stable id, so the new
    // row is looked up to translate one into the other.
    for (const Message& m : a->controller->timeline().messages()) {
      if (m.id == temp) return m.stableMessageId();
    }
    ADD_FAILURE() << "no temporary row";
    return {};
  }

  // Paints first, then returns a reference to the list's own data. For an unknown row it records a
  // failure and returns a static empty geometry, so the caller's later checks fail on null
  // rectangles instead of crashing.
  const MessageBubbleGeometry& geometry(const QString& id) {
    paint();
    const MessageBubbleGeometry* g = screen->list().bubbleGeometry(id);
    EXPECT_NE(g, nullptr) << id.toStdString();
    static const MessageBubbleGeometry none;
    return g ? *g : none;
  }
  // The colour the list shows at the centre of a row's reply tile.
  QColor tileCentre(const QString& id) {
    // Copied by value, because the grab below paints the list again.
    const QRectF tile = geometry(id).replyTile;
    for (const auto& row : screen->list().shownRows()) {
      if (row.id != id) continue;
      const QImage shot = screen->list().viewport()->grab().toImage();
      // The tile's vertical position is relative to its row, so the row's top is added: a tile
      // centred at 30 in a row starting at 100 is read at 130. The horizontal one is used as it
      // is.
      const QPointF centre(tile.center().x(), row.band.top() + tile.center().y());
      // The grabbed image is in device pixels. At a ratio of 2 the point (40, 130) is read from
      // pixel (80, 260).
      return shot.pixelColor((centre * shot.devicePixelRatio()).toPoint());
    }
    ADD_FAILURE() << "row " << id.toStdString() << " is not shown";
    return {};
  }
  // Counts the thumbnail requests made for one file. Comparing QFileInfo objects instead of
  // strings lets two spellings of the same path count as one file.
  int asked(const QString& path) const {
    int n = 0;
    for (const auto& call : fakeHost.callsTo(QStringLiteral("doc_thumbnail"), QStringLiteral("generate")))
      n += QFileInfo(call.arguments.toMap().value(QStringLiteral("path")).toString()) == QFileInfo(path) ? 1 : 0;
    return n;
  }

  // The declaration order matters from here on: the fake host is built on the channel and the host
  // clock, and the thumbnail service on the channel and a folder inside `dir`.
  TempDir dir;
  // Separate from the conversation's `clock`, so the two-second steps in replyTo() don't release a
  // host answer that is being delayed.
  ManualClock hostClock;
  platform::HostChannel channel;
  FakeHost fakeHost{channel, hostClock};
  NativeDocumentThumbnailService thumbnails{channel, dir.file(QStringLiteral("cache"))};
  std::vector<std::unique_ptr<ConversationSession>> sessions;
  GlassThemeHost* host = nullptr;
  ChatConversationScreen* screen = nullptr;
};

TEST_F(ReplyTiles, OwnFileGetsTheHostThumbnailAndOnlyItsRowsAreLaidOutAgain) {
  const QString own = writeFile(dir.file(QStringLiteral("отчёт.docx")));
  // Holding the answer back gives the test time to look at the tiles before the thumbnail exists.
  // It is released by moving `hostClock`.
  fakeHost.delay(QStringLiteral("doc_thumbnail"), QStringLiteral("generate"), 300ms);
  show();
  const QString first = replyTo(a->userId, own, QStringLiteral("отчёт за июнь"));
  const QString second = replyTo(a->userId, own, QStringLiteral("отчёт за июнь"));
  // This file is never written, which makes it the case of a quoted file that is gone.
  const QString plain = replyTo(a->userId, dir.file(QStringLiteral("нет.docx")), QStringLiteral("старый файл"));
  screen->list().timelineChanged();

  const MessageBubbleGeometry& waiting = geometry(first);
  ASSERT_FALSE(waiting.replyTile.isNull());
  EXPECT_EQ(waiting.replyTile.size(), QSizeF(40, 52));
  EXPECT_TRUE(waiting.reply.contains(waiting.replyTile));
  EXPECT_EQ(waiting.replyText, QStringLiteral("отчёт.docx"));
  EXPECT_NE(tileCentre(first), kThumbnail);
  // The file gone: the quoted text, no tile.
  EXPECT_TRUE(geometry(plain).replyTile.isNull());
  EXPECT_EQ(geometry(plain).replyText, QStringLiteral("старый файл"));

  // One request for the path both rows quote, at the tile's size.
  ASSERT_TRUE(waitForArmedTimer(hostClock));
  // An armed timer on the host clock means the request has arrived and its answer is waiting.
  // Advancing the clock before that would release nothing.
  ASSERT_EQ(asked(own), 1);
  const QVariantMap request =
      fakeHost.callsTo(QStringLiteral("doc_thumbnail"), QStringLiteral("generate"))[0].arguments.toMap();
  EXPECT_EQ(request.value(QStringLiteral("maxWidth")).toInt(), 96);
  EXPECT_EQ(request.value(QStringLiteral("maxHeight")).toInt(), 128);

  paint();
  // A running total, taken after a paint so that layouts still due are already in it. If it stands
  // at 3 here, the thumbnail should bring it to 5; 6 would mean the row without a tile was
  // measured again too.
  const int measured = screen->list().measuredRows();
  hostClock.advance(300ms);
  // Rows are measured while painting, so each poll has to repaint or the count would not move.
  ASSERT_TRUE(waitUntil([&] {
    paint();
    return screen->list().measuredRows() == measured + 2;
  }));
  EXPECT_EQ(tileCentre(first), kThumbnail);
  EXPECT_EQ(tileCentre(second), kThumbnail);
  // One more paint, to show that the count has settled and no further row is measured late.
  paint();
  EXPECT_EQ(screen->list().measuredRows(), measured + 2) << "only the two quoting rows";
  EXPECT_EQ(asked(own), 1);
  EXPECT_FALSE(saveScreenshot(host, QStringLiteral("conversation_reply_document_tile")).isEmpty());
}

TEST_F(ReplyTiles, SomeoneElsesFileIsShownToTheHostOnlyFromTheProgramsFolders) {
  // Both files have the same foreign sender, so the folder they lie in is the one difference that
  // can decide between icon and thumbnail.
  const QString outside = writeFile(dir.file(QStringLiteral("чужой.docx")));
  const QString inside = writeFile(platform::AppPaths::privateTempDir() + QStringLiteral("/скачанный.docx"));
  for (bool dark : {true, false}) {
    show(dark);
    const QString icon = replyTo(b->userId, outside, QStringLiteral("чужой файл"));
    const QString thumbnail = replyTo(b->userId, inside, QStringLiteral("скачанный файл"));
    screen->list().timelineChanged();
    ASSERT_FALSE(geometry(icon).replyTile.isNull());
    ASSERT_FALSE(geometry(thumbnail).replyTile.isNull());
    // The allowed file's thumbnail is awaited first, so the checks on the other file are made
    // after the host has demonstrably been answering.
    ASSERT_TRUE(waitUntil([&] { return tileCentre(thumbnail) == kThumbnail; }));
    EXPECT_NE(tileCentre(icon), kThumbnail);
    EXPECT_EQ(asked(outside), 0) << "the document icon, no host call";
    EXPECT_FALSE(
        saveScreenshot(host, QStringLiteral("conversation_reply_tiles_%1").arg(dark ? "dark" : "light")).isEmpty());
  }
  EXPECT_EQ(asked(inside), 1) << "the screen of the second theme reads the host's own cache";
  // This file lies outside `dir`, so the temporary folder's own cleanup doesn't cover it.
  QFile::remove(inside);
}

// What `screen` last laid out of the row of the message with uuid `uuid`; null when none.
const MessageBubbleGeometry* laidOut(ChatConversationScreen& screen, const QString& uuid) {
  // Unlike geometry(), this records no failure for a missing row, so it can be polled inside
  // waitUntil(), and it works on whichever screen it is given.
  screen.list().viewport()->repaint();
  return screen.list().bubbleGeometry(uuid);
}

TEST_F(ReplyTiles, AQuoteFollowsTheQuotedMessagesEditAndItsDeletionForEveryoneOnBothSides) {
  // Put straight on the server before either account opens the chat, so both load it as history.
  const Json stored = chats.addMessage(chat, a->slot, Json{{"text", "Встреча в 10"}, {"encrypted", false}},
                                       QStringLiteral("2025-03-01T10:00:00.000Z"));
  const int64_t quotedId = stored["id"].get<int64_t>();
  // The quoted message's row key on each side.
  auto keyOn = [&](ConversationAccount& side) {
    for (const Message& m : side.controller->timeline().messages())
      if (m.id == quotedId) return m.stableMessageId();
    return QString();
  };
  a->openAndStart(chat);
  b->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return b->controller->timeline().messages().size() == 1; }));
  b->controller->setReplyingTo(b->controller->timeline().messages()[0]);
  ASSERT_TRUE(runTask(b->controller->sender().send(QStringLiteral("Буду"))));
  QString reply;
  // The key is taken once the reply's uuid has lost its "temp-" prefix, that is, when the server's
  // copy has replaced the local one.
  ASSERT_TRUE(waitUntil([&] {
    for (const Message& m : b->controller->timeline().messages())
      if (m.replyToMessage && m.uuid && !m.uuid->startsWith(QStringLiteral("temp-"))) reply = m.stableMessageId();
    return !reply.isEmpty();
  })) << "the reply reached the server";

  // Two screens are needed at once, so the fixture's single `host` stays null and these locals own
  // the hosts. They are destroyed when the test body ends, before TearDown() clears the sessions
  // their screens use.
  std::unique_ptr<GlassThemeHost> hostA(makeHost(true));
  std::unique_ptr<GlassThemeHost> hostB(makeHost(false));
  ChatConversationScreen* screenA = makeScreen(*a, hostA.get());
  ChatConversationScreen* screenB = makeScreen(*b, hostB.get());
  clock.advance(2s);
  const MessageBubbleGeometry* before = laidOut(*screenB, reply);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->replyText, QStringLiteral("Встреча в 10"));
  const QString quoted = keyOn(*b);
  const MessageBubbleGeometry* plain = laidOut(*screenB, quoted);
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(plain->edited.isNull()) << "no mark before an edit";

  // A edits: the mark on both sides, the new text in B's quote.
  Message original;
  // A copy, because the edit changes the timeline's message. It keeps the old text and serves for
  // the deletion below as well.
  for (const Message& m : a->controller->timeline().messages())
    if (m.id == quotedId) original = m;
  ASSERT_EQ(runTask(a->controller->editMessageText(original, QStringLiteral("Встреча в 11"))), std::nullopt);
  ASSERT_TRUE(waitUntil([&] {
    const MessageBubbleGeometry* g = laidOut(*screenB, reply);
    return g && g->replyText == QStringLiteral("Встреча в 11");
  })) << "B's quote shows the edited text";
  for (auto [side, key] : {std::pair(screenA, keyOn(*a)), std::pair(screenB, keyOn(*b))}) {
    const MessageBubbleGeometry* edited = laidOut(*side, key);
    ASSERT_NE(edited, nullptr);
    EXPECT_FALSE(edited->edited.isNull()) << "\"изменено\" on both sides";
    EXPECT_LT(edited->edited.right(), edited->time.left()) << "before the time";
    EXPECT_TRUE(edited->footer.contains(edited->edited));
  }
  EXPECT_FALSE(saveScreenshot(hostA.get(), QStringLiteral("conversation_edited_mark_dark")).isEmpty());
  EXPECT_FALSE(saveScreenshot(hostB.get(), QStringLiteral("conversation_edited_quote_light")).isEmpty());

  // A deletes it for everyone: B's quote says so, and keeps none of its text.
  ASSERT_EQ(runTask(a->controller->deleteMessage(original, QStringLiteral("for_everyone"))), std::nullopt);
  // The row may have no geometry at a given moment, so the pointer is checked before the text on
  // each poll.
  ASSERT_TRUE(waitUntil([&] {
    const MessageBubbleGeometry* g = laidOut(*screenB, reply);
    return g && g->replyText == ChatTimeline::kDeletedQuoteText;
  })) << "B's quote shows the deleted placeholder";
  EXPECT_FALSE(saveScreenshot(hostB.get(), QStringLiteral("conversation_deleted_quote_light")).isEmpty());
  // Deleting a child widget also removes it from its parent, so the hosts don't delete the screens
  // a second time.
  delete screenA;
  delete screenB;
}

}  // namespace
