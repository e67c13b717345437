/*
 * Paints and drives a strip of folder chips that folds into a pill, all in one widget with no
 * child widgets. currentChips() derives the chips from the stored folders and the provider's
 * selection, and layout() derives the geometry from those chips; painting, hit tests and
 * accessibility all read these two. A tap on a chip only calls setFolder on the provider, whose
 * changed signal repaints the bar. Chip rectangles from layout() are unscrolled, so code that uses
 * them on screen must shift them by _chipScroll. One timer detects long presses, the other
 * repaints during a fold.
 */
#include "features/chat_list/widgets/folders_bar.h"

#include "design/design_tokens.h"
#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "features/chat_list/widgets/chat_row_icons.h"
#include "providers/chat_folder_provider.h"
#include "strings/tr.h"
#include "utils/type_helpers.h"
#include "widgets/desktop_affordance.h"
#include "widgets/glass/controls/glass_accessibility.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <cmath>

namespace tamrix {

namespace {

const QColor kFolderCyan = FixedColors::accentCyan();
const QColor kViolet = FixedColors::accentViolet();
constexpr double kChipGap = 8;
constexpr double kChipHeight = 30;
constexpr double kButton = 30;  // an 18 px icon padded 6 px

double folderEaseOutCubic(double t) { return 1 - std::pow(1 - t, 3); }

QFont folderChipFont(const GlassStyle& s, bool selected) { return glassFont(s, 13, selected ? 600 : 500); }

// Left padding 12, icon 16, gap 6, the name, right padding 12: a name 50 px wide gives a 96 px
// chip. _paintExpanded repeats these sums as 34 and 46, so change them together. The selected chip
// is measured in its heavier font, so a new selection can shift the chips after it.
double folderChipWidth(const FolderChipModel& chip, const GlassStyle& s) {
  return 12 + 16 + 6 + QFontMetricsF(folderChipFont(s, chip.selected)).horizontalAdvance(chip.name) + 12;
}

// Vertical offsets are fractions of the width too, so the box is expected to be square. The step
// between 0.4 and 0.5 of the width forms the tab.
void paintFolderOutline(QPainter& p, const QRectF& b, const QColor& c) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(c, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const double w = b.width();
  QPainterPath path;
  path.moveTo(b.left() + w * 0.08, b.top() + w * 0.25);
  path.lineTo(b.left() + w * 0.4, b.top() + w * 0.25);
  path.lineTo(b.left() + w * 0.5, b.top() + w * 0.35);
  path.lineTo(b.left() + w * 0.92, b.top() + w * 0.35);
  path.lineTo(b.left() + w * 0.92, b.top() + w * 0.82);
  path.lineTo(b.left() + w * 0.08, b.top() + w * 0.82);
  path.closeSubpath();
  p.drawPath(path);
  p.restore();
}

void paintPlus(QPainter& p, const QRectF& b, const QColor& c) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
  const double inset = b.width() * 0.2;
  p.drawLine(QPointF(b.center().x(), b.top() + inset), QPointF(b.center().x(), b.bottom() - inset));
  p.drawLine(QPointF(b.left() + inset, b.center().y()), QPointF(b.right() - inset, b.center().y()));
  p.restore();
}

void paintChipIcon(QPainter& p, FolderChipModel::Kind kind, const QRectF& box, const QColor& c) {
  switch (kind) {
    case FolderChipModel::Kind::all:
      paintGlassIcon(p, GlassIcon::chatBubble, box, c);
      break;
    case FolderChipModel::Kind::folder:
      paintFolderOutline(p, box, c);
      break;
    case FolderChipModel::Kind::archive:
      paintRowMark(p, ChatRowMark::archived, box, c);
      break;
  }
}

}  // namespace

FoldersBar::FoldersBar(ChatFolderProvider& provider, Clock& clock, QWidget* parent)
    : QWidget(parent),
      _provider(&provider),
      _clock(clock),
      _longPress(clock.createTimer(this)),
      _ticker(clock.createTimer(this)) {
  installGlassAccessibility();
  // Without tracking, Qt sends moves only while a button is held, and the hover cursor set in
  // mouseMoveEvent would not work.
  setMouseTracking(true);
  _longPress->setSingleShot(true);
  connect(_longPress, &ClockTimer::timeout, this, [this] {
    // The list is read again because it may have changed during the 500 ms; the range check drops
    // an index that no longer exists.
    const std::vector<FolderChipModel> all = currentChips();
    if (_pressChip < 0 || _pressChip >= int(all.size())) return;
    // Set for every kind of chip, so the release after a long hold does not select, even on a chip
    // without actions.
    _longPressFired = true;
    // "Все" and "Архив" have no actions.
    if (all[_pressChip].kind == FolderChipModel::Kind::folder) Q_EMIT folderActionsRequested(all[_pressChip].folder);
  });
  _ticker->setSingleShot(false);
  connect(_ticker, &ClockTimer::timeout, this, [this] {
    // At the end of the switch the ticks stop, but the update below still runs once more to paint
    // the settled form.
    if (switchProgress() >= 1) {
      _switchStart.reset();
      _ticker->stop();
    }
    update();
  });
  connect(&provider, &ChatFolderProvider::changed, this, qOverload<>(&QWidget::update));
}

void FoldersBar::setFolders(std::vector<Json> folders) {
  _folders = std::move(folders);
  updateGeometry();
  update();
}

// A repaint is enough: the archive chip lengthens only the scrolled row, while the size hint
// follows _maxWidth or the pill.
void FoldersBar::setHasArchived(bool hasArchived) {
  if (hasArchived == _hasArchived) return;
  _hasArchived = hasArchived;
  update();
}

// With a width of zero or less, layout() returns empty rectangles: the size hint is 0 by 0,
// nothing is painted and no controls are reported.
void FoldersBar::setMaxWidth(double maxWidth) {
  _maxWidth = maxWidth;
  updateGeometry();
  update();
}

// _expanded flips at once, so the size hint, hit tests and controls belong to the new form from
// the start and only the painting lags behind. An animated call in mid-switch starts the fade
// again from zero.
void FoldersBar::setExpanded(bool expanded) {
  if (expanded == _expanded) return;
  _expanded = expanded;
  if (glassStyleOf(this).duration(kSwitchMs) > 0) {
    _switchStart = _clock.monotonicMs();
    _ticker->start(std::chrono::milliseconds(kTickMs));
  }
  updateGeometry();
  update();
}

// The eased share of kSwitchMs that has passed: after 100 of 200 ms, t is 0.5 and the result is 1
// - 0.125 = 0.875. An empty _switchStart means settled.
double FoldersBar::switchProgress() const {
  if (!_switchStart) return 1;
  const double t = double(_clock.monotonicMs() - *_switchStart) / kSwitchMs;
  return folderEaseOutCubic(std::clamp(t, 0.0, 1.0));
}

std::optional<int64_t> FoldersBar::folderIdOf(const Json& folder) {
  if (!folder.is_object() || !folder.contains("id")) return std::nullopt;
  return safeInt(folder["id"]);
}

std::vector<FolderChipModel> FoldersBar::chips(const std::vector<Json>& folders, std::optional<int64_t> selected,
                                               bool showArchived, bool hasArchived) {
  std::vector<FolderChipModel> out;
  out.push_back({FolderChipModel::Kind::all, QStringLiteral("Все"), !selected && !showArchived, Json()});
  for (const Json& f : folders) {
    FolderChipModel chip;
    chip.kind = FolderChipModel::Kind::folder;
    // A missing or null name, or an entry that is not an object, gets the translated default. A
    // name of another type is shown as its JSON text, so the number 42 reads "42".
    const bool named = f.is_object() && f.contains("name") && !f["name"].is_null();
    if (named) {
      chip.name = f["name"].is_string() ? QString::fromStdString(f["name"].get<std::string>())
                                        : QString::fromStdString(f["name"].dump());
    } else {
      chip.name = tamrix::tr(QStringLiteral("folder_default_name"));
    }
    const std::optional<int64_t> id = folderIdOf(f);
    // Both ids must exist; comparing the optionals directly would highlight a folder without an id
    // whenever nothing is selected.
    chip.selected = selected && id && *id == *selected;
    chip.folder = f;
    out.push_back(std::move(chip));
  }
  if (hasArchived) out.push_back({FolderChipModel::Kind::archive, QStringLiteral("Архив"), showArchived, Json()});
  return out;
}

std::vector<FolderChipModel> FoldersBar::currentChips() const {
  // _provider is a QPointer and turns null when the provider is destroyed; the bar then has no
  // chips but keeps its two buttons.
  if (!_provider) return {};
  return chips(_folders, _provider->selectedFolderId(), _provider->showArchived(), _hasArchived);
}

// Places the buttons from the right edge and gives the chips what remains, down to zero. With
// _maxWidth 360 the hide button starts at 324, the create button at 290, and the chips get the
// span from 6 to 282.
FoldersBar::Layout FoldersBar::layout() const {
  const GlassStyle& s = glassStyleOf(this);
  Layout l;
  const double maxW = std::max(0.0, _maxWidth);
  if (maxW <= 0) return l;
  const double pad = 6;
  l.panel = QRectF(0, 0, maxW, kHeight);
  l.hideButton = QRectF(maxW - pad - kButton, (kHeight - kButton) / 2, kButton, kButton);
  l.createButton = l.hideButton.translated(-(kButton + 4), 0);
  l.chipViewport = QRectF(pad, 0, std::max(0.0, l.createButton.left() - 8 - pad), kHeight);
  double x = l.chipViewport.left();
  for (const FolderChipModel& chip : currentChips()) {
    const double w = folderChipWidth(chip, s);
    l.chips.push_back(QRectF(x, (kHeight - kChipHeight) / 2, w, kChipHeight));
    x += w + kChipGap;
  }
  // The sums mirror _paintCollapsed: the label starts at 14 + 18 + 8 = 40, and 6 + 18 + 14 = 38
  // stay free for the chevron side.
  const double collapsedW = 14 + 18 + 8 + QFontMetricsF(glassFont(s, 13, 600)).horizontalAdvance("Папки") + 6 + 18 + 14;
  l.collapsedPanel = QRectF(0, 0, std::min(maxW, collapsedW), kHeight);
  return l;
}

// Keeps the offset between 0 and the overflow: chips spanning 400 px in a 276 px viewport scroll
// by at most 124, and a row that fits does not scroll.
void FoldersBar::setChipScroll(double offset) {
  const Layout l = layout();
  const double content = l.chips.empty() ? 0 : l.chips.back().right() - l.chipViewport.left();
  _chipScroll = std::clamp(offset, 0.0, std::max(0.0, content - l.chipViewport.width()));
  update();
}

QSize FoldersBar::sizeHint() const {
  const Layout l = layout();
  if (l.panel.isEmpty()) return {0, 0};
  return QSize(int(std::ceil(_expanded ? l.panel.width() : l.collapsedPanel.width())), int(kHeight));
}

void FoldersBar::paintEvent(QPaintEvent*) {
  const Layout l = layout();
  if (l.panel.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const GlassStyle& s = glassStyleOf(this);
  const double t = switchProgress();
  // The incoming form fades in sliding from 8 % of its width; the outgoing one fades out.
  auto drawForm = [&](bool expanded, double shown) {
    if (shown <= 0) return;
    const double w = expanded ? l.panel.width() : l.collapsedPanel.width();
    p.save();
    p.setOpacity(shown);
    p.translate((1 - shown) * 0.08 * w, 0);
    expanded ? _paintExpanded(p, s, l) : _paintCollapsed(p, s, l);
    p.restore();
  };
  // The outgoing form is painted first, so the incoming one lies over it. At t = 0.875 their
  // opacities are 0.125 and 0.875.
  if (t < 1) drawForm(!_expanded, 1 - t);
  drawForm(_expanded, t);
}

void FoldersBar::_paintExpanded(QPainter& p, const GlassStyle& s, const Layout& l) {
  paintListGlassPanel(p, l.panel, 16, 0.15, s);
  p.save();
  // Keeps scrolled chips off the buttons; the restore after the loop lifts the clip, as the
  // buttons lie outside it.
  p.setClipRect(l.chipViewport);
  const std::vector<FolderChipModel> all = currentChips();
  for (size_t i = 0; i < all.size(); ++i) {
    const FolderChipModel& chip = all[i];
    const QRectF r = l.chips[i].translated(-_chipScroll, 0);
    if (chip.selected)
      paintListGlassPanel(p, r, 16, 0.25, s, std::make_pair(kFolderCyan, kViolet));
    else
      paintListGlassPanel(p, r, 16, 0.08, s);
    const QColor c = chip.selected ? QColor(Qt::white) : s.scheme.onSurfaceVariant;
    paintChipIcon(p, chip.kind, QRectF(r.left() + 12, r.center().y() - 8, 16, 16), c);
    p.setFont(folderChipFont(s, chip.selected));
    p.setPen(c);
    p.drawText(QRectF(r.left() + 34, r.top(), r.width() - 46, r.height()), Qt::AlignLeft | Qt::AlignVCenter, chip.name);
  }
  p.restore();
  const QColor icon = s.scheme.onSurfaceVariant;
  paintPlus(p, l.createButton.adjusted(6, 6, -6, -6), icon);
  paintGlassIcon(p, GlassIcon::close, l.hideButton.adjusted(6, 6, -6, -6), icon);
}

void FoldersBar::_paintCollapsed(QPainter& p, const GlassStyle& s, const Layout& l) {
  const QRectF r = l.collapsedPanel;
  paintListGlassPanel(p, r, 16, 0.15, s);
  const QColor c = s.scheme.onSurface;
  paintFolderOutline(p, QRectF(r.left() + 14, r.center().y() - 9, 18, 18), c);
  p.setFont(glassFont(s, 13, 600));
  p.setPen(c);
  p.drawText(QRectF(r.left() + 40, r.top(), r.width() - 40 - 38, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Папки"));
  paintGlassIcon(p, GlassIcon::chevronRight, QRectF(r.right() - 14 - 18, r.center().y() - 9, 18, 18), c);
}

// The viewport is tested first, so the part of a chip scrolled out of sight takes no clicks. The
// gaps between chips and the folded form give -1.
int FoldersBar::_chipAt(const QPointF& point, const Layout& l) const {
  if (!_expanded || !l.chipViewport.contains(point)) return -1;
  for (size_t i = 0; i < l.chips.size(); ++i)
    if (l.chips[i].translated(-_chipScroll, 0).contains(point)) return int(i);
  return -1;
}

// Mouse taps and accessibility activation both arrive here. The bar stores no selection of its
// own, so the highlight moves only when the provider's state does.
void FoldersBar::_tapChip(int index) {
  const std::vector<FolderChipModel> all = currentChips();
  if (!_provider || index < 0 || index >= int(all.size())) return;
  const FolderChipModel& chip = all[index];
  switch (chip.kind) {
    case FolderChipModel::Kind::all:
      _provider->setFolder(std::nullopt);
      break;
    case FolderChipModel::Kind::folder:
      _provider->setFolder(safeInt(chip.folder.value("id", Json())));
      break;
    case FolderChipModel::Kind::archive:
      _provider->setFolder(std::nullopt, true);
      break;
  }
}

void FoldersBar::mousePressEvent(QMouseEvent* event) {
  const Layout l = layout();
  const int chip = _chipAt(event->position(), l);
  // A secondary click acts on the press and leaves the left button's pending state alone. The menu
  // anchor is a 1 by 1 rectangle at the global cursor position.
  if (event->button() == Qt::RightButton) {
    const std::vector<FolderChipModel> all = currentChips();
    if (chip >= 0 && all[chip].kind == FolderChipModel::Kind::folder)
      Q_EMIT folderContextMenuRequested(all[chip].folder, QRect(event->globalPosition().toPoint(), QSize(1, 1)));
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  _pressChip = chip;
  _longPressFired = false;
  if (chip >= 0) _longPress->start(std::chrono::milliseconds(kLongPressMs));
}

void FoldersBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  _longPress->stop();
  const Layout l = layout();
  const QPointF at = event->position();
  // The pressed chip is cleared before the early returns, so later hover moves do not see a stale
  // press.
  const int pressed = _pressChip;
  _pressChip = -1;
  if (_longPressFired) return;
  if (!_expanded) {
    if (l.collapsedPanel.contains(at)) setExpanded(true);
    return;
  }
  if (pressed >= 0 && _chipAt(at, l) == pressed) return _tapChip(pressed);
  if (l.createButton.contains(at))
    Q_EMIT createFolderRequested();
  else if (l.hideButton.contains(at))
    setExpanded(false);
}

void FoldersBar::mouseMoveEvent(QMouseEvent* event) {
  const Layout l = layout();
  const QPointF at = event->position();
  const bool overButton = _expanded && (l.createButton.contains(at) || l.hideButton.contains(at));
  const bool over = overButton || _chipAt(at, l) >= 0 || (!_expanded && l.collapsedPanel.contains(at));
  const bool desktop = DesktopAffordance::isDesktop(DesktopAffordance::currentPlatform());
  setCursor(desktop && over ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setToolTip(!desktop || !_expanded        ? QString()
             : l.createButton.contains(at) ? QStringLiteral("Создать папку")
             : l.hideButton.contains(at)   ? QStringLiteral("Скрыть папки")
                                           : QString());
  // Leaving the pressed chip cancels both the long press and the tap, and coming back with the
  // button held does not revive them.
  if (_pressChip >= 0 && _chipAt(at, l) != _pressChip) {
    _longPress->stop();
    _pressChip = -1;
  }
}

void FoldersBar::wheelEvent(QWheelEvent* event) {
  // Pixel deltas are used as they are; otherwise a wheel notch of 120 becomes 30 px. A sideways
  // delta wins over a vertical one, and a positive delta moves back towards the first chip.
  const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
  setChipScroll(_chipScroll - (delta.x() != 0 ? delta.x() : delta.y()));
}

int FoldersBar::paintedControlCount() const {
  if (layout().panel.isEmpty()) return 0;
  // The two buttons follow the chips: with three chips, 0 to 2 are chips, 3 creates and 4 hides.
  // paintedControl and activatePaintedControl rely on this numbering.
  return _expanded ? int(currentChips().size()) + 2 : 1;
}

PaintedControl FoldersBar::paintedControl(int index) const {
  const Layout l = layout();
  PaintedControl c;
  if (!_expanded) {
    c.name = QStringLiteral("Папки");
    c.rect = l.collapsedPanel;
    c.radius = 16;
    return c;
  }
  const std::vector<FolderChipModel> all = currentChips();
  if (index < int(all.size())) {
    c.name = all[index].name;
    c.rect = l.chips[index].translated(-_chipScroll, 0);
    c.radius = 16;
    c.checkable = true;
    c.checked = all[index].selected;
    c.selected = all[index].selected;
    return c;
  }
  const bool create = index == int(all.size());
  c.name = create ? QStringLiteral("Создать папку") : QStringLiteral("Скрыть папки");
  c.rect = create ? l.createButton : l.hideButton;
  c.radius = 12;
  return c;
}

void FoldersBar::activatePaintedControl(int index) {
  // The folded bar reports a single control, so the index does not matter here.
  if (!_expanded) return setExpanded(true);
  const int count = int(currentChips().size());
  if (index < count) return _tapChip(index);
  if (index == count)
    Q_EMIT createFolderRequested();
  else
    setExpanded(false);
}

}  // namespace tamrix
