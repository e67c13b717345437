/*
 * Shows one task's comments above an input and puts both on an overlay. The controller holds the
 * data: `changed` runs _sync(), which hands the rows and flags to the list and the button,
 * `loaded` scrolls to the end, and `commentKept` empties the input. Text goes the other way
 * through send(), called by the button and by Enter. open() closes the overlay on the close button
 * or at the controller's request.
 */
#include "features/tasks/widgets/task_comments_dialog.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/tasks/controllers/task_comments_controller.h"
#include "features/tasks/widgets/task_comments_list_view.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/glass/transparent_scroll.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace tamrix {
namespace {

// Enter sends, Shift+Enter starts a new line.
class SendOnEnter : public QObject {
public:
  SendOnEnter(TaskCommentsDialog* dialog) : QObject(dialog), _dialog(dialog) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      // The main and the keypad Enter both count, and only Shift is tested, so Ctrl+Enter sends
      // too. Returning true consumes the key press; otherwise the editor would handle it as well
      // and could add a line break.
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
        _dialog->send();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

private:
  TaskCommentsDialog* _dialog;
};

}  // namespace

// Needs a controller that is not null and becomes its parent, so deleting the dialog deletes it
// too. The signals are connected before start(), so whatever it emits at once already reaches the
// dialog.
TaskCommentsDialog::TaskCommentsDialog(TaskCommentsController* controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
  setObjectName(QStringLiteral("task_comments_dialog"));
  _controller->setParent(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);

  auto* header = new QHBoxLayout;
  auto* subtitle = new GlassText(controller->title(), 14, QFont::Normal,
                                 [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; });
  subtitle->setSingleLine(true);
  subtitle->setObjectName(QStringLiteral("task_comments_title"));
  header->addWidget(subtitle, 1);
  auto* close = new HeaderIconAction(GlassIcon::close, QStringLiteral("Закрыть"), [this] { Q_EMIT closeClicked(); });
  close->setObjectName(QStringLiteral("task_comments_close"));
  close->setAccessibleName(QStringLiteral("Закрыть"));
  header->addWidget(close);
  layout->addLayout(header);

  _list = new TaskCommentsListView;
  _scroll = new QScrollArea;
  _scroll->setFrameShape(QFrame::NoFrame);
  // The list gets the viewport's width and, through its heightForWidth(), a height that holds all
  // rows at that width.
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The wheel and the keys scroll; a native bar would not sit on the glass.
  _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setMinimumHeight(200);
  setTransparentScrollContent(_scroll, _list);
  layout->addWidget(_scroll, 1);

  auto* footer = new QHBoxLayout;
  footer->setSpacing(8);
  GlassTextField::Options options;
  options.hint = QStringLiteral("Написать комментарий...");
  options.maxLines = 3;
  options.autofocus = true;
  _input = new GlassTextField(options);
  _input->setObjectName(QStringLiteral("task_comment_input"));
  _input->setAccessibleName(QStringLiteral("Написать комментарий..."));
  if (QWidget* editor = _input->editor()) editor->installEventFilter(new SendOnEnter(this));
  footer->addWidget(_input, 1);
  _send = new GlassGradientButton(GlassIcon::forward, QString(), [this] { send(); });
  _send->setObjectName(QStringLiteral("task_comment_send"));
  _send->setAccessibleName(QStringLiteral("Отправить"));
  _send->setToolTip(QStringLiteral("Отправить"));
  footer->addWidget(_send, 0, Qt::AlignBottom);
  layout->addLayout(footer);

  connect(_controller, &TaskCommentsController::changed, this, [this] { _sync(); });
  // The scroll bar's maximum follows the new rows only once the layout has run, so scrolling right
  // here could stop at the old end. The dialog is the timer's context, which drops the call if the
  // dialog is deleted first.
  connect(_controller, &TaskCommentsController::loaded, this, [this] {
    // After the rows are laid out.
    QTimer::singleShot(0, this, [this] { _scrollToEnd(); });
  });
  connect(_controller, &TaskCommentsController::commentKept, this, [this] { _input->setText(QString()); });
  _sync();
  _controller->start();
}

void TaskCommentsDialog::send() {
  if (!_controller) return;
  // Not awaited: the controller reports through its changes; the input keeps its text until the
  // server kept the comment.
  _controller->send(_input->text());
}

void TaskCommentsDialog::_sync() {
  _list->setState(_controller->isLoading(), _controller->rows());
  _send->setLoading(_controller->isSending());
}

void TaskCommentsDialog::_scrollToEnd() {
  if (!_scroll || !_scroll->isVisible()) return;
  _scroll->verticalScrollBar()->setValue(_scroll->verticalScrollBar()->maximum());
}

// Keeps 16 free on each side. In a 1000 by 800 window a card with a height hint of 300 gets 600 by
// 460 at 200, 170. The 460 yields to a small window: at 300 high the limits are 268 and 270, so
// the card is 268 high.
QRect TaskCommentsDialog::placement(const QSize& window, QWidget* card) {
  const int availW = window.width() - 32;
  const int availH = window.height() - 32;
  const int w = std::min(600, availW);
  const int h = std::min({availH, int(window.height() * 0.9), std::max(card->sizeHint().height(), 460)});
  return QRect(16 + (availW - w) / 2, 16 + (availH - h) / 2, w, h);
}

// The close button and the controller's request share one guard, which turns null when the overlay
// is deleted; isClosing() prevents a second close() while the first is under way.
GlassOverlay* TaskCommentsDialog::open(QWidget* window, TaskCommentsController* controller) {
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54));
  *guard = overlay;
  auto* content = new TaskCommentsDialog(controller);
  QObject::connect(content, &TaskCommentsDialog::closeClicked, overlay, [guard] {
    if (*guard && !(*guard)->isClosing()) (*guard)->close();
  });
  auto* dialog =
      new GlassDialog(GlassIcon::chatBubble, glassStyleOf(window).accent, QStringLiteral("Комментарии"), content, {});
  dialog->setObjectName(QStringLiteral("task_comments_frame"));
  // Guarded because the controller is a child of the content widget and may be deleted before the
  // overlay's `destroyed` arrives.
  QPointer<TaskCommentsController> stopping(controller);
  QObject::connect(controller, &TaskCommentsController::closeRequested, overlay, [guard] {
    if (*guard && !(*guard)->isClosing()) (*guard)->close();
  });
  QObject::connect(overlay, &QObject::destroyed, [stopping] {
    if (stopping) stopping->stop();
  });
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(glassStyleOf(window)));
  overlay->open();
  return overlay;
}

}  // namespace tamrix
