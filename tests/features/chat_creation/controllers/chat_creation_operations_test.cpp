// The server calls behind the creation sheets, against the loopback service: the bodies sent, how
// the answers are read, and the contacts a sheet fetches when it opens.
#include "features/chat_creation/controllers/chat_creation_operations.h"

#include "core/errors/app_exception.h"
#include "features/chat_creation/controllers/create_direct_chat_sheet_state.h"
#include "features/chat_creation/data/chat_creation_service.h"
#include "services/api/api_service.h"
#include "services/contacts/contacts_fixture.h"
#include "support/event_loop.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

namespace tamrix::testing {
namespace {

// Sends the creation calls through a real ChatCreationService and ApiService to a loopback
// FakeService, so both the JSON posted and the reading of the reply are checked. answer()
// registers a route whose handler appends each request body to `bodies`, and the tests index that
// vector in sending order. The operations are coroutines, and runTask drives each to its end
// before the next line runs. The last test works without this fixture: it joins a contacts book to
// a direct chat sheet through callbacks and watches what the sheet shows while it loads.
class ChatCreationOperationsTest : public ::testing::Test {
protected:
  // The service has to be running before its baseUrl() goes into the ApiService options. A fatal
  // failure here makes gtest skip the test body, so no test meets the null pointers.
  void SetUp() override {
    ASSERT_TRUE(service.start());
    apiService =
        std::make_unique<ApiService>(ApiServiceOptions{service.baseUrl(), nullptr, QStringLiteral("tok"), nullptr});
    creation = std::make_unique<ChatCreationService>(*apiService);
  }

  // Answers `path` with `answer` and keeps each body it receives.
  void answer(const QString& path, const Json& reply) {
    // The handler runs after answer() has returned, so it holds its own copy of `reply`.
    service.on("POST", path, [this, reply](const RecordedRequest& request) {
      // A request whose body gives no JSON is stored as a null value, so bodies.size() still
      // counts it.
      bodies.push_back(request.json().value_or(Json()));
      return FakeResponse::json(reply);
    });
  }

  FakeService service;
  std::unique_ptr<ApiService> apiService;
  std::unique_ptr<ChatCreationService> creation;
  std::vector<Json> bodies;
};

TEST_F(ChatCreationOperationsTest, DirectAndGroupChatsPostTheirMembersAndReadTheId) {
  // The id comes as a string here, and the call must still return the number 41.
  answer("/api/v1/chat", Json{{"id", "41"}});
  EXPECT_EQ(runTask(ChatCreationOperations::createDirectChat(creation.get(), QStringLiteral("AB12CD"))), 41);
  CreateGroupChatSelection selection{{"AB12CD", "CD34EF"}, {}};
  runTask(ChatCreationOperations::createGroupChat(creation.get(), QStringLiteral("T"), selection));
  // The selection is sent a second time with one numeric id added, so the second and third bodies
  // differ only by member_ids.
  selection.memberIds = {5};
  runTask(ChatCreationOperations::createGroupChat(creation.get(), QStringLiteral("T"), selection));
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], Json::parse(R"({"type":"direct","member_slot_ids":["AB12CD"]})"));
  // Whole objects are compared, so an extra key fails too: an empty member_ids array would not
  // pass.
  EXPECT_EQ(bodies[1], Json::parse(R"({"type":"group","title":"T","member_slot_ids":["AB12CD","CD34EF"]})"))
      << "no member_ids when none is known";
  EXPECT_EQ(bodies[2]["member_ids"], Json::array({5}));

  // The same path now replies with an id that is no number.
  answer("/api/v1/chat", Json{{"id", "x"}});
  try {
    // A try block is used instead of EXPECT_THROW because the message is compared too. ADD_FAILURE
    // is reached only when nothing is thrown.
    runTask(ChatCreationOperations::createDirectChat(creation.get(), QStringLiteral("AB12CD")));
    ADD_FAILURE() << "an answer without an id is a failure";
  } catch (const AppException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("Сервер вернул некорректный id чата"));
  }
}

TEST_F(ChatCreationOperationsTest, LookupsSendOnlyPublicNamesAndKeepCandidatesWithARef) {
  // Of the three candidates only the first can be kept: the second has a source_ref of blanks, and
  // the third is a string instead of an object.
  answer("/api/v1/chat/telegram/resolve", Json::parse(R"({"candidates":[
      {"source_ref":" news ","title":"Новости","username":"news"},{"source_ref":"  ","title":"без ref"},"x"]})"));
  // The route would answer with a usable candidate, so an empty result means that no reply was
  // read.
  EXPECT_TRUE(runTask(ChatCreationOperations::resolveCandidates(creation.get(), QStringLiteral("tg://join?invite=abc"))).empty());
  EXPECT_TRUE(runTask(ChatCreationOperations::resolveCandidates(creation.get(), QStringLiteral("https://t.me/c/1/2"))).empty());
  EXPECT_TRUE(bodies.empty()) << "invites and other Telegram links are not looked up";
  const auto found = runTask(ChatCreationOperations::resolveCandidates(creation.get(), QStringLiteral("https://t.me/s/news")));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].title, QStringLiteral("Новости"));
  // The link from the line above is reduced to "@news". It is body 0 because the two earlier links
  // sent nothing.
  EXPECT_EQ(bodies.at(0), Json::parse(R"({"query":"@news","max_candidates":5,"post_preview_limit":3})"));
}

TEST_F(ChatCreationOperationsTest, AnImportSendsTheOverridesAndReadsTheResult) {
  // The reply has its numbers as strings and a status with blanks and a capital. They must be read
  // as chat id 12, count 4 and a started sync.
  answer("/api/v1/chat/external/telegram/create-and-import",
         Json::parse(R"({"chat":{"id":"12","title":"Мой канал"},"imported_count":"4","sync_status":" Running "})"));
  TelegramPublicImportSheetState::ImportRequest request;
  request.candidate.sourceRef = QStringLiteral(" news ");
  request.candidate.title = QStringLiteral("Новости");
  request.candidate.username = QStringLiteral("news");
  request.candidate.description = QStringLiteral("  ");
  request.titleOverride = QStringLiteral(" Мой канал ");
  request.limit = 50;
  const TelegramPublicImportResult result = runTask(ChatCreationOperations::importChannel(creation.get(), request));
  // The override goes out trimmed as `title`, while the candidate's own title fills source_title
  // and channel_title. The description of blanks adds no key at all.
  EXPECT_EQ(bodies.at(0), Json::parse(R"({"source_ref":"news","title":"Мой канал","source_title":"Новости",
      "channel_title":"Новости","channel_username":"news","limit":50})"));
  EXPECT_EQ(result.chatId, 12);
  EXPECT_EQ(result.title, QStringLiteral("Мой канал"));
  EXPECT_EQ(result.importedCount, 4);
  EXPECT_TRUE(result.syncStarted);
  EXPECT_EQ(ChatCreationOperations::channelToast(result),
            QStringLiteral("Канал \"Мой канал\" добавлен (синхронизация запущена, новых: 4)"));

  // Without a chat in the reply there is no id to return, so the import throws instead of giving a
  // default result.
  answer("/api/v1/chat/external/telegram/create-and-import", Json::object());
  EXPECT_THROW(runTask(ChatCreationOperations::importChannel(creation.get(), request)), AppException);
}

TEST(CreationSheetContacts, AnOpeningSheetFetchesWhatTheServiceListsAndShowsItWhenItArrives) {
  ContactsFixture f;
  ASSERT_TRUE(f.started);
  auto book = f.make();
  // A QPointer turns null when the book is destroyed, so the callbacks that copy it do not keep a
  // dangling pointer.
  QPointer<ContactsService> contacts(book.get());
  // A fresh account: the book synced once, empty, a moment ago; then the service lists someone.
  runTask(book->syncWithServer());
  // This is the baseline for the count of 2 below: the one request so far came from the sync
  // above.
  ASSERT_EQ(f.contactListRequests(), 1);
  f.server.addContact(QStringLiteral("AB12CD"), QStringLiteral("CD34EF"));
  f.clock.advance(std::chrono::seconds(5));

  CreateDirectChatSheetState::Operations operations;
  operations.loadContacts = [contacts] { return ChatCreationOperations::loadContactsForGroup(contacts); };
  operations.syncContacts = [contacts] { return ChatCreationOperations::syncContacts(contacts); };
  CreateDirectChatSheetState sheet(operations);
  QStringList shownTexts;
  // The picker shows its empty text while it has no entries.
  QObject::connect(&sheet, &CreateDirectChatSheetState::changed, [&] {
    // The text is recorded at each change because a wrong message shown briefly during loading
    // would be gone by the time the final state is checked. The connection is made before start()
    // so that the first changes are caught.
    if (sheet.entries().empty()) shownTexts << sheet.emptyText();
  });
  sheet.start();
  ASSERT_TRUE(waitUntil([&] { return !sheet.isLoadingContacts(); }));
  ASSERT_EQ(sheet.entries().size(), 1u);
  EXPECT_EQ(sheet.entries()[0].slotId, QStringLiteral("CD34EF"));
  EXPECT_EQ(f.contactListRequests(), 2) << "fetched on opening, within the book's own throttle";
  EXPECT_FALSE(shownTexts.contains(QStringLiteral("Нет контактов для создания личного чата.")))
      << "never told there are none while the service's list is on its way: " << shownTexts.join('|').toStdString();
}

}  // namespace
}  // namespace tamrix::testing
