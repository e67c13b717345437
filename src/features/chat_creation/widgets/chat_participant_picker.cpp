/*
 * Shows a searchable list of participants as rows painted by hand in one widget, with a heading
 * and a selection pill painted above it. Entries and search text meet in _rebuild, which gives the
 * row widget either the filtered rows or a placeholder. A tap goes back as a row index and the
 * wanted state, is turned into a new id list by the picker rules and leaves as selectionChanged.
 * Neither widget changes its own selection on a tap: the owner has to answer with setSelectedIds,
 * which updates both the checkboxes and the pill.
 */
#include "features/chat_creation/widgets/chat_participant_picker.h"

#include "design/design_tokens.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "features/chat_creation/controllers/chat_participant_picker_rules.h"
#include "utils/avatar_color_map.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/glass/controls/glass_accessibility.h"
#include "widgets/glass/glass_text_field.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QVBoxLayout>

namespace tamrix {
namespace {

constexpr double kAvatar = 42;
const QColor kAccent = FixedColors::accentCyan();
const QColor kViolet = FixedColors::accentViolet();

}  // namespace

ChatParticipantRows::ChatParticipantRows(QWidget* parent) : QWidget(parent) {
  installGlassAccessibility();
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Rows and placeholder are stored before the height is fixed, because sizeHint reads both. The
// widget is as tall as its whole list and does no scrolling of its own.
void ChatParticipantRows::setRows(std::vector<ChatParticipantEntry> rows, std::optional<QString> placeholder) {
  _rows = std::move(rows);
  _placeholder = std::move(placeholder);
  updateGeometry();
  setFixedHeight(sizeHint().height());
  update();
}

void ChatParticipantRows::setSelectedIds(const QStringList& ids) {
  _selected = ids;
  update();
}

void ChatParticipantRows::setInteractive(bool interactive) {
  _interactive = interactive;
  update();
}

QSize ChatParticipantRows::sizeHint() const {
  if (_placeholder) return {360, 56};
  const double rows = double(_rows.size());
  // Gaps lie only between rows: three rows take three heights and two gaps. The clamp stops an
  // empty list from subtracting a gap.
  return {360, int(2 * kPadding + rows * kRowHeight + std::max(0.0, rows - 1) * kGap)};
}

// The one source of row geometry: painting, clicks, accessibility and text measuring use it, so a
// layout change belongs here.
QRectF ChatParticipantRows::rowRect(int index) const {
  return QRectF(kPadding, kPadding + index * (kRowHeight + kGap), width() - 2 * kPadding, kRowHeight);
}

ChatParticipantRows::RowTexts ChatParticipantRows::rowTexts(int index) const {
  const GlassStyle& s = glassStyleOf(this);
  const QRectF row = rowRect(index);
  // Text starts 10 + 42 + 12 = 64 px into the row and ends 44 px before its right edge, where the
  // checkbox sits. A row 328 px wide leaves 220 px. paintEvent repeats these numbers and has to
  // stay in step.
  const double textWidth = (row.right() - 44) - (row.left() + 10 + kAvatar + 12);
  const ChatParticipantEntry& entry = _rows.at(size_t(index));
  return {QFontMetricsF(glassFont(s, 15, 600)).elidedText(entry.title, Qt::ElideRight, textWidth),
          QFontMetricsF(glassFont(s, 12)).elidedText(entry.subtitle, Qt::ElideRight, 2 * textWidth)};
}

// Stops at the first row that starts at or below the viewport's height, measured from the widget's
// top, so rows further down cost no text measuring. A row cut off by the edge is still included.
std::vector<ChatParticipantRows::RowTexts> ChatParticipantRows::layoutVisible(double viewport) const {
  std::vector<RowTexts> texts;
  for (int i = 0; i < int(_rows.size()) && rowRect(i).top() < viewport; ++i) texts.push_back(rowTexts(i));
  return texts;
}

void ChatParticipantRows::paintEvent(QPaintEvent* event) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF panel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  paintListGlassPanel(p, panel, 16, 0.12, s);
  if (_placeholder) {
    const QRectF icon(16, (height() - 20) / 2.0, 20, 20);
    paintGlassIcon(p, GlassIcon::info, icon, s.scheme.onSurface);
    p.setFont(glassFont(s, 14));
    p.setPen(s.scheme.onSurface);
    // The text begins 10 px after the icon, 16 + 20 + 10 = 46, and ends 16 px before the right
    // edge, hence the width minus 62.
    p.drawText(QRectF(46, 0, width() - 62, height()), Qt::AlignVCenter | Qt::TextWordWrap, *_placeholder);
    return;
  }
  const QRect dirty = event->rect();
  // Painting starts at the row under the top of the dirty area instead of row 0, which matters for
  // long lists as the widget spans them all. The clamp covers a dirty area that begins in the
  // padding above the first row.
  const int first = std::max(0, int((dirty.top() - kPadding) / (kRowHeight + kGap)));
  for (int i = first; i < int(_rows.size()); ++i) {
    const QRectF row = rowRect(i);
    if (row.top() > dirty.bottom()) break;
    const ChatParticipantEntry& entry = _rows[size_t(i)];
    const bool selected = _selected.contains(entry.slotId);
    // Dims the whole row while the list is inactive, cached avatars included. The cached pixmap is
    // drawn at full strength, so this state needs no place in its key.
    p.setOpacity(_interactive ? 1.0 : 0.55);
    if (selected) {
      QColor from = kAccent, to = kViolet;
      from.setAlphaF(0.16);
      to.setAlphaF(0.12);
      p.setBrush(horizontalGradient(row, from, to));
      QColor outline = kAccent;
      outline.setAlphaF(0.55);
      p.setPen(QPen(outline, 1));
      p.drawRoundedRect(row, 14, 14);
    }
    const QRectF avatar(row.left() + 10, row.center().y() - kAvatar / 2, kAvatar, kAvatar);
    CachedAvatarParams a;
    a.avatarUrl = entry.avatarUrl;
    a.name = entry.title;
    a.size = kAvatar;
    a.showOnlineIndicator = true;
    a.isOnline = entry.isOnline;
    if (selected) {
      a.borderWidth = 1.2;
      a.borderColor = kAccent;
    }
    // Letter avatars repeat across rows and keystrokes: each look is drawn once and copied.
    const AvatarColors colors = AvatarColorMap::resolve(entry.title);
    if (!entry.avatarUrl || entry.avatarUrl->trimmed().isEmpty()) {
      const qreal dpr = devicePixelRatioF();
      // The key lists what varies in the drawing: letter, both colours, online mark, selected
      // border and pixel ratio. Contacts who agree in all of these share one pixmap. Anything new
      // that changes an avatar's look has to join the key, or rows would show a stale picture.
      const QString key = QStringLiteral("participant-avatar/%1/%2/%3/%4/%5/%6")
                              .arg(colors.letter)
                              .arg(colors.background.rgba(), 0, 16)
                              .arg(colors.foreground.rgba(), 0, 16)
                              .arg(entry.isOnline)
                              .arg(selected)
                              .arg(dpr);
      QPixmap pixmap;
      if (!QPixmapCache::find(key, &pixmap)) {
        // Sized in device pixels, 84 by 84 at a ratio of 2, while setting the ratio lets the
        // painter keep using 42 px coordinates. The fill is needed because a new pixmap starts
        // with undefined contents.
        pixmap = QPixmap((QSizeF(kAvatar, kAvatar) * dpr).toSize());
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter ap(&pixmap);
        ap.setRenderHint(QPainter::Antialiasing);
        CachedAvatar::paint(ap, QRectF(0, 0, kAvatar, kAvatar), a, nullptr, colors, CachedAvatar::BotInfo{},
                            QPalette());
        // Painting has to end before the pixmap is copied into the cache.
        ap.end();
        QPixmapCache::insert(key, pixmap);
      }
      p.drawPixmap(avatar.topLeft(), pixmap);
    } else {
      CachedAvatar::paint(p, avatar, a, nullptr, colors, CachedAvatar::BotInfo{}, QPalette());
    }
    const double textLeft = avatar.right() + 12;
    const double textRight = row.right() - 44;
    const RowTexts texts = rowTexts(i);
    p.setPen(s.scheme.onSurface);
    p.setFont(glassFont(s, 15, 600));
    p.drawText(QRectF(textLeft, row.top() + 10, textRight - textLeft, 20), Qt::AlignLeft | Qt::AlignVCenter,
               texts.title);
    p.setFont(glassFont(s, 12));
    QColor muted = s.scheme.onSurface;
    muted.setAlphaF(0.65);
    p.setPen(muted);
    p.drawText(QRectF(textLeft, row.top() + 32, textRight - textLeft, 22), Qt::AlignLeft | Qt::AlignTop,
               texts.subtitle);
    // The checkbox mirrors the selection; the whole row takes the tap.
    const QRectF box(row.right() - 32, row.center().y() - 10, 20, 20);
    p.setBrush(selected ? QBrush(kAccent) : Qt::NoBrush);
    p.setPen(QPen(selected ? kAccent : muted, 1.5));
    p.drawRoundedRect(box, 5, 5);
    if (selected) paintGlassIcon(p, GlassIcon::check, box.adjusted(3, 3, -3, -3), Qt::white);
    // Undoes the row's dimming so that it does not carry past this row.
    p.setOpacity(1.0);
  }
}

void ChatParticipantRows::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !_interactive || _placeholder) return;
  // Padding and gaps belong to no row, so a release there matches nothing and is ignored.
  for (int i = 0; i < int(_rows.size()); ++i)
    if (rowRect(i).contains(event->position())) {
      activatePaintedControl(i);
      return;
    }
}

// The index must name an existing row; at() throws otherwise. The checked state comes from the
// same id list the painting uses, so both report the same.
PaintedControl ChatParticipantRows::paintedControl(int index) const {
  PaintedControl c;
  const ChatParticipantEntry& entry = _rows.at(size_t(index));
  c.role = QAccessible::CheckBox;
  c.name = entry.title;
  c.description = entry.subtitle;
  c.rect = rowRect(index);
  c.radius = 14;
  c.enabled = _interactive;
  c.checkable = true;
  c.checked = _selected.contains(entry.slotId);
  return c;
}

// Reports the state the tap asks for, the opposite of the current one, and leaves the selection as
// it is. Indexes outside the current rows are ignored.
void ChatParticipantRows::activatePaintedControl(int index) {
  if (!_interactive || index < 0 || index >= int(_rows.size())) return;
  Q_EMIT rowTapped(index, !_selected.contains(_rows[size_t(index)].slotId));
}

ChatParticipantPicker::ChatParticipantPicker(Texts texts, ChatParticipantSelectionMode mode, QWidget* parent)
    : QWidget(parent), _texts(std::move(texts)), _mode(mode) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  // An empty widget that reserves room for the heading, pill and info text painted by the picker
  // itself; those end 50 px down, within its 52. It lets mouse events through to the picker.
  _headerSpace = new QWidget;
  _headerSpace->setFixedHeight(52);
  _headerSpace->setAttribute(Qt::WA_TransparentForMouseEvents);
  column->addWidget(_headerSpace);
  GlassTextField::Options search;
  search.hint = _texts.searchHint;
  search.prefixIcon = GlassIcon::search;
  _search = new GlassTextField(search);
  column->addWidget(_search);
  _rows = new ChatParticipantRows;
  column->addWidget(_rows);
  connect(_search, &GlassTextField::textChanged, this, [this] { _rebuild(); });
  connect(_rows, &ChatParticipantRows::rowTapped, this, [this](int index, bool select) {
    const std::optional<QStringList> next =
        ChatParticipantPickerRules::toggled(_selected, _rows->rows().at(size_t(index)), select, _mode);
    if (next) Q_EMIT selectionChanged(*next);
  });
  // Runs once the field and rows exist, since it uses both, and gives the list its first contents
  // before setEntries is called.
  _rebuild();
}

void ChatParticipantPicker::setEntries(std::vector<ChatParticipantEntry> entries) {
  _entries = std::move(entries);
  _rebuild();
}

// Emits nothing, so an owner can call it from its selectionChanged handler without a loop. The
// repaint is for the pill, which the picker draws itself.
void ChatParticipantPicker::setSelectedIds(QStringList ids) {
  _selected = std::move(ids);
  _rows->setSelectedIds(_selected);
  update();
}

void ChatParticipantPicker::setEmptyText(const QString& text) {
  if (text == _texts.emptyText) return;
  _texts.emptyText = text;
  // The row widget holds its own copy of the placeholder, so a new text reaches it only through a
  // rebuild.
  _rebuild();
}

void ChatParticipantPicker::setPickerEnabled(bool enabled) {
  _search->setEnabled(enabled);
  _rows->setInteractive(enabled);
}

void ChatParticipantPicker::_rebuild() {
  std::vector<ChatParticipantEntry> kept = ChatParticipantPickerRules::filtered(_entries, _search->text());
  std::optional<QString> placeholder =
      ChatParticipantPickerRules::placeholder(_entries.size(), kept.size(), _texts.emptyText, _texts.noResultsText);
  // Rows are dropped when a placeholder shows, because activatePaintedControl checks only the row
  // range and could otherwise report a row nobody sees.
  if (placeholder) kept.clear();
  _rows->setRows(std::move(kept), std::move(placeholder));
  // Searching leaves _selected alone, so contacts hidden by the search text stay chosen and are
  // checked again when they reappear.
  _rows->setSelectedIds(_selected);
}

void ChatParticipantPicker::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF header = _headerSpace->geometry();
  const QString pill = ChatParticipantPickerRules::selectedPill(_selected);
  const QFont pillFont = glassFont(s, 12, 600);
  // The pill is measured first because the heading gets what is left. With 60 px of text it is 80
  // px wide; in a 360 px header starting at 0 it begins at 280, and the heading may run to 272.
  const double pillWidth = QFontMetricsF(pillFont).horizontalAdvance(pill) + 20;
  const QRectF pillRect(header.right() - pillWidth, header.top(), pillWidth, 24);
  p.setPen(s.scheme.onSurface);
  p.setFont(glassFont(s, 16, 700));
  p.drawText(QRectF(header.left(), header.top(), pillRect.left() - 8 - header.left(), 24),
             Qt::AlignLeft | Qt::AlignVCenter, _texts.heading);
  QColor pillFill = kAccent;
  pillFill.setAlphaF(0.16);
  p.setPen(Qt::NoPen);
  p.setBrush(pillFill);
  p.drawRoundedRect(pillRect, 12, 12);
  p.setPen(s.scheme.onSurface);
  p.setFont(pillFont);
  p.drawText(pillRect, Qt::AlignCenter, pill);
  QColor muted = s.scheme.onSurface;
  muted.setAlphaF(0.6);
  p.setPen(muted);
  p.setFont(glassFont(s, 12));
  p.drawText(QRectF(header.left(), header.top() + 28, header.width(), 22), Qt::AlignLeft | Qt::AlignVCenter,
             _texts.infoText);
}

}  // namespace tamrix
