/*
 * Plays one audio address through QMediaPlayer, paints the controls into a rectangle given by the
 * caller and turns taps on the same geometry into play, seek or download. Construction and a
 * change of address both create a player and start an asynchronous preparation, which picks the
 * source and then subscribes to the player's signals. Those signals update the held state, emit
 * changed() for a repaint and feed the media session. The session starts with the first report of
 * playing and stops at the end of the media, on a new address and on destruction. Late results are
 * recognised by comparing the generation and the player pointer.
 */
#include "features/conversation/widgets/previews/audio_player_widget.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "design/fixed_hues.h"
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "features/conversation/widgets/bubbles/preview_painting.h"
#include "logging/logger.h"
#include "services/host/media_session_coordinator.h"
#include "services/playback/audio_file_source.h"
#include "utils/display_file_name.h"
#include "utils/local_media_file.h"
#include "widgets/glass/glass_spinner.h"

#include <QAudioOutput>
#include <QFontMetricsF>
#include <QMediaPlayer>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tamrix {

namespace {

// The header strip takes the top 30 units and the controls are centred in what remains. The
// rectangle methods below build on these values, and both paint() and tap() use those methods, so
// drawing and hit areas move together.
constexpr double kPad = 10;
constexpr double kHeader = 30;
constexpr double kButton = 36;

// White is used on own messages and in dark mode; otherwise the light scheme's text colour
// applies.
QColor ink(bool mine, bool dark, double alpha = 1) {
  QColor c = mine || dark ? QColor(Qt::white) : GlassStyle::forDark(false).scheme.onSurface;
  c.setAlphaF(alpha);
  return c;
}

QFont font(double px, int weight = QFont::Normal) {
  QFont f;
  f.setPixelSize(qRound(px));
  f.setWeight(QFont::Weight(weight));
  return f;
}

}  // namespace

AudioPlayerWidget::AudioPlayerWidget(Inputs inputs, Services services, QObject* parent)
    : QObject(parent), _inputs(std::move(inputs)), _services(std::move(services)) {
  // The player must exist before _startInit(), which hands its pointer to the preparation as part
  // of the check for stale results.
  _createPlayer();
  _mediaId = buildMediaId(_inputs.url);
  _startInit();
}

AudioPlayerWidget::~AudioPlayerWidget() {
  // Tear-down: nothing of an older preparation applies, the system controls lose this binding
  // before the player goes.
  _disposed = true;
  ++_initGeneration;
  for (const auto& c : std::as_const(_subscriptions)) disconnect(c);
  _subscriptions.clear();
  _stopSession();
  // The session is stopped first, then the binding is removed under the id it was made with.
  if (_services.session) _services.session->unbind(_mediaId);
  _releasePlayer();
}

QString AudioPlayerWidget::buildMediaId(const QString& url) {
  // The seed is given as 0, so the id does not depend on the per-process hash seed. Two players of
  // the same address get the same id.
  return QStringLiteral("audio_") + QString::number(qHash(url, 0));
}

QString AudioPlayerWidget::formatDuration(std::optional<Ms> duration) {
  if (!duration) return QStringLiteral("0:00");
  // Parts of a second are cut off, not rounded: 65,999 ms shows as 1:05. A negative duration shows
  // as 0:00.
  const int64_t seconds = std::max<int64_t>(0, duration->count() / 1000);
  return QString::number(seconds / 60) + QLatin1Char(':') +
         QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString AudioPlayerWidget::sessionTitle(const QString& fileName) {
  return fileName.isEmpty() ? QStringLiteral("Аудио") : fileName;
}

int AudioPlayerWidget::sliderMaximum() const {
  // The minimum of 1 keeps paint() from dividing by zero while the duration is unknown.
  return static_cast<int>(std::max<int64_t>(1, _duration ? _duration->count() : 0));
}

int AudioPlayerWidget::sliderValue() const {
  // A position reported slightly past the end, such as 60,040 ms of 60,000, is held at 60,000 so
  // the knob stays on its track.
  return static_cast<int>(std::clamp<int64_t>(_position.count(), 0, sliderMaximum()));
}

int64_t AudioPlayerWidget::_nowMs() const {
  // Monotonic time keeps the session throttle unaffected by changes to the wall clock.
  return (_services.clock ? *_services.clock : Clock::system()).monotonicMs();
}

void AudioPlayerWidget::_createPlayer() {
  _player = new QMediaPlayer(this);
  _output = new QAudioOutput(_player);
  _player->setAudioOutput(_output);
  QPointer<AudioPlayerWidget> self(this);
  QMediaPlayer* player = _player;
  // Connected here and not in _subscribe(), so errors raised while the source is being set are
  // heard too. The connection is not in _subscriptions and outlives their clearing, hence the
  // handler's own check that its player is still the current one.
  connect(_player, &QMediaPlayer::errorOccurred, this, [self, player](QMediaPlayer::Error error, const QString& text) {
    if (!self || self->_disposed || self->_player != player || error == QMediaPlayer::NoError) return;
    AppLogger::instance().d(QStringLiteral("❌ Ошибка инициализации аудиоплеера: ") + text);
    self->_isLoading = false;
    self->_hasError = true;
    Q_EMIT self->changed();
  });
}

// Callers disconnect _subscriptions first, because stop() on a playing player reports a state
// change. deleteLater() keeps the object valid if this runs inside one of its signals. The audio
// output is the player's child and is destroyed with it, so its pointer is only cleared.
void AudioPlayerWidget::_releasePlayer() {
  if (!_player) return;
  _player->stop();
  _player->setSource(QUrl());
  _player->deleteLater();
  _player = nullptr;
  _output = nullptr;
}

void AudioPlayerWidget::setInputs(Inputs inputs) {
  // Compared before the move below overwrites the old inputs. The address is compared as given, so
  // a change in surrounding spaces counts as a new source even though _init() trims it.
  const bool newSource = inputs.url != _inputs.url;
  _inputs = std::move(inputs);
  if (!newSource) {
    Q_EMIT changed();
    return;
  }
  // Re-initialisation: the old player and its binding go first.
  ++_initGeneration;
  for (const auto& c : std::as_const(_subscriptions)) disconnect(c);
  _subscriptions.clear();
  _stopSession();
  // This must happen while _mediaId still holds the old address's id; it is rebuilt further down.
  if (_services.session) _services.session->unbind(_mediaId);
  _releasePlayer();
  if (_disposed) return;
  _createPlayer();
  _mediaId = buildMediaId(_inputs.url);
  _startInit();
}

void AudioPlayerWidget::_startInit() {
  // The new number makes any preparation still waiting stale. setInputs() has already raised it
  // once, which does no harm because only equality is tested.
  const int generation = ++_initGeneration;
  _isLoading = true;
  _hasError = false;
  _duration.reset();
  _position = Ms(0);
  _playing = false;
  _buffering = false;
  _loaded = QUrl();
  _streaming = false;
  Q_EMIT changed();
  _init(QPointer<AudioPlayerWidget>(this), generation, _player);
}

// Static and holding a QPointer, because the widget can be destroyed while the coroutine is
// suspended. The generation and the player are the values from the moment the preparation started.
QCoro::Task<void> AudioPlayerWidget::_init(QPointer<AudioPlayerWidget> self, int generation, QMediaPlayer* player) {
  // Must be asked again after each wait before a member is touched. If preparation 3 is waiting
  // when a new address arrives, setInputs() and _startInit() raise the generation to 5, so
  // preparation 3 ends without changing anything.
  auto current = [&self, generation, player] {
    return self && !self->_disposed && self->_initGeneration == generation && self->_player == player;
  };
  try {
    const QString url = self->_inputs.url.trimmed();
    // This copy keeps the source object alive across the waits, even if the widget and its
    // services are gone by then.
    const std::shared_ptr<AudioFileSource> files = self->_services.source;
    const QString fileName = self->_inputs.fileName;
    std::optional<QFileInfo> local;
    try {
      auto resolving = resolveExistingLocalMediaFile(url);
      local = co_await resolving;
    } catch (...) {
      local.reset();  // a file URI with a host is no local file
    }
    if (!current()) co_return;
    QUrl source;
    if (local) {
      source = QUrl::fromLocalFile(local->absoluteFilePath());
    } else {
      std::optional<QFileInfo> cached;
      if (files) {
        auto copying = files->cachedCopy(url, fileName);
        cached = co_await copying;
        if (!current()) co_return;
      }
      // A cached entry whose file is no longer on disk leaves the source empty, and the stream is
      // used.
      if (cached && QFileInfo::exists(cached->absoluteFilePath()))
        source = QUrl::fromLocalFile(cached->absoluteFilePath());
    }
    if (!source.isEmpty()) {
      self->_player->setSource(source);
      self->_loaded = source;
    } else {
      const QUrl remote(url);
      // A bare name such as song.mp3 parses as a valid relative URL but has no scheme. If it was
      // not found as a local file, it ends here as an error.
      if (!remote.isValid() || remote.scheme().isEmpty())
        throw AppException(QStringLiteral("Invalid audio URL: ") + url);
      if (!files) throw AppException(QStringLiteral("No source for ") + url);
      QIODevice* stream = files->stream(remote, self->_player);
      // The address goes along with the device because the player can take hints about the media
      // from it, which a bare stream of bytes does not carry.
      self->_player->setSourceDevice(stream, remote);
      self->_loaded = remote;
      self->_streaming = true;
    }
    // Setting a source can emit player signals at once, and a listener may have replaced the
    // source in response.
    if (!current()) co_return;
    self->_subscribe();
    // _hasError is left alone here, so an error the player reported while the source was being set
    // stays visible.
    self->_isLoading = false;
    Q_EMIT self->changed();
  } catch (...) {
    // The failure is logged even for a stale preparation; only the visible state is guarded by
    // current().
    AppLogger::instance().d(QStringLiteral("❌ Ошибка инициализации аудиоплеера: ") +
                            exceptionMessage(std::current_exception(), QStringLiteral("unknown")));
    if (current()) {
      self->_isLoading = false;
      self->_hasError = true;
      Q_EMIT self->changed();
    }
  }
}

void AudioPlayerWidget::_subscribe() {
  // Old connections go first, so a repeated call cannot deliver each signal twice.
  for (const auto& c : std::as_const(_subscriptions)) disconnect(c);
  _subscriptions.clear();
  QMediaPlayer* player = _player;
  _subscriptions << connect(player, &QMediaPlayer::durationChanged, this, [this, player](qint64 ms) {
    // Zero or less means the length is not known, which is kept apart from a real duration as an
    // empty optional.
    const std::optional<Ms> d = ms > 0 ? std::optional<Ms>(Ms(ms)) : std::nullopt;
    if (!_disposed && _player == player) {
      _duration = d;
      Q_EMIT changed();
    }
    // The duration is passed on even when empty, which tells the session that the length is
    // unknown. A plain nullopt in the same place, as in the position handler, means the held
    // duration is to be used.
    _syncSession(d, false, std::nullopt, std::nullopt);
  });
  _subscriptions << connect(player, &QMediaPlayer::positionChanged, this, [this, player](qint64 ms) {
    if (!_disposed && _player == player) {
      _position = Ms(ms);
      Q_EMIT changed();
    }
    _syncSession(std::nullopt, false, std::nullopt, Ms(ms));
  });
  _subscriptions << connect(player, &QMediaPlayer::playbackStateChanged, this,
                            [this, player](QMediaPlayer::PlaybackState s) {
                              if (_disposed || _player != player) return;
                              _onPlaying(s == QMediaPlayer::PlayingState);
                            });
  _subscriptions << connect(player, &QMediaPlayer::mediaStatusChanged, this,
                            [this, player](QMediaPlayer::MediaStatus s) {
                              if (_disposed || _player != player) return;
                              _onMediaStatus(static_cast<int>(s));
                            });
}

// The status arrives as an int because the header only forward-declares QMediaPlayer and so cannot
// name its nested enum.
void AudioPlayerWidget::_onMediaStatus(int status) {
  const auto s = static_cast<QMediaPlayer::MediaStatus>(status);
  _buffering = s == QMediaPlayer::BufferingMedia || s == QMediaPlayer::StalledMedia;
  if (s == QMediaPlayer::EndOfMedia) {
    // Back to the start, paused; the system hears it at once, then the session ends.
    _player->setPosition(0);
    _player->pause();
    _playing = false;
    _position = Ms(0);
    // This has to come before _stopSession(): once the session is marked as stopped,
    // _syncSession() returns without sending. It is forced, as the throttle might otherwise
    // swallow the last state.
    _syncSession(std::nullopt, true, false, Ms(0));
    _stopSession();
  }
  Q_EMIT changed();
}

void AudioPlayerWidget::_onPlaying(bool playing) {
  // Set before the session is started, so the first snapshot given to sessionStart already says
  // playing. Both branches force their update, so a play or pause is not held back by the
  // throttle.
  _playing = playing;
  if (playing) {
    _ensureSessionStarted();
    _syncSession(std::nullopt, true, true, std::nullopt);
  } else {
    _syncSession(std::nullopt, true, false, std::nullopt);
  }
  Q_EMIT changed();
}

AudioPlayerWidget::NowPlaying AudioPlayerWidget::_nowPlaying(std::optional<Ms> duration, bool playing,
                                                             Ms position) const {
  return NowPlaying{duration && duration->count() > 0, duration, playing, _mediaId, position, QStringLiteral("Tamrix"),
                    sessionTitle(_inputs.fileName)};
}

// The callbacks hold a QPointer and look up _player at the time of the call. They do nothing after
// the widget is gone, and after a change of source they reach the new player and not a released
// one.
void AudioPlayerWidget::_bindSession() {
  if (!_services.session) return;
  QPointer<AudioPlayerWidget> self(this);
  auto control = [self](auto fn) {
    return [self, fn]() -> QCoro::Task<void> {
      if (self && self->_player) fn(self->_player);
      co_return;
    };
  };
  MediaSessionBinding binding;
  binding.ownerId = _mediaId;
  binding.play = control([](QMediaPlayer* p) { p->play(); });
  binding.pause = control([](QMediaPlayer* p) { p->pause(); });
  binding.stop = control([](QMediaPlayer* p) { p->stop(); });
  binding.seek = [self](Ms at) -> QCoro::Task<void> {
    if (self && self->_player) self->_player->setPosition(at.count());
    co_return;
  };
  _services.session->bind(std::move(binding));
}

void AudioPlayerWidget::_ensureSessionStarted() {
  if (_sessionStarted) return;
  // Set before calling out, so a nested call returns at once and the session is not started twice.
  _sessionStarted = true;
  _bindSession();
  if (_services.sessionStart) _services.sessionStart(_nowPlaying(_duration, _playing, _position));
}

// An empty argument means the held value is used, or the player's own state in the case of
// playing. The duration is doubly optional to tell "not given" from "given, but unknown".
void AudioPlayerWidget::_syncSession(std::optional<std::optional<Ms>> duration, bool force, std::optional<bool> playing,
                                     std::optional<Ms> position) {
  if (!_sessionStarted) return;
  const int64_t now = _nowMs();
  // With the interval of 700 ms, an update sent at 1,000 blocks one at 1,500 and lets one through
  // at 1,700. A forced update passes regardless and restarts the interval.
  if (!force && _lastSessionSyncMs && now - *_lastSessionSyncMs < kSessionSyncInterval.count()) return;
  _lastSessionSyncMs = now;
  // The argument of value_or() is evaluated even when a value was given, so the null check on
  // _player is needed in both cases.
  const bool isPlaying = playing.value_or(_player && _player->playbackState() == QMediaPlayer::PlayingState);
  if (_services.sessionUpdate) {
    _services.sessionUpdate(_nowPlaying(duration.value_or(_duration), isPlaying, position.value_or(_position)));
  }
}

void AudioPlayerWidget::_stopSession() {
  const bool was = _sessionStarted;
  _sessionStarted = false;
  // With no last time held, the first update of the next session passes the throttle.
  _lastSessionSyncMs.reset();
  if (was && _services.sessionStop) _services.sessionStop();
}

void AudioPlayerWidget::togglePlay() {
  // _playing is not changed here; it follows when the player reports its new state through
  // _onPlaying().
  if (!_player || _isLoading || _hasError) return;
  if (_playing) {
    _player->pause();
  } else {
    _player->play();
  }
}

void AudioPlayerWidget::seekTo(Ms position) {
  // While the duration is unknown the upper bound is 1 ms, so a seek then stays at the start.
  if (_player) _player->setPosition(std::clamp<int64_t>(position.count(), 0, sliderMaximum()));
}

QSizeF AudioPlayerWidget::boxSize(double maxWidth) { return QSizeF(std::min(maxWidth, kWidth), kHeight); }

QRectF AudioPlayerWidget::playButtonRect(const QSizeF& box) {
  // In a box 96 high the button's top is 30 + (96 - 30 - 36) / 2 = 45 and its bottom is 81.
  return QRectF(kPad, kHeader + (box.height() - kHeader - kButton) / 2, kButton, kButton);
}

QRectF AudioPlayerWidget::downloadRect(const QSizeF& box) {
  // In a 280×96 box this starts at x 242 and y 49.
  return QRectF(box.width() - kPad - 28, kHeader + (box.height() - kHeader - 28) / 2, 28, 28);
}

// In a box 280 wide the track starts at 56 and is 214 wide, or 178 with the download button and
// its gap of 8. The minimum of 10 keeps the width positive in a narrow box, since tap() divides by
// it.
QRectF AudioPlayerWidget::sliderRect(const QSizeF& box, bool withDownload) {
  const double left = kPad + kButton + 10;
  const double right = box.width() - kPad - (withDownload ? 28 + 8 : 0);
  return QRectF(left, kHeader + 10, std::max(10.0, right - left), 16);
}

// The point is relative to the box's top left corner, as the rectangles are. Download is tested
// before the error state, so it still works when the audio failed, but not during loading. The hit
// areas are larger than what is drawn: the play button takes 44 units instead of 36. False means
// the tap was not used.
bool AudioPlayerWidget::tap(const QPointF& point, const QSizeF& box) {
  if (_inputs.onDownload && !_isLoading && downloadRect(box).adjusted(-6, -6, 6, 6).contains(point)) {
    _inputs.onDownload();
    return true;
  }
  if (_isLoading || _hasError) return false;
  if (playButtonRect(box).adjusted(-4, -4, 4, 4).contains(point)) {
    togglePlay();
    return true;
  }
  const QRectF slider = sliderRect(box, static_cast<bool>(_inputs.onDownload));
  if (slider.adjusted(0, -8, 0, 8).contains(point)) {
    // With the track at 56 and 178 wide, a tap at x 145 gives 89 / 178 = 0.5, which seeks to
    // 30,000 ms of 60,000. The clamp holds the fraction within the track.
    const double fraction = std::clamp((point.x() - slider.left()) / slider.width(), 0.0, 1.0);
    seekTo(Ms(static_cast<int64_t>(fraction * sliderMaximum())));
    return true;
  }
  return false;
}

void AudioPlayerWidget::paint(QPainter& painter, const QRectF& box, bool dark) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // From here on coordinates are relative to the box, matching the rectangles that tap() tests.
  painter.translate(box.topLeft());
  const QSizeF size = box.size();
  const bool mine = _inputs.isMine;
  QColor back = mine ? withAlpha(Qt::white, 0.20) : GlassStyle::forDark(dark).scheme.surfaceVariant;
  if (!mine) back.setAlphaF(0.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(back);
  painter.drawRoundedRect(QRectF(QPointF(0, 0), size), 12, 12);
  // Header: an audio icon and the shortened name.
  painter.setPen(QPen(ink(mine, dark), 1.6, Qt::SolidLine, Qt::RoundCap));
  const QRectF note(kPad, 8, 14, 16);
  painter.drawEllipse(QRectF(note.left(), note.bottom() - 6, 7, 6));
  painter.drawLine(QPointF(note.left() + 7, note.bottom() - 3), QPointF(note.left() + 7, note.top()));
  painter.drawLine(QPointF(note.left() + 7, note.top()), QPointF(note.right(), note.top() + 3));
  const QFont name = font(13, QFont::Medium);
  painter.setFont(name);
  painter.setPen(ink(mine, dark));
  const QRectF nameBox(kPad + 20, 4, size.width() - kPad * 2 - 20, kHeader - 6);
  painter.drawText(
      nameBox, Qt::AlignVCenter | Qt::AlignLeft,
      QFontMetricsF(name).elidedText(compactDisplayFileName(_inputs.fileName), Qt::ElideRight, nameBox.width()));
  const QRectF row(kPad, kHeader, size.width() - kPad * 2, size.height() - kHeader - 6);
  const bool withDownload = static_cast<bool>(_inputs.onDownload);
  // Shared by the error and the ready row. The loading row leaves the button out, in step with
  // tap(), which ignores it then.
  auto paintDownload = [&] {
    const QRectF d = downloadRect(size);
    painter.setPen(QPen(ink(mine, dark), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double cx = d.center().x();
    painter.drawLine(QPointF(cx, d.top() + 5), QPointF(cx, d.bottom() - 9));
    painter.drawLine(QPointF(cx - 5, d.bottom() - 14), QPointF(cx, d.bottom() - 9));
    painter.drawLine(QPointF(cx + 5, d.bottom() - 14), QPointF(cx, d.bottom() - 9));
    painter.drawLine(QPointF(d.left() + 6, d.bottom() - 5), QPointF(d.right() - 6, d.bottom() - 5));
  };
  const QFont line = font(13);
  painter.setFont(line);
  if (_hasError) {
    const QColor red = mine ? ink(true, true, 0.7) : FixedHues::redDeep();
    paintGlassIcon(painter, GlassIcon::errorOutline, QRectF(row.left(), row.center().y() - 10, 20, 20), red);
    painter.setPen(red);
    // The 36 units kept free on the right are the download button's 28 and a gap of 8.
    painter.drawText(QRectF(row.left() + 28, row.top(), row.width() - 28 - (withDownload ? 36 : 0), row.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Не удалось загрузить аудио"));
    if (withDownload) paintDownload();
  } else if (_isLoading) {
    paintGlassSpinner(painter, QRectF(row.left(), row.center().y() - 10, 20, 20), ink(mine, dark, 0.8), 2, 0);
    painter.setPen(ink(mine, dark, 0.8));
    painter.drawText(QRectF(row.left() + 28, row.top(), row.width() - 28, row.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Загрузка..."));
  } else {
    const QRectF button = playButtonRect(size);
    const QColor accent = mine ? QColor(Qt::white) : GlassStyle::forDark(dark).scheme.primary;
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawEllipse(button);
    const QColor glyph = mine ? FixedHues::onCyanGlyph() : GlassStyle::forDark(dark).scheme.onPrimary;
    // Buffering is tested before playing, because the player can be in its playing state while it
    // waits for data.
    if (_buffering) {
      paintGlassSpinner(painter, button.adjusted(10, 10, -10, -10), glyph, 2, 0);
    } else if (_playing) {
      painter.setBrush(glyph);
      painter.drawRect(QRectF(button.center().x() - 6, button.center().y() - 7, 4, 14));
      painter.drawRect(QRectF(button.center().x() + 2, button.center().y() - 7, 4, 14));
    } else {
      QPainterPath play;
      play.moveTo(button.center().x() - 4, button.center().y() - 8);
      play.lineTo(button.center().x() + 8, button.center().y());
      play.lineTo(button.center().x() - 4, button.center().y() + 8);
      play.closeSubpath();
      painter.fillPath(play, glyph);
    }
    const QRectF slider = sliderRect(size, withDownload);
    // The cast avoids integer division, which would give 0 until the very end: 15,000 of 60,000 is
    // 0.25.
    const double fraction = double(sliderValue()) / sliderMaximum();
    const double y = slider.center().y();
    painter.setPen(QPen(ink(mine, dark, 0.3), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(slider.left(), y), QPointF(slider.right(), y));
    painter.setPen(QPen(accent, 3, Qt::SolidLine, Qt::RoundCap));
    const double x = slider.left() + fraction * slider.width();
    painter.drawLine(QPointF(slider.left(), y), QPointF(x, y));
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawEllipse(QPointF(x, y), 6, 6);
    const QFont times = font(11);
    painter.setFont(times);
    painter.setPen(ink(mine, dark, 0.7));
    const QRectF timesBox(slider.left(), slider.bottom() + 2, slider.width(), 16);
    painter.drawText(timesBox, Qt::AlignLeft | Qt::AlignTop, formatDuration(_position));
    painter.drawText(timesBox, Qt::AlignRight | Qt::AlignTop, formatDuration(_duration));
    if (withDownload) paintDownload();
  }
  painter.restore();
}

}  // namespace tamrix
