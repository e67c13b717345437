// The message menus of an open conversation against the loopback chat and file servers: the
// entries run the row's own actions (reply, edit, react, delete through the scope sheet), and the
// share link is asked for, copied and dropped once the conversation has closed.
#include "features/conversation/screen_state/conversation_message_menu.h"

#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "features/conversation/screen_state/conversation_file_actions.h"
#include "features/conversation/screen_state/conversation_screen_state_fixture.h"
#include "features/conversation/screen_state/conversation_selection.h"
#include "support/fake_file_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>

namespace conversation_message_menu_test {

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Fixture that puts the real menu, selection and file actions around user a's open conversation.
// The outside effects land in plain lists (scopeSheets, clipboard, fileSheets, infos), which the
// tests then check. Messages are added to the chat server before open(), which loads the
// conversation; menuOf() then finds a row and builds its menu.
class ConversationMenu : public ConversationStateTest {
protected:
  void SetUp() override {
    ConversationStateTest::SetUp();
    files.install(service);
    // The file server knows nothing of chats, so it asks the chat server whether a user belongs to
    // a chat that carries the file.
    files.setCarriesFile(
        [this](const QString& slot, const QString& id) { return chats.memberOfChatCarrying(slot, id); });
  }
  void TearDown() override {
    // The selection was built on a's controller and the file actions on a's api, both owned
    // elsewhere, so the two go before the base class tears down.
    selection.reset();
    fileActions.reset();
    ConversationStateTest::TearDown();
  }

  // The screen's side: the delete-scope sheet answers `scopeAnswer`, files leave through the
  // file sheet's helper, and the share link through the file actions.
  ChatConversationScreenState& open() {
    a->openAndStart(chat);
    auto& s = make();
    ConversationSelection::Ports sp;
    // Answers at once without suspending. The sheet is taken by value, so it lives in the
    // coroutine's own frame.
    sp.pickScope = [this](ConversationSelection::ScopeSheet sheet) -> QCoro::Task<std::optional<QString>> {
      scopeSheets.push_back(sheet);
      auto copied = scopeAnswer;
      co_return copied;
    };
    selection = std::make_unique<ConversationSelection>(*a->controller, sp);
    ConversationFileActions::Ports fp;
    fp.server = std::make_shared<ConversationServer>(a->api.get());
    fp.setClipboardText = [this](const QString& text) { clipboard << text; };
    fileActions = std::make_unique<ConversationFileActions>(fp);
    // The row helper is kept by the screen state, while TearDown() drops the selection first. The
    // QPointer turns null then, and a late call does nothing instead of reaching a destroyed
    // object.
    QPointer<ConversationSelection> sel(selection.get());
    s.setRowHelpers(
        [sel, this](const Message& m) {
          if (sel) sel->showDeleteScopeDialog(m, state->isMine(m));
        },
        [this](const Message& m, const QString& url, const QString& name, const std::optional<QString>&) {
          // The URL and the name go in with one arg() call, so a percent escape in the URL, such
          // as %20, is not taken for the place of the name.
          fileSheets << QStringLiteral("%1 %2 %3").arg(m.id).arg(url, name);
        });
    ConversationMessageMenu::Ports mp;
    // Only a plain pointer is handed over; the fixture keeps ownership of the file actions.
    mp.fileActions = fileActions.get();
    mp.setClipboardText = [this](const QString& text) { clipboard << text; };
    mp.showInfo = [this](const Message& m) { infos << m.id; };
    mp.baseUrl = service.baseUrl();
    menu = std::make_unique<ConversationMessageMenu>(mp);
    return s;
  }

  // Finds the first row with exactly this content, or null. The pointer leads into the timeline's
  // own messages, so look the row up again after anything that changes them.
  const Message* row(const QString& content) const {
    for (const Message& m : a->controller->timeline().messages())
      if (m.content == content) return &m;
    return nullptr;
  }
  // The result points into `menu`, so the menu has to be a named variable that outlives it, not a
  // temporary.
  static const MessageMenu::Entry* entry(const ConversationMessageMenu::Menu& menu, const QString& label) {
    for (const auto& e : menu.entries)
      if (e.label == label) return &e;
    return nullptr;
  }
  // A missing row fails the test but returns an empty menu, so nothing dereferences null. The
  // bubble is taken to lie at x 40 to 240 and y 300 to 360; the expected burst points below follow
  // from that.
  ConversationMessageMenu::Menu menuOf(const QString& content, std::optional<QPointF> pointer = std::nullopt) {
    const Message* m = row(content);
    EXPECT_TRUE(m) << content.toStdString();
    if (!m) return {};
    return menu->contextMenu(state->buildMessageBubble(*m, 300), QRectF(40, 300, 200, 60), pointer);
  }
  // The server's own record of a message, null once it has been deleted there. Comparing it with
  // row() tells a change that reached the server from one seen only on the client.
  Json* stored(const QString& text) {
    for (Json& m : chats.chat(chat)->messages)
      if (m.value("text", std::string()) == text.toStdString()) return &m;
    return nullptr;
  }

  FakeFileServer files{auth};
  std::unique_ptr<ConversationSelection> selection;
  std::unique_ptr<ConversationFileActions> fileActions;
  std::unique_ptr<ConversationMessageMenu> menu;
  std::vector<ConversationSelection::ScopeSheet> scopeSheets;
  std::optional<QString> scopeAnswer = ConversationSelection::kForEveryone;
  QStringList clipboard, fileSheets;
  QList<int64_t> infos;
};

TEST_F(ConversationMenu, RepliesEditsReactsAndDeletesThroughTheRow) {
  chats.addMessage(chat, a->slot, Json{{"text", "моё"}, {"encrypted", false}});
  chats.addMessage(chat, b->slot, Json{{"text", "чужое"}, {"encrypted", false}});
  open();

  // Another's message: no edit; reply goes to the composer.
  auto theirs = menuOf("чужое");
  EXPECT_EQ(entry(theirs, "Редактировать"), nullptr);
  ASSERT_TRUE(entry(theirs, "Ответить"));
  entry(theirs, "Ответить")->action();
  ASSERT_TRUE(a->controller->replyingTo());
  EXPECT_EQ(a->controller->replyingTo()->content, "чужое");
  entry(theirs, "Информация")->action();
  EXPECT_EQ(infos, QList<int64_t>{row("чужое")->id});

  auto mine = menuOf("моё");
  ASSERT_TRUE(entry(mine, "Редактировать"));
  entry(mine, "Редактировать")->action();
  ASSERT_TRUE(a->controller->editingMessage());
  EXPECT_EQ(a->controller->editingMessage()->content, "моё");

  // A quick reaction reaches the server and bursts from the top centre of the pointer's square.
  const QPointF pointer(120, 330);
  auto outcome =
      menu->chooseReaction(state->buildMessageBubble(*row("чужое"), 300), "👍", menuOf("чужое", pointer).anchor);
  EXPECT_TRUE(outcome.passedOn);
  // The square around (120, 330) reaches half a unit up, so its top centre is (120, 329.5).
  EXPECT_EQ(outcome.burstOrigin, QPointF(120, 329.5));
  ASSERT_TRUE(waitUntil([&] { return (*stored("чужое"))["reactions"].size() == 1; }));
  // The next call builds its bubble from the row, so the row itself must carry the reaction before
  // the same emoji can count as taking it back. The server having it is not enough.
  ASSERT_TRUE(waitUntil([&] { return row("чужое") && row("чужое")->reactions.size() == 1; }));
  // Chosen again it is taken back, and the burst still plays, from the bubble's top this time.
  outcome = menu->chooseReaction(state->buildMessageBubble(*row("чужое"), 300), "👍", QRectF(40, 300, 200, 60));
  // The bubble starts at x 40 and is 200 wide, so its centre is 40 + 100 = 140, and its top is
  // 300.
  EXPECT_EQ(outcome.burstOrigin, QPointF(140, 300));
  ASSERT_TRUE(waitUntil([&] { return (*stored("чужое"))["reactions"].empty(); }));

  // "➕" passes nothing on; without a picker it opens nothing either.
  outcome = menu->chooseReaction(state->buildMessageBubble(*row("чужое"), 300), "➕", QRectF());
  EXPECT_EQ(outcome, ConversationMessageMenu::ReactionOutcome{});

  // Delete opens the scope sheet; "for everyone" removes the message on the server.
  auto again = menuOf("моё");
  ASSERT_TRUE(entry(again, "Удалить"));
  EXPECT_TRUE(entry(again, "Удалить")->destructive);
  // The action goes through the row helper set in open(): showDeleteScopeDialog() asks pickScope,
  // and the preset scopeAnswer lets the deletion go on without a user.
  entry(again, "Удалить")->action();
  ASSERT_TRUE(waitUntil([&] { return stored("моё") == nullptr; }));
  ASSERT_EQ(scopeSheets.size(), 1u);
  ASSERT_TRUE(waitUntil([&] { return row("моё") == nullptr; }));
}

TEST_F(ConversationMenu, SelectionModeKeepsOnlyWhatChangesNothing) {
  chats.addMessage(chat, b->slot, Json{{"text", "см. https://a.example/x"}, {"encrypted", false}});
  open();
  a->controller->startSelection(*row("см. https://a.example/x"));
  const auto m = menuOf("см. https://a.example/x");
  QStringList labels;
  for (const auto& e : m.entries) labels << e.label;
  // The lists are compared place by place, so the order of the entries is checked too. Reply and
  // delete must be absent.
  EXPECT_EQ(labels, (QStringList{"Копировать", "Открыть ссылку", "Копировать ссылку", "Закрепить", "Пожаловаться",
                                 "Информация"}));
  // The eight reactions only close the menu.
  EXPECT_EQ(m.quickReactions.size(), 8);
  const auto outcome =
      menu->chooseReaction(state->buildMessageBubble(*row("см. https://a.example/x"), 300), "👍", m.anchor);
  EXPECT_EQ(outcome, ConversationMessageMenu::ReactionOutcome{});
  EXPECT_FALSE(
      ConversationMessageMenu::sheetHasReactionBar(state->buildMessageBubble(*row("см. https://a.example/x"), 300)));
  // Gives work already queued a turn, so that a reaction sent by mistake has a chance to show
  // before the check.
  QCoreApplication::processEvents();
  // Reading a missing key through [] yields null, so both null and an empty list mean that nobody
  // reacted.
  EXPECT_TRUE((*stored("см. https://a.example/x"))["reactions"].is_null() ||
              (*stored("см. https://a.example/x"))["reactions"].empty());
}

TEST_F(ConversationMenu, TheShareLinkIsCopiedAndDroppedOnceTheConversationClosed) {
  const QString id = files.addFile(a->slot, "общий файл", "shared.txt");
  // The file id stands both beside the text and inside "file", and the URL is relative, as the
  // file sheet check below relies on.
  chats.addMessage(
      chat, a->slot,
      Json{{"text", "shared.txt"},
           {"encrypted", false},
           {"file_id", toStd(id)},
           {"message_type", "file"},
           {"file", {{"id", toStd(id)}, {"name", "shared.txt"}, {"url", toStd("/api/v1/files/" + id + "/download")}}}});
  open();
  const Message* file = row("shared.txt");
  ASSERT_TRUE(file);
  ASSERT_EQ(file->type, MessageType::file);
  const auto m = menuOf("shared.txt");
  ASSERT_TRUE(entry(m, "Действия с файлом"));
  entry(m, "Действия с файлом")->action();
  // The relative "/api/v1/files/<id>/download" must arrive with the service's base URL in front,
  // ready to be fetched.
  EXPECT_EQ(fileSheets,
            QStringList{
                QStringLiteral("%1 %2/api/v1/files/%3/download shared.txt").arg(file->id).arg(service.baseUrl(), id)});

  ASSERT_TRUE(entry(m, "Создать ссылку"));
  entry(m, "Создать ссылку")->action();
  ASSERT_TRUE(waitUntil([&] { return !clipboard.isEmpty(); }));
  EXPECT_EQ(currentToast(), "Ссылка создана. Действительна 1 час.");
  QNetworkAccessManager network;
  // A bare request with no session headers: the copied link has to give the file by itself.
  QNetworkReply* reply = network.get(QNetworkRequest(QUrl(clipboard.first())));
  ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
  EXPECT_EQ(reply->readAll(), QByteArray("общий файл"));
  reply->deleteLater();

  // The answer comes after the conversation closed: nothing is copied, nothing is said. The
  // service holds the answer until the test has closed the conversation.
  clipboard.clear();
  // Clears the success toast, which would otherwise still be showing when the end of the test
  // expects none.
  AppNotificationService::dismiss();
  QPointer<QTcpSocket> held;
  service.on("POST", QStringLiteral("/api/v1/files/%1/create-share-link").arg(id), [&held](const RecordedRequest&) {
    FakeResponse r;
    r.headers.append(QPair<QByteArray, QByteArray>("Content-Type", "application/json"));
    // Keeps the socket and writes nothing, so the request stays pending until the test answers it
    // by hand.
    r.stream = [&held](QTcpSocket* socket) { held = socket; };
    return r;
  });
  auto asking = fileActions->createShareLink(id);
  // Makes sure the request is already in flight. Unmounting earlier would test a request that was
  // never sent, and answering before unmount() could still copy the link.
  ASSERT_TRUE(waitUntil([&] { return !held.isNull(); }));
  fileActions->unmount();
  held->write(R"({"share_url":"http://127.0.0.1:1/late"})");
  held->disconnectFromHost();
  // Runs the coroutine to its end, so the checks below come after the late answer has been dealt
  // with, not before it arrived.
  runTask(std::move(asking));
  EXPECT_TRUE(clipboard.isEmpty());
  EXPECT_EQ(currentToast(), QString());
}

}  // namespace

}  // namespace conversation_message_menu_test
