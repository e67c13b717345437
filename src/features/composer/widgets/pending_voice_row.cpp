#include "features/composer/widgets/pending_voice_row.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/composer/widgets/composer_icon_button.h"

#include <QAudioOutput>
#include <QDateTime>
#include <QHBoxLayout>
#include <QMediaPlayer>
#include <QPainter>
#include <QUrl>

#include <algorithm>

namespace tamrix {

QString PendingVoiceRow::formatDuration(std::chrono::milliseconds duration) {
  const qint64 seconds = std::max<qint64>(0, duration.count() / 1000);
  return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

double PendingVoiceRow::progressOf(std::chrono::milliseconds position, std::chrono::milliseconds duration) {
  if (duration.count() < 1) return 0.0;
  return std::clamp(static_cast<double>(position.count()) / static_cast<double>(duration.count()), 0.0, 1.0);
}

PendingVoiceRow::PendingVoiceRow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("composer_pending_voice"));
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedHeight(kHeight);
  _player = new QMediaPlayer(this);
  _output = new QAudioOutput(this);
  _player->setAudioOutput(_output);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 6, 6, 6);
  row->setSpacing(6);
  _play = new ComposerIconButton(ComposerIconButton::Glyph::play, 32);
  _play->setObjectName(QStringLiteral("pending_voice_play"));
  _play->setGlyphScale(22.0 / 32);
  _delete = new ComposerIconButton(ComposerIconButton::Glyph::bin, 32);
  _delete->setObjectName(QStringLiteral("pending_voice_delete"));
  _delete->setGlyphScale(20.0 / 32);
  _send = new ComposerIconButton(ComposerIconButton::Glyph::send, 32);
  _send->setObjectName(QStringLiteral("pending_voice_send"));
  _send->setGlyphScale(22.05 / 32);
  _send->setHighlighted(true);
  row->addWidget(_play);
  row->addStretch(1);
  row->addWidget(_delete);
  row->addWidget(_send);
  connect(_play, &QAbstractButton::clicked, this, [this] {
    if (isPlaying()) {
      _player->pause();
    } else {
      _player->play();
    }
  });
  connect(_delete, &QAbstractButton::clicked, this, &PendingVoiceRow::deleteRequested);
  connect(_send, &QAbstractButton::clicked, this, &PendingVoiceRow::sendRequested);
  connect(_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState) {
    _play->setGlyph(isPlaying() ? ComposerIconButton::Glyph::pause : ComposerIconButton::Glyph::play);
  });
  connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
    // A finished playback goes back to the start.
    if (status != QMediaPlayer::EndOfMedia) return;
    _player->stop();
    _player->setPosition(0);
    _position = std::chrono::milliseconds(0);
    update();
  });
  connect(_player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
    _position = std::chrono::milliseconds(position);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Repaints at most every 120 ms, and always at the start and at the end.
    if (_lastRepaintAt < 0 || now - _lastRepaintAt >= kRepaintStep.count() || position == 0 ||
        (_duration.count() > 0 && position >= _duration.count())) {
      _lastRepaintAt = now;
      update();
    }
  });
}

PendingVoiceRow::~PendingVoiceRow() { _player->stop(); }

void PendingVoiceRow::setVoice(const QString& path, std::chrono::milliseconds duration) {
  _player->stop();
  _duration = duration;
  _position = std::chrono::milliseconds(0);
  _player->setSource(QUrl::fromLocalFile(path));
  update();
}

void PendingVoiceRow::stop() { _player->stop(); }

bool PendingVoiceRow::isPlaying() const { return _player->playbackState() == QMediaPlayer::PlayingState; }

QString PendingVoiceRow::timeText() const {
  return formatDuration(_position) + QStringLiteral(" / ") + formatDuration(_duration);
}

void PendingVoiceRow::paintEvent(QPaintEvent*) {
  const GlassStyle& style = glassStyleOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(style.dark ? withAlpha(Qt::white, 30 / 255.0) : withAlpha(Qt::black, 20 / 255.0), 1));
  painter.setBrush(withAlpha(style.scheme.surface, style.dark ? 0.42 : 0.72));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
  const double left = _play->geometry().right() + 10;
  const double right = _delete->geometry().left() - 10;
  const QRectF track(left, 14, std::max(0.0, right - left), 3);
  painter.setPen(Qt::NoPen);
  painter.setBrush(style.scheme.surfaceVariant);
  painter.drawRoundedRect(track, 1.5, 1.5);
  painter.setBrush(style.scheme.primary);
  painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * progressOf(_position, _duration), 3), 1.5,
                          1.5);
  QFont font = painter.font();
  font.setPixelSize(10);
  painter.setFont(font);
  painter.setPen(style.scheme.secondary);
  painter.drawText(QRectF(left, 22, track.width(), 14), Qt::AlignLeft | Qt::AlignVCenter, timeText());
}

}  // namespace tamrix
