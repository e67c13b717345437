#pragma once

#include "core/clock.h"
#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace tamrix {

namespace platform {
class HostChannel;
}
class VideoPlaybackPositionStore;

// The rules of the full-screen player of one chat video, apart from the player itself: where
// playback starts, when a position is handed to the position store, the restart at the end, the
// controls' auto-hide on the clock, the dismiss drag, the title, and saving a copy through the
// host's Downloads (toasting the path it was saved under).
class VideoViewerController : public QObject {
  Q_OBJECT
public:
  using ms = std::chrono::milliseconds;

  struct Options {
    QString url;
    std::optional<QString> token;
    std::optional<QString> title;
    std::optional<QString> fileName;
    std::optional<Json> file;
    std::optional<ms> startAt;
  };

  static constexpr ms kHideControlsAfter{3000};
  static constexpr ms kPersistStep{1000};
  static constexpr double kDismissDistance = 100;
  static constexpr double kDismissVelocity = 500;

  // Throws when `store` is missing; `clock` none: the system clock.
  VideoViewerController(Options options, VideoPlaybackPositionStore* store, Clock* clock = nullptr,
                        QObject* parent = nullptr);

  const Options& options() const { return _options; }
  const QString& positionKey() const { return _positionKey; }

  // "04:07" under an hour, "01:04:07" from one.
  static QString fmtDuration(ms duration);
  // The trimmed title; the compact file name when the title is empty or equals the file name.
  static QString shownTitle(const std::optional<QString>& title, const std::optional<QString>& fileName);
  QString title() const { return shownTitle(_options.title, _options.fileName); }

  // Where a video of `duration` starts: `startAt`, else the remembered position; 0 when that is
  // at or past the end.
  QCoro::Task<ms> startPosition(ms duration);
  // Hands the position to the store unless it moved less than a second since the last one.
  void persistPosition(ms position, ms duration, bool force = false);
  std::optional<int64_t> lastPersisted() const { return _lastPersisted; }

  // A video that stopped at its end starts again, once however often the end is reported.
  bool restartAtEnd(ms position, ms duration, bool playing);
  void restartFinished() { _restarting = false; }
  bool isRestarting() const { return _restarting; }

  bool controlsShown() const { return _controlsShown; }
  void setPlaying(bool playing);
  void toggleControls();
  void scheduleHideControls();

  void dragStart();
  void dragUpdate(double dy);
  // True when the drag closes the viewer; otherwise it springs back.
  bool dragEnd(double velocityY);
  double dragOffset() const { return _dragOffset; }
  double scale() const;
  double backgroundOpacity() const;

  void setPlayableFile(std::optional<QString> file) { _playable = std::move(file); }
  // The extension of saved copies: after the file name's last ".", the whole name without one,
  // "mp4" without a name.
  static QString copyExtension(const std::optional<QString>& fileName);
  bool isSaving() const { return _saving; }
  // "Сохранить": the playable file into Downloads as "tamrix_<ms>.<ext>"; toasts the outcome.
  QCoro::Task<void> save(platform::HostChannel& host);

Q_SIGNALS:
  void changed();

private:
  Options _options;
  VideoPlaybackPositionStore* _store;
  Clock* _clock;
  QString _positionKey;
  std::optional<int64_t> _lastPersisted;
  bool _restarting = false;
  bool _playing = false;
  bool _controlsShown = true;
  ClockTimer* _hideTimer = nullptr;
  double _dragOffset = 0;
  bool _dragging = false;
  std::optional<QString> _playable;
  bool _saving = false;
};

}  // namespace tamrix
