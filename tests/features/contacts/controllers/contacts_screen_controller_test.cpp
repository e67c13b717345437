/*
 * Checks the contacts screen's controller: which body it shows, when it asks the server, how
 * search filters the rows and which badges it accepts. Most tests run it over a real contact book
 * whose requests go to a scripted loopback server, with the ports as the only link between the
 * two. Controller and book share the fixture's manual clock, so debounce and sync intervals pass
 * only when a test advances it. The static rules for navigation, slot ids and error texts are
 * checked at the end from tables.
 */
#include "features/contacts/controllers/contacts_screen_controller.h"

#include "../../../services/contacts/contacts_fixture.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

namespace contacts_screen_controller_test {

using namespace std::chrono_literals;
using tamrix::ContactsScreenController;
using tamrix::ContactsScreenMemory;
using tamrix::ContactsScreenPorts;
using tamrix::ContactsService;
using tamrix::Json;
using tamrix::testing::ContactsFixture;
using tamrix::testing::FakeResponse;
using tamrix::testing::runTask;
using Body = ContactsScreenController::Body;

namespace {

// The screen's controller over a real contact book talking to the loopback service.
struct ScreenFixture : ContactsFixture {
  // Initialised after the ContactsFixture base is complete, which make() relies on.
  std::unique_ptr<ContactsService> book = make();
  ContactsScreenMemory memory;

  ContactsScreenPorts ports() {
    ContactsScreenPorts p;
    // The ports hold a bare pointer to the book, so a controller made from them must not outlive
    // the fixture.
    ContactsService* contacts = book.get();
    p.loadRows = [contacts]() -> QCoro::Task<std::vector<Json>> {
      auto loading = contacts->loadContactsForUi(false);
      std::vector<Json> rows = co_await loading;
      co_return rows;
    };
    p.sync = [contacts](bool force) -> QCoro::Task<void> {
      auto syncing = contacts->syncWithServer(force);
      co_await syncing;
    };
    p.syncFlags = [contacts] {
      // Read from the book at the moment of the call, so the controller has to ask after a sync to
      // learn how that sync went.
      return ContactsScreenPorts::SyncFlags{contacts->lastSyncKeptLocalSnapshot(), contacts->lastSyncServerListEmpty(),
                                            contacts->lastSyncOutcome()};
    };
    p.clock = &clock;
    return p;
  }
  // Queues the given number of 503 answers for the contact list, so a request repeated within one
  // sync meets the same failure until the queue is used up.
  void serverDown(int answers) {
    std::vector<FakeResponse> down(size_t(answers), FakeResponse::json(Json{{"detail", "down"}}, 503));
    server.scriptNext("GET", "/api/v1/contacts", down);
  }
};

TEST(ContactsScreenController, AWellFormedEmptyListIsTheOrdinaryEmptyState) {
  ScreenFixture f;
  // The second argument chooses the embedded form (true) or the stand-alone one (false); the
  // memory is shared by the controllers of one fixture.
  ContactsScreenController controller(f.ports(), true, &f.memory);
  runTask(controller.load());
  // One load asks once: an empty list is a valid answer and no reason to try again.
  EXPECT_EQ(f.contactListRequests(), 1);
  EXPECT_EQ(controller.body(), Body::empty);
  EXPECT_FALSE(controller.syncFailedBanner());
}

TEST(ContactsScreenController, SavedRowsStayWithTheBannerWhileTheServerIsDown) {
  ScreenFixture f;
  f.server.addContact("AB12CD", "CD34EF");
  f.server.addContact("AB12CD", "EF56GH");
  ContactsScreenController controller(f.ports(), true, &f.memory);
  runTask(controller.load());
  ASSERT_EQ(controller.rows().size(), 2u);
  EXPECT_FALSE(controller.syncFailedBanner());

  // "Повторить" forces a request; the server is down: the saved rows stay, with the banner.
  f.serverDown(8);
  // The first argument forces the sync; without it, a load this soon after the last one would send
  // no request and never notice that the server is down.
  runTask(controller.load(true, false));
  EXPECT_GT(f.contactListRequests(), 1);
  EXPECT_EQ(controller.rows().size(), 2u);
  EXPECT_TRUE(controller.syncFailedBanner());
  EXPECT_EQ(controller.body(), Body::rows);

  // A pull within 20 s of the last sync asks nothing of the server.
  const int before = f.contactListRequests();
  // 5 s is inside the 20 s window, so the request count must not move.
  f.clock.advance(5s);
  runTask(controller.load());
  EXPECT_EQ(f.contactListRequests(), before);
  EXPECT_EQ(controller.rows().size(), 2u);
}

TEST(ContactsScreenController, AFirstStartWithTheServerDownShowsTheFailedRefreshState) {
  ScreenFixture f;
  f.serverDown(8);
  ContactsScreenController controller(f.ports(), true, &f.memory);
  runTask(controller.load());
  EXPECT_TRUE(controller.rows().empty());
  // No rows were ever saved, so nothing can stand under a banner. This body differs from
  // Body::empty, which means that the server did answer and the list is empty.
  EXPECT_EQ(controller.body(), Body::syncFailedEmpty);
}

TEST(ContactsScreenController, TheStandaloneSearchMatchesAfterTheDebounceAndSurvivesReopening) {
  ScreenFixture f;
  for (const char* slot : {"CD34EF", "EF56GH", "GH78IJ"}) f.server.addContact("AB12CD", slot);
  // Set before the load, because the name reaches the rows with the server's reply.
  f.auth.account("CD34EF")->displayName = "Анна Смирнова";
  auto controller = std::make_unique<ContactsScreenController>(f.ports(), false, &f.memory);
  runTask(controller->load());
  ASSERT_EQ(controller->rows().size(), 3u);

  auto slotsShown = [](const ContactsScreenController& c) {
    std::vector<std::string> slots;
    for (const Json& row : c.filteredRows()) slots.push_back(row.value("slot_id", std::string()));
    // Sorted so that the comparison covers which rows are shown and not the screen's own order.
    std::sort(slots.begin(), slots.end());
    return slots;
  };
  struct Case {
    const char* typed;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"АН", {"CD34EF"}},            // a name, in another case
      {"gh", {"EF56GH", "GH78IJ"}},  // the slot ids
  };
  for (const Case& c : cases) {
    controller->searchTextEdited(QString::fromUtf8(c.typed));
    // Also proves that searchCleared() at the end of the previous round worked at once: all three
    // rows are back without the clock moving.
    EXPECT_EQ(slotsShown(*controller).size(), 3u) << c.typed << ": nothing changes before the debounce";
    // Exactly one timer in every round, so clearing the search leaves no old one armed.
    ASSERT_EQ(f.clock.activeTimerCount(), 1);
    // 219 ms is one short of the 220 ms debounce; the single millisecond after it makes the search
    // apply.
    f.clock.advance(219ms);
    EXPECT_EQ(slotsShown(*controller).size(), 3u) << c.typed;
    f.clock.advance(1ms);
    EXPECT_EQ(slotsShown(*controller), c.shown) << c.typed;
    controller->searchCleared();
  }
  controller->searchTextEdited("xyz");
  f.clock.advance(220ms);
  EXPECT_EQ(controller->body(), Body::searchEmpty);

  // Reopened, the stand-alone screen starts with the last search.
  controller->searchTextEdited(QString::fromUtf8("ан"));
  f.clock.advance(220ms);
  // The new controller is built before the assignment destroys the old one; what they have in
  // common is f.memory, through which the search text passes.
  controller = std::make_unique<ContactsScreenController>(f.ports(), false, &f.memory);
  runTask(controller->load());
  EXPECT_EQ(controller->searchText(), QString::fromUtf8("ан"));
  EXPECT_EQ(slotsShown(*controller), std::vector<std::string>{"CD34EF"});
  // The embedded form reads its host's text only, an e-mail among the fields.
  ContactsScreenPorts withMail = f.ports();
  // Replaces only the row source, to give rows an e-mail and a name without going through the
  // server.
  withMail.loadRows = []() -> QCoro::Task<std::vector<Json>> {
    co_return std::vector<Json>{Json{{"slot_id", "EF56GH"}, {"email", "boris@Example.org"}},
                                Json{{"slot_id", "GH78IJ"}, {"display_name", "Вера"}}};
  };
  ContactsScreenController embedded(withMail, true, &f.memory);
  runTask(embedded.load());
  // The shared memory still holds the last stand-alone search, which would match neither row; both
  // are shown, so the embedded form does not read it.
  EXPECT_EQ(slotsShown(embedded).size(), 2u);
  // Trimmed and compared without regard to case, and applied at once: the clock is not advanced
  // before the check.
  embedded.setEmbeddedQuery(" EXAMPLE ");
  EXPECT_EQ(slotsShown(embedded), std::vector<std::string>{"EF56GH"});
}

TEST(ContactsScreenController, BadgesComputedForAnOlderListAreDropped) {
  ScreenFixture f;
  f.server.addContact("AB12CD", "CD34EF");
  const int64_t first = f.auth.account("CD34EF")->userId;
  ContactsScreenPorts ports = f.ports();
  // Each key read takes 100 ms of the test clock.
  tamrix::Clock* clock = &f.clock;
  ports.verified = [clock](int64_t) -> QCoro::Task<std::optional<bool>> {
    // Sleeps on the manual clock, so a badge read stays open until the test advances the time.
    auto waiting = clock->sleep(100ms);
    co_await waiting;
    co_return std::optional<bool>(true);
  };
  ContactsScreenController controller(ports, true, &f.memory);
  runTask(controller.load());
  ASSERT_EQ(controller.rows().size(), 1u);
  // The list changes while the badges of the first list are read.
  f.server.addContact("AB12CD", "EF56GH");
  // The clock has not moved since the first load, so the first list's badge read is still asleep
  // when the new list arrives.
  runTask(controller.load(true, false));
  ASSERT_EQ(controller.rows().size(), 2u);
  f.clock.advance(100ms);
  // Lets the woken reads go on, so that the first list's result has had its chance to arrive
  // before the check.
  QCoreApplication::processEvents();
  EXPECT_TRUE(controller.verification().empty()) << "the first list's badges";
  // The badges of the two rows are complete only after this second 100 ms, and then appear
  // together.
  f.clock.advance(100ms);
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return controller.verification().size() == 2; }));
  EXPECT_TRUE(controller.verification().at(first));
}

TEST(ContactsScreenRules, NavigationAddFieldAndAddErrors) {
  struct Nav {
    int index;
    bool split;
    const char* target;
    bool call;
  };
  // The current tab is 2 throughout. In the split layout another tab becomes a query on the root
  // page; otherwise it is a page of its own, except index 1, which gives no target and starts the
  // call instead. Choosing the current tab leads nowhere.
  for (const Nav& n : std::vector<Nav>{{1, true, "/?tab=1", false},
                                       {3, true, "/?tab=3", false},
                                       {3, false, "/settings", false},
                                       {1, false, "", true},
                                       {0, false, "/", false},
                                       {2, true, "", false}}) {
    EXPECT_EQ(ContactsScreenController::navigationTarget(2, n.index, n.split), QString::fromLatin1(n.target))
        << n.index << n.split;
    EXPECT_EQ(ContactsScreenController::navigatesToCall(2, n.index, n.split), n.call) << n.index << n.split;
  }
  // What is no letter or digit is dropped, the rest is put in upper case and cut to six: AB1C2D9Z
  // becomes AB1C2D.
  EXPECT_EQ(ContactsScreenController::slotFieldText("ab-1 c2d9z"), "AB1C2D");
  QString error;
  // Five characters are refused and the reason is written to `error`.
  EXPECT_FALSE(ContactsScreenController::acceptedSlotId("AB1C2", &error));
  EXPECT_EQ(error, "ID должен содержать 6 символов");
  EXPECT_EQ(ContactsScreenController::acceptedSlotId(" ab1c2d ", &error), "AB1C2D");

  struct Failure {
    const char* text;
    const char* toast;
  };
  // The server's own message is shown without its "Exception: " prefix, a 404 and a timeout have
  // texts of their own, and whatever else is listed falls to the general one.
  for (const Failure& c : std::vector<Failure>{
           {"Exception: Контакт уже добавлен", "Контакт уже добавлен"},
           {"ApiException [404]", "Пользователь не найден"},
           {"Request timeout", "Сервер недоступен. Проверьте интернет и попробуйте ещё раз."},
           {"[500] boom", "Ошибка добавления контакта"},
       })
    EXPECT_EQ(ContactsScreenController::addErrorText(QString::fromUtf8(c.text)), QString::fromUtf8(c.toast)) << c.text;
}

}  // namespace

}  // namespace contacts_screen_controller_test
