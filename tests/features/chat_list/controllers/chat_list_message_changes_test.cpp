// Edits and deletions of a chat's last message as its row shows them, against the loopback service:
// another member's announced by the server, the user's own made in an open conversation that
// meets the list only through the chat data layer.
#include "app_shell/conversation_collaborators.h"
#include "features/chat/data/datasources/chat_remote_data_source_impl.h"
#include "features/chat/data/repositories/chat_repository_impl.h"
#include "features/chat_list/controllers/chat_list_fixture.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/controller/chat_controller_session.h"
#include "features/conversation/data/conversation_server.h"
#include "logging/remote_logger_context.h"
#include "logging/remote_logger_service.h"
#include "services/search/search_service_binding.h"
#include "services/uploads/upload_queue_service.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

struct OwnSession : ChatControllerSession {
  int64_t userId = 0;
  QString slot;
  std::optional<int64_t> numericUserId() const override { return userId; }
  std::optional<int64_t> postgresUserId() const override { return std::nullopt; }
  Json currentUser() const override { return Json{{"id", userId}, {"slot_id", toStd(slot)}}; }
};

class ChatListMessageChangesTest : public ChatListFixture {
protected:
  void SetUp() override {
    ChatListFixture::SetUp();
    installOwnKeys(0);
    peer = addPeer();
    registerDevice(peer, QStringLiteral("peer-device"), publicKeyOf(1));
    identity.setUser(me.userId, Json{{"id", me.userId}, {"slot_id", toStd(me.slot)}});
    session.userId = me.userId;
    session.slot = me.slot;
    chat->setUnreadCounts(unread.get());
    chatId = chats.createChat(peer.slot, {me.slot}, QStringLiteral("direct"));
  }
  void TearDown() override {
    if (conversation) conversation->dispose();
    conversation.reset();
    repository.reset();
    ChatListFixture::TearDown();
  }

  // The list, shown and following the realtime channel, with the counters taken from the server.
  void showList() {
    make();
    connectRealtime();
    initList();
    ASSERT_TRUE(waitForRefreshes(1));
    runTask(unread->initialize(runTask(chat->getChats())));
  }
  // The chat open in a conversation of this device, as the chat route opens one.
  ChatController& openConversation() {
    repository = std::make_unique<ChatRepositoryImpl>(*api, identity, &chat->realtimeChatService(),
                                                      ChatRemoteDataSourceImpl(*api, sent), *decrypt, *cache, uploads,
                                                      noSearch, clock, &chat->chatApiService());
    conversation =
        makeConversationController(ConversationCollaborators{clock, *cache, logger, uploads, *encryption, contacts,
                                                             *decrypt, identity, *chat, nullptr, nullptr},
                                   std::make_shared<ConversationServer>(api.get()), session, chatId, *repository);
    runTask(conversation->init());
    return *conversation;
  }
  std::optional<Message> shown(const QString& text) const {
    for (const Message& message : conversation->timeline().messages())
      if (message.content == text) return message;
    return std::nullopt;
  }
  // A message posted to the chat now, as `slot` sends it; its id.
  QString post(const QString& slot, const QString& text) {
    const Json stored = chats.postAs(chatId, slot, Json{{"text", toStd(text)}});
    return QString::number(stored.value("id", int64_t{0}));
  }
  // The user's own message as it comes back on the realtime channel: its row changes with the
  // list's next commit of realtime messages.
  void postOwn(const QString& text) {
    post(me.slot, text);
    ASSERT_TRUE(waitUntil([&] {
      const Json held = list->chatMap(chatId).value_or(Json::object());
      return held.value("last_message", Json::object()).value("text", std::string()) == toStd(text);
    }));
    ASSERT_TRUE(advanceWhenArmedFor(clock, 30ms));
  }
  QString preview() {
    const ChatListItemVM* row = list->row(chatId);
    return row ? row->preview : QString();
  }
  int unreadOnRow() {
    const ChatListItemVM* row = list->row(chatId);
    return row ? row->unreadCount : -1;
  }
  bool previewBecomes(const QString& text) {
    return waitUntil([&] { return preview() == text; }, 20s);
  }

  Peer peer;
  int64_t chatId = 0;
  OwnSession session;
  RemoteLoggerService logger{clock, dir.file("logs"), std::make_shared<StaticRemoteLoggerContext>()};
  UploadQueueService uploads{identity, clock};
  SearchServiceBinding noSearch;
  std::unique_ptr<ChatRepositoryImpl> repository;
  std::unique_ptr<ChatController> conversation;
};

// The row of a chat shows the new text of its last message however the edit came; an edit of an
// earlier message leaves the row as it is.
TEST_F(ChatListMessageChangesTest, AnEditOfTheLastMessageReachesItsRow) {
  const QString first = post(peer.slot, QStringLiteral("привет"));
  showList();
  ASSERT_TRUE(previewBecomes(QStringLiteral("привет"))) << preview().toStdString();

  // The other member edits: the server tells the list.
  runTask(peer.api->patch(QStringLiteral("/chat/%1/messages/%2").arg(chatId).arg(first),
                          Json{{"text", "привет, как дела?"}}));
  EXPECT_TRUE(previewBecomes(QStringLiteral("привет, как дела?"))) << preview().toStdString();

  // The user edits a note of theirs in the open conversation.
  postOwn(QStringLiteral("Моя первая заметка"));
  ASSERT_TRUE(previewBecomes(QStringLiteral("Моя первая заметка"))) << preview().toStdString();
  ChatController& open = openConversation();
  ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("Моя первая заметка")).has_value(); }, 20s));
  EXPECT_EQ(runTask(open.editMessageText(*shown(QStringLiteral("Моя первая заметка")),
                                         QStringLiteral("Моя первая заметка — правка")),
                    20s),
            std::nullopt);
  EXPECT_TRUE(previewBecomes(QStringLiteral("Моя первая заметка — правка"))) << preview().toStdString();

  // An edit of the message before the last is no edit of the row.
  runTask(peer.api->patch(QStringLiteral("/chat/%1/messages/%2").arg(chatId).arg(first), Json{{"text", "пока"}}));
  ASSERT_TRUE(waitUntil([&] { return chats.chat(chatId)->messages.front().value("text", std::string()) == "пока"; }));
  expireFetchMemo();
  runTask(list->refresh());
  EXPECT_EQ(preview(), QStringLiteral("Моя первая заметка — правка"));
}

// A deleted last message gives way on its row to the one before it, for everyone and on the
// user's own device; a deleted message that was still unread leaves the unread count.
TEST_F(ChatListMessageChangesTest, ADeletedLastMessageGivesWayToTheOneBeforeAndLeavesTheUnreadCount) {
  showList();
  post(peer.slot, QStringLiteral("первое"));
  const QString second = post(peer.slot, QStringLiteral("второе"));
  ASSERT_TRUE(waitUntil([&] { return preview() == QStringLiteral("второе") && unreadOnRow() == 2; }, 20s))
      << preview().toStdString() << " " << unreadOnRow();

  // The other member deletes it for everyone while it is unread here.
  runTask(
      peer.api->del(QStringLiteral("/chat/%1/messages/%2").arg(chatId).arg(second), Json{{"scope", "for_everyone"}}));
  EXPECT_TRUE(waitUntil([&] { return preview() == QStringLiteral("первое") && unreadOnRow() == 1; }, 20s))
      << preview().toStdString() << " " << unreadOnRow();
  EXPECT_EQ(unread->totalUnread(), 1);
  ASSERT_TRUE(waitUntil([&] { return !list->isUiBatchActive(); })) << "the list read again";

  // The user deletes their own last message in the open conversation.
  postOwn(QStringLiteral("лишнее"));
  ASSERT_TRUE(previewBecomes(QStringLiteral("лишнее"))) << preview().toStdString();
  ChatController& open = openConversation();
  ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("лишнее")).has_value(); }, 20s));
  EXPECT_EQ(runTask(open.deleteMessage(*shown(QStringLiteral("лишнее")), QStringLiteral("for_everyone")), 20s),
            std::nullopt);
  EXPECT_TRUE(previewBecomes(QStringLiteral("первое"))) << preview().toStdString();
}

}  // namespace
