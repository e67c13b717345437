/*
 * Keeps the playback, drag and save state behind the video viewer, with no player or widget of its
 * own: positions, durations and the playing flag come in as arguments. State changes that affect
 * the view end in `changed()`, so an owner can repaint from the getters. Playing state and the
 * hide timer work together, as the timeout hides the controls only during playback. `save` is a
 * coroutine that outlives its call, so it guards against the controller being destroyed while it
 * waits.
 */
#include "features/conversation/widgets/video_viewer_controller.h"

#include "core/errors/app_exception.h"
#include "services/media/media_saver_service.h"
#include "services/media/video/video_playback_position_store.h"
#include "services/notifications/app_notification_service.h"
#include "utils/display_file_name.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace tamrix {

VideoViewerController::VideoViewerController(Options options, VideoPlaybackPositionStore* store, Clock* clock,
                                             QObject* parent)
    : QObject(parent), _options(std::move(options)), _store(store), _clock(clock ? clock : &Clock::system()) {
  if (!_store) throw AppException(QStringLiteral("VideoViewerController: не передан store"));
  // Reads `_options`, because the `options` parameter has already been moved from.
  _positionKey = VideoPlaybackPositionStore::keyFor(_options.file, _options.url);
  _hideTimer = _clock->createTimer(this);
  _hideTimer->setSingleShot(true);
  connect(_hideTimer, &ClockTimer::timeout, this, [this] {
    // A paused video keeps its controls.
    if (!_playing) return;
    _controlsShown = false;
    Q_EMIT changed();
  });
}

// Fractions of a second are cut off and negative input counts as zero: 3847900 ms is 3847 s, shown
// as "01:04:07".
QString VideoViewerController::fmtDuration(ms duration) {
  const int64_t total = std::max<int64_t>(0, duration.count() / 1000);
  const int64_t hours = total / 3600, minutes = (total % 3600) / 60, seconds = total % 60;
  auto two = [](int64_t v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
  if (hours > 0) return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds);
  return two(minutes) + QLatin1Char(':') + two(seconds);
}

QString VideoViewerController::shownTitle(const std::optional<QString>& title, const std::optional<QString>& fileName) {
  const QString t = title.value_or(QString()).trimmed();
  const QString name = fileName.value_or(QString()).trimmed();
  if (t.isEmpty() || t == name) return compactDisplayFileName(name);
  return t;
}

QCoro::Task<VideoViewerController::ms> VideoViewerController::startPosition(ms duration) {
  std::optional<ms> start = _options.startAt;
  if (!start) {
    auto remembered = _store->get(_positionKey);
    start = co_await remembered;
  }
  // A zero `duration` also lands here, since no start is below it. An explicit `startAt` that
  // fails this check gives 0 without asking the store.
  if (!start || start->count() <= 0 || *start >= duration) co_return ms(0);
  co_return *start;
}

void VideoViewerController::persistPosition(ms position, ms duration, bool force) {
  const int64_t at = position.count();
  // The distance counts in both directions, so a seek backwards is saved too: after 5000, 5999 is
  // skipped, while 6000 and 4000 pass.
  if (!force && _lastPersisted && std::abs(at - *_lastPersisted) < kPersistStep.count()) return;
  _lastPersisted = at;
  _store->save(_positionKey, position, duration, force);
}

bool VideoViewerController::restartAtEnd(ms position, ms duration, bool playing) {
  // A `duration` of 0 is excluded, or a position of 0 would already count as the end.
  if (duration.count() > 0 && position >= duration && !playing && !_restarting) {
    _restarting = true;
    return true;
  }
  // Releases the latch only once playback runs before the end again, so the next end can trigger
  // another restart.
  if (_restarting && playing && position < duration) _restarting = false;
  return false;
}

void VideoViewerController::setPlaying(bool playing) {
  if (_playing == playing) return;
  _playing = playing;
  if (!playing) {
    _controlsShown = true;
    _hideTimer->stop();
  } else {
    scheduleHideControls();
  }
  Q_EMIT changed();
}

void VideoViewerController::toggleControls() {
  _controlsShown = !_controlsShown;
  if (_controlsShown) scheduleHideControls();
  Q_EMIT changed();
}

// Stopping first gives the controls the full delay again after each call.
void VideoViewerController::scheduleHideControls() {
  _hideTimer->stop();
  _hideTimer->start(kHideControlsAfter);
}

void VideoViewerController::dragStart() { _dragging = true; }

void VideoViewerController::dragUpdate(double dy) {
  // Only a downward drag moves the viewer; once moved it may come back up.
  if (dy > 0 || _dragOffset > 0) _dragOffset = std::max(0.0, _dragOffset + dy);
  Q_EMIT changed();
}

// Either limit is enough, and both are strict: an offset of exactly 100 springs back unless the
// velocity exceeds 500. When closing, the offset is kept, so the view doesn't jump back.
bool VideoViewerController::dragEnd(double velocityY) {
  if (_dragOffset > kDismissDistance || velocityY > kDismissVelocity) return true;
  _dragOffset = 0;
  _dragging = false;
  Q_EMIT changed();
  return false;
}

// An offset of 100 gives 0.9; from 300 on it stays at 0.7.
double VideoViewerController::scale() const { return 1 - std::min(std::abs(_dragOffset) / 1000, 0.3); }

double VideoViewerController::backgroundOpacity() const {
  return std::clamp(1 - std::abs(_dragOffset) / 300, 0.7, 1.0);
}

QString VideoViewerController::copyExtension(const std::optional<QString>& fileName) {
  if (!fileName) return QStringLiteral("mp4");
  const qsizetype dot = fileName->lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? *fileName : fileName->mid(dot + 1);
}

QCoro::Task<void> VideoViewerController::save(platform::HostChannel& host) {
  if (_saving) co_return;
  // Set before the first suspension, so a second call during the copy returns at once.
  _saving = true;
  Q_EMIT changed();
  QPointer<VideoViewerController> self(this);
  const std::optional<QString> playable = _playable;
  if (!playable || !QFileInfo::exists(*playable)) {
    AppNotificationService::error(QStringLiteral("Ошибка: Exception: Video file is not ready"));
  } else {
    const QString name = QStringLiteral("tamrix_") + QString::number(_clock->nowUtc().toMSecsSinceEpoch()) +
                         QLatin1Char('.') + copyExtension(_options.fileName);
    auto saving = MediaSaverService::saveToDownloads(host, name, *playable);
    const std::optional<QString> saved = co_await saving;
    // The controller may be gone after the wait; members must not be touched then, and no toast is
    // shown.
    if (!self) co_return;
    if (saved)
      AppNotificationService::success(QStringLiteral("Сохранено: ") + *saved);
    else
      AppNotificationService::error(QStringLiteral("Ошибка: не удалось сохранить видео"));
  }
  if (!self) co_return;
  _saving = false;
  Q_EMIT changed();
}

}  // namespace tamrix
