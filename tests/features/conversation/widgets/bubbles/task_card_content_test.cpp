// Task cards in the painted message list, against the loopback service: one fetch for two cards of
// a task, the card's height following its task, the done box and the menu, and the cards' pictures
// in each status, with a due time and assignees, and while sending, in both themes.
#include "features/conversation/widgets/bubbles/task_card_content.h"

#include "design/glass_theme_host.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/conversation/widgets/message_list_source.h"
#include "features/conversation/widgets/message_list_view.h"
#include "features/tasks/controllers/task_card_store.h"
#include "features/tasks/controllers/task_fixture.h"
#include "services/media/image_load_stats.h"
#include "services/media/network_image_cache.h"
#include "support/event_loop.h"
#include "support/missing_ports.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <cstdlib>
#include <ctime>

namespace tamrix::testing::task_card_content_test {
namespace {

// A small in-memory timeline for the list, where user 1 is the reader. It has no separators, no
// unread divider and a constant revision, so a row that is measured again in these tests owes that
// to its card or its message and not to the source.
class TaskSource : public MessageListSource {
public:
  int count() const override { return int(messages.size()); }
  const Message& at(int k) const override { return messages[size_t(k)]; }
  int rowRevision(const QString&) const override { return 0; }
  bool isMine(const Message& m) const override { return m.senderId == 1; }
  bool needsDateSeparator(int) const override { return false; }
  std::optional<QString> firstUnreadId() override { return std::nullopt; }
  QString unreadDividerText() override { return {}; }
  // Must name the same user as isMine, or the row and its side would disagree.
  void decorateBubble(MessageBubbleRow& row) const override { row.currentUserId = 1; }

  // Appends a message carrying a link to the task. The returned reference is good only until the
  // next add, as the vector may move its elements; callers change the message at once.
  Message& add(int64_t taskId, bool mine, const QString& text) {
    Message m;
    // Ids count up from 500 and the times advance by a minute, so each message has its own stable
    // id and the rows stay in order.
    m.id = 500 + int64_t(messages.size());
    m.senderId = mine ? 1 : 2;
    m.senderName = mine ? QStringLiteral("Я") : QStringLiteral("Анна");
    m.content = text;
    m.type = MessageType::text;
    m.timestamp = QDateTime(QDate(2025, 3, 1), QTime(9, int(messages.size())), Qt::UTC);
    m.isDelivered = true;
    m.metadata = std::make_shared<const Json>(Json{{"linked_task_id", taskId}, {"message_subtype", "task_card"}});
    messages.push_back(m);
    return messages.back();
  }
  std::vector<Message> messages;
};

// Sends press and release straight to the widget, without a real pointer, so the tests don't
// depend on the window's place on the screen.
void click(QWidget* w, QPointF at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent up(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &up);
}

// Joins the task fixture's loopback service with a card store, and gives the tests a window
// holding a list and its card content.
class TaskCardContentTest : public TaskFixture {
protected:
  void SetUp() override {
    TaskFixture::SetUp();
    // The base set-up has to run first, since the store is built on the fixture's clock and task
    // service.
    store = std::make_unique<TaskCardStore>(clock, TaskCardStore::serviceFetch(tasks.get()));
  }

  // One window with list, card content and source, wired as the cards need it. Several can be made
  // in one test and they share the fixture's store, so a task loaded for one is known to the store
  // of the next.
  struct Shown {
    Shown(TaskCardContentTest& test, bool dark) : host(GlassStyle::forDark(dark)) {
      auto* layout = new QVBoxLayout(&host);
      layout->setContentsMargins(0, 0, 0, 0);
      list = new MessageListView(test.clock, &host);
      layout->addWidget(list);
      host.resize(480, 1100);
      // The background is filled with the theme's surface colour so that saved pictures don't show
      // the default window colour.
      QPalette palette = host.palette();
      palette.setColor(QPalette::Window, host.glassStyle().scheme.surface);
      host.setPalette(palette);
      host.setAutoFillBackground(true);
      TaskCardContent::Services services;
      services.ports.tasks = test.tasks.get();
      services.ports.store = test.store.get();
      services.ports.clock = &test.clock;
      // The image cache is read here, once, so a test that wants pictures sets networkImages
      // before it creates the window.
      services.pictures = MediaImageLoader({nullptr, test.networkImages, &test.stats});
      content = new TaskCardContent(nullptr, services, &host);
      content->setHost(list);
      list->setMediaContent(content);
      // The source comes last, when the card content is already attached, so the first rows the
      // list asks about can become cards.
      list->setSource(&source);
    }
    GlassThemeHost host;
    MessageListView* list = nullptr;
    TaskCardContent* content = nullptr;
    TaskSource source;
  };

  std::unique_ptr<TaskCardStore> store;
  // The cards' pictures from the server, for the cases that load them.
  NetworkImageCache* networkImages = nullptr;
  // Loading figures go to an empty function: the loader gets its counter, and nothing is reported.
  ImageLoadStats stats{[](const QString&, const Json&) {}};
};

TEST_F(TaskCardContentTest, RefusesToBeBuiltWithoutTheStoreOfTheCards) {
  using Services = TaskCardContent::Services;
  expectEachMissingPortNamed<Services>(
      {{"ports.store", [](Services& s) { s.ports.store = nullptr; }}},
      [this] {
        // Only the card store is filled in; the other ports keep their defaults, as the store is
        // the one this test takes away.
        Services services;
        services.ports.store = store.get();
        return services;
      },
      [](Services services) { TaskCardContent built(nullptr, std::move(services)); });
}

TEST_F(TaskCardContentTest, TwoCardsOfOneTaskShareOneFetchAndGrowWithTheirTask) {
  // The id is fixed to 42 so that the request path can be written out below.
  const int64_t task = routes.tasks->addTask(Json{{"id", 42},
                                                  {"title", "Отчёт"},
                                                  {"description", "Собрать цифры за квартал"},
                                                  {"assignee_names", {"Анна", "Борис"}}});
  Shown shown(*this, false);
  shown.source.add(task, false, QStringLiteral("Отчёт"));
  shown.source.add(task, true, QStringLiteral("Отчёт"));
  Message& plain = shown.source.add(0, false, QStringLiteral("Обычный текст"));
  // The link is taken off again before the next add, while the reference still holds.
  plain.metadata.reset();
  Message& other = shown.source.add(task, false, QStringLiteral("Другой вид"));
  // A linked task with another subtype: the link alone must not turn this message into a card.
  other.metadata = std::make_shared<const Json>(Json{{"linked_task_id", task}, {"message_subtype", "reminder"}});
  shown.list->timelineChanged();
  shown.host.show();
  QApplication::processEvents();
  const QString first = shown.source.messages[0].stableMessageId();
  ASSERT_TRUE(shown.content->card(first));
  // The height is copied while the card is still loading, to have something to compare with after
  // the task arrives.
  const double loadingHeight = shown.content->cardGeometry(first)->size.height();
  ASSERT_TRUE(waitUntil([&] { return !shown.content->card(first)->isLoading(); }));
  EXPECT_EQ(requestsTo("GET", "/api/v1/tasks/42"), 1);
  // Gives the list a turn to measure the rows again after the load; the geometry is fetched only
  // afterwards.
  QApplication::processEvents();
  EXPECT_EQ(shown.content->card(shown.source.messages[1].stableMessageId())->view().assigneesLine,
            QStringLiteral("Исполнители: Анна, Борис"));
  const MessageBubbleGeometry* g = shown.list->bubbleGeometry(first);
  ASSERT_TRUE(g);
  EXPECT_GT(shown.content->cardGeometry(first)->size.height(), loadingHeight) << "the description and assignees";
  // The row's box and the card's own size come from different objects and agree only if the list
  // has taken up the new height.
  EXPECT_EQ(g->mediaBox.size(), shown.content->cardGeometry(first)->size) << "the row was measured again";
  EXPECT_TRUE(g->body.isEmpty()) << "the card draws in the text's place";
  for (int k : {2, 3}) {
    const QString id = shown.source.messages[size_t(k)].stableMessageId();
    EXPECT_FALSE(shown.content->card(id)) << k;
    ASSERT_TRUE(shown.list->bubbleGeometry(id));
    EXPECT_EQ(shown.list->bubbleGeometry(id)->body, shown.source.messages[size_t(k)].content)
        << "text rows keep their text";
    EXPECT_TRUE(shown.list->bubbleGeometry(id)->mediaBox.isNull());
  }
}

TEST_F(TaskCardContentTest, TheDoneBoxTicksAnUnknownStatusDoneAndTheButtonOpensTheMenu) {
  // A status outside the usual ones: the box must still treat the task as not done, so one tick
  // makes it done.
  const int64_t task = routes.tasks->addTask(Json{{"title", "Позвонить"}, {"status", "on_hold"}});
  Shown shown(*this, true);
  shown.source.add(task, false, QStringLiteral("Позвонить"));
  shown.list->timelineChanged();
  shown.host.show();
  const QString id = shown.source.messages[0].stableMessageId();
  QApplication::processEvents();
  // The card exists only once the list has asked for it, hence the null check before its loading
  // state is read.
  ASSERT_TRUE(waitUntil([&] { return shown.content->card(id) && !shown.content->card(id)->isLoading(); }));
  QApplication::processEvents();
  const QRectF box = shown.list->mediaBoxInViewport(id);
  ASSERT_FALSE(box.isEmpty());
  const TaskCardGeometry* card = shown.content->cardGeometry(id);
  // Card geometry starts at 0, 0 of the card, so the box's corner in the viewport is added to
  // reach the point to click.
  click(shown.list->viewport(), box.topLeft() + card->doneBox.center());
  ASSERT_TRUE(waitUntil([&] { return shown.content->card(id)->view().done; }));
  // The service's own record is read as well, so a tick that changed only the local view would not
  // pass.
  EXPECT_EQ((*routes.tasks->task(task))["status"], "done");

  // The place in the viewport is asked for again, since the row may have been laid out anew after
  // the tick.
  click(shown.list->viewport(), shown.list->mediaBoxInViewport(id).topLeft() + card->menuButton.center());
  QMenu* menu = shown.content->openMenu();
  ASSERT_TRUE(menu);
  QStringList labels;
  for (QAction* action : menu->actions()) labels << action->text();
  EXPECT_EQ(labels, (QStringList{"Редактировать", "Перенести время", "В работу", "Отменить", "Экспорт в календарь",
                                 "Напомнить сейчас"}))
      << "no forward or comments without their actions";
  // Index 2 is the third label in the list above, the one that puts the task in progress; a change
  // to the menu's order has to be followed here.
  menu->actions()[2]->trigger();
  ASSERT_TRUE(waitUntil([&] { return shown.content->card(id)->view().status == QStringLiteral("in_progress"); }));
  menu->close();
}

TEST_F(TaskCardContentTest, AMessageLinkedToAnotherTaskGetsItsCardAnew) {
  const int64_t first = routes.tasks->addTask(Json{{"title", "Первая"}});
  // This one is done while the first is not, so the card's state also shows which task it holds.
  const int64_t second = routes.tasks->addTask(Json{{"title", "Вторая"}, {"status", "done"}});
  Shown shown(*this, false);
  shown.source.add(first, false, QStringLiteral("ссылка"));
  shown.list->timelineChanged();
  shown.host.show();
  const QString id = shown.source.messages[0].stableMessageId();
  QApplication::processEvents();
  ASSERT_TRUE(waitUntil([&] { return shown.content->card(id) && !shown.content->card(id)->isLoading(); }));
  EXPECT_EQ(shown.content->card(id)->view().title, QStringLiteral("Первая"));
  // The message keeps its id and gets a new link, this time without a subtype, and a card is still
  // expected. The host is written in mixed case to see it lowered in the request.
  shown.source.messages[0].metadata =
      std::make_shared<const Json>(Json{{"linked_task_id", second}, {"linked_task_owner_host", "Tasks.Example"}});
  shown.list->timelineChanged();
  QApplication::processEvents();
  // The task id is checked first: the old card has finished loading already, so its loading state
  // alone would end the wait at once.
  ASSERT_TRUE(
      waitUntil([&] { return shown.content->card(id)->taskId() == second && !shown.content->card(id)->isLoading(); }));
  EXPECT_TRUE(shown.content->card(id)->view().done);
  // The path is matched without its query, and the full target then shows the owner host that was
  // sent with it.
  const auto fetches = service.requestsTo(QStringLiteral("/api/v1/tasks/%1").arg(second));
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_TRUE(fetches[0].target.endsWith("?owner_host=tasks.example")) << "the new message's owner host";
}

TEST_F(TaskCardContentTest, AssigneeAvatarsAreFetchedOnceAgainstTheServer) {
  TempDir dir;
  // Declared before the window, so it is destroyed after it and the loader's pointer stays good.
  // The function given accepts any address.
  NetworkImageCache images(dir.path(), [](const QUrl&) { return true; });
  networkImages = &images;
  // A single colour, so scaling leaves the pixels as they are and one of them can stand for the
  // whole face; PNG keeps the colour exactly.
  QImage face(40, 40, QImage::Format_RGB32);
  face.fill(Qt::darkMagenta);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  face.save(&buffer, "PNG");
  routes.chats->addAvatar(QStringLiteral("/avatars/anna.png"), png);
  // The avatar's address has spaces around it in the task, while the server and the lookups below
  // use it without them.
  const int64_t task = routes.tasks->addTask(
      Json{{"title", "Созвон"},
           {"assignee_avatar_members", Json::array({Json{{"avatar_url", " /avatars/anna.png "}, {"name", "Анна"}}})}});
  Shown shown(*this, false);
  shown.source.add(task, false, QStringLiteral("Созвон"));
  shown.source.add(task, true, QStringLiteral("Созвон"));
  shown.list->timelineChanged();
  shown.host.show();
  QApplication::processEvents();
  const QString id = shown.source.messages[0].stableMessageId();
  // Events are handled inside the wait because the picture arrives in steps, and each may need the
  // list to run.
  ASSERT_TRUE(waitUntil([&] {
    QApplication::processEvents();
    return !shown.content->avatarPicture(id, QStringLiteral("/avatars/anna.png")).isNull();
  }));
  EXPECT_EQ(shown.content->avatarPicture(id, QStringLiteral("/avatars/anna.png")).pixel(18, 18), face.pixel(0, 0));
  ASSERT_TRUE(waitUntil([&] {
    QApplication::processEvents();
    return !shown.content->avatarPicture(shown.source.messages[1].stableMessageId(), "/avatars/anna.png").isNull();
  }));
  // Counted at the server after both cards have their picture, when a second fetch would already
  // have shown.
  EXPECT_EQ(routes.chats->avatarFetches(QStringLiteral("/avatars/anna.png")), 1)
      << "the second card reads the cached file";
}

TEST_F(TaskCardContentTest, CardsInEachStatusInBothThemes) {
  const QByteArray oldZone = qgetenv("TZ");
  // The due time is shown in local time, so the zone is fixed: 11:30 UTC becomes 14:30 in Moscow.
  // The old value is kept to be put back at the end, and tzset() makes the C library read the
  // variable anew.
  qputenv("TZ", "Europe/Moscow");
  tzset();
  // This local list hides the fixture's member of the same name; the window still takes the
  // service from the fixture.
  const std::vector<Json> tasks = {
      {{"title", "Подготовить отчёт"}, {"status", "pending"}},
      {{"title", "Созвон с командой"},
       {"status", "in_progress"},
       {"due_at", "2025-03-07T11:30:00.000Z"},
       {"assignee_names", {"Анна", "Борис"}},
       {"assignee_avatar_members", Json::array({Json{{"name", "Анна"}}, Json{{"name", "Борис"}}})}},
      {{"title", "Купить билеты"},
       {"description", "На поезд до Казани, туда и обратно"},
       {"status", "done"},
       {"assigned_to_name", "Пётр"}},
      {{"title", "Старый план"}, {"status", "cancelled"}},
      {{"title", "Отправляется"}, {"status", "pending"}},
  };
  for (bool dark : {false, true}) {
    Shown shown(*this, dark);
    for (size_t i = 0; i < tasks.size(); ++i) {
      // Rows 1, 3 and 4 are the user's own. The last is made own on purpose, as it is the one
      // shown while sending. Tasks are added afresh for each theme, so the second picture doesn't
      // draw on cards loaded for the first.
      Message& m = shown.source.add(routes.tasks->addTask(tasks[i]), i % 2 == 1 || i + 1 == tasks.size(),
                                    tasks[i]["title"].get<std::string>().c_str());
      if (i + 1 == tasks.size()) m.sendStatus = MessageSendStatus::sending;
    }
    shown.list->timelineChanged();
    shown.host.show();
    QApplication::processEvents();
    // All cards must have their task before the picture is taken, or some would be saved in their
    // loading state.
    ASSERT_TRUE(waitUntil([&] {
      for (const Message& m : shown.source.messages) {
        auto* card = shown.content->card(m.stableMessageId());
        if (!card || card->isLoading()) return false;
      }
      return true;
    }));
    QApplication::processEvents();
    EXPECT_EQ(shown.content->card(shown.source.messages[1].stableMessageId())->view().dueLine,
              QStringLiteral("Срок: 07.03.2025 14:30"));
    EXPECT_FALSE(saveScreenshot(&shown.host, QStringLiteral("task_cards") + (dark ? "_dark" : "_light")).isEmpty());
  }
  // An unset variable reads as empty, so it is removed again rather than set to an empty text,
  // which is a different setting for the C library.
  if (oldZone.isEmpty()) {
    qunsetenv("TZ");
  } else {
    qputenv("TZ", oldZone);
  }
  tzset();
}

}  // namespace
}  // namespace tamrix::testing::task_card_content_test
