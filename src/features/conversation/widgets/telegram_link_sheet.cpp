/*
 * Shows a list of link actions in a panel at the bottom of a window and hands the chosen one to an
 * awaiting caller. pick calls open, which wraps the sheet in a glass panel on an overlay and then
 * waits for the overlay's result. The sheet knows nothing of the overlay: its rows report their
 * index through a callback, and open supplies callbacks that close the overlay with that index or
 * with none. pick then turns the index back into an entry of its own copy of the list.
 */
#include "features/conversation/widgets/telegram_link_sheet.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_container.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <memory>

namespace tamrix {

namespace {

QColor alpha(QColor c, double a) {
  c.setAlphaF(float(a));
  return c;
}

// Without a family in the style the default font's family stays.
QFont fontOf(const GlassStyle& style, int pixels, int weight) {
  QFont f;
  if (!style.fontFamily.isEmpty()) f.setFamily(style.fontFamily);
  f.setPixelSize(pixels);
  f.setWeight(QFont::Weight(weight));
  return f;
}

void paintEntryIcon(QPainter& p, TelegramSheetEntry::Action action, const QRectF& box, const QColor& c) {
  QPen pen(c, 1.6);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // The inset leaves room for the pen's width and round caps; a 24 px box gives 18 px to draw in.
  const QRectF r = box.adjusted(3, 3, -3, -3);
  switch (action) {
    case TelegramSheetEntry::Action::open: {
      // The frame runs from the middle of the top edge round to the middle of the right edge,
      // leaving the top right corner open for the arrow.
      QPainterPath frame;
      frame.moveTo(r.center().x(), r.top());
      frame.lineTo(r.left(), r.top());
      frame.lineTo(r.left(), r.bottom());
      frame.lineTo(r.right(), r.bottom());
      frame.lineTo(r.right(), r.center().y());
      p.drawPath(frame);
      p.drawLine(r.center(), r.topRight());
      p.drawLine(r.topRight(), QPointF(r.right() - r.width() * 0.4, r.top()));
      p.drawLine(r.topRight(), QPointF(r.right(), r.top() + r.height() * 0.4));
      break;
    }
    case TelegramSheetEntry::Action::copy:
      // Two outlines, each 0.7 by 0.75 of the area, in opposite corners, so that together they
      // span it exactly.
      p.drawRoundedRect(QRectF(r.left() + r.width() * 0.3, r.top(), r.width() * 0.7, r.height() * 0.75), 2, 2);
      p.drawRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.25, r.width() * 0.7, r.height() * 0.75), 2, 2);
      break;
    case TelegramSheetEntry::Action::addToSubscriptions:
      // Lines at 0.15, 0.45 and 0.75 of the height; the last is shorter to make room for the plus,
      // whose strokes cross at 0.8 of the width and height.
      for (int i = 0; i < 3; ++i) {
        const double y = r.top() + r.height() * (0.15 + 0.3 * i);
        p.drawLine(QPointF(r.left(), y), QPointF(r.left() + r.width() * (i == 2 ? 0.4 : 0.6), y));
      }
      p.drawLine(QPointF(r.right() - r.width() * 0.2, r.center().y()),
                 QPointF(r.right() - r.width() * 0.2, r.bottom()));
      p.drawLine(QPointF(r.right() - r.width() * 0.4, r.bottom() - r.height() * 0.2),
                 QPointF(r.right(), r.bottom() - r.height() * 0.2));
      break;
  }
}

// One dense row of the sheet: the icon in the theme's primary colour, the title in semi-bold and
// the subtitle at 12 px in the secondary text colour, two lines at most, cut with an ellipsis.
class TelegramLinkActionTile : public QWidget {
public:
  TelegramLinkActionTile(TelegramSheetEntry entry, std::function<void()> onTap)
      : _entry(std::move(entry)), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("telegram_link_action"));
    // The tile paints its own text, so a screen reader learns the title from this name.
    setAccessibleName(_entry.title);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the tile when the pointer enters or leaves, which the highlight in
    // paintEvent relies on.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(56);
  }
  QSize sizeHint() const override { return {320, 60}; }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& style = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || hasFocus()) {
      p.setPen(Qt::NoPen);
      p.setBrush(alpha(style.scheme.onSurface, 0.06));
      p.drawRoundedRect(QRectF(rect()).adjusted(0, 1, 0, -1), 12, 12);
    }
    paintEntryIcon(p, _entry.action, QRectF(12, height() / 2.0 - 12, 24, 24), style.scheme.primary);
    // The text starts 16 px after the icon (12 + 24 + 16 = 52) and ends 12 px before the right
    // edge.
    const QRectF text(52, 8, width() - 64, height() - 16);
    const QFont title = fontOf(style, 14, QFont::DemiBold);
    const QFont sub = fontOf(style, 12, QFont::Normal);
    const QFontMetricsF tm(title);
    const QFontMetricsF sm(sub);
    p.setFont(title);
    p.setPen(style.scheme.onSurface);
    p.drawText(QRectF(text.left(), text.top(), text.width(), tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(_entry.title, Qt::ElideRight, text.width()));
    p.setFont(sub);
    p.setPen(style.scheme.onSurfaceVariant.isValid() ? style.scheme.onSurfaceVariant : style.scheme.onSurface);
    const QRectF subBox(text.left(), text.top() + tm.height() + 2, text.width(), sm.lineSpacing() * 2);
    // Two lines at most: the second takes the rest, cut to fit.
    const QString whole = _entry.subtitle;
    QString first = whole;
    // Finds the longest head that fits, stepping back a word at a time. In "aa bb cc" the cut goes
    // from 8 to 5, then to 2. Searching from cut - 1 steps past the space just tried, so the loop
    // moves on each time. Where no space is left it drops single characters, so a long unbroken
    // word is split. A space at position 0 does not count, as it would leave the first line empty.
    int cut = whole.size();
    while (cut > 0 && sm.horizontalAdvance(whole.left(cut)) > text.width()) {
      const int space = whole.lastIndexOf(QLatin1Char(' '), cut - 1);
      cut = space > 0 ? space : cut - 1;
    }
    first = whole.left(cut);
    // Trimming removes the space at the cut, which would indent the second line.
    const QString rest = whole.mid(cut).trimmed();
    p.drawText(QRectF(subBox.left(), subBox.top(), subBox.width(), sm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
               first);
    if (!rest.isEmpty()) {
      p.drawText(QRectF(subBox.left(), subBox.top() + sm.lineSpacing(), subBox.width(), sm.lineSpacing()),
                 Qt::AlignLeft | Qt::AlignVCenter, sm.elidedText(rest, Qt::ElideRight, subBox.width()));
    }
  }
  // QWidget would ignore the press and pass it on to the parent; accepting it ends it at the tile.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Other keys go to QWidget, which leaves them unaccepted for the parent widgets.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && _onTap)
      return _onTap();
    QWidget::keyPressEvent(event);
  }

private:
  TelegramSheetEntry _entry;
  std::function<void()> _onTap;
};

}  // namespace

TelegramLinkSheet::TelegramLinkSheet(const QList<TelegramSheetEntry>& entries, std::function<void(int entry)> onEntry,
                                     std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("telegram_link_sheet"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < entries.size(); ++i) {
    // Each tile keeps its own copy of the callback and of i, so neither depends on this
    // constructor's locals.
    auto* tile = new TelegramLinkActionTile(entries[i], [onEntry, i] {
      if (onEntry) onEntry(i);
    });
    _rows << tile;
    layout->addWidget(tile);
  }
  layout->addSpacing(4);
  // A text button, as light as the rows above it.
  auto* cancel = new AppButton(QStringLiteral("Отмена"), std::move(onCancel), AppButtonType::tertiary);
  cancel->setObjectName(QStringLiteral("telegram_link_cancel"));
  cancel->setFullWidth(true);
  _cancel = cancel;
  layout->addWidget(cancel);
}

GlassOverlay* TelegramLinkSheet::open(QWidget* window, const QList<TelegramSheetEntry>& entries) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, kBarrierAlpha));
  // The callbacks hold a guarded pointer, so a tap that arrives after the overlay is gone does
  // nothing.
  QPointer<GlassOverlay> guard(overlay);
  auto* panel = new GlassContainer;
  panel->setObjectName(QStringLiteral("telegram_link_panel"));
  panel->setBlurStrength(10);
  panel->setFillOpacity(0.1);
  // The kit draws no backdrop blur, so the panel is filled with the surface a blurred one would
  // show over the rows behind it.
  const QColor surface = glassStyleOf(window).scheme.surface;
  panel->setFillColors(std::make_pair(alpha(surface, 0.94), alpha(surface, 0.86)));
  panel->setCornerRadius(22);
  panel->setPadding(QMargins(12, 12, 12, 12));
  panel->setChild(new TelegramLinkSheet(
      entries,
      [guard](int entry) {
        if (guard) guard->close(entry);
      },
      [guard] {
        if (guard) guard->close();
      }));
  // Fits the card to the window with 16 px free at each side, at most 520 wide and centred: a 400
  // px window gives 368 at x = 16, a 1000 px one 520 at x = 240. A card too tall for the window is
  // cut to the height between the margins.
  overlay->setCard(panel, [](const QSize& window, QWidget* card) {
    const int width = std::min(window.width() - 2 * kSideMargin, 520);
    const int height = std::min(card->sizeHint().height(), window.height() - 2 * kSideMargin);
    return QRect((window.width() - width) / 2, window.height() - kSideMargin - height, width, height);
  });
  overlay->open();
  return overlay;
}

// The arguments are taken by value because the coroutine goes on after the caller's expression has
// ended. A vanished window, a cancel and an index outside the list all give none.
QCoro::Task<std::optional<TelegramSheetEntry>> TelegramLinkSheet::pick(QPointer<QWidget> window,
                                                                       QList<TelegramSheetEntry> entries) {
  if (!window) co_return std::nullopt;
  QPointer<GlassOverlay> overlay = open(window, entries);
  const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
  // The second test matters: an invalid QVariant converts to 0, which would read as a choice of
  // the first entry.
  if (!result || !result->isValid()) co_return std::nullopt;
  const int index = result->toInt();
  if (index < 0 || index >= entries.size()) co_return std::nullopt;
  co_return entries[index];
}

}  // namespace tamrix
