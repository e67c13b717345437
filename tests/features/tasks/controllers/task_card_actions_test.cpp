// One task card's actions against the loopback service: the done box, the menu's status changes,
// the new title and due time, the reminder, and the calendar file offered by a recording save
// dialog. Time zones are set to a non-UTC one where times cross the wire.
#include "features/tasks/controllers/task_card_actions.h"

#include "config/api_config.h"
#include "features/tasks/controllers/task_card_store.h"
#include "platform/app_paths.h"
#include "support/clock_waits.h"
#include "support/zone_guard.h"
#include "task_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <ctime>

using namespace std::chrono_literals;

namespace tamrix::testing {
namespace {

// Holds the process in a time zone east of UTC for one test.

class TaskCardActionsTest : public TaskFixture {
protected:
  // The base SetUp has to run first: the clock, the task service and the routes used below come
  // from it. The task's title holds a colon, a space and a slash for the file name tests, and its
  // status is one the card has no label for.
  void SetUp() override {
    TaskFixture::SetUp();
    store = std::make_unique<TaskCardStore>(clock, TaskCardStore::serviceFetch(tasks.get()));
    taskId = routes.tasks->addTask(Json{{"title", "Отчёт: Q1/2025"}, {"status", "archived"}});
  }

  // Builds a card on the fixture's store and runs its load to the end, so a test starts with a
  // filled view and one GET already recorded. The ports capture this fixture and hold raw pointers
  // into it, so a card must not outlive the test body.
  std::unique_ptr<TaskCardActions> card(std::optional<QString> host = std::nullopt) {
    TaskCardActions::Ports ports;
    ports.tasks = tasks.get();
    ports.store = store.get();
    ports.clock = &clock;
    ports.askTitle = [this](QString title) -> QCoro::Task<std::optional<QString>> {
      askedTitles << title;
      // The answer is read at the moment of the call, so a test can change it between two dialogs
      // of the same card.
      return answerWith(titleAnswer);
    };
    ports.askDueTime = [this](QDateTime start, QDate first, QDate last) -> QCoro::Task<std::optional<QDateTime>> {
      dueAsks.push_back({start, first, last});
      return answerWith(dueAnswer);
    };
    ports.askSavePath = [this](QString file, QString name) -> QCoro::Task<std::optional<QString>> {
      // The bytes are read while the dialog is still open, because the card deletes the file once
      // the answer is back.
      QFile f(file);
      f.open(QIODevice::ReadOnly);
      saveOffers.push_back({file, name, f.readAll()});
      return answerWith(saveAnswer);
    };
    ports.openComments = [this](int64_t id, QString title, std::optional<QString> host) {
      comments.push_back({id, title, host});
    };
    auto made = std::make_unique<TaskCardActions>(taskId, host, QStringLiteral("текст сообщения"), ports);
    runTask(made->load());
    return made;
  }

  // Takes the value by copy, so the coroutine owns it whatever happens to the fixture's field
  // afterwards. The port lambdas only return this task and are no coroutines themselves, so each
  // records its arguments before anything is awaited.
  template <typename T>
  static QCoro::Task<T> answerWith(T value) {
    co_return value;
  }

  // The card's own GET goes to the same path, hence the filter on the method. A body that is not
  // JSON is kept as null, so the size still equals the number of PATCH requests sent.
  std::vector<Json> patches() {
    std::vector<Json> bodies;
    for (const auto& r : service.requestsTo(QStringLiteral("/api/v1/tasks/%1").arg(taskId))) {
      if (r.method == "PATCH") bodies.push_back(r.json().value_or(Json()));
    }
    return bodies;
  }

  struct DueAsk {
    QDateTime start;
    QDate first;
    QDate last;
  };
  struct SaveOffer {
    QString file;
    QString name;
    QByteArray bytes;
  };
  struct Comments {
    int64_t id;
    QString title;
    std::optional<QString> host;
  };

  std::unique_ptr<TaskCardStore> store;
  int64_t taskId = 0;
  // An empty answer stands for a cancelled dialog and is the default, so a test that sets nothing
  // cancels.
  std::optional<QString> titleAnswer;
  std::optional<QDateTime> dueAnswer;
  std::optional<QString> saveAnswer;
  QStringList askedTitles;
  std::vector<DueAsk> dueAsks;
  std::vector<SaveOffer> saveOffers;
  std::vector<Comments> comments;
};

TEST_F(TaskCardActionsTest, TickingACardOfUnknownStatusSetsItDoneAndASecondTickWaits) {
  auto shown = card();
  EXPECT_EQ(shown->view().statusLine, QStringLiteral("Статус: В ожидании"));
  EXPECT_FALSE(shown->view().done);
  // The task runs up to its first wait as soon as it is called, so the card is busy before
  // anything is awaited. The second tick must come in that gap, before the first is run to its
  // end.
  auto first = shown->toggleDone();
  EXPECT_TRUE(shown->isBusy());
  runTask(shown->toggleDone());
  runTask(std::move(first));
  ASSERT_EQ(patches().size(), 1u) << "the second tap while an update runs does nothing";
  // The whole body is compared, which also proves that a card without a host sends no owner_host.
  EXPECT_EQ(patches()[0], (Json{{"status", "done"}}));
  EXPECT_TRUE(shown->view().done);
  EXPECT_FALSE(shown->isBusy());
  EXPECT_EQ((*store->fresh(taskId))["status"], "done") << "every card of the task takes the answer";
}

TEST_F(TaskCardActionsTest, MenuEntriesPatchWithTheOwnerHostAndFailuresAreToasted) {
  // The host arrives as a raw header-like value. Scheme, capitals, port, path and the second entry
  // are dropped, which leaves tasks.example in the bodies and the query below.
  auto shown = card(QStringLiteral("HTTPS://Tasks.Example:8443/x, other"));
  const std::vector<std::pair<QString, Json>> cases = {
      {"progress", {{"status", "in_progress"}, {"owner_host", "tasks.example"}}},
      {"cancel", {{"status", "cancelled"}, {"owner_host", "tasks.example"}}},
  };
  for (const auto& [key, body] : cases) runTask(shown->runMenuAction(key, {}));
  ASSERT_EQ(patches().size(), 2u);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(patches()[i], cases[i].second) << cases[i].first.toStdString();
  // The first request to this path is the GET made by card(), which carries the host in its query,
  // while the status changes carry it in the body.
  EXPECT_EQ(service.requestsTo(QStringLiteral("/api/v1/tasks/%1").arg(taskId))[0].target,
            QByteArray("/api/v1/tasks/") + QByteArray::number(qint64(taskId)) + "?owner_host=tasks.example");

  // Replaces the route's answer from here on, so the two successful changes above are not
  // affected.
  service.onJson("PATCH", QStringLiteral("/api/v1/tasks/%1").arg(taskId), Json{{"detail", "Нет прав"}}, 403);
  runTask(shown->runMenuAction(QStringLiteral("progress"), {}));
  const QStringList seen = toasts.take();
  ASSERT_EQ(seen.size(), 1);
  EXPECT_TRUE(seen[0].startsWith(QStringLiteral("Не удалось обновить задачу: "))) << seen[0].toStdString();
  EXPECT_FALSE(shown->isBusy());
  // The second case, cancel, was the last change the server accepted; the refused progress must
  // not show.
  EXPECT_EQ(shown->view().status, QStringLiteral("cancelled")) << "the card keeps its last payload";

  int forwarded = 0;
  // Forwarding is handed to the callback given with the call, whereas comments go through the
  // card's port with the loaded title and the reduced host.
  runTask(shown->runMenuAction(QStringLiteral("forward"), [&] { ++forwarded; }));
  runTask(shown->runMenuAction(QStringLiteral("comments"), {}));
  EXPECT_EQ(forwarded, 1);
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].title, QStringLiteral("Отчёт: Q1/2025"));
  EXPECT_EQ(comments[0].host, QStringLiteral("tasks.example"));
  QStringList keys;
  for (const auto& item : TaskCardActions::menuItems(true, true)) keys << item.key;
  EXPECT_EQ(keys, (QStringList{"edit", "reschedule", "progress", "cancel", "comments", "forward", "export_ics",
                               "ping_assignee"}));
  EXPECT_EQ(TaskCardActions::menuItems(false, false).size() + 2, TaskCardActions::menuItems(true, true).size())
      << "no forward or comments entry without their actions";
}

TEST_F(TaskCardActionsTest, TheTitleDialogSendsATrimmedTitleAndNothingWhenCancelledOrBlank) {
  auto shown = card();
  titleAnswer = std::nullopt;
  runTask(shown->editTitle());
  // Three spaces are not empty until trimmed, so this case fails if the blank check comes before
  // the trim.
  titleAnswer = QStringLiteral("   ");
  runTask(shown->editTitle());
  EXPECT_TRUE(patches().empty());
  titleAnswer = QStringLiteral("  Итоги  ");
  runTask(shown->editTitle());
  EXPECT_EQ(askedTitles.front(), QStringLiteral("Отчёт: Q1/2025"));
  ASSERT_EQ(patches().size(), 1u);
  EXPECT_EQ(patches()[0], (Json{{"title", "Итоги"}}));
  EXPECT_EQ(shown->view().title, QStringLiteral("Итоги"));
}

TEST_F(TaskCardActionsTest, AMovedDueTimeGoesAsUtcWithZAndShowsLocal) {
  // Must be set before the local times below are built, since a QDateTime made from a date and a
  // time alone is read in the current zone.
  ZoneGuard zone("Asia/Vladivostok");  // UTC+10
  clock.setNow(QDateTime(QDate(2025, 3, 1), QTime(2, 0), Qt::UTC));
  auto shown = card();
  dueAnswer = std::nullopt;
  runTask(shown->reschedule());
  ASSERT_EQ(dueAsks.size(), 1u);
  // 02:00 UTC is 12:00 in this zone, and one hour more gives 13:00.
  EXPECT_EQ(dueAsks[0].start, QDateTime(QDate(2025, 3, 1), QTime(13, 0))) << "no due time: now plus an hour";
  // The range opens one day before the current date, March 1, and ends 3650 days after it.
  EXPECT_EQ(dueAsks[0].first, QDate(2025, 2, 28));
  EXPECT_EQ(dueAsks[0].last, QDate(2025, 3, 1).addDays(3650));
  EXPECT_TRUE(patches().empty());

  // The 59 seconds are there to be dropped: 14:30:59 local becomes 14:30:00, which is
  // 04:30:00.000Z after taking off ten hours.
  dueAnswer = QDateTime(QDate(2025, 3, 7), QTime(14, 30, 59));
  runTask(shown->reschedule());
  ASSERT_EQ(patches().size(), 1u);
  EXPECT_EQ(patches()[0], (Json{{"due_date", "2025-03-07T04:30:00.000Z"}}));
  EXPECT_EQ(shown->view().dueLine, QStringLiteral("Срок: 07.03.2025 14:30"));
  runTask(shown->reschedule());
  // Index 2 is the third dialog. It opens at the stored due time, not at now plus an hour as the
  // first one did.
  EXPECT_EQ(dueAsks[2].start, QDateTime(QDate(2025, 3, 7), QTime(14, 30))) << "the shown due time";
}

TEST_F(TaskCardActionsTest, TheRemindEntryPingsWithTheHostInTheQuery) {
  auto shown = card(QStringLiteral("tasks.example"));
  runTask(shown->ping());
  EXPECT_EQ(routes.tasks->pings(taskId), 1);
  const auto requests = service.requestsTo(QStringLiteral("/api/v1/tasks/%1/ping").arg(taskId));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].target.endsWith("/ping?owner_host=tasks.example"));
  // The host travels in the query alone; the body is an empty object, not an absent one.
  EXPECT_EQ(requests[0].json(), Json::object());
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Напоминание отправлено исполнителю")});
  // Only the answer changes, so the same card shows both outcomes. The earlier take() has emptied
  // the toasts, which is why exactly one is expected next.
  service.onJson("POST", QStringLiteral("/api/v1/tasks/%1/ping").arg(taskId), Json{{"detail", "x"}}, 500);
  runTask(shown->ping());
  const QStringList seen = toasts.take();
  ASSERT_EQ(seen.size(), 1);
  EXPECT_TRUE(seen[0].startsWith(QStringLiteral("Не удалось отправить: ")));
}

TEST_F(TaskCardActionsTest, TheCalendarFileIsOfferedUnderItsSafeNameFromAPrivateFileThatGoesAway) {
  routes.tasks->setCalendarBody("BEGIN:VCALENDAR\r\nX-TASK:1\r\nEND:VCALENDAR\r\n");
  auto shown = card(QStringLiteral("tasks.example"));
  QTemporaryDir target;
  saveAnswer = target.filePath(QStringLiteral("saved.ics"));
  runTask(shown->exportToCalendar());
  ASSERT_EQ(saveOffers.size(), 1u);
  // The colon, the space after it and the slash each turn into an underscore, so "Отчёт: Q1/2025"
  // becomes "Отчёт__Q1_2025" behind the task's id.
  EXPECT_EQ(saveOffers[0].name, QStringLiteral("task_%1_Отчёт__Q1_2025.ics").arg(taskId));
  // The CRLF line ends must arrive unchanged, so the body is compared byte for byte.
  EXPECT_EQ(saveOffers[0].bytes, QByteArray("BEGIN:VCALENDAR\r\nX-TASK:1\r\nEND:VCALENDAR\r\n"));
  EXPECT_EQ(QFileInfo(saveOffers[0].file).absolutePath(),
            QFileInfo(platform::AppPaths::privateTempDir()).absoluteFilePath())
      << "the program's own 0700 folder, not the shared temporary folder";
  EXPECT_NE(QFileInfo(saveOffers[0].file).fileName(), saveOffers[0].name) << "an unpredictable name";
  EXPECT_FALSE(QFile::exists(saveOffers[0].file)) << "deleted once the dialog closed";
  QFile saved(*saveAnswer);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), saveOffers[0].bytes);

  const auto requests = service.requestsTo(QStringLiteral("/api/v1/tasks/%1/ics").arg(taskId));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Accept"), QByteArray("text/calendar"));
  EXPECT_TRUE(requests[0].header("Authorization").startsWith("Bearer "));
  EXPECT_TRUE(requests[0].target.endsWith("/ics?owner_host=tasks.example"));

  // The second export is cancelled. Its offer lands at index 1, and neither the save nor the
  // cancel may raise a toast.
  saveAnswer.reset();
  runTask(shown->exportToCalendar());
  EXPECT_FALSE(QFile::exists(saveOffers[1].file)) << "a cancelled dialog leaves no file either";
  EXPECT_TRUE(toasts.take().isEmpty());
}

TEST_F(TaskCardActionsTest, ACalendarAnswerOtherThan200OrNoneWithin15SecondsIsToasted) {
  auto shown = card();
  const QString path = QStringLiteral("/api/v1/tasks/%1/ics").arg(taskId);
  service.onJson("GET", path, Json{{"detail", "нет"}}, 404);
  runTask(shown->exportToCalendar());
  EXPECT_EQ(toasts.take(), QStringList{QStringLiteral("Не удалось получить .ics: 404")});

  // The answer is held back so that the timeout, which runs on the test clock, ends the request
  // first.
  service.on("GET", path, [](const RecordedRequest&) { return FakeResponse::text("late", 200).after(3000); });
  auto exporting = shown->exportToCalendar();
  // The 404 request above counts as the first, so 2 means the new one has reached the service.
  // Only then is the clock moved.
  ASSERT_TRUE(waitUntil([&] { return service.countOf("GET", path) == 2; }));
  ASSERT_TRUE(advanceWhenArmed(clock, 15s));
  runTask(std::move(exporting));
  const QStringList seen = toasts.take();
  ASSERT_EQ(seen.size(), 1);
  EXPECT_TRUE(seen[0].startsWith(QStringLiteral("Ошибка экспорта: "))) << seen[0].toStdString();
  EXPECT_TRUE(saveOffers.empty());
}

TEST_F(TaskCardActionsTest, TheCalendarFileGoesWithoutAuthorizationWhenNoTokenIsSet) {
  // Cleared before the card is made, so its load goes without a token as well.
  apiService->setToken(std::nullopt);
  auto shown = card();
  saveAnswer.reset();
  runTask(shown->exportToCalendar());
  const auto requests = service.requestsTo(QStringLiteral("/api/v1/tasks/%1/ics").arg(taskId));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].hasHeader("Authorization"));
}

// A member's picture on the card is fetched from the current server; the token goes only where it
// may, never to a picture hosted elsewhere.
TEST_F(TaskCardActionsTest, MemberPicturesCarryTheTokenOnlyToTheService) {
  ApiConfig::applyBaseUrl(service.baseUrl());
  // The base URL is shared by the whole process. The destructor puts the defaults back on every
  // way out of the test, so later tests don't inherit this server's address.
  struct Restore {
    ~Restore() { ApiConfig::configure(ServerHostSettings{}); }
  } restore;
  TaskCardActions::Ports ports;
  ports.tasks = tasks.get();
  const auto own = TaskCardActions::pictureRequest(ports, QStringLiteral("/api/v1/files/7/download"));
  EXPECT_EQ(own.url, service.baseUrl() + QStringLiteral("/api/v1/files/7/download"));
  EXPECT_EQ(own.bearer, apiService->token());
  // The path equals that of the service's own file, so only the host can decide that no token is
  // attached.
  const auto foreign = TaskCardActions::pictureRequest(ports, QStringLiteral("https://pictures.example/api/v1/files/7/download"));
  EXPECT_EQ(foreign.url, QStringLiteral("https://pictures.example/api/v1/files/7/download"));
  EXPECT_FALSE(foreign.bearer);
  // Ports without a task service must still give a request, just without a token.
  const auto unwired = TaskCardActions::pictureRequest({}, QStringLiteral("https://pictures.example/api/v1/files/7/download"));
  EXPECT_FALSE(unwired.bearer);
}

TEST(TaskCardSafeName, KeepsLettersDigitsCyrillicAndDashes) {
  EXPECT_EQ(TaskCardActions::safeFileName(QStringLiteral("Отчёт: Q1/2025")), QStringLiteral("Отчёт__Q1_2025"));
  // A run of blanks gives one underscore, here for the two spaces and again for the tab, while the
  // dot is replaced on its own. Ё is worth a case because it lies outside the А to я range in
  // Unicode.
  EXPECT_EQ(TaskCardActions::safeFileName(QStringLiteral("a  b\tc-Ё.x")), QStringLiteral("a_b_c-Ё_x"));
  // Dots and slashes are replaced one for one, so six characters give six underscores and no path
  // separator remains.
  EXPECT_EQ(TaskCardActions::safeFileName(QStringLiteral("../../etc")), QStringLiteral("______etc"));
}

}  // namespace
}  // namespace tamrix::testing
