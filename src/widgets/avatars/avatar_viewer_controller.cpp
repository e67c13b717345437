/*
 * Keeps the viewer's state and reports its changes through signals. Pages are pulled by index:
 * pageImage answers from _imageProviders, the item's local file or the cache, and starts a load
 * when none of them has the picture. A load that brings an image emits changed, so that the
 * listener asks again. _generation ties running loads to the list they began with, and
 * _isProcessing keeps a second action out while one runs. Both coroutines are static and hold a
 * QPointer, which they test after waiting because the controller may be gone.
 */
#include "widgets/avatars/avatar_viewer_controller.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tamrix {

namespace {

QString describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown");
  }
}

// An empty list gives 0, since std::clamp needs a lower bound that is not above the upper one and
// count - 1 would be -1. Otherwise index 7 in a list of 3 becomes 2, and -1 becomes 0.
int clampIndex(int index, size_t count) {
  if (count == 0) return 0;
  return std::clamp(index, 0, static_cast<int>(count) - 1);
}

}  // namespace

AvatarViewerController::AvatarViewerController(Options options, AvatarCacheService& cache, QObject* parent)
    : QObject(parent), _options(std::move(options)), _cache(cache) {
  _avatars = _options.avatars;
  _currentIndex = clampIndex(_options.initialIndex, _avatars.size());
  _primeVisibleAvatars();
}

AvatarViewerController::Options AvatarViewerController::single(std::optional<QString> file, std::optional<QString> url,
                                                               std::optional<QString> title) {
  Options options;
  AvatarItem item;
  item.file = std::move(file);
  item.url = std::move(url);
  item.isMain = true;
  options.avatars = {item};
  options.userName = std::move(title);
  options.heroTag = QStringLiteral("profile-avatar");
  return options;
}

std::optional<AvatarItem> AvatarViewerController::currentAvatar() const {
  if (_avatars.empty()) return std::nullopt;
  return _avatars[static_cast<size_t>(_currentIndex)];
}

std::optional<QString> AvatarViewerController::counterText() const {
  if (_avatars.size() <= 1) return std::nullopt;
  return QString::number(_currentIndex + 1) + QStringLiteral(" из ") + QString::number(_avatars.size());
}

bool AvatarViewerController::showsActionButtons() const {
  const bool anyAction = hasEdit() || hasSetMain() || hasDelete();
  const auto current = currentAvatar();
  return anyAction && current && current->id.has_value();
}

void AvatarViewerController::_primeVisibleAvatars() {
  if (_avatars.empty()) return;
  _ensureImageProvider(_currentIndex);
  if (_currentIndex > 0) _ensureImageProvider(_currentIndex - 1);
  if (_currentIndex + 1 < static_cast<int>(_avatars.size())) _ensureImageProvider(_currentIndex + 1);
}

void AvatarViewerController::_ensureImageProvider(int index) {
  if (index < 0 || index >= static_cast<int>(_avatars.size())) return;
  if (_imageProviders.contains(index) || _loadingIndices.contains(index)) return;
  const AvatarItem& item = _avatars[static_cast<size_t>(index)];
  if (item.file) {
    _imageProviders[index] = PageImage{item.file, std::nullopt};
    return;
  }
  const QString url = item.url.value_or(QString()).trimmed();
  if (url.isEmpty()) return;
  if (auto hit = _cache.getCachedSync(url)) {
    _imageProviders[index] = PageImage{std::nullopt, hit};
    Q_EMIT changed();
    return;
  }
  // The mark goes in before the call because a QCoro task starts running at once: a load that
  // finished without suspending would remove the mark too early, and the page would then count as
  // loading for good.
  _loadingIndices.insert(index);
  _loadPage(QPointer<AvatarViewerController>(this), &_cache, index, _generation, url);
}

QCoro::Task<void> AvatarViewerController::_loadPage(QPointer<AvatarViewerController> self, AvatarCacheService* cache,
                                                    int index, quint64 generation, QString url) {
  std::optional<AvatarImage> image;
  try {
    auto load = cache->getAvatar(url);
    image = co_await load;
  } catch (...) {
  }
  // A load from an older list must leave before touching _loadingIndices, as the same index may be
  // marked for a newer load by now. A current load that failed clears its mark and stores nothing,
  // so a later pageImage call can ask again.
  if (!self || self->_generation != generation) co_return;
  self->_loadingIndices.remove(index);
  if (image) {
    self->_imageProviders[index] = PageImage{std::nullopt, image};
    Q_EMIT self->changed();
  }
}

AvatarViewerController::PageImage AvatarViewerController::pageImage(int index) {
  if (const auto it = _imageProviders.find(index); it != _imageProviders.end()) return it->second;
  if (index >= 0 && index < static_cast<int>(_avatars.size())) {
    const AvatarItem& item = _avatars[static_cast<size_t>(index)];
    if (item.file) return PageImage{item.file, std::nullopt};
  }
  if (!_loadingIndices.contains(index)) _ensureImageProvider(index);
  // The second lookup picks up a synchronous cache hit made by the call above; while a load is
  // running the result is empty.
  if (const auto it = _imageProviders.find(index); it != _imageProviders.end()) return it->second;
  return {};
}

void AvatarViewerController::setCurrentIndex(int index) {
  if (_avatars.empty()) return;
  _currentIndex = clampIndex(index, _avatars.size());
  Q_EMIT changed();
  _primeVisibleAvatars();
}

void AvatarViewerController::setAvatars(std::vector<AvatarItem> avatars) {
  _avatars = std::move(avatars);
  _imageProviders.clear();
  _loadingIndices.clear();
  ++_generation;
  // The position is kept, not the avatar: index 4 with 3 new items becomes 2 and asks for a jump,
  // while index 1 stays 1 whatever item is there now.
  if (!_avatars.empty() && _currentIndex >= static_cast<int>(_avatars.size())) {
    _currentIndex = static_cast<int>(_avatars.size()) - 1;
    Q_EMIT jumpRequested(_currentIndex);
  }
  Q_EMIT changed();
  _primeVisibleAvatars();
}

void AvatarViewerController::dragStart() {
  _isDragging = true;
  Q_EMIT changed();
}

void AvatarViewerController::dragUpdate(double dy) {
  _dragOffset += dy;
  Q_EMIT changed();
}

bool AvatarViewerController::dragEnd(double velocityY) {
  // Either direction counts and either limit is enough: an offset of -120 closes even at rest, and
  // 60 closes at a velocity of 600 but not at 200. On closing, the offset and the drag flag stay
  // as they were.
  if (std::abs(_dragOffset) > kDismissDistance || std::abs(velocityY) > kDismissVelocity) {
    Q_EMIT closeRequested();
    return true;
  }
  _dragOffset = 0;
  _isDragging = false;
  Q_EMIT changed();
  return false;
}

double AvatarViewerController::backgroundOpacity() const {
  // An offset of 45 gives 0.85; from 90 on, the floor of 0.7 holds.
  return std::clamp(1.0 - std::abs(_dragOffset) / kFadeDistance, kMinBackgroundOpacity, 1.0);
}

void AvatarViewerController::edit() {
  if (_options.onEdit) _runAction(_options.onEdit);
}

void AvatarViewerController::setMain() {
  const auto current = currentAvatar();
  if (_options.onSetMain && current && !current->isMain) _runAction(_options.onSetMain);
}

void AvatarViewerController::deleteConfirmed() {
  if (_options.onDelete) _runAction(_options.onDelete);
}

void AvatarViewerController::_runAction(const ItemAction& action) {
  const auto current = currentAvatar();
  if (_isProcessing || !current || !current->id) return;
  _isProcessing = true;
  Q_EMIT changed();
  _run(QPointer<AvatarViewerController>(this), action, *current);
}

// The action and item are taken by value, so they live in the coroutine frame until it ends, even
// if the controller and its _options are gone. An action that throws skips the refresh; a refresh
// that throws leaves the list as it was.
QCoro::Task<void> AvatarViewerController::_run(QPointer<AvatarViewerController> self, ItemAction action,
                                               AvatarItem item) {
  std::exception_ptr failure;
  try {
    auto running = action(item);
    co_await running;
    if (!self) co_return;
    if (self->_options.onRefresh) {
      const std::optional<int64_t> keptId = self->currentAvatar() ? self->currentAvatar()->id : std::nullopt;
      Refresh refresh = self->_options.onRefresh;
      auto fetching = refresh();
      std::vector<AvatarItem> fresh = co_await fetching;
      if (!self) co_return;
      if (fresh.empty()) {
        self->_isProcessing = false;
        Q_EMIT self->closeRequested();
        co_return;
      }
      self->_avatars = std::move(fresh);
      self->_imageProviders.clear();
      self->_loadingIndices.clear();
      ++self->_generation;
      if (keptId) {
        const auto found = std::find_if(self->_avatars.begin(), self->_avatars.end(),
                                        [&](const AvatarItem& a) { return a.id == keptId; });
        if (found != self->_avatars.end()) self->_currentIndex = static_cast<int>(found - self->_avatars.begin());
      }
      // When the shown avatar was the one deleted, its id is not found and the old position is
      // fitted to the new list: the last of 3 (index 2) becomes index 1.
      self->_currentIndex = clampIndex(self->_currentIndex, self->_avatars.size());
      Q_EMIT self->jumpRequested(self->_currentIndex);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  self->_isProcessing = false;
  Q_EMIT self->changed();
  if (failure) Q_EMIT self->actionFailed(describe(failure));
}

}  // namespace tamrix
