// The chat info screen's state against the loopback chat service: the frame before and after the
// load, the stale banner, the group and management rules, the member rows with their verification
// hints from the server's matrix, writing to a member, removing and adding members, and the sound
// button's label.
#include "features/chat_info/controllers/chat_info_screen_state.h"

#include "features/chat_info/controllers/chat_info_media_scan.h"
#include "features/conversation/controller/conversation_fixture.h"
#include "models/contact.h"
#include "services/notifications/app_notification_service.h"
#include "services/urls/file_url_resolver.h"
#include "support/fake_file_server.h"

#include <QDir>
#include <QImage>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Exercises the info screen's state without any widgets, against an in-process chat service that
// can be told to refuse, delay or replace its next answer. The fixture turns each port of the
// state into a plain field: a test sets what the pickers and dialogs will answer, runs an action
// to its end, and then reads the recorded calls, the current toast, the service's own data and the
// state's getters. Several tests hold a task unfinished on purpose, to check what shows before the
// answer and that late answers are dropped. The last ones cover the media and link scan, first its
// rules for one message and then its paging.
class ChatInfoStateTest : public ConversationTest {
protected:
  void SetUp() override {
    ConversationTest::SetUp();
    files.install(service);
    toasts = std::make_unique<AppNotificationService>(toastClock);
    // The toast service is reached through a global pointer, so the test's own instance is
    // installed there, on a clock of its own.
    AppNotificationService::setInstance(toasts.get());
  }
  void TearDown() override {
    // The state goes first because its ports point into the fixture and into account a. The global
    // toast pointer is cleared before the service behind it is destroyed, so it is never left
    // dangling.
    state.reset();
    AppNotificationService::setInstance(nullptr);
    toasts.reset();
    ConversationTest::TearDown();
  }

  // An account of the service that only ever appears as a member (no device key registered).
  QString extraAccount(char seed, const QString& name) {
    // The 32 bytes are the seed character repeated, so accounts made in one test need different
    // letters.
    const QString slot = auth.addAccount(QByteArray(32, seed));
    auth.account(slot)->displayName = name;
    return slot;
  }
  int64_t userIdOf(const QString& slot) { return auth.account(slot)->userId; }

  // Wires the ports to the fixture's fields and replaces the previous state, so a reference from
  // an earlier call must not be used afterwards. Nothing is loaded yet: a test that stops here
  // sees just what the arguments gave.
  ChatInfoScreenState& open(ChatInfoScreenArgs args) {
    ChatInfoScreenState::Ports ports;
    ports.clock = &clock;
    ports.chat = a->chat.get();
    ports.loadLocalContacts = [this]() -> QCoro::Task<std::vector<Contact>> {
      // The field is read when the port is called, so a test may fill it after the screen has been
      // opened.
      auto copy = localContacts;
      co_return copy;
    };
    ports.loadContactsForUi = [this]() -> QCoro::Task<std::vector<Json>> {
      auto copy = uiContacts;
      co_return copy;
    };
    ports.numericUserId = [this]() -> std::optional<int64_t> { return a->userId; };
    ports.confirmRemoveMember = [this](QString name) -> QCoro::Task<bool> {
      // The name is recorded before the answer is given, so a declined question can be checked as
      // well.
      askedAbout << name;
      auto copied = removeAnswer;
      co_return copied;
    };
    ports.pickMembers = [this](std::vector<Json> candidates) -> QCoro::Task<std::optional<std::vector<QString>>> {
      // Holds the candidates of the latest call; an empty list after an attempt to add means that
      // the picker was not reached.
      offered = std::move(candidates);
      auto copy = chosen;
      co_return copy;
    };
    ports.navigateToChat = [this](int64_t id, QString title) { navigations.push_back({id, title}); };
    ports.onChanged = [this] { ++changes; };
    ports.closeScreen = [this] { ++closes; };
    // Gives a's conversation controller whichever chat it has open; telling whether it is this
    // screen's chat is left to the state.
    ports.openConversation = [this]() -> ChatController* { return a->controller.get(); };
    ports.contactKeys = &a->contacts;
    ports.pickImage = [this]() -> QCoro::Task<std::optional<QString>> {
      auto copy = picked;
      co_return copy;
    };
    ports.confirmRemovePhoto = [this]() -> QCoro::Task<bool> {
      auto copied = removeAnswer;
      // The photo question shares its answer with the one about removing a member.
      co_return copied;
    };
    ports.tempDir = dir.file("photos");
    state = std::make_unique<ChatInfoScreenState>(std::move(args), std::move(ports));
    return *state;
  }
  // Opens a screen and waits for both of its loads. The key matrix is waited for separately
  // because loadData can finish while the matrix is still on its way; where none is asked for, the
  // wait ends at once.
  ChatInfoScreenState& openLoaded(int64_t chatId, const QString& type) {
    ChatInfoScreenArgs args;
    args.chatId = chatId;
    args.type = type;
    auto& s = open(args);
    runTask(s.loadData());
    waitForMatrix();
    return s;
  }
  void waitForMatrix() {
    EXPECT_TRUE(waitUntil([this] { return !state->verificationLoading(); }));
  }
  QString matrixPath(int64_t id) const {
    return QStringLiteral("/encryption/contacts/chat/%1/verification-matrix").arg(id);
  }
  // No toast reads as an empty string, so a test can check for silence with isEmpty.
  QString toast() const { return toasts->current() ? toasts->current()->message : QString(); }
  // The result refers into the given vector. Called on a temporary list, it is good only until the
  // end of that full expression, so tests that keep a row first store the list.
  const ChatInfoMemberRow& rowOf(const std::vector<ChatInfoMemberRow>& rows, const QString& slot) {
    for (const auto& row : rows) {
      if (row.slotId == slot) return row;
    }
    ADD_FAILURE() << "no row for " << slot.toStdString();
    // The failure is already recorded; returning the first row just keeps the reference valid,
    // which needs a list that is not empty.
    return rows.front();
  }

  ManualClock toastClock;
  std::unique_ptr<AppNotificationService> toasts;
  std::unique_ptr<ChatInfoScreenState> state;
  std::vector<Contact> localContacts;
  std::vector<Json> uiContacts;
  bool removeAnswer = true;
  QStringList askedAbout;
  std::vector<Json> offered;
  // No value means the picker was dismissed, which is different from an empty choice.
  std::optional<std::vector<QString>> chosen;
  std::vector<std::pair<int64_t, QString>> navigations;
  // Counted across all the screens a test opens, since it belongs to the fixture and not to one
  // state.
  int changes = 0;
  int closes = 0;
  FakeFileServer files{auth};
  TempDir dir;
  std::optional<QString> picked;
};

TEST_F(ChatInfoStateTest, OpensWithTheArgumentsAndPicksTheTabSetByTheTypeArgument) {
  struct Case {
    const char* type;
    std::optional<QString> initialTab;
    int tabs;
    int first;
  };
  // The type decides the tab set: three tabs for a group or a channel, two for a direct chat.
  // "links" is therefore index 2 in a group and 1 in a direct chat, and a name the set does not
  // have, such as "members" in a direct chat, falls back to 0.
  const Case cases[] = {
      {"group", std::nullopt, 3, 0},
      {"group", QStringLiteral("links"), 3, 2},
      {"channel", QStringLiteral("media"), 3, 1},
      {"direct", QStringLiteral("links"), 2, 1},
      {"direct", QStringLiteral("members"), 2, 0},
      {"direct", QStringLiteral("photos"), 2, 0},
  };
  for (const Case& c : cases) {
    ChatInfoScreenArgs args;
    args.chatId = chat;
    args.type = QString::fromLatin1(c.type);
    args.initialTab = c.initialTab;
    args.title = QStringLiteral("Анна");
    args.mutedUntil = QDateTime::fromString(QStringLiteral("2030-01-02T03:04:05Z"), Qt::ISODate);
    auto& s = open(args);
    SCOPED_TRACE(c.type);
    EXPECT_EQ(s.tabCount(), c.tabs);
    EXPECT_EQ(s.initialTabIndex(), c.first);
    ASSERT_EQ(static_cast<int>(s.tabTitles().size()), c.tabs);
    if (c.tabs == 2) {
      EXPECT_EQ(s.tabTitles()[0], QStringLiteral("Профиль"));
    }
    EXPECT_EQ(s.title(), QStringLiteral("Анна"));
    EXPECT_EQ(s.chat().value("title", std::string()), "Анна");
    // The time is kept in the chat data as UTC text with milliseconds, so 03:04:05Z comes back as
    // 03:04:05.000Z.
    EXPECT_EQ(s.chat().value("muted_until", std::string()), "2030-01-02T03:04:05.000Z");
  }
}

TEST_F(ChatInfoStateTest, AGroupOfThreeAndADirectChatReadTheirSubtitlesRowsAndRights) {
  const QString c = extraAccount('c', QStringLiteral("Вера"));
  // The creator counts as a member besides the two listed slots, which makes the three in the
  // subtitle.
  const int64_t group = chats.createChat(a->slot, {b->slot, c}, QStringLiteral("group"), QStringLiteral("Команда"));
  chats.chat(group)->details["created_by"] = a->userId;
  auto& g = openLoaded(group, QStringLiteral("group"));
  EXPECT_EQ(g.title(), QStringLiteral("Команда"));
  EXPECT_EQ(g.subtitle(), QStringLiteral("3 участников"));
  EXPECT_TRUE(g.isGroup());
  EXPECT_TRUE(g.canManage());
  const auto rows = g.memberRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rowOf(rows, a->slot).subtitle, QStringLiteral("Вы"));
  // The own row cannot be removed even by someone who manages the group, while the row of another
  // member can.
  EXPECT_FALSE(rowOf(rows, a->slot).removable);
  EXPECT_TRUE(rowOf(rows, c).removable);
  EXPECT_EQ(rowOf(rows, c).name, QStringLiteral("Вера"));
  EXPECT_TRUE(rowOf(rows, c).hint.has_value());

  // The direct chat of the fixture, opened by its creator: no hints, no removal, no matrix.
  chats.chat(chat)->details["created_by"] = a->userId;
  auto& d = openLoaded(chat, QStringLiteral("direct"));
  EXPECT_EQ(d.subtitle(), QStringLiteral("Личный чат"));
  EXPECT_FALSE(d.isGroup());
  EXPECT_TRUE(d.canManage());
  for (const auto& row : d.memberRows()) {
    EXPECT_FALSE(row.hint.has_value());
    EXPECT_FALSE(row.removable);
  }
  // The open has already waited for its loads, so a count of zero means that a direct chat does
  // not ask for the matrix at all.
  EXPECT_EQ(chats.requestsTo("GET", matrixPath(chat)), 0);
}

TEST_F(ChatInfoStateTest, TheManagementRuleReadsTheOwnRoleFirstAndTheCreatorAfter) {
  struct Case {
    std::optional<QString> role;
    bool creator;
    bool manages;
  };
  // An admin or owner role is enough without being the creator, and a plain member still manages
  // when they created the group. With neither, the answer is no.
  const Case cases[] = {
      {QStringLiteral("admin"), false, true}, {QStringLiteral("owner"), false, true},
      {QStringLiteral("member"), true, true}, {QStringLiteral("member"), false, false},
      {std::nullopt, false, false},
  };
  const QString c = extraAccount('c', QStringLiteral("Вера"));
  for (const Case& k : cases) {
    // The group is made by a third account, so a starts without the creator's rights and each case
    // adds only what it names. A new group for each case keeps an earlier role from leaking into
    // the next.
    const int64_t group = chats.createChat(c, {a->slot, b->slot}, QStringLiteral("group"), QStringLiteral("G"));
    if (k.role) chats.chat(group)->roles[a->slot] = *k.role;
    chats.chat(group)->details["created_by"] = k.creator ? a->userId : userIdOf(c);
    auto& s = openLoaded(group, QStringLiteral("group"));
    EXPECT_EQ(s.canManage(), k.manages) << k.role.value_or(QStringLiteral("none")).toStdString() << k.creator;
  }
}

TEST_F(ChatInfoStateTest, AFailedLoadKeepsTheProvisionalDataUnderTheBannerAndRetryClearsIt) {
  ChatInfoScreenArgs args;
  args.chatId = chat;
  args.type = QStringLiteral("direct");
  args.title = QStringLiteral("Анна");
  args.avatarUrl = QStringLiteral("/avatars/anna.png");
  auto& s = open(args);
  const QString path = QStringLiteral("/chat/%1").arg(chat);
  // The script is used up by one request: the first load is refused and the retry below gets the
  // service's normal answer.
  chats.script("GET", path, {403, 0, QStringLiteral("сервер недоступен")});
  runTask(s.loadData());
  ASSERT_TRUE(s.error().has_value());
  // The title and avatar from the arguments stay in place after the failure, but no member is made
  // up.
  EXPECT_EQ(s.title(), QStringLiteral("Анна"));
  EXPECT_EQ(s.avatarUrl(), QStringLiteral("/avatars/anna.png"));
  EXPECT_TRUE(s.members().empty());

  // The retry hides the banner at once, before its answer.
  auto retry = s.loadData();
  EXPECT_FALSE(s.error().has_value());
  runTask(std::move(retry));
  EXPECT_FALSE(s.error().has_value());
  EXPECT_EQ(s.members().size(), 2u);
  // A blank server avatar drops the one the opener gave.
  EXPECT_FALSE(s.avatarUrl().has_value());
}

TEST_F(ChatInfoStateTest, AnEmptyMutedUntilKeepsTheArgumentAndAnIsoTextReplacesIt) {
  const QDateTime given = QDateTime::fromString(QStringLiteral("2031-05-06T07:08:09Z"), Qt::ISODate);
  const QString path = QStringLiteral("/chat/%1").arg(chat);
  // An empty string and a number are both no usable time and leave the argument in place; ISO text
  // replaces it.
  for (const auto& [value, expected] : std::vector<std::pair<Json, QDateTime>>{
           {"", given},
           {"2032-01-01T00:00:00Z", QDateTime::fromString(QStringLiteral("2032-01-01T00:00:00Z"), Qt::ISODate)},
           {12345, given}}) {
    chats.scriptBody(
        "GET", path,
        Json{{"id", chat}, {"type", "direct"}, {"title", "Анна"}, {"muted_until", value}, {"members", Json::array()}});
    ChatInfoScreenArgs args;
    args.chatId = chat;
    args.mutedUntil = given;
    auto& s = open(args);
    runTask(s.loadData(true));
    ASSERT_TRUE(s.mutedUntil().has_value()) << value.dump();
    // Compared in UTC, so the time zone the state keeps the value in does not matter.
    EXPECT_EQ(s.mutedUntil()->toUTC(), expected.toUTC()) << value.dump();
  }
}

TEST_F(ChatInfoStateTest, PeerListsReadAsLabelsHashesAndCounts) {
  const std::map<int64_t, QString> labels{{1, QStringLiteral("AAAAA1")},
                                          {2, QStringLiteral("Борис")},
                                          {3, QStringLiteral("CCCCC3")},
                                          {4, QStringLiteral("DDDDD4")}};
  // At most two peers are written out and the rest are counted, so four ids give two names and
  // "+2". The given order is kept: 77, 1, 3 starts with "#77", the form for an id without a label.
  const std::vector<std::pair<std::vector<int64_t>, QString>> cases{
      {{}, QStringLiteral("—")},
      {{1}, QStringLiteral("AAAAA1")},
      {{1, 2}, QStringLiteral("AAAAA1, Борис")},
      {{1, 2, 3, 4}, QStringLiteral("AAAAA1, Борис +2")},
      {{77}, QStringLiteral("#77")},
      {{77, 1, 3}, QStringLiteral("#77, AAAAA1 +1")},
  };
  for (const auto& [ids, expected] : cases) EXPECT_EQ(ChatInfoScreenState::peersText(ids, labels), expected);
}

TEST_F(ChatInfoStateTest, HintsComeFromTheMatrixTheMembersKeysAndTheirExchanges) {
  const QString c = extraAccount('c', QStringLiteral("Вера"));
  const QString d = extraAccount('d', QStringLiteral("Глеб"));
  const QString e = extraAccount('e', QStringLiteral("Дина"));
  const int64_t group = chats.createChat(a->slot, {b->slot, c, d, e}, QStringLiteral("group"), QStringLiteral("G"));
  // Marks are one-way, so both directions are set to make an exchange mutual between a and each of
  // the other four.
  for (const QString& peer : {b->slot, c, d, e}) {
    chats.markKeyVerified(a->slot, peer);
    chats.markKeyVerified(peer, a->slot);
  }
  // One direction only: for Вера this is an incoming check from b, with nothing going back.
  chats.markKeyVerified(b->slot, c);
  auto& s = openLoaded(group, QStringLiteral("group"));
  EXPECT_EQ(chats.requestsTo("GET", matrixPath(group)), 1);
  const auto rows = s.memberRows();
  using Tone = MemberVerificationHint::Tone;
  const auto& mine = rowOf(rows, a->slot).hint->lines;
  ASSERT_EQ(mine.size(), 3u);  // a's device key is registered: no warning
  // Two of the four mutual peers are named and the other two counted, in the member order.
  EXPECT_EQ(mine[0].text, QStringLiteral("↔ ") + b->slot + QStringLiteral(", ") + c + QStringLiteral(" +2"));
  EXPECT_EQ(mine[0].tone, Tone::mutual);
  // Nothing is outgoing without an answer, so the line stays with a dash in the muted tone instead
  // of being left out.
  EXPECT_EQ(mine[1].text, QStringLiteral("→ —"));
  EXPECT_EQ(mine[1].tone, Tone::muted);
  const auto& vera = rowOf(rows, c).hint->lines;
  // Four lines where a has three: mutual, outgoing, incoming and the warning, since this account
  // has no device key registered.
  ASSERT_EQ(vera.size(), 4u);
  EXPECT_EQ(vera[0].text, QStringLiteral("↔ ") + a->slot);
  EXPECT_EQ(vera[2].text, QStringLiteral("← ") + b->slot);
  EXPECT_EQ(vera[2].tone, Tone::incoming);
  EXPECT_EQ(
      vera[3].text,
      QStringLiteral("⚠️ У участника нет актуального публичного ключа"));
  EXPECT_EQ(vera[3].tone, Tone::error);

  // A peer the member list does not hold shows by its id.
  chats.scriptBody(
      "GET", matrixPath(group),
      Json{{"by_user", Json::array({Json{
                           {"user_id", a->userId}, {"has_public_key", true}, {"mutual_with", Json::array({999})}}})}});
  runTask(s.loadGroupVerificationMatrix());
  EXPECT_EQ(rowOf(s.memberRows(), a->slot).hint->lines[0].text, QStringLiteral("↔ #999"));

  // A failed matrix, and one without `by_user`, leave every row without data and silent.
  const QString noData = QStringLiteral("🔐 Нет данных по обмену ключами");
  // After the refusal the hint returns to the no-data text, so the "#999" of the previous answer
  // does not linger. An answer without the per-user list is treated alike.
  chats.script("GET", matrixPath(group), {403});
  runTask(s.loadGroupVerificationMatrix());
  EXPECT_EQ(rowOf(s.memberRows(), a->slot).hint->lines.at(0).text, noData);
  chats.scriptBody("GET", matrixPath(group), Json{{"chat_id", group}});
  runTask(s.loadGroupVerificationMatrix());
  EXPECT_EQ(rowOf(s.memberRows(), b->slot).hint->lines.at(0).text, noData);
  EXPECT_TRUE(toast().isEmpty());
}

TEST_F(ChatInfoStateTest, AnOlderMatrixAnswerNeverWritesOverANewerOne) {
  const QString c = extraAccount('c', QStringLiteral("Вера"));
  const int64_t group = chats.createChat(a->slot, {b->slot, c}, QStringLiteral("group"), QStringLiteral("G"));
  auto& s = openLoaded(group, QStringLiteral("group"));
  // The first run's answer is computed now (no exchanges) and held back; the second sees one.
  chats.script("GET", matrixPath(group), {0, 300});
  auto older = s.loadGroupVerificationMatrix();
  // The opening load made the first request and the held run makes the second. Waiting for it
  // matters: if the keys were marked earlier, the older answer would contain the exchange as well
  // and the test would prove nothing.
  ASSERT_TRUE(waitUntil([&] { return chats.requestsTo("GET", matrixPath(group)) == 2; }));
  chats.markKeyVerified(a->slot, b->slot);
  chats.markKeyVerified(b->slot, a->slot);
  runTask(s.loadGroupVerificationMatrix());
  EXPECT_EQ(rowOf(s.memberRows(), a->slot).hint->lines[0].text, QStringLiteral("↔ ") + b->slot);
  // The older answer arrives last and knows of no exchange; were it applied, the line would fall
  // back to a dash.
  runTask(std::move(older));
  EXPECT_EQ(rowOf(s.memberRows(), a->slot).hint->lines[0].text, QStringLiteral("↔ ") + b->slot);
  // The loading flag must not stay up because of the answer that was dropped.
  EXPECT_FALSE(s.verificationLoading());
}

TEST_F(ChatInfoStateTest, AOneMemberGroupAsksForNoMatrix) {
  // The group has just its creator, so there is nobody to exchange keys with. The row still gets a
  // hint, with the no-data text.
  const int64_t group = chats.createChat(a->slot, {}, QStringLiteral("group"), QStringLiteral("Я"));
  auto& s = openLoaded(group, QStringLiteral("group"));
  EXPECT_EQ(s.subtitle(), QStringLiteral("1 участников"));
  EXPECT_EQ(chats.requestsTo("GET", matrixPath(group)), 0);
  EXPECT_EQ(s.memberRows().at(0).hint->lines.at(0).text, QStringLiteral("🔐 Нет данных по обмену ключами"));
}

TEST_F(ChatInfoStateTest, WritingToAMemberFindsTheDirectChatBySlotAndLeavesThroughNavigation) {
  const QString c = extraAccount('c', QStringLiteral("Вера"));
  const int64_t group = chats.createChat(a->slot, {b->slot, c}, QStringLiteral("group"), QStringLiteral("G"));
  auto& s = openLoaded(group, QStringLiteral("group"));
  // Gives a null value for a slot that is not in the list, so a wrong slot shows up in the check
  // that follows.
  auto memberOf = [&](const QString& slot) {
    for (const Json& m : s.members()) {
      if (m.value("slot_id", std::string()) == toStd(slot)) return m;
    }
    return Json();
  };
  runTask(s.openDirectChatForMember(memberOf(b->slot)));
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].first, chat);  // the existing direct chat, not a new one
  // The title is the member's display name, or the slot when the name is empty.
  EXPECT_EQ(navigations[0].second,
            auth.account(b->slot)->displayName.isEmpty() ? b->slot : auth.account(b->slot)->displayName);
  // A member the account has no direct chat with gets one made.
  runTask(s.openDirectChatForMember(memberOf(c)));
  ASSERT_EQ(navigations.size(), 2u);
  ASSERT_NE(chats.chat(navigations[1].first), nullptr);
  EXPECT_EQ(chats.chat(navigations[1].first)->type, QStringLiteral("direct"));
  EXPECT_EQ(navigations[1].second, QStringLiteral("Вера"));

  // Without a slot id there is nothing to write to.
  Json noSlot = memberOf(c);
  noSlot.erase("slot_id");
  EXPECT_FALSE(ChatInfoScreenState::canWriteTo(noSlot));
  runTask(s.openDirectChatForMember(noSlot));
  // Two requests for the two members written to above. The member without a slot added none, so
  // the check comes before anything is sent.
  EXPECT_EQ(chats.requestsTo("POST", QStringLiteral("/chat/by-slot")), 2);

  chats.script("POST", QStringLiteral("/chat/by-slot"), {403, 0, QStringLiteral("нет связи")});
  runTask(s.openDirectChatForMember(memberOf(c)));
  // The refused request reports through a toast and does not leave the screen: the navigation
  // count stays at two.
  EXPECT_EQ(navigations.size(), 2u);
  EXPECT_TRUE(toast().startsWith(QStringLiteral("Не удалось открыть чат: "))) << toast().toStdString();
}

TEST_F(ChatInfoStateTest, RemovingAMemberAsksSendsAndReloadsTheList) {
  const QString c = extraAccount('c', QStringLiteral("Вера"));
  const int64_t group = chats.createChat(a->slot, {b->slot, c}, QStringLiteral("group"), QStringLiteral("G"));
  chats.chat(group)->roles[a->slot] = QStringLiteral("owner");
  auto& s = openLoaded(group, QStringLiteral("group"));
  Json vera;
  for (const Json& m : s.members())
    if (m.value("slot_id", std::string()) == toStd(c)) vera = m;
  // The service addresses a member by numeric user id, not by the slot the row shows.
  const QString path = QStringLiteral("/chat/%1/members/%2").arg(group).arg(userIdOf(c));

  removeAnswer = false;
  // False stands both for a declined question and for a refusal by the service. The missing DELETE
  // tells the first apart, the toast the second.
  EXPECT_FALSE(runTask(s.removeMember(vera)));
  EXPECT_EQ(askedAbout, QStringList{QStringLiteral("Вера")});
  EXPECT_EQ(chats.requestsTo("DELETE", path), 0);

  chats.script("DELETE", path, {403, 0, QStringLiteral("запрещено")});
  removeAnswer = true;
  EXPECT_FALSE(runTask(s.removeMember(vera)));
  EXPECT_TRUE(toast().startsWith(QStringLiteral("Ошибка: "))) << toast().toStdString();
  EXPECT_EQ(s.members().size(), 3u);
  // The change callback stays quiet after a refusal, as the membership is the same.
  EXPECT_EQ(changes, 0);

  // The error toast is dismissed so that the next check reads the toast of the successful removal.
  toasts->dismissCurrent();
  EXPECT_TRUE(runTask(s.removeMember(vera)));
  EXPECT_EQ(toast(), QStringLiteral("Участник удалён"));
  EXPECT_EQ(changes, 1);
  // The reload reads past the chat client's snapshot.
  EXPECT_TRUE(waitUntil([&] { return s.members().size() == 2; }));
}

TEST_F(ChatInfoStateTest, AddingMembersOffersOnlyNonMembersAndToastsWhatTheServerDid) {
  const QString c = extraAccount('c', QStringLiteral("Вера"));
  const QString d = extraAccount('d', QStringLiteral("Глеб"));
  const QString e = extraAccount('e', QStringLiteral("Дина"));
  const int64_t group = chats.createChat(a->slot, {b->slot}, QStringLiteral("group"), QStringLiteral("G"));
  chats.chat(group)->roles[a->slot] = QStringLiteral("owner");
  auto& s = openLoaded(group, QStringLiteral("group"));
  // Five contacts leave three on offer: b is already a member, found although its slot is in lower
  // case, and the blank slot is dropped. An entry that has its slot under "id" instead of
  // "slot_id" still counts.
  uiContacts = {Json{{"slot_id", toStd(b->slot.toLower())}}, Json{{"slot_id", toStd(c)}}, Json{{"id", toStd(d)}},
                Json{{"slot_id", toStd(e)}}, Json{{"slot_id", "  "}}};
  const QString path = QStringLiteral("/chat/%1/members").arg(group);

  // Dismissed: nothing sent, nothing shown.
  chosen.reset();
  runTask(s.addMembers());
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[0].value("slot_id", std::string()), toStd(c));
  EXPECT_EQ(chats.requestsTo("POST", path), 0);
  EXPECT_TRUE(toast().isEmpty());

  chosen = std::vector<QString>{c, d};
  runTask(s.addMembers());
  // The number is of members added, two here; the next step picks someone who is in the group
  // already, and the text changes to say that nobody new was added.
  EXPECT_EQ(toast(), QStringLiteral("Участники добавлены: 2"));
  EXPECT_EQ(s.members().size(), 4u);  // the reload was awaited before the toast
  EXPECT_EQ(changes, 1);

  toasts->dismissCurrent();
  chosen = std::vector<QString>{b->slot};
  runTask(s.addMembers());
  EXPECT_EQ(toast(), QStringLiteral("Новых участников добавить не удалось"));

  toasts->dismissCurrent();
  chats.script("POST", path, {403, 0, QStringLiteral("сбой")});
  chosen = std::vector<QString>{e};
  runTask(s.addMembers());
  EXPECT_TRUE(toast().startsWith(QStringLiteral("Не удалось добавить участников: "))) << toast().toStdString();
  // The refused addition leaves the list at the four members of the last load.
  EXPECT_EQ(s.members().size(), 4u);
}

TEST_F(ChatInfoStateTest, AddingIsOnlyForManagersOfGroups) {
  const int64_t group = chats.createChat(b->slot, {a->slot}, QStringLiteral("group"), QStringLiteral("G"));
  auto& s = openLoaded(group, QStringLiteral("group"));
  // An answer is prepared so that the test would notice: had the picker been opened, its choice
  // would go on to a POST, and both the offered list and the request count would show it.
  chosen = std::vector<QString>{QStringLiteral("CCCCC3")};
  runTask(s.addMembers());
  EXPECT_TRUE(offered.empty());
  EXPECT_EQ(chats.requestsTo("POST", QStringLiteral("/chat/%1/members").arg(group)), 0);
}

TEST_F(ChatInfoStateTest, TheSoundLabelFollowsTheTimeLeft) {
  // The time of day is fixed at 10:00 local time, so the expected labels do not depend on when the
  // test runs.
  const QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(10, 0), Qt::LocalTime);
  const auto at = [&](int64_t seconds) { return std::optional<QDateTime>(now.addSecs(seconds)); };
  const auto hhmm = [&](int64_t seconds) {
    return QStringLiteral("до ") + now.addSecs(seconds).toString(QStringLiteral("HH:mm"));
  };
  // Under an hour the label counts whole minutes, rounded down: 59 minutes 59 seconds is "59 мин".
  // From exactly 60 minutes it is a clock time, here "до 11:00", and from exactly 24 hours a date,
  // "до 11.03". A time in the past reads the same as no mute.
  const std::vector<std::pair<std::optional<QDateTime>, QString>> cases{
      {std::nullopt, QStringLiteral("Звук")},
      {at(-60), QStringLiteral("Звук")},
      {at(30 * 60), QStringLiteral("до 30 мин")},
      {at(59 * 60 + 59), QStringLiteral("до 59 мин")},
      {at(60 * 60), hhmm(60 * 60)},
      {at(23 * 3600 + 59 * 60), hhmm(23 * 3600 + 59 * 60)},
      {at(24 * 3600), QStringLiteral("до ") + now.addSecs(24 * 3600).toString(QStringLiteral("dd.MM"))},
      {at(315360000), QStringLiteral("Без звука")},
      // Five calendar years on, though less than five full years away.
      {QDateTime(QDate(2031, 1, 1), QTime(0, 0), Qt::LocalTime), QStringLiteral("Без звука")},
  };
  for (const auto& [until, expected] : cases) EXPECT_EQ(ChatInfoScreenState::muteLabel(until, now), expected);
}

TEST_F(ChatInfoStateTest, AClosedScreenAppliesNothingFromARunningLoad) {
  ChatInfoScreenArgs args;
  args.chatId = chat;
  args.title = QStringLiteral("Анна");
  auto& s = open(args);
  const QString path = QStringLiteral("/chat/%1").arg(chat);
  // The load is made to fail because a failure that was applied would be visible: it would set the
  // error that is checked below.
  chats.script("GET", path, {403});
  auto load = s.loadData();
  // Closing comes while the request is under way. The task still has to run to its end afterwards;
  // it just must not touch the state.
  s.close();
  runTask(std::move(load));
  EXPECT_FALSE(s.error().has_value());
  EXPECT_EQ(s.title(), QStringLiteral("Анна"));
}

TEST_F(ChatInfoStateTest, PinningSendsTheFlagAndLeavesTheScreenWhileARefusalStaysSilent) {
  auto& s = openLoaded(chat, QStringLiteral("direct"));
  const QString path = QStringLiteral("/chat/%1/preferences").arg(chat);
  EXPECT_EQ(s.pinMenuText(), QStringLiteral("Закрепить"));
  // The refusal covers one request, so the same call succeeds the second time. In the refused case
  // the flag stays off, the screen stays open and no toast appears.
  chats.script("PATCH", path, {403, 0, QStringLiteral("нет")});
  runTask(s.togglePin());
  EXPECT_FALSE(s.isPinned());
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(toast().isEmpty());

  runTask(s.togglePin());
  // Read from the service's copy of a's preferences, so the flag is known to have been sent and
  // not just shown.
  EXPECT_EQ(chats.chat(chat)->preferences[a->slot].value("pinned", Json(false)), Json(true));
  EXPECT_TRUE(s.isPinned());
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(changes, 1);

  s.showChatListMenuHint();
  EXPECT_EQ(toast(), QStringLiteral("Используйте меню в списке чатов"));
  // One refused and one accepted request; the menu hint sends nothing.
  EXPECT_EQ(chats.requestsTo("PATCH", path), 2);
}

TEST_F(ChatInfoStateTest, MutingSendsUtcTimeAndTheLabelFollowsItUntilUnmuted) {
  auto& s = openLoaded(chat, QStringLiteral("direct"));
  EXPECT_EQ(s.muteLabel(), QStringLiteral("Звук"));
  runTask(s.mute(QStringLiteral("15m")));
  // A missing value reads as null here and so fails the string check instead of throwing.
  const Json sent = chats.chat(chat)->preferences[a->slot].value("muted_until", Json());
  ASSERT_TRUE(sent.is_string()) << sent.dump();
  const QString text = toQString(sent.get<std::string>());
  EXPECT_TRUE(text.endsWith(u'Z')) << text.toStdString();
  // "15m" means 900 seconds on the fixture's clock. The clock is shared with the state, which is
  // why the label can be compared exactly.
  EXPECT_EQ(QDateTime::fromString(text, Qt::ISODateWithMs), clock.nowUtc().addSecs(900));
  EXPECT_EQ(s.muteLabel(), QStringLiteral("до 15 мин"));
  EXPECT_TRUE(s.isMuted());
  EXPECT_EQ(toast(), QStringLiteral("Уведомления отключены"));

  toasts->dismissCurrent();
  runTask(s.unmute());
  // The default is a number so that a missing key fails the check: unmuting must send an explicit
  // null, not leave the value out.
  EXPECT_TRUE(chats.chat(chat)->preferences[a->slot].value("muted_until", Json(1)).is_null());
  EXPECT_FALSE(s.isMuted());
  EXPECT_EQ(toast(), QStringLiteral("Уведомления включены"));
  EXPECT_EQ(changes, 2);
}

TEST_F(ChatInfoStateTest, ARefusedPolicyChangeGoesBackToWhatTheServerHolds) {
  auto& s = openLoaded(chat, QStringLiteral("direct"));
  const QString path = QStringLiteral("/chat/%1/preferences").arg(chat);
  chats.script("PATCH", path, {403, 0, QStringLiteral("нет прав")});
  auto turning = s.updateEncryptionTypePolicy(ChatPolicyMessageType::text, false, std::nullopt);
  // The switch moves before the answer.
  EXPECT_FALSE(s.encryptionPolicy().forType(ChatPolicyMessageType::text).requireEncryption());
  runTask(std::move(turning));
  // The requirement was on before the call, so the refusal has to undo the early switch, and the
  // toast explains why it moved back.
  EXPECT_TRUE(s.encryptionPolicy().forType(ChatPolicyMessageType::text).requireEncryption());
  EXPECT_TRUE(toast().startsWith(QStringLiteral("Не удалось обновить политику шифрования: "))) << toast().toStdString();

  runTask(s.updateEncryptionTypePolicy(ChatPolicyMessageType::voice, std::nullopt, true));
  EXPECT_TRUE(s.encryptionPolicy().forType(ChatPolicyMessageType::voice).allowPlaintextOnFailure());
  EXPECT_EQ(chats.chat(chat)->encryptionPolicy.value("voice", Json()).value("allow_plaintext_on_failure", Json()),
            Json(true));
}

TEST_F(ChatInfoStateTest, AnOlderPolicyAnswerNeverOverwritesANewerOne) {
  auto& s = openLoaded(chat, QStringLiteral("direct"));
  const QString path = QStringLiteral("/chat/%1/preferences").arg(chat);
  // The first answer is made when its request arrives and held back.
  chats.script("PATCH", path, {0, 300});
  auto first = s.updateEncryptionTypePolicy(ChatPolicyMessageType::text, false, std::nullopt);
  // The first request must have reached the service before the second change is made. Its answer
  // then holds the text change but not yet the image one.
  ASSERT_TRUE(waitUntil([&] { return chats.requestsTo("PATCH", path) == 1; }));
  runTask(s.updateEncryptionTypePolicy(ChatPolicyMessageType::image, false, std::nullopt));
  // The older answer comes last; applying it would turn the image requirement back on. Both
  // changes must therefore still read as off.
  runTask(std::move(first));
  EXPECT_FALSE(s.encryptionPolicy().forType(ChatPolicyMessageType::text).requireEncryption());
  EXPECT_FALSE(s.encryptionPolicy().forType(ChatPolicyMessageType::image).requireEncryption());
}

TEST_F(ChatInfoStateTest, TheGroupEditSendsOnlyWhatChanged) {
  const int64_t group = chats.createChat(a->slot, {b->slot}, QStringLiteral("group"), QStringLiteral("Команда"));
  chats.chat(group)->details["description"] = "Про работу";
  chats.chat(group)->roles[a->slot] = QStringLiteral("owner");
  auto& s = openLoaded(group, QStringLiteral("group"));
  const QString path = QStringLiteral("/chat/%1").arg(group);
  EXPECT_EQ(s.description(), QStringLiteral("Про работу"));

  // An empty title means no change of title, and the description is compared after trimming, so
  // nothing is left to send. Repeating both current values does not make a request either.
  runTask(s.saveGroupEdit({QString(), QStringLiteral(" Про работу ")}));
  runTask(s.saveGroupEdit({QStringLiteral("Команда"), QStringLiteral("Про работу")}));
  EXPECT_EQ(chats.requestsTo("PATCH", path), 0);

  // An emptied description is sent as null, which clears it, while an emptied title is left out of
  // the body: a group cannot lose its title this way.
  EXPECT_EQ(*s.groupEditBody({QString(), QString()}), (Json{{"description", nullptr}}));
  // The title is trimmed before it is sent, so the service stores "Отдел" without the spaces.
  runTask(s.saveGroupEdit({QStringLiteral(" Отдел "), QString()}));
  EXPECT_EQ(chats.requestsTo("PATCH", path), 1);
  EXPECT_EQ(chats.chat(group)->title, QStringLiteral("Отдел"));
  EXPECT_TRUE(chats.chat(group)->details["description"].is_null());
  EXPECT_EQ(s.title(), QStringLiteral("Отдел"));
  EXPECT_TRUE(s.description().isEmpty());
  EXPECT_EQ(toast(), QStringLiteral("Данные группы обновлены"));
}

TEST_F(ChatInfoStateTest, ClearingEmptiesTheOpenConversationOnlyWhenItIsThisChat) {
  for (int i = 0; i < 3; ++i)
    chats.addMessage(chat, b->slot, Json{{"text", "m" + std::to_string(i)}, {"encrypted", false}});
  // The conversation is opened for the direct chat and filled with its three messages first, so
  // that there is something on screen to clear or to spare.
  a->openAndStart(chat);
  ASSERT_TRUE(waitUntil([&] { return a->controller->timeline().messages().size() == 3; }));
  const int64_t group = chats.createChat(a->slot, {b->slot}, QStringLiteral("group"), QStringLiteral("G"));

  // Another chat's info screen clears its own history and leaves the open conversation alone.
  auto& g = openLoaded(group, QStringLiteral("group"));
  runTask(g.clearHistory(QStringLiteral("self")));
  EXPECT_EQ(toast(), QStringLiteral("История чата очищена"));
  EXPECT_EQ(a->controller->timeline().messages().size(), 3);
  // The clearing is sent as a change of a's preferences for that chat, so one PATCH goes out for
  // the group and the open direct chat is not touched.
  EXPECT_EQ(chats.requestsTo("PATCH", QStringLiteral("/chat/%1/preferences").arg(group)), 1);

  toasts->dismissCurrent();
  // The screen for the group is replaced here, and the new one is for the chat that is open; now
  // the same call must empty the visible messages as well.
  auto& d = openLoaded(chat, QStringLiteral("direct"));
  runTask(d.clearHistory(QStringLiteral("self")));
  EXPECT_EQ(a->controller->timeline().messages().size(), 0);
  EXPECT_EQ(changes, 2);  // one for each screen's clearing

  // Clearing for everyone goes through the same address, so the refusal scripted there meets it.
  chats.script("PATCH", QStringLiteral("/chat/%1/preferences").arg(chat), {403, 0, QStringLiteral("нет")});
  toasts->dismissCurrent();
  runTask(d.clearHistory(QStringLiteral("all")));
  EXPECT_TRUE(toast().startsWith(QStringLiteral("Ошибка очистки: "))) << toast().toStdString();
}

TEST_F(ChatInfoStateTest, TheQuickProfileOffersTheQrCodeOnlyWithAStoredKeyAndASlot) {
  const QString c = extraAccount('c', QStringLiteral("Вера"));
  const int64_t group = chats.createChat(a->slot, {b->slot, c}, QStringLiteral("group"), QStringLiteral("G"));
  auto& s = openLoaded(group, QStringLiteral("group"));
  ContactPublicKey key;
  // The key is stored for b alone, which leaves Вера as the member without one.
  key.userId = b->userId;
  key.publicKey = publicKeyOf(1);
  runTask(a->contacts.saveContactPublicKey(key));
  auto memberOf = [&](const QString& slot) {
    for (const Json& m : s.members()) {
      if (m.value("slot_id", std::string()) == toStd(slot)) return m;
    }
    return Json();
  };
  Json withAvatar = memberOf(b->slot);
  withAvatar["avatar_url"] = "/avatars/b.png";
  const auto boris = runTask(s.prepareQuickProfile(withAvatar));
  ASSERT_TRUE(boris.has_value());
  EXPECT_TRUE(boris->canWrite);
  EXPECT_TRUE(boris->canShowQr);
  // The relative avatar path is completed with the service's address, as the profile needs a URL
  // that can be loaded as it stands.
  EXPECT_EQ(boris->profile.value("avatarUrl", std::string()), toStd(service.baseUrl() + "/avatars/b.png"));

  const auto vera = runTask(s.prepareQuickProfile(memberOf(c)));
  EXPECT_TRUE(vera->canWrite);
  // Writing needs just a slot, while the QR code needs a stored key as well, so Вера gets the
  // first without the second.
  EXPECT_FALSE(vera->canShowQr);

  // The key for b is still stored, so it is the missing slot alone that takes away both offers
  // here.
  Json noSlot = memberOf(b->slot);
  noSlot.erase("slot_id");
  const auto anonymous = runTask(s.prepareQuickProfile(noSlot));
  EXPECT_FALSE(anonymous->canWrite);
  EXPECT_FALSE(anonymous->canShowQr);
}

TEST_F(ChatInfoStateTest, TheGroupPhotoIsUploadedScaledAndSetThenRemovedOnlyAfterYes) {
  const int64_t group = chats.createChat(a->slot, {b->slot}, QStringLiteral("group"), QStringLiteral("G"));
  chats.chat(group)->roles[a->slot] = QStringLiteral("owner");
  auto& s = openLoaded(group, QStringLiteral("group"));
  ASSERT_TRUE(s.canEditAvatar());
  // The picture is larger than the upload limit and not square, so both the scaling and the kept
  // proportions can be seen in the result.
  QImage image(QSize(2000, 1000), QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  picked = dir.file("picked.png");
  ASSERT_TRUE(image.save(*picked));
  // The upload is answered with the id 42, and the avatar URL expected below is built from that
  // id.
  files.script({FakeFileServer::answering(Json{{"file", {{"id", "42"}}}})});
  runTask(s.changeGroupAvatar());
  const QString url = service.baseUrl() + QStringLiteral("/api/v1/files/42/download");
  EXPECT_EQ(chats.chat(group)->details["avatar_url"], toStd(url));
  EXPECT_EQ(s.avatarUrl(), url);
  EXPECT_EQ(toast(), QStringLiteral("Фото группы обновлено"));
  ASSERT_EQ(files.files().size(), 1u);
  QImage sent;
  ASSERT_TRUE(sent.loadFromData(files.files().begin()->second.bytes, "JPEG"));
  // The longer side goes from 2000 to 1024 and the shorter one from 1000 to 512, keeping 2:1. The
  // PNG that was picked is sent as JPEG.
  EXPECT_EQ(sent.size(), QSize(1024, 512));
  // The prepared copy does not stay behind.
  EXPECT_TRUE(QDir(dir.file("photos")).entryList(QDir::Files).isEmpty());

  removeAnswer = false;
  runTask(s.removeGroupAvatar());
  // A declined question leaves the photo as it was.
  EXPECT_EQ(s.avatarUrl(), url);
  removeAnswer = true;
  runTask(s.removeGroupAvatar());
  EXPECT_TRUE(chats.chat(group)->details["avatar_url"].is_null());
  EXPECT_FALSE(s.avatarUrl().has_value());
  // One change for setting the photo and one for removing it; the declined removal does not count.
  EXPECT_EQ(changes, 2);
}

TEST_F(ChatInfoStateTest, OneMessageGivesAtMostOneMediaItemByItsFileAndFlags) {
  const FileUrlResolver resolver(QStringLiteral("https://srv.example"));
  struct Case {
    const char* what;
    Json message;
    std::optional<std::pair<const char*, const char*>> typeAndName;  // none: no item
  };
  // A message without a file URL gives no item, even when it is flagged as an image. The MIME type
  // decides when there is one; otherwise the extension in the URL or the name does, in either
  // letter case: "c.mp4" is a video and "D.JPEG" an image.
  const std::vector<Case> cases{
      {"image flag without a url", Json{{"id", 1}, {"has_image", true}}, std::nullopt},
      {"plain text", Json{{"id", 2}, {"text", "hi"}}, std::nullopt},
      {"image file", Json{{"id", 3}, {"file", {{"url", "/files/a"}, {"mime", "image/png"}, {"name", "a.png"}}}},
       std::pair{"image", "a.png"}},
      {"pdf file", Json{{"id", 4}, {"file", {{"url", "/files/b"}, {"mime", "application/pdf"}, {"name", "b.pdf"}}}},
       std::pair{"document", "b.pdf"}},
      {"video by the url", Json{{"id", 5}, {"file", {{"url", "/uploads/c.mp4"}}}}, std::pair{"video", ""}},
      {"document named as a picture", Json{{"id", 6}, {"file", {{"url", "/files/d"}, {"name", "D.JPEG"}}}},
       std::pair{"image", "D.JPEG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto item = ChatInfoMediaScan::mediaItemOf(c.message, resolver);
    ASSERT_EQ(item.has_value(), c.typeAndName.has_value());
    // An absent item was already checked against the case, and the checks below need a value.
    if (!item) continue;
    EXPECT_EQ(item->value("type", std::string()), c.typeAndName->first);
    EXPECT_EQ(item->value("name", std::string()), c.typeAndName->second);
    EXPECT_FALSE(item->value("url", std::string()).empty());
    EXPECT_EQ(item->value("messageId", Json()), c.message["id"]);
    EXPECT_EQ(item->value("encrypted_payload", Json()), Json(false));
  }
  // An end-to-end encrypted file carries what its decryption needs; nothing is fetched here.
  const Json sealed{{"id", 7},
                    {"encrypted", true},
                    {"nonce", "n1"},
                    {"auth_tag", "t1"},
                    {"encrypted_keys", {{"1", "k"}}},
                    {"file", {{"url", "/files/e"}, {"mime", "image/jpeg"}}}};
  const auto item = ChatInfoMediaScan::mediaItemOf(sealed, resolver);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->value("encrypted_payload", Json()), Json(true));
  // The message calls the tag "auth_tag" and the media item calls it "mac", the name under which
  // the gallery's items carry it.
  EXPECT_EQ(item->value("mac", Json()), Json("t1"));
  EXPECT_EQ(item->value("encrypted_keys", Json()), sealed["encrypted_keys"]);
}

TEST_F(ChatInfoStateTest, LinksAreFoundInAnyCaseOfTheSchemeOnceAndUpToTheirEnd) {
  // The set is filled across calls, so the link found in two messages is kept once. The spelling
  // of the scheme and host is left as written, the closing bracket is not taken into the link, and
  // an ftp address is not collected.
  std::set<QString> links;
  ChatInfoMediaScan::collectLinks(Json{{"text", "see HTTPS://Example.com/A and <http://x.ru/b>"}}, links);
  ChatInfoMediaScan::collectLinks(Json{{"content", "again http://x.ru/b"}}, links);
  ChatInfoMediaScan::collectLinks(Json{{"text", "ftp://no.example"}}, links);
  EXPECT_EQ(links, (std::set<QString>{QStringLiteral("HTTPS://Example.com/A"), QStringLiteral("http://x.ru/b")}));
}

TEST_F(ChatInfoStateTest, TheScanPagesThroughTheWholeHistoryAndAppliesOnceAtTheEnd) {
  const QString path = QStringLiteral("/chat/%1/messages").arg(chat);
  auto& empty = openLoaded(chat, QStringLiteral("direct"));
  // Loading the screen starts a scan by itself. Waiting for its request keeps it from being
  // counted with the scans the test runs later.
  ASSERT_TRUE(waitUntil([&] { return chats.requestsTo("GET", path) == 1; }));
  runTask(empty.loadMediaAndLinks());
  EXPECT_TRUE(empty.mediaItems().empty());
  EXPECT_TRUE(empty.links().empty());
  EXPECT_EQ(ChatInfoScreenState::noMediaText(), QStringLiteral("Нет медиафайлов"));
  EXPECT_EQ(ChatInfoScreenState::noLinksText(), QStringLiteral("Нет ссылок"));

  // The 99 texts repeat three links (i % 3), so the list must end up with three and not 99. The
  // file message added next brings the history to exactly 100.
  for (int i = 0; i < 99; ++i)
    chats.addMessage(chat, b->slot,
                     Json{{"text", "https://site.example/" + std::to_string(i % 3)}, {"encrypted", false}});
  chats.addMessage(chat, b->slot,
                   Json{{"text", ""}, {"encrypted", false}, {"file", {{"url", "/files/p"}, {"mime", "image/png"}}}});
  // Taken after the earlier scans, so the difference of two belongs to this run: a full page of
  // 100 does not show that the history has ended, and the next page comes back empty.
  const int before = chats.requestsTo("GET", path);
  runTask(empty.loadMediaAndLinks());
  // Exactly 100 messages: a second, empty page ends the scan.
  EXPECT_EQ(chats.requestsTo("GET", path), before + 2);
  EXPECT_EQ(empty.mediaItems().size(), 1u);
  EXPECT_EQ(empty.links(),
            (std::vector<QString>{QStringLiteral("https://site.example/0"), QStringLiteral("https://site.example/1"),
                                  QStringLiteral("https://site.example/2")}));

  // A failing page keeps what the last scan found; a closed screen applies nothing.
  chats.script("GET", path, {403});
  runTask(empty.loadMediaAndLinks());
  EXPECT_EQ(empty.mediaItems().size(), 1u);
  // The scan is started before the screen closes, and the messages go while it is unfinished. Were
  // a result from the emptied history applied, the three links would be gone.
  auto scan = empty.loadMediaAndLinks();
  empty.close();
  chats.deleteMessagesOf(b->slot);
  runTask(std::move(scan));
  EXPECT_EQ(empty.links().size(), 3u);
}

}  // namespace
