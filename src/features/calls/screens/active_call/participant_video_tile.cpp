/*
 * Turns frames of a texture registry into a picture of the tile's size and paints it, or a letter
 * avatar while there is none. `picture` chooses the source from the inputs, and `_textureId`
 * follows that choice; frames of other textures are ignored. `_onFrame` marks work as due,
 * `_scaleLatest` hands one frame to the background pool, and its finished handler stores the
 * result in `_scaled` and asks for a repaint. `_dirty` and `_scaling` belong to the tile's own
 * thread, and the pool job sees only values copied into it.
 */
#include "features/calls/screens/active_call/participant_video_tile.h"

#include "core/background_pool.h"
#include "design/call_icons.h"
#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "platform/video_texture_registry.h"

#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent>

namespace tamrix {

ParticipantVideoTile::ParticipantVideoTile(platform::VideoTextureRegistry* textures, QWidget* parent)
    : QWidget(parent), _textures(textures) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  if (_textures)
    connect(_textures, &platform::VideoTextureRegistry::frameChanged, this, &ParticipantVideoTile::_onFrame);
}

void ParticipantVideoTile::setInputs(const Inputs& inputs) {
  if (inputs == _inputs) return;
  // Both values are derived from `_inputs`, so they have to be read before it is replaced.
  const std::optional<int> before = _textureId();
  const bool mirroredBefore = mirrored();
  _inputs = inputs;
  if (_textureId() != before || mirrored() != mirroredBefore) {
    // The old picture shows another source or the other orientation, so it goes at once. The
    // registry's current frame is then requested without waiting for the next one; a change of
    // name or mute keeps the picture.
    _scaled = QImage();
    if (const std::optional<int> id = _textureId()) _onFrame(*id);
  }
  update();
}

ParticipantVideoTile::Picture ParticipantVideoTile::picture() const {
  // QUIC wins when both textures are given. With `videoEnabled` false neither is used, whatever
  // textures are set.
  if (_inputs.quicTextureId && _inputs.videoEnabled) return Picture::quic;
  if (_inputs.streamTextureId && _inputs.videoEnabled && _inputs.streamHasEnabledVideo) return Picture::webRtc;
  return Picture::avatar;
}

std::optional<int> ParticipantVideoTile::_textureId() const {
  switch (picture()) {
    case Picture::quic:
      return _inputs.quicTextureId;
    case Picture::webRtc:
      return _inputs.streamTextureId;
    case Picture::avatar:
      break;
  }
  return std::nullopt;
}

QString ParticipantVideoTile::labelText() const { return _inputs.isLocal ? QStringLiteral("Вы") : _inputs.displayName; }

QString ParticipantVideoTile::avatarLetter(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("?");
  // A surrogate pair is one letter.
  const int length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
  return trimmed.left(length).toUpper();
}

QRectF ParticipantVideoTile::coverSource(QSizeF frame, QSizeF box) {
  if (frame.isEmpty() || box.isEmpty()) return {};
  // The larger ratio makes the frame fill the box on both sides. A 1920×1080 frame in a 300×300
  // box gives max(0.156, 0.278) = 0.278, so the part is 1080×1080 and starts at x = 420, y = 0.
  const double scale = std::max(box.width() / frame.width(), box.height() / frame.height());
  const QSizeF part(box.width() / scale, box.height() / scale);
  return QRectF(QPointF((frame.width() - part.width()) / 2, (frame.height() - part.height()) / 2), part);
}

QImage ParticipantVideoTile::scaleToCover(const QImage& frame, QSize box, bool mirror) {
  if (frame.isNull() || box.isEmpty()) return {};
  // `toAlignedRect` rounds outwards and may reach past the frame's edge, where `copy` would add
  // blank pixels; the intersection cuts that off.
  const QRect source = coverSource(frame.size(), box).toAlignedRect().intersected(frame.rect());
  QImage out = frame.copy(source).scaled(box, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  if (mirror) out = out.mirrored(true, false);
  return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void ParticipantVideoTile::_onFrame(int id) {
  if (_textureId() != id) return;
  // A hidden or minimised tile converts nothing; the next frame once shown does.
  if (!isVisible() || (window() && window()->isMinimized())) return;
  // While a job runs, new frames only set this flag. Three frames arriving during one job
  // therefore cost one more job, made from the latest of them.
  _dirty = true;
  if (!_scaling) _scaleLatest();
}

void ParticipantVideoTile::_scaleLatest() {
  const std::optional<int> id = _textureId();
  if (!id || !_textures || !_dirty) return;
  // Cleared before the frame is read, so that a frame or resize arriving during the job sets it
  // again and the finished handler starts another round.
  _dirty = false;
  const QImage frame = _textures->frame(*id);
  if (frame.isNull()) return;
  _scaling = true;
  // Device pixels: a 200×100 tile at ratio 1.5 needs a 300×150 image, which gets the same ratio
  // once it is back.
  const QSize box = size() * devicePixelRatioF();
  const bool mirror = mirrored();
  auto* watcher = new QFutureWatcher<QImage>(this);
  connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, id] {
    watcher->deleteLater();
    _scaling = false;
    // The inputs may have moved to another texture while the job ran; its result is then dropped.
    if (_textureId() == id) {
      _scaled = watcher->result();
      _scaled.setDevicePixelRatio(devicePixelRatioF());
      update();
    }
    if (_dirty) _scaleLatest();
  });
  watcher->setFuture(
      QtConcurrent::run(&backgroundPool(), [frame, box, mirror] { return scaleToCover(frame, box, mirror); }));
}

void ParticipantVideoTile::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (const std::optional<int> id = _textureId()) _onFrame(*id);
}

void ParticipantVideoTile::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The frame that came while hidden.
  if (const std::optional<int> id = _textureId()) _onFrame(*id);
}

void ParticipantVideoTile::paintEvent(QPaintEvent* event) {
  ++_paints;
  _painted += event->region();
  const GlassStyle& style = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), 16, 16);
  p.setClipPath(clip);
  p.fillRect(rect(), FixedColors::darkBase());
  // A chosen video source still shows the avatar until its first frame has been converted.
  if (picture() != Picture::avatar && !_scaled.isNull()) {
    p.drawImage(QRectF(rect()), _scaled);
  } else {
    const double d = 60;
    const QRectF circle(width() / 2.0 - d / 2, height() / 2.0 - d / 2, d, d);
    QLinearGradient gradient(circle.topLeft(), circle.bottomRight());
    gradient.setColorAt(0, FixedColors::accentCyan());
    gradient.setColorAt(1, FixedColors::accentViolet());
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(circle);
    QFont font = this->font();
    font.setPixelSize(26);
    font.setWeight(QFont::Bold);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(circle, Qt::AlignCenter, avatarLetter(_inputs.displayName));
  }
  if (!_inputs.showName) return;
  QFont font = this->font();
  font.setPixelSize(12);
  font.setWeight(QFont::DemiBold);
  p.setFont(font);
  const QFontMetricsF metrics(font);
  const QString text = metrics.elidedText(labelText(), Qt::ElideRight, 110);
  // Room for the 14 pixel icon and a gap of 4. With text 40 wide the muted pill spans x 10 to 88,
  // the text 20 to 60 and the icon 64 to 78.
  const double mute = _inputs.isMuted ? 18 : 0;
  const QRectF pill(10, height() - 10 - 26, metrics.horizontalAdvance(text) + 20 + mute, 26);
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(Qt::black, 0.55));
  p.drawRoundedRect(pill, 13, 13);
  p.setPen(Qt::white);
  p.drawText(pill.adjusted(10, 0, -10 - mute, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
  if (_inputs.isMuted)
    paintCallIcon(p, CallIcon::micOff, QRectF(pill.right() - 10 - 14, pill.center().y() - 7, 14, 14),
                  FixedHues::redAccent());
  Q_UNUSED(style);
}

void ParticipantVideoTile::mouseReleaseEvent(QMouseEvent* event) {
  // A press that is dragged off the tile before release doesn't count as a tap.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT tapped();
}

PaintedControl ParticipantVideoTile::paintedControl(int) const {
  PaintedControl control;
  control.rect = QRectF(rect());
  control.radius = 16;
  control.name = labelText().isEmpty() ? QStringLiteral("Участник") : labelText();
  return control;
}

void ParticipantVideoTile::activatePaintedControl(int) { Q_EMIT tapped(); }

}  // namespace tamrix
