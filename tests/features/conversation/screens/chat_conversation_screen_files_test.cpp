// Files on the conversation screen over the real controller, the loopback chat and file servers,
// the real media cache and a scripted host: a tapped file opens its sheet (with the share link only
// for a server file), an entry downloads and saves through the host, and a tap in selection mode
// selects instead; the painted file row's download, "more" and body reached by a click and by the
// keyboard through its accessible nodes; the gallery's viewer opened and closed through the page's
// port; with pictures of the sheet in both themes.
#include "config/api_config.h"
#include "core/frame_scheduler.h"
#include "design/glass_theme_host.h"
#include "features/conversation/screen_state/conversation_session_fixture.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/screens/conversation_action_tile.h"
#include "features/conversation/widgets/bubbles/task_card_content.h"
#include "features/conversation/widgets/media/conversation_media_content.h"
#include "features/conversation/widgets/media/file_row_view.h"
#include "features/conversation/widgets/message_list_view.h"
#include "features/conversation/widgets/previews/document_inline_popup.h"
#include "features/conversation/widgets/previews/media_content_chain.h"
#include "features/tasks/controllers/task_card_store.h"
#include "features/tasks/data/task_service.h"
#include "platform/host_channel.h"
#include "services/account/active_slot.h"
#include "services/host/native_document_thumbnail_service.h"
#include "services/media/image_load_stats.h"
#include "services/media/media_cache_service.h"
#include "services/notifications/app_notification_service.h"
#include "support/clock_waits.h"
#include "support/fake_file_server.h"
#include "support/fake_host.h"
#include "support/loopback_hosts.h"
#include "support/screenshot.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QTest>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Drives the conversation screen for account A while account B supplies the messages, so a test
// sees files as their receiver does. A test first stores files with storeFile, then lets A's
// controller read the chat, and only then calls show, which builds a screen over the timeline
// already loaded. Taps are emitted or clicked on the list, and their results are read from the
// open overlay, from the calls the fake host recorded and from the toasts gathered in seen. The
// host widget, session and screen are replaced at each show, while the controller, the media cache
// and the recorded counts last for the whole test.
class FilesScreen : public ConversationTest {
protected:
  void SetUp() override {
    // The loopback addresses are configured before the base fixture starts, and TearDown puts
    // default settings back so that the next test does not inherit them.
    ApiConfig::configure(mediaLoopbackHosts());
    ConversationTest::SetUp();
    files.install(service);
    // The file server asks the chat server whether a slot belongs to a chat that carries the file,
    // so a file is tied to the message that storeFile adds for it.
    files.setCarriesFile(
        [this](const QString& slot, const QString& id) { return chats.memberOfChatCarrying(slot, id); });
    AppNotificationService::setInstance(&toasts);
    QObject::connect(&toasts, &AppNotificationService::changed, [this] {
      // The changed signal can fire while the same toast is still current. Comparing with
      // lastToast records each shown toast once, however many times the signal repeats for it.
      if (toasts.current() && toasts.current() != lastToast) seen << (lastToast = toasts.current())->message;
    });
    mediaStore = platform::BoxStore::open(scratch.file("media-hive"));
    mediaPrefs = platform::Preferences::open(scratch.file("media-prefs"));
    activeSlot = std::make_unique<ActiveSlot>(*mediaPrefs, secure, hostChannel);
    media = std::make_unique<MediaCacheService>(scratch.file("support"), mediaStore.get(), mediaClock);
    // The cache is given its slot source and base URL before initialize runs, and the slot is made
    // active before a token is issued for it.
    media->setActiveSlotSource(activeSlot.get());
    media->setDefaultBaseUrl(service.baseUrl());
    runTask(activeSlot->setActive(a->slot));
    token = auth.issueAccessToken(a->slot);
    // The lambda captures a copy of the token, so what the cache keeps does not reach back into
    // the fixture.
    const QString t = token;
    runTask(media->initialize([t] { return std::optional<QString>(t); }));
  }
  void TearDown() override {
    // Deleting the host also deletes the screen, its child, while the session the screen was built
    // on still exists. The media contents go next, from the outermost inwards: cards points at
    // chain and chain points at rows. The cache goes after the rows that hold a pointer to it.
    delete host;
    session.reset();
    host = nullptr;
    cards.reset();
    chain.reset();
    rows.reset();
    // The global instance is cleared while toasts, a member of this fixture, is still alive, so no
    // pointer to a destroyed service stays behind.
    AppNotificationService::setInstance(nullptr);
    media.reset();
    ConversationTest::TearDown();
    ApiConfig::configure(ServerHostSettings{});
  }

  // A file B sent: stored on the file server, carried by a message with its file map.
  int64_t storeFile(const QByteArray& bytes, const QString& name, const QString& mime, bool serverUrl, int minute) {
    const QString id = files.addFile(b->slot, bytes, name, mime);
    // A server file gets a path relative to the API, built from its id, while any other file gets
    // an absolute address on a foreign host. This difference is what the share link test relies
    // on.
    const QString url =
        serverUrl ? QStringLiteral("/api/v1/files/%1/download").arg(id) : QStringLiteral("https://cdn.example/") + name;
    // The body is stored unencrypted, so the screen can read the file map without any keys being
    // exchanged.
    Json body{{"text", toStd(name)},
              {"encrypted", false},
              {"file_id", toStd(id)},
              {"file", {{"name", toStd(name)}, {"mime", toStd(mime)}, {"size", bytes.size()}, {"url", toStd(url)}}}};
    if (!serverUrl) body["file"].erase("id");
    // The minute becomes part of the timestamp, padded to two digits: 10 gives 10:10:00 and 7
    // would give 10:07:00. Rising minutes keep messages in the order they were stored. The
    // returned id is the server's, which stableIdOf turns into the key the list uses.
    return chats
        .addMessage(chat, b->slot, body,
                    QStringLiteral("2025-03-01T10:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0')))["id"]
        .get<int64_t>();
  }

  // Can be called repeatedly in one test, usually once for each theme. The reference it returns,
  // and any widget found under the old host, is dead after the next call.
  ChatConversationScreen& show(bool dark) {
    // The old screen goes before openSession replaces the session under it. On the first call host
    // is null and the delete does nothing.
    delete host;
    GlassStyle style = GlassStyle::forDark(dark);
    // With reduced animations the overlays settle quickly, which keeps waits short and pictures
    // steady.
    style.reduceAnimations = true;
    host = new GlassThemeHost(style);
    host->resize(480, 760);
    // The session runs on the manual clock, so its delays pass only when a test advances that
    // clock.
    ChatConversationScreenPorts ports{clock};
    ports.chatService = a->chat.get();
    ports.numericUserId = a->userId;
    ports.currentUserId = QString::number(a->userId);
    ports.slotId = a->slot;
    ports.server = std::make_shared<ConversationServer>(a->api.get());
    ports.media = media.get();
    ports.host = &hostChannel;
    ports.documentThumbnails = &thumbnails;
    const QString t = token;
    ports.accessToken = [t] { return std::optional<QString>(t); };
    ChatConversationScreenParams params;
    params.chatId = chat;
    params.title = QStringLiteral("Вера");
    session = openSession(*a, params, ports);
    screen = new ChatConversationScreen(*session, {}, host);
    screen->setGeometry(host->rect());
    host->show();
    // No real frame loop is relied on here: one frame is reported by hand, which lets the
    // scheduled callbacks run, and the wait then holds until none is pending.
    FrameScheduler::instance().frameRendered();
    EXPECT_TRUE(waitUntil([] { return FrameScheduler::instance().pendingCount() == 0; }));
    return *screen;
  }

  // The list's file rows painted as the conversation page paints them: behind the task cards and
  // the chain of media sets, their controls wired.
  void paintFileRows(ChatConversationScreen& s) {
    // Needs a screen from show. These services take plain pointers to the fixture's clock, cache
    // and stats, so those must outlive the rows.
    ConversationMediaContent::Services services;
    services.clock = &clock;
    services.media = media.get();
    services.stats = &stats;
    const QString t = token;
    services.token = [t] { return std::optional<QString>(t); };
    rows = std::make_unique<ConversationMediaContent>(services);
    // Each layer keeps a raw pointer to the one below: chain to rows, cards to chain, and the list
    // to cards. They are therefore built from the inside out and held by the fixture for as long
    // as the list may paint.
    chain = std::make_unique<MediaContentChain>(std::vector<MessageMediaContent*>{rows.get()});
    taskService = std::make_unique<TaskService>(*a->api, mediaClock);
    // The store fetches through taskService by raw pointer, so the service is created first, and
    // its earlier declaration among the fields makes it go last.
    taskCards = std::make_unique<TaskCardStore>(mediaClock, TaskCardStore::serviceFetch(taskService.get()));
    TaskCardContent::Services cardServices;
    cardServices.ports.store = taskCards.get();
    cards = std::make_unique<TaskCardContent>(chain.get(), std::move(cardServices));
    s.list().setMediaContent(cards.get());
    s.connectFileRows(*rows);
    // The rows exist for fileRow and for accessible nodes once they have been painted, so a paint
    // is forced here instead of waiting for one.
    s.list().viewport()->repaint();
    QCoreApplication::processEvents();
  }
  // The accessible node of a painted control of the list, by its name.
  QAccessibleInterface* node(ChatConversationScreen& s, const QString& name) {
    // Repaints first, so the nodes searched belong to the rows as they stand now. The first child
    // with exactly this name wins; a missing interface or name gives null, which callers must
    // check before use.
    s.list().viewport()->repaint();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&s.list());
    if (!list) return nullptr;
    for (int i = 0; i < list->childCount(); ++i)
      if (list->child(i)->text(QAccessible::Name) == name) return list->child(i);
    return nullptr;
  }
  // The box is passed as a member function pointer, so one helper serves the arrow, the tile and
  // "⋯". Boxes are measured from the row's own corner: with the row at (60, 200) and a box centred
  // at (20, 24), the click lands at (80, 224) of the viewport.
  void click(ChatConversationScreen& s, const QString& id, QRectF (FileRowView::*box)() const) {
    const FileRowView* row = rows->fileRow(id);
    // A fatal assertion in a helper leaves only the helper. The test itself goes on and then fails
    // at its next wait.
    ASSERT_NE(row, nullptr);
    const QPointF at = s.list().mediaBoxInViewport(id).topLeft() + (row->*box)().center();
    QTest::mouseClick(s.list().viewport(), Qt::LeftButton, {}, at.toPoint());
  }

  // Translates a server id into the stable id that the list's signals and file rows are keyed by.
  // An id absent from the timeline marks the test failed and yields an empty string, without
  // stopping it.
  QString stableIdOf(int64_t id) const {
    for (const Message& m : a->controller->timeline().messages())
      if (m.id == id) return m.stableMessageId();
    ADD_FAILURE() << "no row " << id;
    return {};
  }
  // Overlays already closing are skipped, so a wait for null ends as soon as the last one starts
  // to close, and a dialog that follows a sheet is found although the sheet has not been deleted
  // yet. Callers ask again after events have run instead of keeping the pointer.
  GlassOverlay* overlay() const {
    if (!host) return nullptr;
    for (GlassOverlay* o : host->findChildren<GlassOverlay*>())
      if (!o->isClosing()) return o;
    return nullptr;
  }
  // The labels come in the order of the widget tree, so comparing the list checks the order of the
  // entries as well as their presence. Without an overlay the list is empty, hence the waits for a
  // non-empty one.
  QStringList tileLabels() const {
    QStringList out;
    if (GlassOverlay* o = overlay())
      for (auto* t : o->findChildren<ConversationActionTile*>()) out << t->label();
    return out;
  }
  // Returns null both when no overlay is open and when the open one lacks the label, so it can
  // serve as the condition of a wait.
  ConversationActionTile* tile(const QString& label) const {
    if (GlassOverlay* o = overlay())
      for (auto* t : o->findChildren<ConversationActionTile*>())
        if (t->label() == label) return t;
    return nullptr;
  }
  QStringList takeToasts() {
    // Toasts are shown one at a time. Dismissing the current one brings up the next, whose changed
    // signal adds it to seen, so draining the queue collects even messages that had not been
    // displayed yet.
    while (toasts.current() || toasts.waitingCount() > 0) {
      if (toasts.current()) toasts.dismissCurrent();
      QCoreApplication::processEvents();
    }
    // Hands over the collected messages and leaves seen empty, so a later call reports only what
    // came after this one.
    return std::exchange(seen, {});
  }

  // Declaration order matters from here on: members are built from top to bottom and destroyed in
  // reverse. The scratch directory precedes the members that take paths from it, and hostChannel
  // precedes the fake host and the thumbnail service bound to it.
  TempDir scratch;
  FakeFileServer files{auth};
  ManualClock mediaClock;
  platform::MemorySecureStore secureMemory;
  SecureStorageService secure{secureMemory};
  platform::HostChannel hostChannel;
  FakeHost fakeHost{hostChannel};
  NativeDocumentThumbnailService thumbnails{hostChannel, scratch.file("thumbnail-cache")};
  std::unique_ptr<platform::BoxStore> mediaStore;
  std::unique_ptr<platform::Preferences> mediaPrefs;
  std::unique_ptr<ActiveSlot> activeSlot;
  std::unique_ptr<MediaCacheService> media;
  QString token;
  // A manual clock that no test advances, so a toast does not run out by itself and stays until
  // takeToasts dismisses it.
  ManualClock toastClock;
  AppNotificationService toasts{toastClock};
  // Holding the shared pointer keeps the last toast alive, so a new toast cannot appear at the
  // same address and be mistaken for it.
  std::shared_ptr<const AppNotification> lastToast;
  QStringList seen;
  std::unique_ptr<ConversationSession> session;
  // Owned by this fixture through plain delete in show and TearDown. The screen below it is owned
  // by the host as its Qt child and must not be deleted separately.
  GlassThemeHost* host = nullptr;
  ChatConversationScreen* screen = nullptr;
  tamrix::ImageLoadStats stats{[](const QString&, const tamrix::Json&) {}};
  std::unique_ptr<ConversationMediaContent> rows;
  std::unique_ptr<MediaContentChain> chain;
  std::unique_ptr<TaskService> taskService;
  std::unique_ptr<TaskCardStore> taskCards;
  std::unique_ptr<TaskCardContent> cards;
};

TEST_F(FilesScreen, ATappedFileOpensItsSheetWithTheLinkOnlyForAServerFile) {
  // The entries common to both files, in display order. A PDF on the server adds "Просмотр" in
  // front and "Создать ссылку" at the end, seven in all; the external archive gets these five
  // alone.
  const QStringList always = {"Открыть", "Поделиться", "Сохранить в Загрузки", "Сохранить как...", "Показать в папке"};
  const int64_t server = storeFile("%PDF-1.4", "report.pdf", "application/pdf", true, 10);
  const int64_t external = storeFile("PK", "archive.zip", "application/zip", false, 11);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 2; }));
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark);
    // The signal is emitted directly, so this test covers the screen's answer to a tap and not the
    // hit testing of a painted row.
    Q_EMIT s.list().bubbleFileTapped(stableIdOf(server));
    // An overlay can be present before its tiles are, so the wait asks for both.
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr && !tileLabels().isEmpty(); }));
    EXPECT_EQ(tileLabels(), QStringList{"Просмотр"} + always + QStringList{"Создать ссылку"});
    QLabel* mime = overlay()->findChild<QLabel*>(QStringLiteral("fileMime"));
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->text(), "application/pdf");
    saveScreenshot(host, QStringLiteral("file_sheet_with_link_") + (dark ? "dark" : "light"));
    // Drawn up to its full height, every entry shows.
    auto* sheet = overlay()->findChild<GlassBottomSheet*>();
    ASSERT_NE(sheet, nullptr);
    // The sheet opens at a lower height than its maximum, which hides the last entries from the
    // first picture.
    sheet->setCurrentSize(sheet->heights().maximum);
    QCoreApplication::processEvents();
    saveScreenshot(host, QStringLiteral("file_sheet_with_link_full_") + (dark ? "dark" : "light"));
    overlay()->close();
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));

    Q_EMIT s.list().bubbleFileTapped(stableIdOf(external));
    ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr && !tileLabels().isEmpty(); }));
    EXPECT_EQ(tileLabels(), always);
    saveScreenshot(host, QStringLiteral("file_sheet_without_link_") + (dark ? "dark" : "light"));
    overlay()->close();
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  }
  // Dismissed sheets downloaded nothing.
  EXPECT_EQ(files.downloadRequests(), 0);
  // Opening and dismissing also said nothing to the user, in any of the four rounds.
  EXPECT_TRUE(takeToasts().isEmpty());
}

TEST_F(FilesScreen, AnEntryDownloadsTheFileAndHandsItToTheHost) {
  // The Cyrillic word makes the content 19 bytes long for 14 characters, so a detour through text
  // with the wrong encoding or length would change what the host receives.
  const int64_t server = storeFile("%PDF-1.4 отчёт", "report.pdf", "application/pdf", true, 10);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 1; }));
  // The answer is registered before the click, since the host is called as soon as the download
  // ends. True stands for a successful save and leads to the success toast.
  fakeHost.answer("file_handler", "saveToDownloads", true);
  ChatConversationScreen& s = show(false);
  Q_EMIT s.list().bubbleFileTapped(stableIdOf(server));
  ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Сохранить в Загрузки")) != nullptr; }));
  QTest::mouseClick(tile(QStringLiteral("Сохранить в Загрузки")), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return fakeHost.countOf("file_handler", "saveToDownloads") == 1; }));
  const QVariantMap arguments = fakeHost.callsTo("file_handler", "saveToDownloads")[0].arguments.toMap();
  EXPECT_EQ(arguments["fileName"].toString(), "report.pdf");
  // The host receives the bytes themselves beside the name, so the comparison covers the whole way
  // from the file server through the download.
  EXPECT_EQ(arguments["data"].toByteArray(), QByteArray("%PDF-1.4 отчёт"));
  // The success message may be displayed already or still be queued behind an earlier toast.
  // Either ends the wait, and takeToasts then drains the queue so that the next check sees the
  // message in both cases.
  ASSERT_TRUE(
      waitUntil([&] { return seen.contains("✅ Сохранено в Загрузки: report.pdf") || toasts.waitingCount() > 0; }));
  EXPECT_TRUE(takeToasts().contains("✅ Сохранено в Загрузки: report.pdf"));
}

TEST_F(FilesScreen, PreviewShowsTheDownloadedFileOverTheConversation) {
  const int64_t server = storeFile("первая строка\nвторая", "notes.txt", "text/plain", true, 10);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 1; }));
  ChatConversationScreen& s = show(true);
  Q_EMIT s.list().bubbleFileTapped(stableIdOf(server));
  ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Просмотр")) != nullptr; }));
  QTest::mouseClick(tile(QStringLiteral("Просмотр")), Qt::LeftButton);
  DocumentInlinePopup* popup = nullptr;
  // The popup is looked up afresh on each poll because it appears only some time after the click,
  // and it counts as ready once it has left its loading view for the text one.
  ASSERT_TRUE(waitUntil([&] {
    popup = host->findChild<DocumentInlinePopup*>();
    return popup && popup->view() == DocumentInlinePopup::View::text;
  }));
  EXPECT_EQ(popup->shownText(), QStringLiteral("первая строка\nвторая"));
  // Nothing was handed to the desktop.
  EXPECT_EQ(fakeHost.countOf("file_handler", "openWithDefault"), 0);
  EXPECT_FALSE(saveScreenshot(host, QStringLiteral("conversation_document_popup_text_dark")).isEmpty());
}

TEST_F(FilesScreen, ThePopupOverTheConversationInBothThemes) {
  QByteArray pdf;
  {
    // The inner scope matters: painter, writer and buffer are destroyed in that order at its end,
    // which finishes the PDF. Inside the scope the bytes would still be incomplete.
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.setFont(QFont(QStringLiteral("Sans"), 24));
    painter.drawText(QRect(200, 200, 6000, 800), QStringLiteral("Отчёт за июнь"));
  }
  QByteArray picture;
  {
    QImage image(300, 400, QImage::Format_ARGB32);
    image.fill(QColor(70, 130, 200));
    QBuffer buffer(&picture);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
  }
  // The host draws a thumbnail only for a path ending in .key and answers with empty bytes for
  // others. That makes slides.key an image and leaves letter.docx with the fallback, although both
  // files have the same type and content.
  fakeHost.answerWith("doc_thumbnail", "generate", [picture](const QVariant& arguments) {
    const QString path = arguments.toMap().value(QStringLiteral("path")).toString();
    return path.endsWith(QLatin1String(".key")) ? QVariant(picture) : QVariant(QByteArray());
  });
  // Each row names a file and the view it must end in. The broken PDF has a PDF's name and type
  // but not its content, so it reaches the viewer and ends in the error view.
  const struct {
    const char* shot;
    const char* name;
    const char* mime;
    QByteArray bytes;
    DocumentInlinePopup::View view;
  } cases[] = {
      {"pdf", "june-report.pdf", "application/pdf", pdf, DocumentInlinePopup::View::pdf},
      {"text", "notes.md", "text/markdown", "# Заметки\n\n- первая\n- вторая\n", DocumentInlinePopup::View::text},
      {"thumbnail", "slides.key", "application/octet-stream", "zip", DocumentInlinePopup::View::image},
      {"fallback", "letter.docx", "application/octet-stream", "zip", DocumentInlinePopup::View::fallback},
      {"error", "broken.pdf", "application/pdf", "not a pdf", DocumentInlinePopup::View::error},
  };
  std::vector<int64_t> ids;
  int minute = 10;
  // The files get minutes 10 to 14 in the order of the table, and ids keeps that order, so ids[i]
  // belongs to cases[i].
  for (const auto& c : cases) ids.push_back(storeFile(c.bytes, c.name, c.mime, true, minute++));
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == int(std::size(cases)); }));
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const auto& c = cases[i];
      Q_EMIT s.list().bubbleFileTapped(stableIdOf(ids[i]));
      ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Просмотр")) != nullptr; })) << c.shot;
      QTest::mouseClick(tile(QStringLiteral("Просмотр")), Qt::LeftButton);
      DocumentInlinePopup* popup = nullptr;
      // Waits for any view but loading, so a wrong view fails at the comparison below, with the
      // popup's error message, and not as a bare timeout.
      ASSERT_TRUE(waitUntil([&] {
        popup = host->findChild<DocumentInlinePopup*>();
        return popup && popup->view() != DocumentInlinePopup::View::loading;
      })) << c.shot;
      EXPECT_EQ(popup->view(), c.view) << c.shot << " " << popup->errorMessage().toStdString();
      // The PDF view is chosen before its page need be drawn. This real-time pause gives the page
      // a chance to appear in the picture.
      if (c.view == DocumentInlinePopup::View::pdf) spinFor(std::chrono::milliseconds(400));
      EXPECT_FALSE(saveScreenshot(host, QStringLiteral("conversation_document_popup_%1_%2")
                                            .arg(QString::fromLatin1(c.shot), dark ? "dark" : "light"))
                       .isEmpty());
      // The guarded pointer turns null when the popup is really destroyed. Without waiting for
      // that, findChild in the next round could return this old popup, which has already left its
      // loading view.
      QPointer<DocumentInlinePopup> shown(popup);
      popup->closePopup();
      ASSERT_TRUE(waitUntil([&] {
        // Deferred deletes are tied to event loop levels and may not be delivered by plain event
        // processing in a test, so they are sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !shown && overlay() == nullptr;
      })) << c.shot;
      // Toasts from this file would otherwise show in the next file's picture.
      takeToasts();
    }
  }
}

// B opens A's PDF from its painted row: the download arrow and the row's body open the file's
// sheet, "⋯" the message sheet, and "Просмотр" fetches the file once, says how far it got and
// shows it; the same controls are buttons of the list that a keyboard or a screen reader presses.
TEST_F(FilesScreen, TheFileRowsControlsOpenTheSheetTheMenuAndThePreview) {
  QByteArray pdf;
  {
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.drawText(QRect(200, 200, 6000, 800), QStringLiteral("Отчёт"));
  }
  const int64_t report = storeFile(pdf, "report.pdf", "application/pdf", true, 10);
  // The file ids start anew with each test's server: an earlier test's download of its file 1
  // must not stand for this one.
  QDir(ConversationFileActions::defaultDownloadsDir()).removeRecursively();
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 1; }));
  const QString id = stableIdOf(report);
  ChatConversationScreen& s = show(true);
  paintFileRows(s);
  // Checked here because click can only leave itself when the row is missing.
  ASSERT_NE(rows->fileRow(id), nullptr);
  auto closeOverlay = [&] {
    overlay()->close();
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  };

  // By the pointer: the arrow and the tile open the file's sheet, "⋯" the message's.
  for (auto box : {&FileRowView::downloadBox, &FileRowView::leadingBox}) {
    // The row is looked up and placed again for each click, so the second box is not taken from a
    // stale position.
    click(s, id, box);
    ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Просмотр")) != nullptr; }));
    closeOverlay();
  }
  click(s, id, &FileRowView::moreBox);
  ASSERT_TRUE(waitUntil([&] { return overlay() && overlay()->findChild<QWidget*>("message_sheet"); }));
  closeOverlay();
  // Three sheets have been opened by now without one request, so the count of 1 checked at the end
  // belongs to the preview alone.
  EXPECT_EQ(files.downloadRequests(), 0);

  // By the keyboard: the row's buttons are nodes of the list, pressed as Enter presses them.
  QAccessibleInterface* more = node(s, QStringLiteral("Действия с сообщением"));
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->role(), QAccessible::Button);
  // Goes through the accessibility interface as a screen reader does, with no mouse position
  // involved.
  more->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(waitUntil([&] { return overlay() && overlay()->findChild<QWidget*>("message_sheet"); }));
  closeOverlay();
  ASSERT_NE(node(s, QStringLiteral("Открыть файл «report.pdf»")), nullptr);
  QAccessibleInterface* download = node(s, QStringLiteral("Скачать файл"));
  ASSERT_NE(download, nullptr);
  // Accessible rectangles are in screen coordinates, so the list's own rectangle is mapped to the
  // screen before the two are compared.
  EXPECT_TRUE(QRect(s.list().mapToGlobal(QPoint(0, 0)), s.list().size()).contains(download->rect().center()));
  // A click focuses the list without choosing a button; Tab then enters the row's first button
  // and steps on to the arrow.
  host->activateWindow();
  // Keyboard focus takes effect only in an active window, so without this wait the focus checks
  // below could fail for reasons outside the list.
  ASSERT_TRUE(QTest::qWaitForWindowActive(host, 2000));
  s.list().setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(s.list().hasFocus());
  EXPECT_FALSE(node(s, QStringLiteral("Открыть файл «report.pdf»"))->state().focused);
  QTest::keyClick(&s.list(), Qt::Key_Tab);
  ASSERT_TRUE(node(s, QStringLiteral("Открыть файл «report.pdf»"))->state().focused);
  QTest::keyClick(&s.list(), Qt::Key_Tab);
  // The node is fetched again after each key, since its focused state is read from the list as
  // last painted.
  ASSERT_TRUE(node(s, QStringLiteral("Скачать файл"))->state().focused);
  QTest::keyClick(&s.list(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Просмотр")) != nullptr; }));

  // The preview: one GET of the file, its progress in the loading toast, then the page.
  QTest::mouseClick(tile(QStringLiteral("Просмотр")), Qt::LeftButton);
  DocumentInlinePopup* popup = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    popup = host->findChild<DocumentInlinePopup*>();
    return popup && popup->view() != DocumentInlinePopup::View::loading;
  }));
  EXPECT_EQ(popup->view(), DocumentInlinePopup::View::pdf);
  EXPECT_EQ(files.downloadRequests(), 1);
  // Both messages must have been separate toasts: the one without a figure from the start of the
  // download and the one at 100% from its end.
  const QStringList said = takeToasts();
  EXPECT_TRUE(said.contains(QStringLiteral("Скачивание: report.pdf"))) << said.join('|').toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("Скачивание: report.pdf (100%)"))) << said.join('|').toStdString();
}

TEST_F(FilesScreen, InSelectionModeATappedFileIsSelectedNotOpened) {
  const int64_t first = storeFile("a", "a.pdf", "application/pdf", true, 10);
  const int64_t second = storeFile("b", "b.pdf", "application/pdf", true, 11);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 2; }));
  ChatConversationScreen& s = show(true);
  // The message menu's "Выбрать".
  s.startSelectionFrom(stableIdOf(first));
  // The message that starts the selection counts as selected, so the tap on the second file brings
  // the total from 1 to 2.
  EXPECT_EQ(a->controller->selectedCount(), 1);
  Q_EMIT s.list().bubbleFileTapped(stableIdOf(second));
  EXPECT_EQ(a->controller->selectedCount(), 2);
  // Gives a sheet that was merely queued the chance to open, so the null check is not passed just
  // by being early.
  QCoreApplication::processEvents();
  EXPECT_EQ(overlay(), nullptr);
}

TEST_F(FilesScreen, OpeningAProgramAsksFirstAndOpensOnlyWhenConfirmed) {
  const int64_t script = storeFile("#!/bin/sh\necho hi\n", "setup.sh", "application/x-sh", true, 10);
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 1; }));
  fakeHost.answer("file_handler", "openWithDefault", true);
  // The dark round has to come first: the host's count accumulates across rounds, so the cancelled
  // one must still find 0 and the confirmed one exactly 1.
  for (bool dark : {true, false}) {
    ChatConversationScreen& s = show(dark);
    Q_EMIT s.list().bubbleFileTapped(stableIdOf(script));
    ASSERT_TRUE(waitUntil([&] { return tile(QStringLiteral("Открыть")) != nullptr; }));
    QTest::mouseClick(tile(QStringLiteral("Открыть")), Qt::LeftButton);
    // The entry sheet gives way to a dialog in an overlay of its own, so the wait looks for the
    // dialog by name and not just for any overlay.
    ASSERT_TRUE(waitUntil(
        [&] { return overlay() && overlay()->findChild<QWidget*>(QStringLiteral("confirm_dialog")) != nullptr; }));
    saveScreenshot(host, QStringLiteral("file_open_program_") + (dark ? "dark" : "light"));
    // Dark: cancelled, nothing opens; light: confirmed, the program's own copy opens.
    overlay()->close(!dark);
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
    if (dark) {
      QCoreApplication::processEvents();
      EXPECT_EQ(fakeHost.countOf("file_handler", "openWithDefault"), 0);
    } else {
      ASSERT_TRUE(waitUntil([&] { return fakeHost.countOf("file_handler", "openWithDefault") == 1; }));
      const QString opened =
          fakeHost.callsTo("file_handler", "openWithDefault")[0].arguments.toMap()["path"].toString();
      EXPECT_TRUE(opened.endsWith(".sh")) << opened.toStdString();
      // The copy keeps its .sh ending but must carry no execute bit for owner, group or others.
      // Masking leaves read and write bits out of the comparison.
      EXPECT_EQ(
          QFileInfo(opened).permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther),
          QFileDevice::Permissions());
    }
  }
}

TEST_F(FilesScreen, TheGalleryOpensAndClosesTheViewerThroughThePagesPort) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 2; ++i) {
    const QString url = service.baseUrl() + QStringLiteral("/api/v1/files/img%1/download").arg(i);
    ids.push_back(chats
                      .addMessage(chat, b->slot,
                                  Json{{"text", "фото " + std::to_string(i)},
                                       {"encrypted", false},
                                       {"message_type", "image"},
                                       {"file", {{"url", toStd(url)}, {"mime", "image/png"}}}},
                                  QStringLiteral("2025-03-01T10:0%1:00.000Z").arg(i))["id"]
                      .get<int64_t>());
  }
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 2; }));
  ChatConversationScreen& s = show(false);
  // Takes the address from the gallery's second item and the message by its server id, as a tap on
  // the second picture would supply them.
  const auto tapSecond = [&] {
    MediaGalleryItem tapped;
    tapped.url = s.gallery().buildChatMediaGallery().at(1).url;
    for (const Message& m : a->controller->timeline().messages())
      if (m.id == ids[1]) s.gallery().openChatMediaGallery(m, tapped);
  };
  // Without a viewer from its page the gallery opens nothing.
  ASSERT_EQ(s.gallery().buildChatMediaGallery().size(), 2u);
  // This tap must pass without effect and must not be replayed later: after the port is set and a
  // second tap made, just one request is expected.
  tapSecond();

  std::vector<GalleryViewerPort::Request> opened;
  std::vector<QWidget*> windows;
  int closes = 0;
  GalleryViewerPort port;
  // The port records the window and the request instead of showing a viewer, which lets the test
  // call the request's own callbacks afterwards.
  port.open = [&](QWidget* window, GalleryViewerPort::Request request) {
    windows.push_back(window);
    opened.push_back(std::move(request));
  };
  port.close = [&] { ++closes; };
  s.setGalleryViewer(std::move(port));
  tapSecond();
  ASSERT_EQ(opened.size(), 1u);
  const GalleryViewerPort::Request& request = opened[0];
  EXPECT_EQ(windows[0], s.window());
  // Items run from oldest to newest and the index counts from 0, so the second picture opens at 1.
  EXPECT_EQ(request.initialIndex, 1);
  ASSERT_EQ(request.items.size(), 2u);
  EXPECT_EQ(request.items[0].messageId, ids[0]);
  EXPECT_EQ(request.items[1].caption, QString("фото 1"));
  // Plain pictures leave no copies behind, so nothing waits for the viewer to close.
  EXPECT_FALSE(request.closed);
  // The viewer has no chat access of its own here; the gallery passes these actions along with the
  // pictures.
  EXPECT_TRUE(request.forwardItems && request.deleteItems && request.pickTargetChat);

  // The viewer's "show in chat" goes back to the gallery: the viewer closes, then the row lights.
  ASSERT_TRUE(request.showInChat);
  auto showing = request.showInChat(request.items[0]);
  EXPECT_EQ(closes, 1);
  // The close was counted before the clock moved. The highlight waits for the gallery's delay, and
  // the helper advances the clock only once that timer has been set.
  ASSERT_TRUE(advanceWhenArmed(clock, ConversationMediaGallery::kShowInChatDelay));
  ASSERT_TRUE(waitUntil([&] { return s.state().highlightedMessageKey().has_value(); }));
  EXPECT_EQ(*s.state().highlightedMessageKey(), QString::number(ids[0]));
}

}  // namespace
