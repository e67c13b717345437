/*
 * Shows a message search in one of three states: a spinner, a "nothing found" text or a scrolling
 * column of rows. setResults() chooses the state; the first two are painted directly on this
 * widget while the scroll area is hidden, and the third consists of child widgets. Rows are
 * rebuilt only when the sequence of message ids changes. A tap travels from the row through its
 * callback to the resultTapped signal, carrying the row's own copy of the message.
 */
#include "features/conversation/screens/conversation_search_results.h"

#include "design/glass_painter.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/glass/glass_spinner.h"
#include "widgets/glass/transparent_scroll.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// One found message: the avatar, the sender's name, two lines of its text and its time.
class ResultRow : public QWidget {
public:
  static constexpr int kHeight = 72;

  ResultRow(Message message, AvatarCacheService& avatars, std::function<void(const Message&)> onTap)
      : _message(std::move(message)), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("search_result"));
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    CachedAvatarParams avatar;
    avatar.avatarUrl = _message.senderAvatarUrl;
    avatar.name = _message.senderName;
    avatar.size = 40;
    auto* picture = new CachedAvatar(avatar, avatars, this);
    // Lets a tap on the avatar reach the row beneath it.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    // (72 - 40) / 2 = 16, so the avatar has the same 16 px of room at its left, top and bottom.
    picture->setGeometry(16, (kHeight - 40) / 2, 40, 40);
    setAccessibleName(title() + QLatin1Char(' ') + _message.content);
  }

  // The fallback applies only when there is no sender name at all; an empty name is shown as it
  // is.
  QString title() const { return _message.senderName.value_or(QStringLiteral("User")); }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QString time = ConversationSearchResults::rowTime(_message);
    const QFont timeFont = glassFont(s, 12);
    const double timeWidth = QFontMetricsF(timeFont).horizontalAdvance(time);
    // The text column starts at 68. In a row 400 wide it ends at 384, which leaves 316 for the
    // message text.
    const double left = 16 + 40 + 12, right = width() - 16.0;
    p.setFont(timeFont);
    p.setPen(withAlpha(s.scheme.onSurface, 0.55));
    p.drawText(QRectF(right - timeWidth, 12, timeWidth, 18), Qt::AlignRight | Qt::AlignVCenter, time);
    // The name stops 8 px before the time, so the time is measured first. With a time 60 wide in a
    // 400 px row, the name gets 316 - 68 = 248.
    const double textRight = right - timeWidth - 8;
    const QFont titleFont = glassFont(s, 15, 600);
    p.setFont(titleFont);
    p.setPen(s.scheme.onSurface);
    p.drawText(QRectF(left, 10, textRight - left, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(titleFont).elidedText(title(), Qt::ElideRight, textRight - left));
    // At most two lines of the text, the second cut with an ellipsis.
    const QFont bodyFont = glassFont(s, 13);
    const QFontMetricsF metrics(bodyFont);
    const double width = right - left;
    // simplified() turns line breaks and runs of spaces into single spaces, so blank lines in a
    // message cannot use up the two lines available.
    QTextLayout layout(_message.content.simplified(), bodyFont);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    for (int k = 0; k < 2; ++k) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      // The end of the last line within the whole text, which shows whether anything was left out.
      // If the lines take 45 and 40 of 120 characters, this ends at 85 and the second line gets an
      // ellipsis.
      consumed = line.textStart() + line.textLength();
      lines << layout.text().mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // The ellipsis is appended first because the last line may fit the width by itself, and
    // elidedText() would then add none. If the longer text is too wide, it is cut to fit.
    if (!lines.isEmpty() && consumed < layout.text().size())
      lines.last() = metrics.elidedText(lines.last() + QStringLiteral(" …"), Qt::ElideRight, width);
    p.setFont(bodyFont);
    p.setPen(withAlpha(s.scheme.onSurface, 0.75));
    for (int k = 0; k < lines.size(); ++k)
      p.drawText(QRectF(left, 32 + k * metrics.height(), width, metrics.height()), Qt::AlignLeft, lines[k]);
    p.setPen(QPen(withAlpha(s.scheme.onSurface, 0.06), 1));
    p.drawLine(QPointF(left, height() - 0.5), QPointF(right, height() - 0.5));
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    // Qt delivers the release to the widget that was pressed, so the position check drops a press
    // that was dragged off the row.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap(_message);
  }

private:
  Message _message;
  std::function<void(const Message&)> _onTap;
};

}  // namespace

QString ConversationSearchResults::rowTime(const Message& message) {
  return ChatConversationScreenState::searchResultTime(message.timestamp);
}

ConversationSearchResults::ConversationSearchResults(AvatarCacheService& avatars, QWidget* parent)
    : QWidget(parent), _avatars(avatars) {
  setObjectName(QStringLiteral("search_results"));
  setAttribute(Qt::WA_TranslucentBackground);
  _scroll = new QScrollArea(this);
  _scroll->setWidgetResizable(true);
  _content = new QWidget;
  _column = new QVBoxLayout(_content);
  // The top and bottom room belongs to the scrolled content, so rows move through it while
  // scrolling.
  _column->setContentsMargins(0, kTopRoom, 0, kBottomRoom);
  _column->setSpacing(0);
  // This stretch holds the rows at the top. It must remain the last layout item, since
  // setResults() counts on it.
  _column->addStretch(1);
  setTransparentScrollContent(_scroll, _content);
}

// While searching, the rows stay hidden even if `visible` has entries, though they are still
// brought up to date underneath.
void ConversationSearchResults::setResults(bool searching, const QList<Message>& visible) {
  _searching = searching;
  _empty = !searching && visible.isEmpty();
  _scroll->setVisible(!searching && !visible.isEmpty());
  // Only ids and their order are compared. Equal sequences keep the existing row widgets, and with
  // them the scroll position.
  bool same = _shown.size() == visible.size();
  for (qsizetype k = 0; same && k < visible.size(); ++k)
    same = _shown[k].stableMessageId() == visible[k].stableMessageId();
  if (!same) {
    _shown = visible;
    // Stops at one item, the stretch. takeAt() only detaches an item, so the widget and the item
    // are both deleted here.
    while (_column->count() > 1) {
      QLayoutItem* item = _column->takeAt(0);
      delete item->widget();
      delete item;
    }
    // Inserting at 0, 1, 2 and so on keeps the message order and pushes the stretch along behind
    // the rows.
    int at = 0;
    for (const Message& message : visible) {
      _column->insertWidget(at++,
                            new ResultRow(message, _avatars, [this](const Message& m) { Q_EMIT resultTapped(m); }));
    }
  }
  update();
}

QList<QWidget*> ConversationSearchResults::rows() const {
  QList<QWidget*> out;
  // The stretch has no widget, so it is left out.
  for (int k = 0; k < _column->count(); ++k)
    if (QWidget* w = _column->itemAt(k)->widget()) out << w;
  return out;
}

void ConversationSearchResults::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _scroll->setGeometry(rect());
}

void ConversationSearchResults::paintEvent(QPaintEvent*) {
  // With rows on show, the scroll area covers this widget and there is nothing to paint.
  if (!_searching && !_empty) return;
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_searching) {
    const QRectF box(width() / 2.0 - 14, height() / 2.0 - 14, 28, 28);
    paintGlassSpinner(p, box, s.scheme.primary, 3, 0.25);
    return;
  }
  p.setFont(glassFont(s, 15));
  p.setPen(withAlpha(s.scheme.onSurface, 0.6));
  p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Ничего не найдено"));
}

}  // namespace tamrix
