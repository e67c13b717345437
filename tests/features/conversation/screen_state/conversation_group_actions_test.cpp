// Group management of an open group against the loopback chat, file and contacts servers, with
// the real controller and the screen state: the rights as the sheets see them, the members sheet's
// creator lookup and removal, adding members, the photo, renaming and restoring from the archive.
#include "features/conversation/screen_state/conversation_group_actions.h"

#include "features/conversation/screen_state/conversation_screen_state_fixture.h"
#include "support/fake_contacts_server.h"
#include "support/fake_file_server.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

namespace conversation_group_actions_test {

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Account `a` has the group open and runs the actions, and `b`, shown as Anna, is the other
// member. Tests first change the group on the fake server and then call `open`, so that the screen
// loads the rights they describe.
class GroupActionsTest : public ConversationStateTest {
protected:
  void SetUp() override {
    ConversationStateTest::SetUp();
    contacts.install(service);
    files.install(service);
    auth.account(b->slot)->displayName = QStringLiteral("Anna");
    group = chats.createChat(a->slot, {b->slot}, QStringLiteral("group"), QStringLiteral("Команда"));
    a->openAndStart(group);
  }
  // The actions keep a reference to the screen state, so they must be gone before the base fixture
  // takes it down.
  void TearDown() override {
    actions.reset();
    ConversationStateTest::TearDown();
  }

  // Gives the server's own record of the group. A change here affects later answers, but the
  // client doesn't see it until it makes a request.
  FakeChatServer::Chat& groupChat() { return *chats.chat(group); }

  // Builds a new state and new actions on each call. A reference returned by an earlier call is
  // dead after the next one, so a test that opens twice must finish with the first before opening
  // again.
  ConversationGroupActions& open(ChatConversationScreenParams params = {}) {
    // The roles the test gave are in the controller's members before the screen opens: the
    // first reload may join the opening's load, the second one starts after it.
    runTask(a->controller->chatMembers().reload(true));
    runTask(a->controller->chatMembers().reload(true));
    // The chat id and title are overwritten whatever the caller passed. Tests use the parameters
    // for the rest, such as `type`, `archived` and `embedded`.
    params.chatId = group;
    params.title = QStringLiteral("Команда");
    ChatConversationScreenPorts p{clock};
    p.chatService = a->chat.get();
    p.numericUserId = a->userId;
    p.currentUserId = QString::number(a->userId);
    p.slotId = a->slot;
    p.server = std::make_shared<ConversationServer>(a->api.get());
    state = openSession(*a, params, std::move(p));
    ConversationGroupActions::Ports ports;
    ports.server = std::make_shared<ConversationServer>(a->api.get());
    ports.tempDir = dir.file("photos");
    ports.pickImage = [this]() -> QCoro::Task<std::optional<QString>> {
      auto copy = picked;
      co_return copy;
    };
    // Counts the question even when the answer is no. `answer` is shared with the member removal
    // question and keeps its value until the test changes it.
    ports.confirmRemovePhoto = [this]() -> QCoro::Task<bool> {
      ++photoQuestions;
      auto copied = answer;
      co_return copied;
    };
    ports.confirmRemoveMember = [this](QString name) -> QCoro::Task<bool> {
      askedAbout << name;
      auto copied = answer;
      co_return copied;
    };
    // Without the flag the port stays empty, and that is how the actions know that the info screen
    // can't be opened: they leave out the row and refuse the call.
    if (withChatInfo) ports.openChatInfo = [this](std::optional<QString> avatar) { chatInfoOpened.push_back(avatar); };
    ports.openCreateTaskSheet = [this] { ++taskSheets; };
    actions = std::make_unique<ConversationGroupActions>(*state, std::move(ports));
    return *actions;
  }

  // The caller gives the path without "/api/v1", in the same form that the fake chat server's
  // `script` and `requestsTo` take. The match is on the full path, so a request to
  // "/chat/5/members" is not counted for "/chat/5".
  std::vector<RecordedRequest> requests(const QString& method, const QString& path) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : service.requests()) {
      if (r.method == method && r.path == QStringLiteral("/api/v1") + path) out.push_back(r);
    }
    return out;
  }
  QString groupPath() const { return QStringLiteral("/chat/%1").arg(group); }

  // A picture of `size` on disk, as the file dialog would give it.
  QString picture(QSize size) {
    // A new QImage has undefined pixels, so it is filled before saving. The file name is fixed,
    // and a second picture in the same test would replace the first.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = dir.file("picked.png");
    // An ASSERT needs a function that returns void, so a failed save is recorded here and the test
    // goes on with the path.
    EXPECT_TRUE(image.save(path));
    return path;
  }

  FakeContactsServer contacts{auth};
  FakeFileServer files{auth};
  TempDir dir;
  int64_t group = 0;
  std::unique_ptr<ConversationGroupActions> actions;
  std::optional<QString> picked;
  bool answer = true;
  int photoQuestions = 0;
  QStringList askedAbout;
  std::vector<std::optional<QString>> chatInfoOpened;
  // Whether the screen can open the chat info screen (the case that is about it turns it on).
  bool withChatInfo = false;
  int taskSheets = 0;
};

QStringList labels(const std::vector<GroupActionRow>& rows) {
  QStringList out;
  for (const auto& row : rows) out << row.label;
  return out;
}

// The photo rows stay visible to a member without rights, but their text says why and `acts` is
// false. The removal row is there because the group has a photo, which the state learns from the
// forced fetch below.
TEST_F(GroupActionsTest, PlainMemberSeesAdminOnlyPhotoRows) {
  groupChat().details["created_by"] = b->userId;
  groupChat().details["avatar_url"] = "/avatars/team.png";
  auto& g = open();
  runTask(state->fetchChatMetaBestEffort(true));
  runTask(a->controller->chatMembers().reload(true));
  const auto rows = g.actionsSheet();
  EXPECT_EQ(labels(rows),
            QStringList({"Участники", "Переименовать", "Фото группы (только админ)", "Удалить фото (только админ)"}));
  EXPECT_FALSE(rows[2].acts);
  EXPECT_FALSE(rows[3].acts);
}

// Two different rights are kept apart. The owner role is enough for the photo, but managing
// members needs the admin role or being the creator, and here `b` is the creator.
TEST_F(GroupActionsTest, OwnerWhoIsNotCreatorMayChangePhotoButNotManageMembers) {
  groupChat().details["created_by"] = b->userId;
  groupChat().roles[a->slot] = QStringLiteral("owner");
  auto& g = open();
  runTask(state->fetchChatMetaBestEffort(true));
  runTask(a->controller->chatMembers().reload(true));
  EXPECT_TRUE(g.canManageGroup());
  // With no photo set there is no removal row, so the photo row comes last. It lacks the "(только
  // админ)" ending because this user may use it.
  EXPECT_EQ(labels(g.actionsSheet()).last(), QStringLiteral("Фото группы"));
  const auto sheet = runTask(g.prepareMembersSheet());
  ASSERT_TRUE(sheet);
  EXPECT_FALSE(sheet->canManage);
  for (const auto& row : sheet->rows) EXPECT_FALSE(row.removable) << row.name.toStdString();
  EXPECT_EQ(sheet->hint, QStringLiteral("Управление участниками доступно только администратору или создателю группы."));
  EXPECT_EQ(sheet->heading, QStringLiteral("Участники (2)"));
}

TEST_F(GroupActionsTest, UnknownCreatorIsReadFromTheChatBeforeTheSheetOpens) {
  // The server gives the creator's id as text, and the state must still end up with the number,
  // since the right is decided by comparing it with the user's own id.
  groupChat().details["created_by"] = QString::number(a->userId).toStdString();
  auto& g = open();
  // Opening alone doesn't tell the state who created the group. This precondition makes sure that
  // the value checked below was read by `prepareMembersSheet`.
  ASSERT_EQ(state->createdBy(), std::nullopt);
  const auto sheet = runTask(g.prepareMembersSheet());
  ASSERT_TRUE(sheet);
  EXPECT_EQ(state->createdBy(), a->userId);
  EXPECT_TRUE(sheet->canManage);
  EXPECT_EQ(sheet->hint, std::nullopt);
  // The creator's own row has no remove button; Anna's has.
  ASSERT_EQ(sheet->rows.size(), 2u);
  EXPECT_FALSE(sheet->rows[0].removable);
  EXPECT_TRUE(sheet->rows[1].removable);
  EXPECT_EQ(sheet->rows[1].name, QStringLiteral("Anna"));
}

TEST_F(GroupActionsTest, FailedCreatorLookupLeavesTheRightToTheRole) {
  chats.script("GET", groupPath(), {500});
  auto& g = open();
  const auto sheet = runTask(g.prepareMembersSheet());
  ASSERT_TRUE(sheet);
  // With no known creator and no admin role there is nothing to grant the right. The sheet still
  // opens, as a plain list.
  EXPECT_FALSE(sheet->canManage);
  EXPECT_EQ(state->createdBy(), std::nullopt);
}

TEST_F(GroupActionsTest, RemovingAnnaAsksThenDeletesAndReloadsForced) {
  groupChat().roles[a->slot] = QStringLiteral("admin");
  auto& g = open();
  auto sheet = runTask(g.prepareMembersSheet());
  ASSERT_TRUE(sheet && sheet->canManage);
  // Copied, because the row is used for two removal attempts and should not depend on the sheet it
  // came from. Row 0 is the user, row 1 is Anna.
  const GroupMemberRow anna = sheet->rows[1];

  answer = false;
  // A refusal returns false after asking and before any request, so the server's list can't have
  // changed.
  EXPECT_FALSE(runTask(g.removeMember(anna)));
  EXPECT_EQ(askedAbout, QStringList({"Anna"}));
  EXPECT_TRUE(requests("DELETE", groupPath() + QStringLiteral("/members/%1").arg(b->userId)).empty());

  answer = true;
  // Members were loaded just now: only a forced reload reads them again.
  const int reloads = chats.requestsTo("GET", groupPath());
  EXPECT_TRUE(runTask(g.removeMember(anna)));
  EXPECT_EQ(requests("DELETE", groupPath() + QStringLiteral("/members/%1").arg(b->userId)).size(), 1u);
  EXPECT_GT(chats.requestsTo("GET", groupPath()), reloads);
  EXPECT_EQ(a->controller->chatMembers().members().size(), 1u);
  // Checked on the server as well as in the controller above: the controller's list alone could
  // have been shortened locally without the member really being removed.
  EXPECT_EQ(groupChat().members, std::vector<QString>{a->slot});
  EXPECT_EQ(currentToast(), QStringLiteral("Участник удалён"));
}

TEST_F(GroupActionsTest, FailedRemovalToastsAndKeepsTheMembers) {
  groupChat().roles[a->slot] = QStringLiteral("admin");
  auto& g = open();
  auto sheet = runTask(g.prepareMembersSheet());
  // The question is answered yes by default, so the removal gets as far as the server and is
  // refused there. The controller must keep both members, which rules out dropping the row before
  // the answer comes.
  chats.script("DELETE", groupPath() + QStringLiteral("/members/%1").arg(b->userId), {403, 0, "Нет прав"});
  EXPECT_FALSE(runTask(g.removeMember(sheet->rows[1])));
  EXPECT_TRUE(currentToast().startsWith(QStringLiteral("Ошибка: "))) << currentToast().toStdString();
  EXPECT_EQ(a->controller->chatMembers().members().size(), 2u);
}

TEST_F(GroupActionsTest, AddingSendsTickedSlotsInOrderAndReloads) {
  const QString c = auth.addAccount(QByteArray(32, 'c'));
  const QString d = auth.addAccount(QByteArray(32, 'd'));
  // Three contacts give two candidates. Anna's slot is sent in lower case and must still be
  // recognized as a current member. The other two show that the title can come from `display_name`
  // or from `name`.
  contacts.scriptNext(
      "GET", "/api/v1/contacts",
      {FakeResponse::json(Json{{"contacts", Json::array({Json{{"slot_id", toStd(b->slot.toLower())}},
                                                         Json{{"slot_id", toStd(c)}, {"display_name", "Carl"}},
                                                         Json{{"slot_id", toStd(d)}, {"name", "Dora"}}})}})});
  auto& g = open();
  const auto candidates = runTask(g.loadAddCandidates());
  ASSERT_TRUE(candidates);
  ASSERT_EQ(candidates->size(), 2u);
  EXPECT_EQ((*candidates)[0].title, QStringLiteral("Carl"));
  EXPECT_EQ((*candidates)[1].title, QStringLiteral("Dora"));

  // The order is the reverse of the candidate list, so the body shows that the slots go out as
  // ticked and not as listed. Both go in one request, and two members plus two make the four
  // checked below.
  EXPECT_TRUE(runTask(g.addMembers({d, c})));
  const auto posts = requests("POST", groupPath() + QStringLiteral("/members"));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, dumpJson(Json{{"member_slot_ids", Json::array({toStd(d), toStd(c)})}}));
  EXPECT_EQ(a->controller->chatMembers().members().size(), 4u);
  EXPECT_EQ(currentToast(), QStringLiteral("Участники добавлены"));
}

TEST_F(GroupActionsTest, AddSheetWithoutContactsAndAFailedAdd) {
  // A failed contacts request gives an empty list and not an empty optional, so the sheet can
  // still open with nobody to choose.
  contacts.scriptNext("GET", "/api/v1/contacts", {FakeResponse::json(Json{{"detail", "boom"}}, 500)});
  auto& g = open();
  const auto candidates = runTask(g.loadAddCandidates());
  ASSERT_TRUE(candidates);
  EXPECT_TRUE(candidates->empty());
  // An empty selection returns false without a request, which the next line checks. The unknown
  // slot after it does reach the server.
  EXPECT_FALSE(runTask(g.addMembers({})));
  EXPECT_TRUE(requests("POST", groupPath() + QStringLiteral("/members")).empty());
  // An unknown account: the service refuses and the sheet stays open.
  EXPECT_FALSE(runTask(g.addMembers({QStringLiteral("ZZZ999")})));
  EXPECT_TRUE(currentToast().startsWith(QStringLiteral("Ошибка: ")));
}

TEST_F(GroupActionsTest, PhotoFromAnUploadIdIsScaledUploadedAndSet) {
  groupChat().roles[a->slot] = QStringLiteral("admin");
  // The answer holds an id and no URL, so the address has to be built from the base URL: id 42
  // becomes "/api/v1/files/42/download".
  files.script({FakeFileServer::answering(Json{{"file", {{"id", "42"}}}})});
  auto& g = open();
  // Both sides are over the limit of 1024. The longer one sets the scale, 1024 / 2000 = 0.512, and
  // 1500 × 0.512 = 768 gives the height expected at the end.
  picked = picture(QSize(2000, 1500));
  runTask(g.changeGroupChatAvatar());
  const QString url = service.baseUrl() + QStringLiteral("/api/v1/files/42/download");
  const auto patches = requests("PATCH", groupPath());
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].body, dumpJson(Json{{"avatar_url", toStd(url)}}));
  EXPECT_EQ(groupChat().details["avatar_url"], toStd(url));
  EXPECT_EQ(state->chatAvatarUrl(), url);
  EXPECT_EQ(currentToast(), QStringLiteral("Фото группы обновлено"));
  // What went up: a JPEG within 1024 × 1024, the shape kept.
  ASSERT_EQ(files.files().size(), 1u);
  // A copy, because QBuffer works on a QByteArray that it doesn't own and that must live as long
  // as the reader. With no file name to go by, the reader takes the format from the bytes
  // themselves.
  QByteArray bytes = files.files().begin()->second.bytes;
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer);
  EXPECT_EQ(reader.format(), QByteArray("jpeg"));
  EXPECT_EQ(reader.size(), QSize(1024, 768));
}

TEST_F(GroupActionsTest, UploadAnswerWithoutAddressKeepsThePhoto) {
  groupChat().details["avatar_url"] = "/avatars/team.png";
  // The upload reports success but gives neither an id nor a URL. Without an address the group
  // must not be patched, since that would replace the current photo with nothing usable.
  files.script({FakeFileServer::answering(Json{{"ok", true}, {"file", {{"name", "x.jpg"}}}})});
  auto& g = open();
  runTask(state->fetchChatMetaBestEffort(true));
  picked = picture(QSize(64, 64));
  runTask(g.changeGroupChatAvatar());
  EXPECT_TRUE(requests("PATCH", groupPath()).empty());
  EXPECT_TRUE(currentToast().startsWith(QStringLiteral("Ошибка: "))) << currentToast().toStdString();
  EXPECT_TRUE(currentToast().contains(QStringLiteral("upload failed: file url missing")));
  EXPECT_EQ(state->chatAvatarUrl(), QStringLiteral("/avatars/team.png"));
}

TEST_F(GroupActionsTest, NoPickedImageDoesNothing) {
  auto& g = open();
  // An empty optional is what a closed file dialog gives. It is not an error, so neither an upload
  // nor a toast may follow.
  picked.reset();
  runTask(g.changeGroupChatAvatar());
  EXPECT_EQ(files.uploadRequests(), 0);
  EXPECT_EQ(currentToast(), QString());
}

TEST_F(GroupActionsTest, PhotoRemovalOnlyAfterYes) {
  groupChat().details["avatar_url"] = "/avatars/team.png";
  auto& g = open();
  runTask(state->fetchChatMetaBestEffort(true));
  answer = false;
  runTask(g.removeGroupChatAvatar());
  EXPECT_TRUE(requests("PATCH", groupPath()).empty());
  answer = true;
  runTask(g.removeGroupChatAvatar());
  EXPECT_EQ(photoQuestions, 2);
  const auto patches = requests("PATCH", groupPath());
  ASSERT_EQ(patches.size(), 1u);
  // The key must be sent with an explicit null. An empty object would not tell the server to clear
  // the photo.
  EXPECT_EQ(patches[0].body, QByteArray(R"({"avatar_url":null})"));
  EXPECT_EQ(state->chatAvatarUrl(), std::nullopt);
  EXPECT_TRUE(groupChat().details["avatar_url"].is_null());
  EXPECT_EQ(currentToast(), QStringLiteral("Фото группы удалено"));
}

TEST_F(GroupActionsTest, RenameChangesTheTitleOnlyAfterTheServerAccepted) {
  auto& g = open();
  // The scripted failure serves one request. The first rename meets it and must leave the title
  // alone, and the second one reaches the fake server itself and is accepted.
  chats.script("PATCH", groupPath(), {500});
  runTask(g.renameChat(QStringLiteral("Новое имя")));
  EXPECT_EQ(state->title(), QStringLiteral("Команда"));
  EXPECT_TRUE(currentToast().startsWith(QStringLiteral("Ошибка: ")));
  runTask(g.renameChat(QStringLiteral("Новое имя")));
  EXPECT_EQ(groupChat().title, QStringLiteral("Новое имя"));
  EXPECT_EQ(state->title(), QStringLiteral("Новое имя"));
  // A later members update keeps the new title.
  runTask(a->controller->chatMembers().reload(true));
  // Updates may wait for a frame, so one is signalled and the queue is left to run empty. Without
  // this the title could be read before a late members update had the chance to put the old one
  // back.
  FrameScheduler::instance().frameRendered();
  ASSERT_TRUE(waitUntil([] { return FrameScheduler::instance().pendingCount() == 0; }));
  EXPECT_EQ(state->title(), QStringLiteral("Новое имя"));
}

TEST_F(GroupActionsTest, FromTheArchiveSendsArchivedFalse) {
  // The archive mark is kept per member on the server, and the screen gets its own copy through
  // the parameters. Both are set so that they agree before the chat is restored.
  groupChat().preferences[a->slot] = Json{{"archived", true}};
  ChatConversationScreenParams params;
  params.archived = true;
  auto& g = open(params);
  EXPECT_TRUE(g.membersSheet(false).archived);
  runTask(g.unarchive());
  const auto patches = requests("PATCH", groupPath() + QStringLiteral("/preferences"));
  ASSERT_EQ(patches.size(), 1u);
  // The whole body is compared, so no other preference may be sent along and changed by accident.
  EXPECT_EQ(patches[0].body, QByteArray(R"({"archived":false})"));
  EXPECT_EQ(groupChat().preferences[a->slot]["archived"], false);
  EXPECT_EQ(currentToast(), QStringLiteral("Чат восстановлен из архива"));
}

TEST_F(GroupActionsTest, ChatPropertiesWhereverTheInfoScreenCanOpen) {
  groupChat().details["avatar_url"] = "/avatars/team.png";
  // Used up to the next `open` and not after it, because reopening replaces the actions it refers
  // to.
  auto& without = open();
  EXPECT_FALSE(labels(without.actionsSheet()).contains(QStringLiteral("Свойства чата")));
  EXPECT_FALSE(without.openChatInfo());
  // Pushed over the conversation or in the split view's pane alike.
  withChatInfo = true;
  for (const bool embedded : {false, true}) {
    SCOPED_TRACE(embedded ? "embedded" : "pushed");
    ChatConversationScreenParams params;
    params.embedded = embedded;
    auto& g = open(params);
    // Each opening starts with a new state, so the photo address is fetched again. It is what the
    // info screen receives, and the list at the end expects it once for each way of opening.
    runTask(state->fetchChatMetaBestEffort(true));
    EXPECT_EQ(labels(g.actionsSheet()).first(), QStringLiteral("Свойства чата"));
    EXPECT_TRUE(g.openChatInfo());
  }
  EXPECT_EQ(chatInfoOpened, (std::vector<std::optional<QString>>{QStringLiteral("/avatars/team.png"),
                                                                 QStringLiteral("/avatars/team.png")}));
}

TEST_F(GroupActionsTest, AddTaskOnlyInTheTasksChat) {
  // Hides the fixture's `group` id inside this test. `open` is a member function and still uses
  // the id, and the reference itself is not used after the second `open`.
  auto& group = open();
  EXPECT_FALSE(labels(group.actionsSheet()).contains(QStringLiteral("Добавить задачу")));
  EXPECT_FALSE(group.openCreateTaskSheet());
  ChatConversationScreenParams params;
  // The port for the task sheet is set in both openings, so the chat type alone makes the
  // difference. The refused call above must not reach the port, which is why the count ends at 1.
  params.type = QStringLiteral("task");
  auto& tasks = open(params);
  EXPECT_TRUE(labels(tasks.actionsSheet()).contains(QStringLiteral("Добавить задачу")));
  EXPECT_TRUE(tasks.openCreateTaskSheet());
  EXPECT_EQ(taskSheets, 1);
}

}  // namespace

}  // namespace conversation_group_actions_test
