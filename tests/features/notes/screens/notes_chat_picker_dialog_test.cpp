// The forwarding picker over the loopback service: the chats of the active slot without the notes
// chat, the cache that spares the server within 35 s, the search, cancelling, the light sweep that
// runs only while shown; and its pictures (loading, list, none) in both themes.
#include "features/notes/screens/notes_chat_picker_dialog.h"

#include "features/chat_creation/widgets/sheet_root.h"
#include "features/chat_list/controllers/tab/chat_picker_cache.h"
#include "features/tasks/controllers/task_fixture.h"
#include "services/chat/chat_list_loader.h"
#include "support/screenshot.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QApplication>
#include <QLabel>
#include <QVariantAnimation>

namespace tamrix::testing {
namespace {

using namespace std::chrono_literals;

// The stream callback writes nothing to the socket, so the request stays unanswered and the picker
// keeps loading.
FakeResponse held() {
  FakeResponse response;
  response.stream = [](QTcpSocket*) {};
  return response;
}

// Sets up three chats on the fixture's service and records which chat the picker asks to preload.
// The cache and the service are shared by all dialogs of one test, so requests can be counted
// across several openings.
class NotesChatPickerDialogTest : public TaskFixture {
protected:
  void SetUp() override {
    // The base goes first: the routes, the users and the service used below come from it.
    TaskFixture::SetUp();
    work = routes.chats->createChat(me, {peer}, QStringLiteral("group"), QStringLiteral("Работа"));
    // The notes chat is an ordinary group without other members. What marks it for the picker is
    // the id passed in the ports, so that id is kept here.
    notesChat = routes.chats->createChat(me, {}, QStringLiteral("group"), QStringLiteral("Заметки"));
    routes.chats->createChat(me, {peer}, QStringLiteral("group"), QStringLiteral("Дача"));
  }
  // Each call makes a new loader but hands over the same cache, so a list loaded through one set
  // of ports can serve the next.
  NotesChatPickerDialog::Ports ports() {
    NotesChatPickerDialog::Ports p;
    p.cache = &cache;
    // Over the client of the moment: a test may replace it.
    chatLists.push_back(std::make_unique<ChatListLoader>(*apiService));
    p.chats = chatLists.back().get();
    p.slot = me;
    p.notesChatId = notesChat;
    p.viewer.slotId = me;
    p.preload = [this](int64_t id) { preloaded.push_back(id); };
    return p;
  }
  // Reads the chats as the dialog lists them at the moment, after the search has narrowed them.
  QStringList titles(const NotesChatPickerDialog* d) const {
    QStringList out;
    for (const auto& t : d->shown()) out << t.title;
    return out;
  }
  // False while there is no overlay or an animation directly under it still runs. Animations
  // further down are left out, so the wait can end while they go on.
  static bool entered(SheetRoot& root) {
    auto* overlay = root.host.findChild<GlassOverlay*>();
    if (!overlay) return false;
    for (auto* animation : overlay->findChildren<QVariantAnimation*>(Qt::FindDirectChildrenOnly))
      if (animation->state() != QAbstractAnimation::Stopped) return false;
    return true;
  }

  // Runs on the fixture's manual clock, so a test ages the list by advancing the clock instead of
  // waiting.
  ChatPickerCache cache{clock};
  std::vector<std::unique_ptr<ChatListLoader>> chatLists;
  int64_t work = 0;
  int64_t notesChat = 0;
  std::vector<int64_t> preloaded;
};

TEST_F(NotesChatPickerDialogTest, ListsTheChatsButNotesFromTheCacheAndFindsInAnyCase) {
  SheetRoot root(false);
  root.host.show();
  auto asking = NotesChatPickerDialog::ask(&root.host, ports());
  NotesChatPickerDialog* dialog = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (dialog = root.host.findChild<NotesChatPickerDialog*>()) && !dialog->isLoading(); }));
  EXPECT_EQ(titles(dialog).size(), 2);
  EXPECT_FALSE(titles(dialog).contains("Заметки"));
  EXPECT_TRUE(dialog->isSweeping()) << "the light sweep runs while the sheet is shown";
  // Three capitals find a title written mostly in small letters, so the search must ignore case
  // and accept part of a word.
  dialog->search()->setText("РАБ");
  EXPECT_EQ(titles(dialog), QStringList{"Работа"});
  dialog->search()->setText("нет такого");
  EXPECT_TRUE(titles(dialog).isEmpty());
  EXPECT_FALSE(dialog->noneLabel()->isHidden());
  // The search is emptied before the index is taken, because choose expects a position in the list
  // as it is shown at that moment.
  dialog->search()->setText("");
  const int index = titles(dialog).indexOf("Работа");
  dialog->choose(index);
  EXPECT_EQ(runTask(std::move(asking)), std::optional<int64_t>(work));
  // Choosing asks for the preload exactly once, with the same id that the task returns.
  EXPECT_EQ(preloaded, std::vector<int64_t>{work});

  // Opened again within 35 s: the server is not asked again; 36 s later it is.
  EXPECT_EQ(requestsTo("GET", "/api/v1/chat"), 1);
  auto again = NotesChatPickerDialog::ask(&root.host, ports());
  ASSERT_TRUE(waitUntil([&] {
    auto* d = root.host.findChild<NotesChatPickerDialog*>();
    return d && !d->isLoading() && d->shown().size() == 2u;
  }));
  EXPECT_EQ(requestsTo("GET", "/api/v1/chat"), 1);
  // A dialog that was closed earlier may still be in the tree, so the signal goes to each one
  // found and surely reaches the open one.
  for (auto* d : root.host.findChildren<NotesChatPickerDialog*>()) Q_EMIT d->cancelled();
  EXPECT_EQ(runTask(std::move(again)), std::nullopt) << "cancelling chooses nothing";
  // One second past the 35 for which the cached list is used, so the next opening has to ask the
  // server.
  clock.advance(36s);
  auto late = NotesChatPickerDialog::ask(&root.host, ports());
  ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/api/v1/chat") == 2; }));
  ASSERT_TRUE(waitUntil([&] {
    for (auto* d : root.host.findChildren<NotesChatPickerDialog*>())
      if (!d->isLoading()) return true;
    return false;
  }));
  for (auto* d : root.host.findChildren<NotesChatPickerDialog*>()) Q_EMIT d->cancelled();
  runTask(std::move(late));
  // The one entry comes from the choice at the start; the two cancelled openings added none.
  EXPECT_EQ(preloaded.size(), 1u) << "cancelling starts nothing";
}

TEST_F(NotesChatPickerDialogTest, AnotherSlotsChatsNeverShow) {
  NotesChatPickerDialog::Ports first = ports();
  // Fills the cache with my chats first, so that a cache shared between slots would have something
  // wrong to show.
  runTask(cache.load(first.chats, me));
  NotesChatPickerDialog::Ports other = ports();
  other.slot = peer;
  // The peer's own list, asked for with the peer's session.
  ApiService peerApi(ApiServiceOptions{service.baseUrl(), nullptr, routes.auth->issueAccessToken(peer), &clock});
  // Lives on the test's stack, so the dialog has to be cancelled and its task finished before the
  // test returns.
  ChatListLoader peerChats(peerApi);
  other.chats = &peerChats;
  SheetRoot root(false);
  root.host.show();
  auto asking = NotesChatPickerDialog::ask(&root.host, other);
  NotesChatPickerDialog* dialog = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (dialog = root.host.findChild<NotesChatPickerDialog*>()) && !dialog->isLoading(); }));
  EXPECT_FALSE(titles(dialog).contains("Заметки")) << "my notes chat is not the peer's";
  // One request filled my slot and one came from the dialog for the peer. A count of 1 would mean
  // that the peer had been shown my list.
  EXPECT_EQ(requestsTo("GET", "/api/v1/chat"), 2) << "the other slot's cache is its own";
  Q_EMIT dialog->cancelled();
  runTask(std::move(asking));
}

TEST_F(NotesChatPickerDialogTest, PicturesInBothThemes) {
  for (bool dark : {false, true}) {
    const QString theme = dark ? QStringLiteral("_dark") : QStringLiteral("_light");

    // Each state is a picture name and the answer that produces it: a filled list, an empty one
    // and a request left open.
    const struct {
      const char* name;
      std::function<FakeResponse()> answer;
    } states[] = {
        {"notes_picker_list",
         [] {
           return FakeResponse::json(Json{{"chats",
                                           {Json{{"id", 1}, {"type", "group"}, {"title", "Работа"}},
                                            Json{{"id", 2}, {"type", "group"}, {"title", "Дача и огород"}},
                                            Json{{"id", 3}, {"type", "group"}, {"name", "Семья"}},
                                            Json{{"id", 4}, {"type", "group"}, {"title", "Книжный клуб"}}}}});
         }},
        {"notes_picker_none",
         [] {
           return FakeResponse::json(Json{{"chats", Json::array()}});
         }},
        // Last: the held request stays on its way and later loads would join it.
        {"notes_picker_loading", [] { return held(); }},
    };
    for (const auto& state : states) {
      // The clock stands still during this test, so a list from the previous state would still
      // count as fresh and hide the new answer.
      cache.clear();
      // Each state on a client of its own: the client shares a recent answer of the same request.
      apiService = std::make_unique<ApiService>(
          ApiServiceOptions{service.baseUrl(), nullptr, routes.auth->issueAccessToken(me), &clock});
      // The handler stays registered after this turn of the loop, so it gets its own copy of the
      // answer and no reference into the array.
      auto answer = state.answer;
      service.on("*", "/api/v1/chat", [answer](const RecordedRequest&) { return answer(); });
      SheetRoot root(dark);
      root.host.show();
      // ports is called after the client has been replaced, because it builds the loader on the
      // client of that moment.
      auto asking = NotesChatPickerDialog::ask(&root.host, ports());
      NotesChatPickerDialog* dialog = nullptr;
      ASSERT_TRUE(waitUntil([&] { return (dialog = root.host.findChild<NotesChatPickerDialog*>()) && entered(root); }));
      if (std::string(state.name) == "notes_picker_loading") {
        // The answer is not coming, so this state is checked as it stands; waiting for the end of
        // loading, as the others do, would run into the time limit.
        EXPECT_TRUE(dialog->isLoading());
      } else {
        ASSERT_TRUE(waitUntil([&] { return !dialog->isLoading(); }));
      }
      QApplication::processEvents();
      EXPECT_FALSE(saveScreenshot(&root.host, QString::fromLatin1(state.name) + theme).isEmpty());
      // Cancelling ends the task even while the request is still open, so the held state does not
      // block the test.
      Q_EMIT dialog->cancelled();
      runTask(std::move(asking));
    }
  }
}

}  // namespace
}  // namespace tamrix::testing
