// The selection of a bot's formatted text inside its bubble: a drag selects, Ctrl+C copies, a
// right click on the selection opens the standard menu (copy, select all). Part of MessageListView.
#include "features/conversation/widgets/bubbles/text_bubble_layout.h"
#include "features/conversation/widgets/message_list_source.h"
#include "features/conversation/widgets/message_list_view.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>

namespace tamrix {

QString MessageListView::selectedText() const {
  if (!_textSelection) return {};
  const MessageBubbleGeometry* g = bubbleGeometry(_textSelection->id);
  return g && g->text ? _textSelection->selectedText(*g->text) : QString();
}

bool MessageListView::_startTextSelection(const QString& id, const MessageBubbleGeometry& g, const QPointF& local,
                                          const QPointF& at) {
  if (_textSelection) {
    // A new press lets go of the old selection.
    _textSelection.reset();
    viewport()->update();
  }
  if (!g.text || !g.text->botText) return false;
  const QPointF inContent = local - g.content.topLeft();
  if (!g.text->body.contains(inContent)) return false;
  const std::optional<int> position = TextBubbleSelection::positionAt(*g.text, inContent);
  if (!position) return false;
  _textSelection = TextBubbleSelection{id, *position, *position, at, false};
  return true;
}

bool MessageListView::_dragTextSelection(const QPointF& at) {
  if (!_textSelection || !_source) return false;
  if (!_textSelection->dragging &&
      (at - _textSelection->pressedAt).manhattanLength() < QApplication::startDragDistance())
    return false;
  const MessageBubbleGeometry* g = bubbleGeometry(_textSelection->id);
  if (!g || !g->text) return false;
  // The row's top in the viewport: its bubble sits at the bottom of its placed area.
  const double viewBottom = viewport()->height();
  for (const Placed& p : layoutWindow()) {
    if (p.row >= _source->count()) continue;
    if (_source->at(_source->count() - 1 - p.row).stableMessageId() != _textSelection->id) continue;
    const double top = viewBottom - (p.bottom - _pixels) - g->height;
    const QPointF local(at.x(), at.y() - top);
    if (const auto position = TextBubbleSelection::positionAt(*g->text, local - g->content.topLeft())) {
      _textSelection->cursor = *position;
      _textSelection->dragging = true;
      viewport()->update();
    }
    return _textSelection->dragging;
  }
  return false;
}

bool MessageListView::_textSelectionMenu(const QString& id, const MessageBubbleGeometry& g, const QPointF& local,
                                         const QPoint& global) {
  if (!_textSelection || _textSelection->id != id || !g.text ||
      !_textSelection->contains(*g.text, local - g.content.topLeft()))
    return false;
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("text_selection_menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  connect(menu->addAction(QStringLiteral("Копировать")), &QAction::triggered, this,
          [this] { QApplication::clipboard()->setText(selectedText()); });
  connect(menu->addAction(QStringLiteral("Выделить всё")), &QAction::triggered, this, [this, id] {
    const MessageBubbleGeometry* geometry = bubbleGeometry(id);
    if (!geometry || !geometry->text) return;
    _textSelection = TextBubbleSelection::all(id, *geometry->text);
    viewport()->update();
  });
  menu->popup(global);
  return true;
}

void MessageListView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy) && _textSelection && _textSelection->range()) {
    QApplication::clipboard()->setText(selectedText());
    event->accept();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

}  // namespace tamrix
