/*
 * Shows the cached media by type, one tab at a time, as a grid for pictures and videos and as rows
 * for the rest, all painted by hand. _load() fills the item and statistics maps from the services;
 * painting and _slots() read them through the same geometry helpers, so the drawn controls and the
 * ones that react agree. Clicks and keys go through activate(), which switches the tab, opens an
 * item or asks to clear a type; a deletion or a clear ends in another _load(). The coroutines hold
 * the screen by QPointer and check it after each wait, as it may be destroyed meanwhile.
 * Thumbnails are requested by painting and arrive later with a repaint.
 */
#include "features/media_viewer/screens/media_library_screen.h"

#include "core/background_pool.h"
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "design/media_viewer_colors.h"
#include "utils/display_file_name.h"
#include "widgets/glass/controls/painted_control_focus.h"
#include "widgets/glass/glass_spinner.h"

#include <QCoroFuture>
#include <QFontMetrics>
#include <QImageReader>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <QtConcurrent>

#include <algorithm>

namespace tamrix {

namespace {

// Shared by the layout, the slots and the painting. A size changed here moves all three together;
// a size written out in just one of them would part the picture from its click area.
constexpr double kMediaLibraryMargin = 16;
constexpr double kTabHeight = 48;
constexpr double kStatsHeight = 76;
constexpr double kMediaLibraryGap = 8;
constexpr double kRowHeight = 68;

// Runs on a background thread, so it takes copies and returns a QImage, which unlike QPixmap may
// be used outside the GUI thread. An unreadable file gives a null image.
QImage decodeThumb(QString path, int pixels) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize natural = reader.size();
  if (natural.isValid() && std::max(natural.width(), natural.height()) > pixels)
    reader.setScaledSize(natural.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding));
  return reader.read();
}

// Decides between cells and rows in _cellRect() and in _paintContent(); both must use this one
// test, or items would be drawn in a shape their rectangles do not have.
bool isGrid(MediaType type) { return type == MediaType::image || type == MediaType::video; }

QFont sized(const QFont& base, int pixels, bool bold = false) {
  QFont font = base;
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

}  // namespace

MediaLibraryScreen::MediaLibraryScreen(Services services, bool embedded, QWidget* parent)
    : QWidget(parent), _services(std::move(services)), _embedded(embedded) {
  setAccessibleName(QStringLiteral("Медиатека"));
  // Must exist before reload(): a QCoro task starts running at once, and with the services missing
  // _load() runs to its end inside this constructor and uses _focus.
  _focus = new PaintedControlFocus(this, this);
  _focus->refreshFocusPolicy();
  // The task is dropped; the load goes on by itself, and _loading is already set if it had to
  // wait.
  reload();
}

MediaLibraryScreen::~MediaLibraryScreen() = default;

QString MediaLibraryScreen::emojiOf(MediaType type) {
  switch (type) {
    case MediaType::image:
      return QStringLiteral("🖼\uFE0F");
    case MediaType::video:
      return QStringLiteral("🎬");
    case MediaType::audio:
      return QStringLiteral("🎵");
    case MediaType::document:
      return QStringLiteral("📄");
    case MediaType::link:
      return QStringLiteral("🔗");
    case MediaType::other:
      return QStringLiteral("📎");
  }
  return {};
}

QString MediaLibraryScreen::titleOf(MediaType type) { return mediaTypeDisplayName(type); }

QString MediaLibraryScreen::documentIconName(const std::optional<QString>& mime) {
  if (!mime) return QStringLiteral("description");
  if (mime->contains(QLatin1String("pdf"))) return QStringLiteral("picture_as_pdf");
  if (mime->contains(QLatin1String("doc"))) return QStringLiteral("article");
  if (mime->contains(QLatin1String("xls")) || mime->contains(QLatin1String("spreadsheet")))
    return QStringLiteral("table_chart");
  return QStringLiteral("description");
}

std::pair<QString, QString> MediaLibraryScreen::clearQuestion(MediaType type, const CacheStats& stats) {
  // arg() fills the lowest numbered marker left, so the count goes to %1 and the size to %2; the
  // calls must keep this order.
  return {QStringLiteral("Очистить ") + titleOf(type).toLower() + QLatin1Char('?'),
          QStringLiteral("Будет удалено %1 файлов (%2). Это действие нельзя отменить.")
              .arg(stats.count)
              .arg(stats.formattedSize())};
}

// The number comes from the statistics, not from the length of the item list. A count of 12 shows
// the emoji, a space and 12; zero or no statistics shows the emoji alone.
QString MediaLibraryScreen::tabLabel(MediaType type) const {
  const std::optional<CacheStats> stats = statsOf(type);
  if (stats && stats->count > 0) return emojiOf(type) + QLatin1Char(' ') + QString::number(stats->count);
  return emojiOf(type);
}

// The reference points into _items, or to a shared empty list for a type without an entry. _load()
// clears that map, so do not keep the reference across a co_await.
const std::vector<CachedMediaItem>& MediaLibraryScreen::itemsOf(MediaType type) const {
  static const std::vector<CachedMediaItem> kNone;
  const auto it = _items.find(type);
  return it == _items.end() ? kNone : it->second;
}

std::optional<CacheStats> MediaLibraryScreen::statsOf(MediaType type) const {
  const auto it = _stats.find(type);
  if (it == _stats.end()) return std::nullopt;
  return it->second;
}

// An index outside the tabs or the current one is ignored, so selecting the open tab again keeps
// its scroll position. A real change goes back to the top, since the old offset belongs to a
// content of another height.
void MediaLibraryScreen::setCurrentTab(int tab) {
  if (tab < 0 || tab >= int(kTabs.size()) || tab == _tab) return;
  _tab = tab;
  _scroll = 0;
  _focus->refreshFocusPolicy();
  update();
}

QCoro::Task<void> MediaLibraryScreen::reload() { return _load(QPointer<MediaLibraryScreen>(this)); }

// While _loading is set, _slots() offers no items and no clear button, so nothing can be opened
// from a list about to be replaced.
QCoro::Task<void> MediaLibraryScreen::_load(QPointer<MediaLibraryScreen> self) {
  if (!self) co_return;
  self->_loading = true;
  ++self->_loads;
  self->update();
  try {
    // Thrown inside the try so that missing callbacks end like any failed load, with _loading
    // reset below.
    if (!self->_services.items || !self->_services.stats) throw std::runtime_error("no media cache");
    auto listing = self->_services.items();
    Grouped grouped = co_await std::move(listing);
    if (!self) co_return;
    auto counting = self->_services.stats();
    Stats stats = co_await std::move(counting);
    if (!self) co_return;
    // Both answers are in hand before either map is touched. If the statistics fail after the
    // items came, the old items and the old statistics stay together.
    self->_items.clear();
    for (auto& [type, items] : grouped) self->_items[type] = std::move(items);
    self->_stats.clear();
    for (const auto& [type, stat] : stats) self->_stats[type] = stat;
  } catch (...) {
    // A failed load keeps what was shown (empty the first time) and says nothing.
  }
  // Success and failure both arrive here. The screen is checked once more because the exception
  // may have come out of a wait during which it was destroyed.
  if (!self) co_return;
  self->_loading = false;
  // The set of controls has changed with the loading state and the lists, so the focus policy is
  // worked out again.
  self->_focus->refreshFocusPolicy();
  self->update();
}

QCoro::Task<void> MediaLibraryScreen::clearCurrent() {
  // The type is fixed at the call, so switching tabs while the question is open does not change
  // what gets cleared.
  return _clear(QPointer<MediaLibraryScreen>(this), kTabs[size_t(_tab)]);
}

QCoro::Task<void> MediaLibraryScreen::_clear(QPointer<MediaLibraryScreen> self, MediaType type) {
  if (!self) co_return;
  const std::optional<CacheStats> stats = self->statsOf(type);
  // Nothing is asked for a type that has no statistics or no files, nor when either callback is
  // missing.
  if (!stats || stats->count == 0 || !self->_services.confirm || !self->_services.clearByType) co_return;
  const auto [title, message] = clearQuestion(type, *stats);
  auto asking = self->_services.confirm(title, message);
  const bool confirmed = co_await std::move(asking);
  // The wait for the answer can be long; the screen is checked before its services are used again.
  if (!self || !confirmed) co_return;
  try {
    auto clearing = self->_services.clearByType(type);
    co_await std::move(clearing);
  } catch (...) {
    // The clear failed: nothing further, no reload.
    co_return;
  }
  if (!self) co_return;
  auto reloading = _load(self);
  co_await std::move(reloading);
}

// The item is a copy, so it stays valid if a reload replaces the list while its sheet is open.
// Only the deleted answer reloads; any other leaves the list and the scroll position alone.
QCoro::Task<void> MediaLibraryScreen::_open(QPointer<MediaLibraryScreen> self, CachedMediaItem item) {
  if (!self || !self->_services.openItem) co_return;
  auto opening = self->_services.openItem(std::move(item));
  const std::optional<QString> result = co_await std::move(opening);
  if (!self || !result || *result != QLatin1String(MediaItemActionsSheet::kDeleted)) co_return;
  auto reloading = _load(self);
  co_await std::move(reloading);
}

// The header takes the space above 80 when the screen stands alone; embedded there is no header
// and the tabs start at the margin.
double MediaLibraryScreen::_tabsTop() const { return _embedded ? kMediaLibraryMargin : 80; }

// The area below the tabs, reaching the widget's lower edge. Its top is 80 + 48 + 16 = 144 alone
// and 16 + 48 + 16 = 80 embedded.
QRectF MediaLibraryScreen::_contentRect() const {
  const double top = _tabsTop() + kTabHeight + kMediaLibraryMargin;
  return QRectF(kMediaLibraryMargin, top, width() - 2 * kMediaLibraryMargin, height() - top);
}

// Widget coordinates with the scroll already taken off, so callers must not subtract it again. The
// height of the statistics panel is reserved even when there is none to draw.
QRectF MediaLibraryScreen::_cellRect(int index) const {
  const QRectF content = _contentRect();
  const double top = content.top() + kStatsHeight + kMediaLibraryMargin - _scroll;
  if (isGrid(kTabs[size_t(_tab)])) {
    // Three squares with two gaps fill the width: 616 gives (616 - 16) / 3 = 200. Index 4 is then
    // row 1, column 1, which starts 208 right of and 208 below the first cell.
    const double side = (content.width() - 2 * kMediaLibraryGap) / 3;
    const int row = index / 3;
    const int column = index % 3;
    return QRectF(content.left() + column * (side + kMediaLibraryGap), top + row * (side + kMediaLibraryGap), side,
                  side);
  }
  return QRectF(content.left(), top + index * (kRowHeight + kMediaLibraryGap), content.width(), kRowHeight);
}

// The last item is in the lowest row, so its bottom ends the content. Adding _scroll back cancels
// the offset in _cellRect(), which keeps the height the same at every scroll position. Ten rows
// give 92 + 9 * 76 + 68 + 16 = 860.
double MediaLibraryScreen::_contentHeight() const {
  const int count = int(itemsOf(kTabs[size_t(_tab)]).size());
  if (count == 0) return 0;
  return _cellRect(count - 1).bottom() + _scroll - _contentRect().top() + kMediaLibraryMargin;
}

// The one list of what can be clicked or focused, built anew on each call because it depends on
// the size, tab, scroll and loading state. A position in this list is the number keyboard focus
// uses; Slot::index is the tab or item number and does not change when scrolling drops cells from
// the list.
std::vector<MediaLibraryScreen::Slot> MediaLibraryScreen::_slots() const {
  std::vector<Slot> slots;
  if (!_embedded) slots.push_back({Control::back, 0, QRectF(12, 12, 40, 40), QStringLiteral("Назад")});
  const double tabWidth = (width() - 2 * kMediaLibraryMargin) / double(kTabs.size());
  for (int k = 0; k < int(kTabs.size()); ++k)
    slots.push_back({Control::tab, k, QRectF(kMediaLibraryMargin + k * tabWidth, _tabsTop(), tabWidth, kTabHeight),
                     titleOf(kTabs[size_t(k)])});
  if (_loading) return slots;
  const MediaType type = kTabs[size_t(_tab)];
  const std::vector<CachedMediaItem>& items = itemsOf(type);
  if (items.empty()) return slots;
  const QRectF content = _contentRect();
  // The click area is 40 x 40 around the 20 x 20 bin icon that _paintContent() draws; both are
  // centred 32 from the right edge and must move together. Like the panel, it scrolls with the
  // content.
  if (statsOf(type))
    slots.push_back({Control::clear, 0,
                     QRectF(content.right() - 52, content.top() + kStatsHeight / 2 - 20 - _scroll, 40, 40),
                     QStringLiteral("Очистить ") + titleOf(type).toLower()});
  for (int k = 0; k < int(items.size()); ++k) {
    const QRectF cell = _cellRect(k);
    // The same test as in painting, so a cell scrolled out of view is neither drawn nor offered.
    if (cell.bottom() < content.top() || cell.top() > height()) continue;
    slots.push_back({Control::item, k, cell, items[size_t(k)].fileName});
  }
  return slots;
}

// Empty for a control not present now, such as an item scrolled away or the back button when
// embedded. toAlignedRect() rounds outwards, so the whole control is covered.
QRect MediaLibraryScreen::controlRect(Control control, int index) const {
  for (const Slot& slot : _slots()) {
    if (slot.control == control && slot.index == index) return slot.rect.toAlignedRect();
  }
  return {};
}

// The single way in for clicks and keyboard. The tasks started here are dropped and finish by
// themselves.
void MediaLibraryScreen::activate(Control control, int index) {
  switch (control) {
    case Control::back:
      if (_services.back) _services.back();
      return;
    case Control::tab:
      return setCurrentTab(index);
    case Control::clear:
      clearCurrent();
      return;
    case Control::item: {
      const std::vector<CachedMediaItem>& items = itemsOf(kTabs[size_t(_tab)]);
      // The index is checked against the present list, which can be shorter than when the caller
      // got the number.
      if (index < 0 || index >= int(items.size())) return;
      _open(QPointer<MediaLibraryScreen>(this), items[size_t(index)]);
      return;
    }
  }
}

int MediaLibraryScreen::paintedControlCount() const { return int(_slots().size()); }

PaintedControl MediaLibraryScreen::paintedControl(int index) const {
  const std::vector<Slot> slots = _slots();
  PaintedControl control;
  if (index < 0 || index >= int(slots.size())) return control;
  control.name = slots[size_t(index)].name;
  control.rect = slots[size_t(index)].rect;
  control.radius = 12;
  // Only the open tab reports itself as selected; items and buttons never do.
  control.selected = slots[size_t(index)].control == Control::tab && slots[size_t(index)].index == _tab;
  return control;
}

// The number is looked up in a new slot list, so it stands for whatever control holds that
// position at this moment.
void MediaLibraryScreen::activatePaintedControl(int index) {
  const std::vector<Slot> slots = _slots();
  if (index >= 0 && index < int(slots.size())) activate(slots[size_t(index)].control, slots[size_t(index)].index);
}

int MediaLibraryScreen::focusedPaintedControl() const { return _focus->current(); }

void MediaLibraryScreen::mouseReleaseEvent(QMouseEvent* event) {
  const std::vector<Slot> slots = _slots();
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
    if (it->rect.contains(event->position())) return activate(it->control, it->index);
  }
}

void MediaLibraryScreen::wheelEvent(QWheelEvent* event) {
  // How far the content sticks out below the view. The lower limit of zero keeps the clamp range
  // valid when everything fits.
  const double room = std::max(0.0, _contentHeight() - _contentRect().height());
  // A usual wheel notch is 120 units, so it moves 60 pixels. With 860 of content in a view of 456
  // the room is 404: one notch down from 380 would be 440 and stops at 404.
  const double next = std::clamp(_scroll - event->angleDelta().y() * 0.5, 0.0, room);
  if (next == _scroll) return;
  _scroll = next;
  update();
}

// Null images in the map stand for decodes that are pending or have failed, so they are left out.
int MediaLibraryScreen::decodedThumbnails() const {
  return int(std::count_if(_thumbs.cbegin(), _thumbs.cend(), [](const QImage& image) { return !image.isNull(); }));
}

// Called while painting, so it never waits: it returns what is there and leaves the decoding to
// the background. A null answer makes the caller draw its placeholder.
QImage MediaLibraryScreen::_thumbnail(const CachedMediaItem& item, int pixels) {
  if (const auto it = _thumbs.constFind(item.key); it != _thumbs.constEnd()) return *it;
  // The empty entry marks the key as requested before the decode starts. Without it each repaint
  // until the picture arrives would start another decode of the same file. It stays after a
  // failure, so an unreadable picture keeps its placeholder.
  _thumbs.insert(item.key, QImage());
  _decode(QPointer<MediaLibraryScreen>(this), item.key, item.localPath, pixels);
  return {};
}

// Key and path are copies because the item they came from may be gone when the decode ends. Only
// decodeThumb() runs in the pool; the map is changed after the wait, and the repaint then finds
// the picture.
QCoro::Task<void> MediaLibraryScreen::_decode(QPointer<MediaLibraryScreen> self, QString key, QString path,
                                              int pixels) {
  auto decoding = QtConcurrent::run(&backgroundPool(), &decodeThumb, path, pixels);
  QImage image = co_await decoding;
  if (!self || image.isNull()) co_return;
  self->_thumbs.insert(key, std::move(image));
  self->update();
}

// One preview object per key, made when its cell is first painted and reused after that; a new one
// for each repaint would start over with nothing to show. The screen is its parent and frees it.
VideoThumbnailPreview* MediaLibraryScreen::_videoPreview(const CachedMediaItem& item) {
  if (VideoThumbnailPreview* preview = _videos.value(item.key)) return preview;
  VideoThumbnailPreview::Inputs inputs;
  // The cache's own file: the first frame comes from the video itself.
  inputs.url = item.localPath;
  inputs.localAllowed = true;
  auto* preview = new VideoThumbnailPreview(std::move(inputs), _services.thumbnails, this);
  // QWidget::update has several overloads, so the one without arguments is picked by name for the
  // connection.
  connect(preview, &VideoThumbnailPreview::changed, this, qOverload<>(&QWidget::update));
  _videos.insert(item.key, preview);
  return preview;
}

void MediaLibraryScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const GlassStyle& style = glassStyleOf(this);
  // When embedded, no background is filled and no header is drawn, so what lies behind shows
  // through. This matches _slots(), which leaves out the back button then.
  if (!_embedded) {
    painter.fillRect(rect(), style.dark ? MediaViewerColors::libraryDark() : MediaViewerColors::libraryLight());
    const QColor ink = style.dark ? Qt::white : MediaViewerColors::libraryInk();
    paintGlassIcon(painter, GlassIcon::back, QRectF(20, 20, 24, 24), ink);
    painter.setPen(ink);
    painter.setFont(sized(font(), 18, true));
    painter.drawText(QRectF(64, 12, width() - 128, 40), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Медиатека"));
  }
  _paintTabs(painter);
  _paintContent(painter);
  // Drawn last and outside the content clip, so the ring can be seen around tabs and the back
  // button too.
  _focus->paintRing(painter, style.tokens, style.dark);
}

void MediaLibraryScreen::_paintTabs(QPainter& painter) {
  const GlassStyle& style = glassStyleOf(this);
  const QRectF strip(kMediaLibraryMargin, _tabsTop(), width() - 2 * kMediaLibraryMargin, kTabHeight);
  painter.setPen(Qt::NoPen);
  painter.setBrush(style.dark ? withAlpha(Qt::white, 18 / 255.0) : withAlpha(Qt::black, 14 / 255.0));
  painter.drawRoundedRect(strip, 16, 16);
  // The same division of the width as in _slots(), so each label sits in its click area.
  const double tabWidth = strip.width() / double(kTabs.size());
  for (int k = 0; k < int(kTabs.size()); ++k) {
    const QRectF tab(strip.left() + k * tabWidth, strip.top(), tabWidth, strip.height());
    const bool selected = k == _tab;
    if (selected) {
      QLinearGradient indicator(tab.topLeft(), tab.topRight());
      indicator.setColorAt(0, MediaViewerColors::accent());
      indicator.setColorAt(1, MediaViewerColors::accentViolet());
      painter.setBrush(indicator);
      painter.drawRoundedRect(tab.adjusted(4, 4, -4, -4), 12, 12);
    }
    painter.setPen(selected ? Qt::white : (style.dark ? withAlpha(Qt::white, 150 / 255.0) : withAlpha(Qt::black, 140 / 255.0)));
    painter.setFont(sized(font(), 15, selected));
    painter.drawText(tab, Qt::AlignCenter, tabLabel(kTabs[size_t(k)]));
    // The label needed a pen; it is taken away again so that the next tab's indicator is filled
    // without an outline.
    painter.setPen(Qt::NoPen);
  }
}

void MediaLibraryScreen::_paintContent(QPainter& painter) {
  const GlassStyle& style = glassStyleOf(this);
  const QColor ink = style.dark ? Qt::white : MediaViewerColors::libraryInk();
  const QColor muted = style.dark ? withAlpha(Qt::white, 140 / 255.0) : withAlpha(Qt::black, 130 / 255.0);
  const QRectF content = _contentRect();
  // Tested before the list, so a reload shows the spinner and not the old items, in step with
  // _slots().
  if (_loading) {
    paintGlassSpinner(painter, QRectF(content.center().x() - 18, content.center().y() - 40, 36, 36),
                      MediaViewerColors::accent(), 3, 0);
    painter.setPen(muted);
    painter.setFont(sized(font(), 14));
    painter.drawText(QRectF(content.left(), content.center().y() + 8, content.width(), 24), Qt::AlignCenter,
                     QStringLiteral("Загрузка медиатеки..."));
    return;
  }
  const MediaType type = kTabs[size_t(_tab)];
  const std::vector<CachedMediaItem>& items = itemsOf(type);
  // Without items the statistics panel and its bin are not drawn, even if statistics exist.
  if (items.empty()) {
    painter.setPen(ink);
    painter.setFont(sized(font(), 56));
    painter.drawText(QRectF(content.left(), content.center().y() - 110, content.width(), 80), Qt::AlignCenter,
                     emojiOf(type));
    painter.setFont(sized(font(), 17, true));
    painter.drawText(QRectF(content.left(), content.center().y() - 20, content.width(), 28), Qt::AlignCenter,
                     emptyText(type));
    painter.setPen(muted);
    painter.setFont(sized(font(), 14));
    painter.drawText(QRectF(content.left(), content.center().y() + 14, content.width(), 44), Qt::AlignCenter,
                     QStringLiteral("Медиафайлы появятся здесь после\nпросмотра в чатах"));
    return;
  }
  painter.save();
  // Cells scrolled partly above the content area are cut here; otherwise they would be painted
  // over the tabs.
  painter.setClipRect(QRectF(0, content.top(), width(), content.height()));
  if (const std::optional<CacheStats> stats = statsOf(type)) {
    const QRectF panel(content.left(), content.top() - _scroll, content.width(), kStatsHeight);
    painter.setPen(QPen(style.dark ? withAlpha(Qt::white, 30 / 255.0) : withAlpha(Qt::black, 20 / 255.0), 1));
    painter.setBrush(style.dark ? withAlpha(Qt::white, 16 / 255.0) : withAlpha(Qt::white, 200 / 255.0));
    painter.drawRoundedRect(panel, 18, 18);
    painter.setPen(ink);
    painter.setFont(sized(font(), 30));
    painter.drawText(QRectF(panel.left() + 12, panel.top(), 48, panel.height()), Qt::AlignCenter, emojiOf(type));
    painter.setFont(sized(font(), 16, true));
    painter.drawText(QRectF(panel.left() + 70, panel.top() + 14, panel.width() - 140, 24),
                     Qt::AlignLeft | Qt::AlignVCenter, titleOf(type));
    painter.setPen(muted);
    painter.setFont(sized(font(), 13));
    painter.drawText(QRectF(panel.left() + 70, panel.top() + 40, panel.width() - 140, 20),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("%1 файлов • %2").arg(stats->count).arg(stats->formattedSize()));
    paintGlassIcon(painter, GlassIcon::deleteBin, QRectF(panel.right() - 42, panel.center().y() - 10, 20, 20),
                   MediaViewerColors::destructive());
  }
  // Thumbnails are asked for in device pixels, with the ratio capped at 3 to limit memory: a cell
  // of 200 asks for 400 pixels at ratio 2 and for 600 at ratio 4.
  const double ratio = std::min(devicePixelRatioF(), 3.0);
  for (int k = 0; k < int(items.size()); ++k) {
    const CachedMediaItem& item = items[size_t(k)];
    const QRectF cell = _cellRect(k);
    // More than a drawing shortcut: the calls below start decodes and create video previews, so
    // skipping hidden cells keeps that work to what has been scrolled into view.
    if (cell.bottom() < content.top() || cell.top() > height()) continue;
    if (isGrid(type)) {
      QPainterPath clip;
      clip.addRoundedRect(cell, 12, 12);
      painter.save();
      // Intersecting keeps the content clip in force; replacing it would let a half scrolled cell
      // paint over the tabs.
      painter.setClipPath(clip, Qt::IntersectClip);
      // Lies under the picture, so it shows while nothing is decoded yet and through transparent
      // parts.
      painter.fillRect(cell, MediaViewerColors::cellPlaceholder());
      auto placeholder = [](QPainter& p, const QRectF& box) {
        paintGlassIcon(p, GlassIcon::fileOutline, QRectF(box.center().x() - 14, box.center().y() - 14, 28, 28),
                       withAlpha(Qt::white, 110 / 255.0));
      };
      if (type == MediaType::video) {
        _videoPreview(item)->paint(painter, cell, placeholder);
        const QRectF play(cell.center().x() - 18, cell.center().y() - 18, 36, 36);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(Qt::black, 120 / 255.0));
        painter.drawEllipse(play);
        QPainterPath triangle;
        // The triangle is 14 wide and 16 high, with 13 free on the left and 9 on the right. That
        // sets it 2 right of the circle's centre, where a pointed shape looks centred.
        const QRectF g = play.adjusted(13, 10, -9, -10);
        triangle.moveTo(g.topLeft());
        triangle.lineTo(g.right(), g.center().y());
        triangle.lineTo(g.bottomLeft());
        triangle.closeSubpath();
        painter.setBrush(Qt::white);
        painter.drawPath(triangle);
      } else {
        const QImage thumb = _thumbnail(item, int(cell.width() * ratio));
        if (thumb.isNull()) {
          placeholder(painter, cell);
        } else {
          // Scaled to cover the cell and centred; the rounded clip cuts what sticks out. A 400 x
          // 300 thumbnail in a cell of 200 is drawn about 267 x 200.
          const QSizeF size = QSizeF(thumb.size()).scaled(cell.size(), Qt::KeepAspectRatioByExpanding);
          painter.drawImage(QRectF(cell.center().x() - size.width() / 2, cell.center().y() - size.height() / 2,
                                   size.width(), size.height()),
                            thumb);
        }
      }
      painter.setFont(sized(font(), 11));
      const QString size = item.formattedSize();
      // The width is measured with the font set just above, the one the text is drawn with, plus 5
      // on each side. The label keeps 4 from the cell's lower right corner.
      const double w = QFontMetrics(painter.font()).horizontalAdvance(size) + 10;
      const QRectF label(cell.right() - 4 - w, cell.bottom() - 4 - 18, w, 18);
      painter.setPen(Qt::NoPen);
      painter.setBrush(withAlpha(Qt::black, 140 / 255.0));
      painter.drawRoundedRect(label, 6, 6);
      painter.setPen(Qt::white);
      painter.drawText(label, Qt::AlignCenter, size);
      // Ends the rounded clip, so the border that follows keeps its full width, while the outer
      // content clip still holds.
      painter.restore();
      QColor border = MediaViewerColors::accent();
      border.setAlphaF(0.18f);
      painter.setPen(QPen(border, 1));
      painter.setBrush(Qt::NoBrush);
      painter.drawPath(clip);
    } else {
      painter.setPen(QPen(style.dark ? withAlpha(Qt::white, 26 / 255.0) : withAlpha(Qt::black, 18 / 255.0), 1));
      painter.setBrush(style.dark ? withAlpha(Qt::white, 14 / 255.0) : withAlpha(Qt::white, 210 / 255.0));
      painter.drawRoundedRect(cell, 16, 16);
      const QRectF tile(cell.left() + 10, cell.center().y() - 24, 48, 48);
      QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
      gradient.setColorAt(0, MediaViewerColors::accent());
      gradient.setColorAt(1, MediaViewerColors::accentViolet());
      painter.setPen(Qt::NoPen);
      painter.setBrush(gradient);
      painter.drawRoundedRect(tile, 12, 12);
      paintGlassIcon(painter, GlassIcon::fileOutline, tile.adjusted(12, 12, -12, -12), Qt::white);
      // Starts 12 after the icon tile and ends 40 before the row's right edge, clear of the
      // chevron. A row of 616 leaves 616 - 58 - 52 = 506 for the text.
      const QRectF text(tile.right() + 12, cell.top() + 10, cell.right() - tile.right() - 52, 24);
      painter.setPen(ink);
      painter.setFont(sized(font(), 15, true));
      painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(painter.font())
                           .elidedText(compactDisplayFileName(item.fileName), Qt::ElideRight, int(text.width())));
      QString facts = item.formattedSize();
      // The separator is added only with a source, so a row without one shows just the size.
      if (!item.sourceDescription().isEmpty()) facts += QStringLiteral(" • ") + item.sourceDescription();
      painter.setPen(muted);
      painter.setFont(sized(font(), 12));
      // The second line reuses the name's box moved down by 22, so both lines are cut at the same
      // width.
      painter.drawText(text.translated(0, 22), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(painter.font()).elidedText(facts, Qt::ElideRight, int(text.width())));
      paintGlassIcon(painter, GlassIcon::chevronRight, QRectF(cell.right() - 30, cell.center().y() - 9, 18, 18), muted);
    }
  }
  // Pairs with the save before the content clip; the focus ring painted next would otherwise be
  // cut to the content area.
  painter.restore();
}

}  // namespace tamrix
