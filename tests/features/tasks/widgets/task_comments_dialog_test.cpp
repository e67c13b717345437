// The comments dialog over the loopback service as a person uses it: the comments loaded, one
// sent with Enter, the dialog closed by the task's deletion; and its pictures in both themes
// (loading, empty, the list, a comment on its way).
#include "features/tasks/widgets/task_comments_dialog.h"

#include "features/chat_creation/widgets/sheet_root.h"
#include "features/tasks/controllers/task_comments_controller.h"
#include "features/tasks/controllers/task_fixture.h"
#include "features/tasks/data/task_owner_host.h"
#include "features/tasks/widgets/task_comments_list_view.h"
#include "services/tasks/task_events_service.h"
#include "support/screenshot.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVariantAnimation>

namespace tamrix::testing {
namespace {

// An answer that never comes: the request stays on its way.
FakeResponse held() {
  // The stream callback gets the socket and writes nothing to it, so no answer reaches the client
  // and whoever asked stays in its loading or sending state.
  FakeResponse response;
  response.stream = [](QTcpSocket*) {};
  return response;
}

class TaskCommentsDialogTest : public TaskFixture {
protected:
  void SetUp() override {
    // The base set-up has to run first, because the lines after it use apiService and routes,
    // which this class does not create itself.
    TaskFixture::SetUp();
    apiService->setTaskOwnerRouting(TaskOwnerHost::routing());
    // The id the service gives the task is kept here; commentsPath() and the deletion events in
    // the first test are built from it.
    taskId = routes.tasks->addTask(Json{{"title", "Отчёт за квартал"}, {"mode", "local"}});
  }
  QString commentsPath() const { return QStringLiteral("/api/v1/tasks/%1/comments").arg(taskId); }

  // The result is a QPointer because a closed overlay may be deleted while a test still holds it;
  // the pointer then reads as null instead of dangling.
  QPointer<GlassOverlay> open(SheetRoot& root) {
    TaskCommentsController::Ports ports;
    ports.tasks = tasks.get();
    ports.events = &events;
    ports.clock = &clock;
    root.host.show();
    return TaskCommentsDialog::open(
        &root.host, new TaskCommentsController(ports, taskId, QStringLiteral("Отчёт за квартал"), std::nullopt));
  }
  static TaskCommentsDialog* dialogIn(SheetRoot& root) { return root.host.findChild<TaskCommentsDialog*>(); }
  // The overlay's entrance has run to its end, so a picture shows the dialog whole.
  static bool entered(SheetRoot& root) {
    // Without an overlay the answer is false, so a waitUntil around this keeps polling until one
    // appears.
    auto* overlay = root.host.findChild<GlassOverlay*>();
    if (!overlay) return false;
    // Only the overlay's own animations count. One that belongs to a widget deeper inside, even
    // one that runs without end, does not hold the wait up.
    for (auto* animation : overlay->findChildren<QVariantAnimation*>(Qt::FindDirectChildrenOnly)) {
      // Just Stopped passes, so a paused animation also counts as not finished.
      if (animation->state() != QAbstractAnimation::Stopped) return false;
    }
    return true;
  }

  // The controller gets a pointer to this object through its ports, so what a test publishes here
  // reaches the open dialog. The SheetRoot is a local of the test body and is gone before this
  // member is.
  TaskEventsService events;
  int64_t taskId = 0;
};

TEST_F(TaskCommentsDialogTest, ACommentIsSentWithEnterAndTheTasksDeletionCloses) {
  SheetRoot root(false);
  QPointer<GlassOverlay> overlay = open(root);
  TaskCommentsDialog* dialog = dialogIn(root);
  ASSERT_TRUE(dialog);
  // An empty list says something only once the answer has come, so the wait stands before the
  // check.
  ASSERT_TRUE(waitUntil([&] { return !dialog->list()->isShowingLoading(); }));
  EXPECT_TRUE(dialog->list()->rows().empty());

  dialog->input()->setText(QStringLiteral("Готово к пятнице"));
  // The key event goes to the inner editor, the widget a person types into, and not to the field
  // around it.
  QWidget* editor = dialog->input()->editor();
  ASSERT_TRUE(editor);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // sendEvent delivers before it returns and takes no ownership, so the event may live on the
  // stack.
  QApplication::sendEvent(editor, &enter);
  // Both conditions are needed: the row is there and the button has stopped loading, so the checks
  // below look at a finished send.
  ASSERT_TRUE(waitUntil([&] { return dialog->list()->rows().size() == 1u && !dialog->sendButton()->isLoading(); }));
  EXPECT_EQ(dialog->list()->rows()[0].text, "Готово к пятнице");
  EXPECT_TRUE(dialog->input()->text().isEmpty());

  // The other id comes first: once the task's own deletion has closed the dialog, nothing would be
  // left to show that a foreign one is ignored.
  events.publish(QStringLiteral("task_deleted"), Json{{"task_id", taskId + 1}});
  // A reaction that was queued runs here, so a wrong close would show before the next check.
  QApplication::processEvents();
  EXPECT_TRUE(overlay && !overlay->isClosing()) << "another task's deletion leaves it open";
  events.publish(QStringLiteral("task_deleted"), Json{{"task_id", taskId}});
  // Closing counts in either form: the overlay is already deleted and the QPointer null, or it is
  // still there and on its way out.
  ASSERT_TRUE(waitUntil([&] { return !overlay || overlay->isClosing(); }));
}

TEST_F(TaskCommentsDialogTest, PicturesInBothThemes) {
  // Each theme goes through the same four pictures, with the answers for the comments path
  // registered anew before each state that needs other ones.
  for (bool dark : {false, true}) {
    const QString theme = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    {
      // "*" takes every method, so the GET that loads the comments is held and the dialog stays in
      // its loading state for the picture.
      service.on("*", commentsPath(), [](const RecordedRequest&) { return held(); });
      // The root lives in its own block, so its window is gone before the answers change and the
      // next picture starts from a new dialog.
      SheetRoot root(dark);
      open(root);
      ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", commentsPath()) > 0; }));
      QApplication::processEvents();
      ASSERT_TRUE(waitUntil([&] { return entered(root); }));
      EXPECT_TRUE(dialogIn(root)->list()->isShowingLoading());
      EXPECT_FALSE(saveScreenshot(&root.host, QStringLiteral("task_comments_loading") + theme).isEmpty());
    }
    service.on("*", commentsPath(), [](const RecordedRequest& request) {
      if (request.method == "POST") return held();
      return FakeResponse::json(Json{{"comments", Json::array()}});
    });
    {
      SheetRoot root(dark);
      open(root);
      // The end of loading and the end of the entrance come in no fixed order, so the wait asks
      // for both.
      ASSERT_TRUE(waitUntil([&] { return !dialogIn(root)->list()->isShowingLoading() && entered(root); }));
      EXPECT_FALSE(saveScreenshot(&root.host, QStringLiteral("task_comments_empty") + theme).isEmpty());
    }
    // The third comment has neither author nor date, so the picture also shows how a row looks
    // without them.
    const Json list = Json::array(
        {Json{{"author_name", "Анна"},
              {"text", "Черновик готов, посмотрите раздел с цифрами."},
              {"created_at", "2025-03-03T07:15:00Z"}},
         Json{{"author_name", "Борис"}, {"text", "Добавлю графики к вечеру."}, {"created_at", "2025-03-03T09:40:00Z"}},
         Json{{"text", "Без автора"}}});
    // The list is captured by value: the handler stays registered after this turn of the loop has
    // ended and the local list is gone.
    service.on("*", commentsPath(), [list](const RecordedRequest& request) {
      // The comments load as usual while a POST is held, which keeps the send button loading for
      // the last picture.
      if (request.method == "POST") return held();
      return FakeResponse::json(Json{{"comments", list}});
    });
    {
      SheetRoot root(dark);
      open(root);
      TaskCommentsDialog* dialog = dialogIn(root);
      // Three rows mean that the comment with missing fields is shown and not dropped.
      ASSERT_TRUE(waitUntil([&] { return dialog->list()->rows().size() == 3u && entered(root); }));
      EXPECT_FALSE(saveScreenshot(&root.host, QStringLiteral("task_comments_list") + theme).isEmpty());
      dialog->input()->setText(QStringLiteral("Спасибо!"));
      // send() is called directly; the way through the Enter key is covered by the test above.
      dialog->send();
      ASSERT_TRUE(waitUntil([&] { return dialog->sendButton()->isLoading(); }));
      EXPECT_FALSE(saveScreenshot(&root.host, QStringLiteral("task_comments_sending") + theme).isEmpty());
    }
  }
}

}  // namespace
}  // namespace tamrix::testing
