/*
 * Paints the whole comment list in one widget, with no child widget per row. setState() takes the
 * data and asks for a new layout and a repaint; the display is then a spinner, an empty notice or
 * the rows. _rowHeight() serves both heightForWidth() and paintEvent(), so the space reserved and
 * the space painted agree. A timer moves the spinner only while the list is loading and visible.
 */
#include "features/tasks/widgets/task_comments_list_view.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/glass_spinner.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace tamrix {
namespace {

// In a list 400 wide, the cards start at x 52 and are 348 wide, which leaves 324 for the text
// inside the padding.
constexpr int kAvatar = 40;
constexpr int kGap = 12;
constexpr int kPad = 12;
constexpr int kRowSpacing = 10;
constexpr int kEmptyHeight = 180;

QFont listViewFontOf(const QWidget* w, double pixels, int weight) {
  QFont f = w->font();
  f.setPixelSize(int(pixels));
  f.setWeight(QFont::Weight(weight));
  return f;
}

}  // namespace

TaskCommentsListView::TaskCommentsListView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("task_comments_list"));
  setAttribute(Qt::WA_TranslucentBackground);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // QScrollArea asks a resizable widget for heightForWidth() only when its policy has this flag;
  // without it, wrapped comments would not get their real height.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  _spin = new QTimer(this);
  _spin->setInterval(16);
  connect(_spin, &QTimer::timeout, this, [this] {
    // A turn takes 1 / 0.016 = 62.5 steps of 16 ms, about one second; fmod keeps the phase below
    // 1.
    _phase = std::fmod(_phase + 0.016, 1.0);
    update();
  });
  setAccessibleName(QStringLiteral("Комментарии"));
}

void TaskCommentsListView::setState(bool loading, std::vector<TaskCommentRow> rows) {
  // The dialog calls this at each controller change, also when only the sending flag moved, so
  // equal data returns before a new layout.
  if (loading == _loading && rows == _rows) return;
  _loading = loading;
  _rows = std::move(rows);
  setAccessibleDescription(_loading        ? QStringLiteral("Загрузка")
                           : _rows.empty() ? QStringLiteral("Пока нет комментариев")
                                           : QString::number(_rows.size()));
  _syncSpinner();
  updateGeometry();
  update();
}

// Called wherever loading or visibility may change. A hidden list stops the timer and so causes no
// repaints.
void TaskCommentsListView::_syncSpinner() {
  const bool run = _loading && isVisible();
  if (run && !_spin->isActive()) _spin->start();
  if (!run) _spin->stop();
}

void TaskCommentsListView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _syncSpinner();
}

void TaskCommentsListView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _syncSpinner();
}

// Adds padding, author line, a gap of 4, wrapped text and padding. With an author line of 17 and
// text of 34 that is 12 + 17 + 4 + 34 + 12 = 79; the avatar's 40 is the least. paintEvent() places
// the text by the same numbers, so fonts and paddings have to change in both.
int TaskCommentsListView::_rowHeight(const TaskCommentRow& row, int width) const {
  const int textWidth = std::max(40, width - kAvatar - kGap - 2 * kPad);
  const QFontMetrics head(listViewFontOf(this, 14, QFont::Bold));
  const QFontMetrics body(listViewFontOf(this, 14, QFont::Normal));
  const QRect text = body.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, row.text);
  return std::max(kAvatar, kPad + head.height() + 4 + text.height() + kPad);
}

// The spacing is counted after the last row too, as in paintEvent(): two rows of 62 give 144.
int TaskCommentsListView::heightForWidth(int width) const {
  if (_loading || _rows.empty()) return kEmptyHeight;
  int h = 0;
  for (const auto& row : _rows) h += _rowHeight(row, width) + kRowSpacing;
  return h;
}

QSize TaskCommentsListView::sizeHint() const { return {400, heightForWidth(400)}; }

void TaskCommentsListView::paintEvent(QPaintEvent*) {
  const GlassStyle& style = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor secondary = style.scheme.onSurfaceVariant;
  if (_loading) {
    const QRectF box(width() / 2.0 - 16, height() / 2.0 - 16, 32, 32);
    paintGlassSpinner(p, box, style.accent, 3, _phase);
    return;
  }
  if (_rows.empty()) {
    // At the empty height of 180 the icon spans 38 to 102 and the text 114 to 138, so the pair
    // sits near the middle.
    const QRectF icon(width() / 2.0 - 32, height() / 2.0 - 52, 64, 64);
    paintGlassIcon(p, GlassIcon::chatBubble, icon, withAlpha(secondary, 0.45));
    p.setFont(listViewFontOf(this, 16, QFont::Normal));
    p.setPen(secondary);
    p.drawText(QRectF(0, icon.bottom() + 12, width(), 24), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("Пока нет комментариев"));
    return;
  }
  const QFont head = listViewFontOf(this, 14, QFont::Bold);
  const QFont small = listViewFontOf(this, 12, QFont::Normal);
  const QFont body = listViewFontOf(this, 14, QFont::Normal);
  int y = 0;
  for (const auto& row : _rows) {
    const int h = _rowHeight(row, width());
    // The letter avatar.
    const QRectF avatar(0, y, kAvatar, kAvatar);
    QLinearGradient fill(avatar.topLeft(), avatar.bottomRight());
    fill.setColorAt(0, style.accent);
    fill.setColorAt(1, style.accentViolet);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(avatar);
    p.setPen(Qt::white);
    p.setFont(listViewFontOf(this, 16, QFont::DemiBold));
    p.drawText(avatar, Qt::AlignCenter, row.letter);
    // The card with author, time and text.
    const QRectF card(kAvatar + kGap, y, width() - kAvatar - kGap, h);
    QPainterPath path;
    path.addRoundedRect(card, 12, 12);
    p.fillPath(path, withAlpha(style.scheme.surfaceVariant, style.dark ? 0.55 : 0.8));
    p.setPen(QPen(withAlpha(style.scheme.outlineVariant, 0.6), 1));
    // The brush still holds the avatar's gradient, which drawPath() would otherwise paint over the
    // card.
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    const QRectF inner = card.adjusted(kPad, kPad, -kPad, -kPad);
    // The time is measured first because the author gets what it leaves: of 324, a time 30 wide
    // and the gap of 12 leave 282, and a longer name is elided.
    const QFontMetrics timeMetrics(small);
    const int timeWidth = timeMetrics.horizontalAdvance(row.time);
    p.setFont(small);
    p.setPen(secondary);
    p.drawText(QRectF(inner.right() - timeWidth, inner.top(), timeWidth, QFontMetrics(head).height()),
               Qt::AlignRight | Qt::AlignVCenter, row.time);
    p.setFont(head);
    p.setPen(style.scheme.onSurface);
    const QFontMetrics headMetrics(head);
    const QString author = headMetrics.elidedText(row.author, Qt::ElideRight, int(inner.width()) - timeWidth - kGap);
    p.drawText(QRectF(inner.left(), inner.top(), inner.width() - timeWidth - kGap, headMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter, author);
    p.setFont(body);
    p.drawText(QRectF(inner.left(), inner.top() + headMetrics.height() + 4, inner.width(), inner.height()),
               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, row.text);
    y += h + kRowSpacing;
  }
}

}  // namespace tamrix
