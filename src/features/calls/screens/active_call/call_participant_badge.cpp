/*
 * Draws a participant as a round avatar with a presence-coloured glow and a voice wave to its
 * right, and turns presses into button clicks or a menu request. Data enters through setState,
 * which hands picture, name and ring colour to the child avatar and keeps the state that
 * paintEvent draws the glow and wave from. Ticks of the shared pulse repaint just the wave. The
 * presence colour comes from one static function that the participants rail also uses, so both
 * show the same hues.
 */
#include "features/calls/screens/active_call/call_participant_badge.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "features/calls/screens/active_call/call_pulse.h"
#include "features/calls/screens/active_call/voice_wave_indicator.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

namespace tamrix {

namespace {

constexpr double kAvatar = 36;
// Room around the avatar for its glow.
constexpr double kInset = 6;
constexpr double kWaveGap = 6;

}  // namespace

CallParticipantBadge::CallParticipantBadge(CallPulse* pulse, AvatarCacheService& avatars, QWidget* parent)
    : QAbstractButton(parent), _pulse(pulse) {
  setObjectName(QStringLiteral("call_participant_badge"));
  CachedAvatarParams params;
  params.size = kAvatar;
  params.borderWidth = 2;
  _avatar = new CachedAvatar(params, avatars, this);
  // Presses must fall through to the button, or neither a click nor the hold timer would start on
  // the picture.
  _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
  _avatar->setGeometry(int(kInset), int(kInset), int(kAvatar), int(kAvatar));
  GlassKeyActivation::install(this);
  _longPress.setSingleShot(true);
  _longPress.setInterval(kLongPressMs);
  connect(&_longPress, &QTimer::timeout, this, [this] {
    setDown(false);
    Q_EMIT menuRequested();
  });
  // The pulse is borrowed and may be null, in which case the wave is painted at phase 0. One that
  // is given must outlive the badge, because painting reads it.
  if (_pulse) connect(_pulse, &CallPulse::ticked, this, &CallParticipantBadge::_onPulse);
  resize(sizeHint());
}

QColor CallParticipantBadge::presenceColor(CallScreenPresence presence) {
  switch (presence) {
    case CallScreenPresence::connected:
      return FixedHues::greenAccent();
    case CallScreenPresence::connecting:
    case CallScreenPresence::reconnecting:
      return FixedHues::amber();
    case CallScreenPresence::offline:
      break;
  }
  return FixedHues::redAccent();
}

void CallParticipantBadge::setState(const State& state) {
  // A fresh badge already equals a default state, so the empty accessible name tells that nothing
  // has been applied yet and lets the first call through.
  if (state == _state && !accessibleName().isEmpty()) return;
  _state = state;
  // Starting from the current parameters keeps the size and border width set in the constructor.
  CachedAvatarParams params = _avatar->params();
  params.avatarUrl = state.avatarUrl;
  // The avatar gets the slot id, not State::userId; an empty one becomes no id at all.
  params.userId = state.slotId.isEmpty() ? std::nullopt : std::optional<QString>(state.slotId);
  params.name = state.name;
  params.borderColor = presenceColor(state.presence);
  _avatar->setParams(params);
  // Offline: the whole core at 0.55.
  if (state.presence == CallScreenPresence::offline) {
    // The widget owns its effect: setting another one, or null, deletes the previous.
    auto* dim = new QGraphicsOpacityEffect(_avatar);
    dim->setOpacity(0.55);
    _avatar->setGraphicsEffect(dim);
  } else {
    _avatar->setGraphicsEffect(nullptr);
  }
  const QString name = state.own ? QStringLiteral("Вы") : state.name;
  setText(name);
  setAccessibleName(name);
  setToolTip(name);
  // The own badge only shows: taps go to the tile under it.
  setFocusPolicy(state.own ? Qt::NoFocus : Qt::StrongFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents, state.own);
  update();
}

QRectF CallParticipantBadge::waveRect() const {
  const QSizeF wave = VoiceWaveIndicator::kSize;
  return QRectF(QPointF(kInset + kAvatar + kWaveGap, kInset + (kAvatar - wave.height()) / 2), wave);
}

QSize CallParticipantBadge::sizeHint() const {
  return QSize(int(waveRect().right() + kInset), int(kAvatar + 2 * kInset));
}

void CallParticipantBadge::_onPulse() {
  // Only a speaking wave moves.
  if (_state.speaking && isVisible()) update(waveRect().toAlignedRect());
}

void CallParticipantBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ring = presenceColor(_state.presence);
  // The opacity effect covers just the avatar child, so what is painted here is dimmed separately
  // by the same 0.55.
  p.setOpacity(_state.presence == CallScreenPresence::offline ? 0.55 : 1.0);
  const QRectF avatar(kInset, kInset, kAvatar, kAvatar);
  // The glow: 0.52 reaching 3 past the ring with a wide blur while speaking, else a faint 0.18.
  const double reach = _state.speaking ? kInset : kInset * 0.6;
  const double outer = kAvatar / 2 + reach;
  QRadialGradient glow(avatar.center(), outer);
  // The colour starts at the avatar's edge: speaking gives an outer radius of 18 + 6 = 24 and a
  // stop at 18 / 24 = 0.75, quiet gives 21.6 and about 0.83.
  glow.setColorAt(kAvatar / 2 / outer, withAlpha(ring, _state.speaking ? 0.52 : 0.18));
  glow.setColorAt(1, Qt::transparent);
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  p.drawEllipse(avatar.center(), outer, outer);
  VoiceWaveIndicator::paint(p, waveRect().topLeft(), _pulse ? _pulse->value() : 0, _state.speaking,
                            _state.speaking ? ring : withAlpha(Qt::white, 0.28));
  p.setOpacity(1);
  if (!_state.own) GlassFocusRing::paintFor(p, this, avatar, kAvatar / 2);
}

void CallParticipantBadge::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) _longPress.start();
  QAbstractButton::mousePressEvent(event);
}

void CallParticipantBadge::mouseReleaseEvent(QMouseEvent* event) {
  // After a long press the button is no longer down, so its release is no tap.
  _longPress.stop();
  QAbstractButton::mouseReleaseEvent(event);
}

void CallParticipantBadge::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  if (!_state.own) Q_EMIT menuRequested();
}

}  // namespace tamrix
