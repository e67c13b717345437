/*
 * Shows task cards in text rows and hands rows without a card to the wrapped media content. Asking
 * for a row's box creates, refreshes or drops its entry, kept by stable id; painting, taps and the
 * other calls then go by whether that entry exists, so the box must be asked for first. A card's
 * actions signal their changes, which become either a new measure or a plain repaint. Avatars
 * arrive later through a coroutine that finds the entry again by id.
 */
#include "features/conversation/widgets/bubbles/task_card_content.h"

#include "core/errors/app_exception.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/message_rules/text_message_content.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/conversation/widgets/bubbles/task_card_painter.h"
#include "features/tasks/controllers/task_card_store.h"
#include "features/tasks/data/task_owner_host.h"
#include "features/tasks/widgets/task_due_time_dialog.h"
#include "features/tasks/widgets/task_title_dialog.h"
#include "utils/type_helpers.h"

#include <QFileDialog>
#include <QMenu>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace tamrix {

// What one card keeps between frames. The geometry and view belong together: taps are tested
// against the same measure that was painted.
struct TaskCardContent::Entry {
  std::unique_ptr<TaskCardActions> actions;
  // Goes up when the actions' view differs from the measured one; layoutRevision() hands it to the
  // list.
  int revision = 0;
  // The last measure, kept while the view, width and theme stay.
  TaskCardView view;
  // The negative start makes the first boxFor() see a different width and measure.
  double width = -1;
  bool dark = false;
  TaskCardGeometry geometry;
  // The assignees' avatars, by URL as the task gives it; fetched once each.
  QHash<QString, QImage> pictures;
  // A URL is entered before its download starts and stays after a failure, so repeated measures
  // neither double a request nor retry a failed one while the entry lives.
  QSet<QString> asked;
};

namespace {

// Nothing is awaited here: the file dialog blocks in its own event loop. A host that is gone and a
// cancelled dialog both give nullopt.
QCoro::Task<std::optional<QString>> askSavePath(QPointer<QWidget> host, QString file, QString name) {
  Q_UNUSED(file);
  if (!host) co_return std::nullopt;
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  const QString path = QFileDialog::getSaveFileName(host->window(), QStringLiteral("Экспорт в календарь"),
                                                    folder.isEmpty() ? name : folder + QLatin1Char('/') + name,
                                                    QStringLiteral("Календарь (*.ics)"));
  if (path.isEmpty()) co_return std::nullopt;
  co_return path;
}

}  // namespace

TaskCardContent::TaskCardContent(MessageMediaContent* inner, Services services, QObject* parent)
    : MessageMediaContent(parent), _inner(inner), _services(std::move(services)) {
  // The store has no fallback, unlike the dialog ports, which _portsFor() fills in when they are
  // absent.
  if (!_services.ports.store) throw AppException(QStringLiteral("TaskCardContent: не передан ports.store"));
  // The inner content may be null. Its signals are passed on, so a listener needs to connect to
  // this object alone.
  if (_inner) {
    connect(_inner, &MessageMediaContent::changed, this, &MessageMediaContent::changed);
    connect(_inner, &MessageMediaContent::rowChanged, this, &MessageMediaContent::rowChanged);
    connect(_inner, &MessageMediaContent::layoutChanged, this, &MessageMediaContent::layoutChanged);
  }
}

TaskCardContent::~TaskCardContent() = default;

// Reads the avatars from entry.view, so the view must be stored before this is called.
void TaskCardContent::_fetchAvatars(const QString& stableId, Entry& entry) {
  if (!_services.pictures || !_services.pictures->downloads()) return;
  for (const auto& avatar : entry.view.avatars) {
    if (avatar.url.isEmpty() || entry.asked.contains(avatar.url)) continue;
    entry.asked.insert(avatar.url);
    _fetchAvatar(QPointer<TaskCardContent>(this), stableId, avatar.url);
  }
}

// The parameters are taken by value because the coroutine outlives the call that started it, and
// self is a guarded pointer because this object may be destroyed during the download.
QCoro::Task<void> TaskCardContent::_fetchAvatar(QPointer<TaskCardContent> self, QString stableId, QString url) {
  if (!self || !self->_services.pictures) co_return;
  // A copy in the coroutine's own frame, so the suspended download does not lean on a member of an
  // object that may go.
  const MediaImageLoader pictures = *self->_services.pictures;
  const auto request = TaskCardActions::pictureRequest(self->_services.ports, url);
  NetworkImageCache::Headers headers;
  if (request.bearer) headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *request.bearer);
  auto fetching = pictures.download(request.url, request.url, headers);
  const NetworkImageCache::Result result = co_await fetching;
  // The entry is looked up only after the wait: it may have been dropped or replaced meanwhile. A
  // replacement under the same id still gets the picture, as pictures are kept by URL.
  if (!self || !result.path) co_return;
  const auto it = self->_entries.constFind(stableId);
  if (it == self->_entries.constEnd()) co_return;
  QImage picture(*result.path);
  if (picture.isNull()) co_return;
  // Drawn at 18 px; twice that keeps it sharp on dense screens.
  (*it)->pictures.insert(url, picture.scaled(36, 36, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
  // A repaint is enough: the measure depends on the view, width and style, not on whether a
  // picture has come.
  Q_EMIT self->changed();
}

// The host's theme wins; without a host the dark callback decides, and without that the style is
// dark.
GlassStyle TaskCardContent::_style() const {
  if (_host) return glassStyleOf(_host);
  return GlassStyle::forDark(_services.dark ? _services.dark() : true);
}

// Fills in only the dialogs the caller left out. The lambdas hold the host as it is now, guarded,
// so a host set later does not reach cards already made. With no host the title and time dialogs
// open without a parent, while the save path comes back as nullopt.
TaskCardActions::Ports TaskCardContent::_portsFor() {
  TaskCardActions::Ports ports = _services.ports;
  QPointer<QWidget> host = _host;
  if (!ports.askTitle) {
    ports.askTitle = [host](QString title) { return TaskTitleDialog::ask(host ? host->window() : nullptr, title); };
  }
  if (!ports.askDueTime) {
    ports.askDueTime = [host](QDateTime start, QDate first, QDate last) {
      return TaskDueTimeDialog::ask(host ? host->window() : nullptr, start, first, last, {});
    };
  }
  if (!ports.askSavePath) {
    ports.askSavePath = [host](QString file, QString name) { return askSavePath(host, file, name); };
  }
  return ports;
}

// Returns the row's entry, or null when the message is no task card, in which case an old entry is
// dropped. The pointer is borrowed from the map and holds until the entry is removed or replaced.
TaskCardContent::Entry* TaskCardContent::_entryFor(const MessageBubbleRow& row) {
  const QString id = row.message.stableMessageId();
  // Asked at every paint: the link was read when the message was mapped.
  const MessageMetadata meta = row.message.meta();
  if (!meta.hasLinkedTask) {
    _entries.remove(id);
    return nullptr;
  }
  const auto host = TaskOwnerHost::fromMetadata(meta);
  if (auto it = _entries.find(id); it != _entries.end()) {
    // A changed message (another task, text or owner) gets a card anew.
    Entry& e = **it;
    if (meta.linkedTaskId == e.actions->taskId() && e.actions->messageText() == row.message.content &&
        e.actions->metadataHost() == host)
      return &e;
  }
  // The message is parsed only when it has a linked task and no matching entry, which keeps the
  // frequent calls cheap.
  const TextMessageContent content = TextMessageContent::of(row.message);
  if (content.form != TextMessageForm::taskCard || !content.taskId) {
    _entries.remove(id);
    return nullptr;
  }
  auto entry = std::make_shared<Entry>();
  entry->actions = std::make_unique<TaskCardActions>(*content.taskId, host, row.message.content, _portsFor());
  Entry* raw = entry.get();
  // The id may belong to a newer entry by the time a signal comes, so raw is compared with the
  // current entry before it is used.
  connect(entry->actions.get(), &TaskCardActions::changed, this, [this, raw, id] {
    const auto it = _entries.constFind(id);
    if (it == _entries.constEnd() || it->get() != raw) return;
    const TaskCardView view = raw->actions->view();
    // raw->view is the view of the last measure. A different one may need another size and so
    // raises the revision; an equal one, such as when only the busy state changed, just repaints.
    if (!(view == raw->view)) {
      ++raw->revision;
      Q_EMIT layoutChanged();
    } else {
      Q_EMIT changed();
    }
  });
  // Inserted before load(), so that a change signalled from within it already finds this entry.
  // Inserting also replaces an outdated entry of the same id.
  _entries.insert(id, entry);
  entry->actions->load();
  return raw;
}

std::optional<MessageMediaBox> TaskCardContent::boxFor(const MessageBubbleRow& row) {
  if (row.message.type == MessageType::text) {
    if (Entry* e = _entryFor(row)) {
      const double width = std::min(row.maxWidth, TaskCardLayout::kPreferredWidth);
      const GlassStyle style = _style();
      const bool dark = style.dark;
      const TaskCardView view = e->actions->view();
      // Measures again only when something the geometry depends on has changed; otherwise the kept
      // size is returned.
      if (width != e->width || dark != e->dark || !(view == e->view)) {
        e->geometry = TaskCardLayout::measure(view, width, style);
        e->view = view;
        e->width = width;
        e->dark = dark;
        // Comes after the view is stored, since the avatars are read from there.
        _fetchAvatars(row.message.stableMessageId(), *e);
      }
      // The card fills the bubble and is not bare, so the bubble's decoration stays behind it.
      return MessageMediaBox{e->geometry.size, true};
    }
    // A text row's box means a task card to the layout: other text rows keep their text.
    return std::nullopt;
  }
  return _inner ? _inner->boxFor(row) : std::nullopt;
}

int TaskCardContent::layoutRevision(const QString& stableId) const {
  if (const auto it = _entries.constFind(stableId); it != _entries.constEnd()) return (*it)->revision;
  return _inner ? _inner->layoutRevision(stableId) : 0;
}

// Draws the view and geometry of the last boxFor() without measuring; only the style, sending and
// busy states are read afresh.
void TaskCardContent::paint(QPainter& painter, const MessageBubbleRow& row, const MessageBubbleGeometry& geometry) {
  const auto it = _entries.constFind(row.message.stableMessageId());
  if (it == _entries.constEnd()) {
    if (_inner) _inner->paint(painter, row, geometry);
    return;
  }
  const Entry& e = **it;
  std::vector<QImage> pictures;
  // Keeps the order of the view's avatars, with a null image for one that has not loaded, so that
  // indexes match.
  for (const auto& avatar : e.view.avatars) pictures.push_back(e.pictures.value(avatar.url));
  TaskCardPainter::paint(painter, geometry.mediaBox.topLeft(), e.view, e.geometry, _style(),
                         row.message.sendStatus == MessageSendStatus::sending, e.actions->isBusy(), pictures);
}

void TaskCardContent::setVisibleFractions(const QHash<QString, double>& fractions) {
  if (_inner) _inner->setVisibleFractions(fractions);
}

bool TaskCardContent::tap(const QString& stableId, const QPointF& point) {
  const auto it = _entries.constFind(stableId);
  if (it == _entries.constEnd()) return _inner ? _inner->tap(stableId, point) : false;
  Entry& e = **it;
  switch (e.geometry.hitTest(point)) {
    case TaskCardGeometry::Hit::doneBox:
      e.actions->toggleDone();
      return true;
    case TaskCardGeometry::Hit::menu:
      _openMenu(stableId, e.geometry.menuButton.bottomLeft());
      return true;
    case TaskCardGeometry::Hit::none:
      break;
  }
  // A tap beside the controls is reported as not taken, which leaves it to the list.
  return false;
}

// A card takes no double tap. The inner content is not asked about card rows, here or in the calls
// below.
bool TaskCardContent::doubleTap(const QString& stableId, const QPointF& point) {
  if (_entries.contains(stableId)) return false;
  return _inner ? _inner->doubleTap(stableId, point) : false;
}

bool TaskCardContent::takesLongPress(const QString& stableId, const QPointF& point) const {
  return !_entries.contains(stableId) && _inner && _inner->takesLongPress(stableId, point);
}

void TaskCardContent::longPress(const QString& stableId, const QPointF& point) {
  if (!_entries.contains(stableId) && _inner) _inner->longPress(stableId, point);
}

QImage TaskCardContent::heldPicture(const QString& stableId) const {
  return !_entries.contains(stableId) && _inner ? _inner->heldPicture(stableId) : QImage();
}

std::vector<MessageMediaContent::Control> TaskCardContent::controls(const QString& stableId) const {
  return !_entries.contains(stableId) && _inner ? _inner->controls(stableId) : std::vector<Control>();
}

void TaskCardContent::activate(const QString& stableId, int index) {
  if (!_entries.contains(stableId) && _inner) _inner->activate(stableId, index);
}

// The result is owned by the entry and dies with it, so a caller that keeps it needs a guarded
// pointer, as _openMenu() does.
TaskCardActions* TaskCardContent::card(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? nullptr : (*it)->actions.get();
}

const TaskCardGeometry* TaskCardContent::cardGeometry(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? nullptr : &(*it)->geometry;
}

QImage TaskCardContent::avatarPicture(const QString& stableId, const QString& url) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? QImage() : (*it)->pictures.value(url);
}

void TaskCardContent::_openMenu(const QString& stableId, const QPointF& at) {
  TaskCardActions* actions = card(stableId);
  if (!actions) return;
  if (_menu) _menu->deleteLater();
  auto* menu = new QMenu(_host ? _host->window() : nullptr);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setAccessibleName(QStringLiteral("Действия задачи"));
  _menu = menu;
  std::function<void()> forward;
  // Left empty without a forward service, which also tells menuItems() that forwarding is not
  // available.
  if (_services.forward) forward = [f = _services.forward, stableId] { f(stableId); };
  // popup() returns at once and the choice comes later, when the entry may have been replaced; the
  // guard then turns the click into a no-op.
  QPointer<TaskCardActions> guard(actions);
  for (const auto& item : TaskCardActions::menuItems(bool(forward), actions->canComment())) {
    QAction* action = menu->addAction(item.label);
    action->setData(item.key);
    connect(action, &QAction::triggered, this, [guard, key = item.key, forward] {
      if (guard) guard->runMenuAction(key, forward);
    });
  }
  Q_UNUSED(at);
  menu->popup(QCursor::pos());
}

}  // namespace tamrix
