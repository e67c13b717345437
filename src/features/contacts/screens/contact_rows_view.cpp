/*
 * Lays out, paints and hit-tests a vertical list of contact cards as one widget, finding a row by
 * arithmetic on a fixed pitch instead of through child widgets. Painting, mouse handling and the
 * painted controls all take their rectangles from `_layout`, so what is drawn and what answers
 * agree. The mouse reaches a part by its point, the keyboard and accessibility by one flat control
 * index, and both end in the same tap signals. A press lives in `_pressRow` until a wandering
 * move, the release or a new row list clears it. Whatever changes the number of controls has to
 * refresh the focus policy afterwards.
 */
#include "features/contacts/screens/contact_rows_view.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/avatars/avatar_pictures.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/controls/glass_accessibility.h"
#include "widgets/glass/controls/painted_control_focus.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

#include <algorithm>

namespace tamrix {

namespace {

// The distance from the top of one card to the top of the next, 98 + 8 = 106. Row lookup, the
// dirty range in painting and the total height all divide or multiply by it, which holds only
// while all cards are equally high.
constexpr int kPitch = ContactRowsView::kCardHeight + ContactRowsView::kSpacing;
// The card's own padding plus the row's inner margin; a compact card keeps less of it.
constexpr double kInsetX = 20;
constexpr double kCompactInsetX = 12;
constexpr double kGap = 8;
constexpr double kBadgeWidth = 20;
constexpr double kButtonRadius = 10;
// The three text lines: presence, name and slot, their heights and the gap between them.
constexpr double kLineHeights[] = {16, 22, 18};
constexpr double kLineGap = 2;
// The block with a one-line presence: 60 px, which leaves 19 px above and below in a 98 px card.
// The figures repeat `kLineHeights`, so a changed line height has to be changed here too.
constexpr double kTextHeight = 16 + 22 + 18 + 2 * kLineGap;

// Starts from the application's default font, not the widget's own. A fractional pixel size is cut
// to a whole one.
QFont fontOf(double pixels, int weight) {
  QFont font;
  font.setPixelSize(int(pixels));
  font.setWeight(QFont::Weight(weight));
  return font;
}

}  // namespace

ContactRowsView::ContactRowsView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("contact_rows"));
  // Every part of a row answers a click.
  setCursor(Qt::PointingHandCursor);
  installGlassAccessibility();
  _focus = new PaintedControlFocus(this, this);
  _focus->setKeyboardEntryOnly(true);
  // After the focus handler's own filter: a key that moved the ring scrolls its control into view.
  installEventFilter(this);
  // Single shot, so one press gives at most one long press.
  _longPress.setSingleShot(true);
  _longPress.setInterval(kLongPressMs);
  connect(&_longPress, &QTimer::timeout, this, [this] {
    // `_pressRow` stays set after the signal: the release still has to come and be swallowed. The
    // flag is raised before the signal, so a release that arrives while a slot is running already
    // counts as the end of a held press.
    if (_pressRow < 0 || _pressRow >= int(_rows->size())) return;
    _longPressFired = true;
    Q_EMIT avatarLongPressed(_pressRow);
  });
  setFixedHeight(1);
  _focus->refreshFocusPolicy();
}

void ContactRowsView::setButtons(bool profile, bool call) {
  // Unchanged switches return early, so repeated calls cost no repaint. A real change alters both
  // the layout of all cards and the number of controls per row.
  if (profile == _profile && call == _call) return;
  _profile = profile;
  _call = call;
  update();
  _focus->refreshFocusPolicy();
}

void ContactRowsView::setRows(ContactRows rows) {
  // `_rows` is never left null, as the rest of the class dereferences it unchecked; a null list
  // becomes an empty one.
  if (!rows) rows = std::make_shared<const std::vector<ContactRow>>();
  const ContactRows old = std::move(_rows);
  _rows = std::move(rows);
  const int count = int(_rows->size());
  // The last card has no spacing under it: three rows take 3 * 106 - 8 = 310 px. An empty list
  // keeps a height of 1.
  setFixedHeight(std::max(1, count * kPitch - (count > 0 ? kSpacing : 0)));
  // Only a row that reads differently from the one that was in its place is painted again.
  for (int i = 0; i < std::max(count, int(old->size())); ++i) {
    // Rows are compared by place, not by contact. One contact inserted at the top shifts the
    // others and repaints nearly all; places that only the longer of the two lists has are
    // repainted too.
    if (i < count && i < int(old->size()) && (*_rows)[size_t(i)] == (*old)[size_t(i)]) continue;
    update(rowRect(i));
  }
  // A press under way is dropped, since its index may now belong to another contact. The release
  // that follows then finds no pressed row and emits nothing.
  _longPress.stop();
  _pressRow = -1;
  _focus->refreshFocusPolicy();
}

void ContactRowsView::setAvatarPictures(AvatarPictures* pictures) {
  // Disconnecting first also covers the same object being set twice, which would otherwise leave
  // two connections and two updates per change.
  if (_avatars) _avatars->disconnect(this);
  _avatars = pictures;
  if (_avatars) connect(_avatars, &AvatarPictures::changed, this, qOverload<>(&QWidget::update));
  update();
}

QSize ContactRowsView::sizeHint() const { return {360, height()}; }

QRect ContactRowsView::rowRect(int index) const { return QRect(0, index * kPitch, width(), kCardHeight); }

bool ContactRowsView::isCompact() const {
  // The text column of the card laid out in one row: everything else at its full width.
  const int buttons = (_profile ? 1 : 0) + (_call ? 1 : 0);
  // With both buttons the parts take 40 + 50 + 8 + 8 + 20 + 2 * 44 = 214 px, so a view of 414 px
  // still has one row and 413 px is compact. Without buttons the limit falls to 326 px. The sum
  // mirrors the one-row branch of `_layout`; a gap changed there must be changed here.
  const double parts = 2 * kInsetX + kAvatar + kGap + kGap + kBadgeWidth + buttons * (kButton + kGap);
  return width() - parts < kNameRoom;
}

ContactRowsView::CardLayout ContactRowsView::_layout(int index) const {
  CardLayout l;
  const QRect row = rowRect(index);
  const bool compact = isCompact();
  const double inset = compact ? kCompactInsetX : kInsetX;
  const double middle = row.center().y() + 0.5;
  l.avatar = QRectF(row.left() + inset, middle - kAvatar / 2.0, kAvatar, kAvatar);
  const double textLeft = l.avatar.right() + kGap;
  // `QRect::right()` is the last pixel inside the rectangle, so 1 is added to get the edge itself.
  const double right = row.right() + 1 - inset;
  // A last-seen line longer than its box takes a second line rather than losing its end.
  const QString& presence = (*_rows)[size_t(index)].presence;
  // Measured in the same size and weight, 12 and 600, that `_paintRow` draws the presence with.
  // Should the two differ, a line could be given one row of text and still be cut.
  const auto presenceLines = [&presence](double width) {
    return QFontMetricsF(fontOf(12, 600)).horizontalAdvance(presence) > width ? 2 : 1;
  };
  if (!compact) {
    // One row: avatar, the three lines, the key mark, the profile and call buttons.
    l.call = _call ? QRectF(right - kButton, middle - kButton / 2.0, kButton, kButton) : QRectF();
    // Parts are placed from the right edge inwards, and a button that is off gives its room to
    // what stands left of it. At 414 px with both buttons, call starts at 358, profile at 314 and
    // the badge at 286, and the text from 78 keeps exactly 200.
    const double profileRight = _call ? l.call.left() - kGap : right;
    l.profile = _profile ? QRectF(profileRight - kButton, middle - kButton / 2.0, kButton, kButton) : QRectF();
    const double badgeRight = _profile ? l.profile.left() - kGap : _call ? l.call.left() - kGap : right;
    l.badge = QRectF(badgeRight - kBadgeWidth, middle - 12, kBadgeWidth, 24);
    const double width = std::max(0.0, l.badge.left() - kGap - textLeft);
    l.presenceLines = presenceLines(width);
    // A second presence line adds 16 px and the block is centred again: the top margin goes from
    // 19 to 11 px.
    double y = row.top() + (row.height() - kTextHeight - (l.presenceLines - 1) * kLineHeights[0]) / 2.0;
    l.presence = QRectF(textLeft, y, width, l.presenceLines * kLineHeights[0]);
    y += l.presence.height() + kLineGap;
    l.name = QRectF(textLeft, y, width, kLineHeights[1]);
    y += kLineHeights[1] + kLineGap;
    l.slot = QRectF(textLeft, y, width, kLineHeights[2]);
    return l;
  }
  // Two rows: the presence line and the name across the card, then the slot, the key mark and the
  // buttons.
  const double width = std::max(0.0, right - textLeft);
  l.presenceLines = presenceLines(width);
  // The slot line shares its height with the buttons, so the block counts `kCompactButton` and not
  // the slot's 18 px: 16 + 2 + 22 + 2 + 30 = 72, or 88 with two presence lines, which leaves 5 px
  // above and below.
  const double block = l.presenceLines * kLineHeights[0] + kLineGap + kLineHeights[1] + kLineGap + kCompactButton;
  double y = row.top() + (row.height() - block) / 2.0;
  l.presence = QRectF(textLeft, y, width, l.presenceLines * kLineHeights[0]);
  y += l.presence.height() + kLineGap;
  l.name = QRectF(textLeft, y, width, kLineHeights[1]);
  y += kLineHeights[1] + kLineGap;
  const double buttonGap = 6;
  l.call = _call ? QRectF(right - kCompactButton, y, kCompactButton, kCompactButton) : QRectF();
  const double profileRight = _call ? l.call.left() - buttonGap : right;
  l.profile = _profile ? QRectF(profileRight - kCompactButton, y, kCompactButton, kCompactButton) : QRectF();
  const double badgeRight = _profile ? l.profile.left() - buttonGap : _call ? l.call.left() - buttonGap : right;
  l.badge = QRectF(badgeRight - kBadgeWidth, y + (kCompactButton - 24) / 2.0, kBadgeWidth, 24);
  // Only the slot gives up width to the badge and buttons. At 360 px with both buttons the
  // presence and name get 278 px and the slot 178.
  l.slot = QRectF(textLeft, y + (kCompactButton - kLineHeights[2]) / 2.0,
                  std::max(0.0, l.badge.left() - kGap - textLeft), kLineHeights[2]);
  return l;
}

// Each of these works out the whole layout again, text measurement included. The index must be
// that of an existing row, because the presence text is read unchecked; `rowRect` is plain
// arithmetic and takes any index.
QRectF ContactRowsView::avatarRect(int index) const { return _layout(index).avatar; }
QRectF ContactRowsView::callRect(int index) const { return _layout(index).call; }
QRectF ContactRowsView::profileRect(int index) const { return _layout(index).profile; }
QRectF ContactRowsView::badgeRect(int index) const { return _layout(index).badge; }
QRectF ContactRowsView::presenceRect(int index) const { return _layout(index).presence; }
QRectF ContactRowsView::nameRect(int index) const { return _layout(index).name; }
QRectF ContactRowsView::slotRect(int index) const { return _layout(index).slot; }

int ContactRowsView::rowAt(const QPoint& point) const {
  if (point.y() < 0) return -1;
  // The division alone also hits the gap under a card, so the rectangle is checked as well: y =
  // 250 gives row 2, while y = 100 lies between rows 0 and 1 and gives -1.
  const int index = point.y() / kPitch;
  return index < int(_rows->size()) && rowRect(index).contains(point) ? index : -1;
}

QSet<int> ContactRowsView::takePaintedRows() { return std::exchange(_painted, {}); }

// Row and badge always count, so the stride is at least 2 and can be divided by.
int ContactRowsView::_stride() const { return 2 + (_profile ? 1 : 0) + (_call ? 1 : 0); }

// Expects an offset below `_stride()`. Without a profile button the call moves up to offset 2,
// which is why it is the fallthrough and not tied to 3.
ContactRowsView::Part ContactRowsView::_partOf(int offset) const {
  if (offset == 0) return Part::row;
  if (offset == 1) return Part::badge;
  if (offset == 2 && _profile) return Part::profile;
  return Part::call;
}

int ContactRowsView::paintedControlCount() const { return int(_rows->size()) * _stride(); }

PaintedControl ContactRowsView::paintedControl(int index) const {
  PaintedControl c;
  const int row = index / _stride();
  // The flat index is row * stride + offset: with both buttons, index 6 is row 1, offset 2, its
  // profile button. The sign is tested separately because -1 / 4 is 0 and would pass for the first
  // row. An index out of range yields a default control.
  if (index < 0 || row >= int(_rows->size())) return c;
  const ContactRow& r = (*_rows)[size_t(row)];
  switch (_partOf(index % _stride())) {
    case Part::row:
      c.name = r.name + QStringLiteral(", ") + r.presence;
      c.rect = rowRect(row);
      c.radius = glassStyleOf(this).cardRadius;
      // A row without a slot has no chat to open.
      c.enabled = !r.slot.isEmpty();
      break;
    case Part::badge:
      c.role = QAccessible::StaticText;
      c.name = r.verified ? QStringLiteral("Ключ подтверждён") : QStringLiteral("Ключ не подтверждён");
      c.rect = badgeRect(row);
      c.pressable = false;
      break;
    case Part::profile:
      c.name = QStringLiteral("Профиль ") + r.name;
      c.rect = profileRect(row);
      c.radius = kButtonRadius;
      break;
    case Part::call:
      c.name = QStringLiteral("Позвонить ") + r.name;
      c.description = QStringLiteral("Позвонить");
      c.rect = callRect(row);
      c.radius = kButtonRadius;
      break;
  }
  return c;
}

void ContactRowsView::activatePaintedControl(int index) {
  const int row = index / _stride();
  if (index < 0 || row >= int(_rows->size())) return;
  switch (_partOf(index % _stride())) {
    case Part::row:
      // The same slot condition as `enabled` in `paintedControl` and as in the mouse release; the
      // three have to stay alike.
      if (!(*_rows)[size_t(row)].slot.isEmpty()) Q_EMIT rowTapped(row);
      break;
    case Part::badge:
      break;
    case Part::profile:
      Q_EMIT profileTapped(row);
      break;
    case Part::call:
      Q_EMIT callTapped(row);
      break;
  }
}

int ContactRowsView::focusedPaintedControl() const { return _focus->current(); }

bool ContactRowsView::eventFilter(QObject* watched, QEvent* event) {
  // Queued, so the focused control is read only after the key or focus event has been dealt with,
  // including any move of the ring it caused. The event itself is passed on untouched.
  if (watched == this && (event->type() == QEvent::KeyPress || event->type() == QEvent::FocusIn))
    QMetaObject::invokeMethod(
        this, [this] { _revealFocused(); }, Qt::QueuedConnection);
  return QWidget::eventFilter(watched, event);
}

void ContactRowsView::_revealFocused() {
  const int current = _focus->current();
  if (current < 0) return;
  for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
      const QRect row = rowRect(current / _stride());
      // The whole card is brought into view even when one of its buttons has the focus: half the
      // height plus the spacing, 49 + 8 = 57 px, is kept free above and below its centre. Only the
      // nearest scroll area is moved.
      scroll->ensureVisible(row.center().x(), row.center().y(), 0, row.height() / 2 + kSpacing);
      return;
    }
  }
}

void ContactRowsView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect dirty = event->rect();
  const int first = std::max(0, dirty.top() / kPitch);
  // With no rows this is -1 and the loop does not run.
  const int last = std::min(int(_rows->size()) - 1, dirty.bottom() / kPitch);
  for (int i = first; i <= last; ++i) {
    // The dirty rectangle spans all that lies between two changed areas. If rows 0 and 5 changed,
    // it covers six rows, but the region touches only those two.
    if (!event->region().intersects(rowRect(i))) continue;
    _paintRow(p, i);
    _painted.insert(i);
  }
  const GlassStyle& s = glassStyleOf(this);
  // Drawn after the cards, so that none of them covers the ring.
  _focus->paintRing(p, s.tokens, s.dark);
}

void ContactRowsView::_paintRow(QPainter& p, int index) {
  const GlassStyle& s = glassStyleOf(this);
  const ContactRow& r = (*_rows)[size_t(index)];
  const QRect card = rowRect(index);
  // The card's glass is the same for every row: painted once, copied after.
  const double radius = s.cardRadius;
  const QString key =
      QStringLiteral("contact_card:%1x%2:%3:%4").arg(card.width()).arg(card.height()).arg(s.dark).arg(radius);
  _cardLayer.paint(p, card, key, [&s, card, radius](QPainter& layer) {
    layer.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Drawn from the layer's own origin, not the card's place in the view, so one layer serves all
    // rows. The half pixel puts the 1 px outline on whole pixels.
    path.addRoundedRect(QRectF(0.5, 0.5, card.width() - 1, card.height() - 1), radius, radius);
    layer.fillPath(path, s.tamrixColors.glassFill);
    layer.setPen(QPen(s.tamrixColors.glassOutline, 1));
    layer.drawPath(path);
  });

  const QRectF avatar = avatarRect(index);
  const QImage picture = _avatars ? _avatars->picture(r.avatar.avatarUrl, kAvatar) : QImage();
  CachedAvatar::paint(p, avatar, r.avatar, picture.isNull() ? nullptr : &picture,
                      AvatarColorMap::resolve(r.avatar.name, r.avatar.userId), CachedAvatar::botInfoOf(r.avatar),
                      QPalette());

  const CardLayout l = _layout(index);
  struct Line {
    const QString& text;
    double size;
    int weight;
    QColor colour;
    QRectF box;
    int lines;
  };
  const Line lines[] = {
      {r.presence, 12, 600, r.online ? s.tamrixColors.success : withAlpha(s.scheme.onSurface, 0.6), l.presence,
       l.presenceLines},
      {r.name, 16, 700, s.scheme.onSurface, l.name, 1},
      {r.slot, 13, 500, withAlpha(s.scheme.onSurface, 0.7), l.slot, 1},
  };
  for (const Line& line : lines) {
    p.setFont(fontOf(line.size, line.weight));
    p.setPen(line.colour);
    if (line.lines > 1) {
      // Wrapped at a word, the last line elided should even that not be enough.
      const QRectF first(line.box.topLeft(), QSizeF(line.box.width(), line.box.height() / line.lines));
      const QFontMetrics metrics = p.fontMetrics();
      QString rest = line.text;
      int cut = int(rest.size());
      // Steps back one space at a time until the first part fits. If 20 letters fit, "last seen
      // yesterday at 10:15" is tried at 28, 22 and then 19, giving "last seen yesterday" and "at
      // 10:15".
      while (cut > 0 && metrics.horizontalAdvance(rest.left(cut)) > int(line.box.width())) {
        const int space = int(rest.lastIndexOf(QLatin1Char(' '), cut - 1));
        cut = space > 0 ? space : 0;
      }
      // No usable space was found, as with one overlong word: the whole text goes to the first
      // line, elided, and the second stays empty.
      if (cut <= 0) cut = int(rest.size());
      p.drawText(first, Qt::AlignLeft | Qt::AlignVCenter,
                 metrics.elidedText(rest.left(cut), Qt::ElideRight, int(line.box.width())));
      p.drawText(first.translated(0, first.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 metrics.elidedText(rest.mid(cut).trimmed(), Qt::ElideRight, int(line.box.width())));
      continue;
    }
    p.drawText(line.box, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(line.text, Qt::ElideRight, int(line.box.width())));
  }

  p.setFont(fontOf(16, 700));
  p.setPen(r.verified ? s.tamrixColors.success : withAlpha(s.scheme.onSurface, 0.5));
  p.drawText(badgeRect(index), Qt::AlignCenter, r.verified ? QStringLiteral("✓") : QStringLiteral("○"));

  const QColor content = AppButton::contentFor(AppButtonType::secondary, s.dark);
  for (const auto& [box, icon] :
       {std::pair{profileRect(index), GlassIcon::person}, std::pair{callRect(index), GlassIcon::phone}}) {
    // A button that is off has an empty rectangle from `_layout`.
    if (box.isEmpty()) continue;
    QPainterPath square;
    square.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kButtonRadius, kButtonRadius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(content, 0.5), 1));
    p.drawPath(square);
    // The icon takes the middle half of its button: 18 px of 36, or 15 of 30 in a compact card.
    const double pad = box.width() / 4;
    paintGlassIcon(p, icon, box.adjusted(pad, pad, -pad, -pad), content);
  }
}

void ContactRowsView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // A press in the gap between cards gives -1, which the move and release handlers take as no
  // press.
  _pressRow = rowAt(event->position().toPoint());
  _pressPos = event->position().toPoint();
  _longPressFired = false;
  // Only the avatar answers a held press (its gallery).
  if (_pressRow >= 0 && avatarRect(_pressRow).contains(event->position())) _longPress.start();
}

void ContactRowsView::mouseMoveEvent(QMouseEvent* event) {
  if (_pressRow < 0) return;
  // A press that wanders is no tap and no long press.
  if ((event->position().toPoint() - _pressPos).manhattanLength() > 8 ||
      rowAt(event->position().toPoint()) != _pressRow) {
    _longPress.stop();
    _pressRow = -1;
  }
}

void ContactRowsView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || _pressRow < 0) return QWidget::mouseReleaseEvent(event);
  _longPress.stop();
  // Cleared before any signal goes out, so a slot that replaces the rows or opens a dialog finds
  // no press pending.
  const int row = std::exchange(_pressRow, -1);
  // The release of a held press is no tap on the card.
  if (std::exchange(_longPressFired, false) || row >= int(_rows->size())) return;
  if (rowAt(event->position().toPoint()) != row) return;
  const QPointF at = event->position();
  // The buttons are asked first because they lie inside the card; the rest of it, avatar and key
  // mark included, counts as the row. An absent button's empty rectangle contains no point, so it
  // cannot be hit.
  if (callRect(row).contains(at))
    Q_EMIT callTapped(row);
  else if (profileRect(row).contains(at))
    Q_EMIT profileTapped(row);
  else if (!(*_rows)[size_t(row)].slot.isEmpty())
    Q_EMIT rowTapped(row);
}

}  // namespace tamrix
