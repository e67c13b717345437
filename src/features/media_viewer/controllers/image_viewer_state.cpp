/*
 * Keeps what the full-screen viewer shows and answers its input without drawing anything. Most
 * answers derive from the stored items and the current index, and state changes are announced
 * through changed(). Zoom makes a round trip: a step emits a request, the view may report the
 * scale it really applied, and otherwise the requested one is kept. A drag runs from dragStart()
 * through dragUpdate() to dragEnd(), and a successful begin() needs a matching end(). Edit mode
 * blocks stepping between items, dragging and toggling the chrome.
 */
#include "features/media_viewer/controllers/image_viewer_state.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

bool isWebUrl(const QString& s) {
  return s.startsWith(QLatin1String("http://")) || s.startsWith(QLatin1String("https://"));
}

}  // namespace

ImageViewerState::ImageViewerState(Inputs inputs, QObject* parent) : QObject(parent), _inputs(std::move(inputs)) {
  // An empty list is handled apart because std::clamp with an upper bound of -1 below the lower
  // bound 0 is undefined. With 3 items an initial index of 7 becomes 2.
  _index = count() == 0 ? 0 : std::clamp(_inputs.initialIndex, 0, count() - 1);
  if (const MediaGalleryItem* item = currentItem(); item && item->caption) _caption = *item->caption;
}

// Returns a pointer into the stored items, or null for an index out of range, which includes index
// 0 of an empty list. Callers must check it.
const MediaGalleryItem* ImageViewerState::itemAt(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return &_inputs.items[static_cast<size_t>(index)];
}

bool ImageViewerState::isVideoAt(int index) const {
  const MediaGalleryItem* item = itemAt(index);
  return item && item->isVideo;
}

bool ImageViewerState::isSingleView() const {
  return count() == 1 && !_inputs.items.front().isVideo && _inputs.heroTag.has_value();
}

bool ImageViewerState::showsZoomControls() const {
  return _showUI && !_editMode && currentItem() && !currentItem()->isVideo;
}

// A bare relative name such as "photo.jpg" matches no rule here, so pageKind() never reports it as
// missing.
bool ImageViewerState::isExplicitLocalPath(const QString& location) {
  if (isWebUrl(location)) return false;
  if (location.startsWith(QLatin1String("file://")) || location.startsWith(QLatin1Char('/'))) return true;
  return location.contains(QLatin1String(":\\"));
}

std::optional<QString> ImageViewerState::localFilePath(const QString& location) {
  if (location.isEmpty() || isWebUrl(location)) return std::nullopt;
  QString path = location;
  if (path.startsWith(QLatin1String("file://"))) path = path.mid(7);
  path = QUrl::fromPercentEncoding(path.toUtf8());
  if (!QFileInfo(path).isFile()) return std::nullopt;
  return path;
}

std::optional<QString> ImageViewerState::resolveLocalMediaFile(const QString& location) const {
  if (std::optional<QString> local = localFilePath(location)) return local;
  // Calling an empty std::function would throw, so a viewer without a cache stops here.
  if (!_inputs.cachedFile) return std::nullopt;
  std::optional<QString> cached = _inputs.cachedFile(location);
  // The path the cache names is checked on disk too, so a returned path pointed to a file at the
  // time of the call.
  if (cached && !QFileInfo(*cached).isFile()) return std::nullopt;
  return cached;
}

// Video is decided before any file check, so a local video whose file is gone still gets the video
// page. Web URLs count as pictures without a look at the cache.
ImageViewerState::PageKind ImageViewerState::pageKind(int index) const {
  const MediaGalleryItem* item = itemAt(index);
  if (!item) return PageKind::missingFile;
  if (item->isVideo) return PageKind::video;
  if (isExplicitLocalPath(item->url) && !resolveLocalMediaFile(item->url)) return PageKind::missingFile;
  return PageKind::picture;
}

// The item's own non-empty token wins over the viewer-wide one. The fallback may be absent or
// empty, and bearerFor() turns both into none.
std::optional<QString> ImageViewerState::tokenOf(int index) const {
  const MediaGalleryItem* item = itemAt(index);
  if (item && item->authToken && !item->authToken->isEmpty()) return item->authToken;
  return _inputs.authToken;
}

std::optional<QString> ImageViewerState::bearerFor(const std::optional<QString>& token) {
  if (!token || token->isEmpty()) return std::nullopt;
  return QStringLiteral("Bearer ") + *token;
}

QString ImageViewerState::chipText() const {
  if (count() < 2) return _editMode ? QStringLiteral("Редактирование") : QStringLiteral("Просмотр");
  return QStringLiteral("%1 / %2").arg(_index + 1).arg(count());
}

QString ImageViewerState::displayCaption(const std::optional<QString>& caption) {
  if (!caption) return {};
  const QString text = caption->trimmed();
  for (const char* placeholder : {"📷 Фото", "🎬 Видео"}) {
    if (text.startsWith(QString::fromUtf8(placeholder))) return {};
  }
  return text;
}

QString ImageViewerState::currentCaption() const {
  const MediaGalleryItem* item = currentItem();
  return item ? displayCaption(item->caption) : QString();
}

// Settling on the same page again emits nothing. The index and the fitted flag are set before the
// signals, so handlers read the new page's state. The edit caption is not touched here;
// setEditMode() loads it on entry.
void ImageViewerState::setCurrentIndex(int index) {
  if (index < 0 || index >= count() || index == _index) return;
  _index = index;
  if (!isVideoAt(index)) _fitted = true;
  Q_EMIT currentIndexChanged(index);
  Q_EMIT changed();
}

bool ImageViewerState::goToNext() {
  // The edit-mode check belongs to the stepping methods; setCurrentIndex() itself does not make
  // it.
  if (_editMode || !canGoNext()) return false;
  setCurrentIndex(_index + 1);
  return true;
}

bool ImageViewerState::goToPrevious() {
  if (_editMode || !canGoPrevious()) return false;
  setCurrentIndex(_index - 1);
  return true;
}

double ImageViewerState::clampScale(double scale) {
  // std::clamp would pass NaN through, so NaN and the infinities fall back to 1.0. Otherwise a
  // step out from 1.0 asks for 0.5 and gives 0.8, and a step in from 5.8 asks for 6.3 and gives
  // 6.0.
  if (!std::isfinite(scale)) return 1.0;
  return std::clamp(scale, kMinScale, kMaxScale);
}

void ImageViewerState::reportScale(double scale) {
  // Set before the threshold test, so _setScale() knows the view has answered even when the scale
  // did not move.
  _reported = true;
  if (std::abs(scale - _scale) <= 0.01) return;
  _scale = scale;
  Q_EMIT changed();
}

// The flag is cleared before the signal because a directly connected view calls reportScale()
// while the emit runs. If 6.5 is requested and the view reports 5.0, then 5.0 stays. If no report
// came by the time the emit returns, the requested scale is adopted.
void ImageViewerState::_setScale(double scale) {
  _fitted = false;
  _reported = false;
  Q_EMIT zoomRequested(scale);
  if (!_reported) reportScale(scale);
}

double ImageViewerState::_bounded(double scale) const {
  // The floor of 0.01 keeps the request above zero when the view sets the real limits.
  if (_inputs.viewBoundsScale) return std::isfinite(scale) ? std::max(scale, 0.01) : 1.0;
  return clampScale(scale);
}

// Leaves the stored scale alone; it changes once the view reports the fitted one.
void ImageViewerState::resetZoom() {
  _fitted = true;
  Q_EMIT resetZoomRequested();
  Q_EMIT changed();
}

// Fades linearly down to 0.7: an offset of 60 gives 0.8, and from 90 on it stays at 0.7.
double ImageViewerState::backdropOpacityFor(double offset) {
  return std::clamp(1.0 - std::abs(offset) / 300.0, 0.7, 1.0);
}

// Shrinks more slowly than the backdrop fades: an offset of 100 gives 0.9, and 0.7 is reached at
// 300.
double ImageViewerState::dragScaleFor(double offset) { return 1.0 - std::clamp(std::abs(offset) / 1000.0, 0.0, 0.3); }

void ImageViewerState::dragStart() {
  if (_editMode) return;
  _dragging = true;
}

void ImageViewerState::dragUpdate(double dy) {
  if (_editMode || !_dragging) return;
  // An upward move from rest changes nothing and emits nothing. From an offset of 30, a move of
  // -50 stops at 0.
  if (dy <= 0 && _dragOffset <= 0) return;
  _dragOffset = std::max(0.0, _dragOffset + dy);
  Q_EMIT changed();
}

bool ImageViewerState::dragEnd(double velocityY) {
  if (_editMode) return false;
  // Either limit is enough, and both are strict: an offset of exactly 100 does not close by
  // itself. On closing, the offset stays as it is, so the picture does not jump back first.
  if (_dragOffset > kCloseOffset || velocityY > kCloseVelocity) return true;
  _dragOffset = 0;
  _dragging = false;
  Q_EMIT changed();
  return false;
}

void ImageViewerState::toggleUI() {
  if (_editMode) return;
  _showUI = !_showUI;
  Q_EMIT changed();
}

// Each kind has its own flag, so different kinds may overlap. True means the caller now holds the
// flag and must call end() even when its work fails, or later calls for that kind are refused.
bool ImageViewerState::begin(Busy kind) {
  if (kind == Busy::none || isBusy(kind)) return false;
  _busy[static_cast<int>(kind)] = true;
  Q_EMIT changed();
  return true;
}

void ImageViewerState::end(Busy kind) {
  if (!isBusy(kind)) return;
  _busy[static_cast<int>(kind)] = false;
  Q_EMIT changed();
}

QString ImageViewerState::busyText() const {
  if (isBusy(Busy::saving)) return QStringLiteral("Сохранение...");
  if (isBusy(Busy::preparing)) return QStringLiteral("Подготовка...");
  if (isBusy(Busy::processingEdit)) return QStringLiteral("Обработка изображения...");
  return {};
}

std::optional<QString> ImageViewerState::progressText(int64_t loaded, std::optional<int64_t> total) {
  if (!total || *total <= 0 || loaded <= 0) return std::nullopt;
  // Integer division rounds down, so 5 of 1,000 bytes show as "0%".
  const int64_t percent = loaded * 100 / *total;
  return QString::number(percent) + QLatin1Char('%');
}

// Save, share and info are offered even without a current item. Forward, delete and show in chat
// need both the opener's permission and a non-zero message id. With several items the subtitles
// announce the choice of scope that follows.
std::vector<ImageViewerState::MenuEntry> ImageViewerState::menu() const {
  const MediaGalleryItem* item = currentItem();
  const bool several = count() > 1;
  const bool hasMessage = item && item->messageId != 0;
  const QString scope = QStringLiteral("Следующим шагом выберете: текущее или всю группу");
  const QString messageScope = QStringLiteral("Следующим шагом выберете: одно сообщение или всю группу");
  std::vector<MenuEntry> entries;
  if (item && !item->isVideo)
    entries.push_back({MenuAction::edit, QStringLiteral("Редактировать"),
                       QStringLiteral("Повернуть, подготовить подпись и создать новую версию")});
  entries.push_back({MenuAction::save,
                     several ? QStringLiteral("Сохранить") : QStringLiteral("Сохранить на устройство"),
                     several ? scope : QString()});
  if (item) {
    entries.push_back({MenuAction::saveAs, QStringLiteral("Сохранить как..."), QStringLiteral("Для текущего файла")});
    entries.push_back({MenuAction::reveal, QStringLiteral("Показать в папке"),
                       QStringLiteral("Сохранит текущий файл и откроет его местоположение")});
  }
  entries.push_back({MenuAction::share, QStringLiteral("Поделиться"), several ? scope : QString()});
  if (_inputs.canForward && hasMessage)
    entries.push_back({MenuAction::forward, QStringLiteral("Переслать"), several ? messageScope : QString()});
  if (_inputs.canDelete && hasMessage)
    entries.push_back({MenuAction::remove, QStringLiteral("Удалить"), several ? messageScope : QString()});
  if (_inputs.canShowInChat && hasMessage)
    entries.push_back({MenuAction::showInChat, QStringLiteral("Показать в чате"), QString()});
  entries.push_back({MenuAction::info, QStringLiteral("Информация"), QString()});
  return entries;
}

QString ImageViewerState::infoText() const {
  const QString kind = isVideoAt(_index) ? QStringLiteral("Видео") : QStringLiteral("Изображение");
  return QStringLiteral("%1 %2 из %3").arg(kind).arg(_index + 1).arg(count());
}

// One saved file is enough for success: 2 of 3 reports true, 0 of 1 reports false. `success` may
// be null.
QString ImageViewerState::saveOutcome(int saved, int chosen, bool* success) {
  if (success) *success = saved > 0;
  if (saved == chosen && chosen == 1) return QStringLiteral("Файл сохранён");
  return QStringLiteral("Сохранено %1 из %2").arg(saved).arg(chosen);
}

QString ImageViewerState::extensionFromSource(const QString& location, const std::optional<QString>& name, bool video) {
  QString base = name ? name->trimmed() : QString();
  if (base.isEmpty()) {
    // Takes the last path segment, then cuts the query: "/files/b.webp?w=200" gives "b.webp" and
    // so "webp".
    base = location.section(QLatin1Char('/'), -1);
    base = base.section(QLatin1Char('?'), 0, 0);
  }
  const int dot = base.lastIndexOf(QLatin1Char('.'));
  // The dot must have text on both sides, so ".jpg" and "photo." get the default extension. The
  // letter case is kept.
  if (dot > 0 && dot < base.size() - 1) return base.mid(dot + 1);
  return video ? QStringLiteral("mp4") : QStringLiteral("jpg");
}

void ImageViewerState::setEditMode(bool on) {
  if (on) {
    const MediaGalleryItem* item = currentItem();
    // Refused without a signal when there is no picture to edit.
    if (!item || item->isVideo) return;
    _editMode = true;
    // The placeholder a bare photo's message carries ("📷 Фото") is no caption: starting the field
    // with it sent the placeholder along with every new version.
    _caption = displayCaption(item->caption).isEmpty() ? QString() : item->caption.value_or(QString());
  } else {
    // Leaving drops the turns, so the next edit starts unrotated. The caption text remains until
    // the next entry reloads it.
    _editMode = false;
    _turns = 0;
  }
  Q_EMIT changed();
}

// The count is kept signed and unfolded; effectiveTurns() maps one left turn, -1, to 3.
void ImageViewerState::turnLeft() {
  if (!_editMode) return;
  --_turns;
  Q_EMIT changed();
}

void ImageViewerState::turnRight() {
  if (!_editMode) return;
  ++_turns;
  Q_EMIT changed();
}

void ImageViewerState::setCaptionText(const QString& text) {
  // Writing the same text back emits nothing, so a field that mirrors this state does not set off
  // another round.
  if (text == _caption) return;
  _caption = text;
  Q_EMIT changed();
}

// Four turns one way fold to 0 and are no edit. Both captions are compared trimmed and the
// original without its placeholder, so added outer spaces alone do not count either.
bool ImageViewerState::hasPendingEditedVersion() const {
  if (effectiveTurns() != 0) return true;
  const MediaGalleryItem* item = currentItem();
  const QString original = item ? displayCaption(item->caption) : QString();
  return editedCaption() != original;
}

}  // namespace tamrix
