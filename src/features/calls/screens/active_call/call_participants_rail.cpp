/*
 * Builds a column of participant markers from the call's media state, paints them and reports taps
 * on them. markersOf turns the media into plain values, and setMarkers stores them and asks for a
 * new layout only when they differ. Painting, hit testing, the size hint and the accessible
 * controls all take their geometry from markerRect, so a change there moves them together.
 */
#include "features/calls/screens/active_call/call_participants_rail.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "features/calls/controllers/participant_actions_controller.h"
#include "features/calls/screens/active_call/call_participant_badge.h"
#include "features/calls/screens/active_call/call_pulse.h"
#include "features/calls/screens/active_call/participant_video_tile.h"
#include "features/calls/screens/active_call/voice_wave_indicator.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

namespace tamrix {

namespace {

QColor presenceColor(CallScreenPresence presence) { return CallParticipantBadge::presenceColor(presence); }

}  // namespace

CallParticipantsRail::CallParticipantsRail(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("call_participants_rail"));
}

void CallParticipantsRail::setPulse(CallPulse* pulse) {
  _pulse = pulse;
  connect(pulse, &CallPulse::ticked, this, [this] {
    // Only the waves of speaking markers move.
    for (int i = 0; i < int(_markers.size()); ++i)
      if (_markers[size_t(i)].speaking) {
        const QRectF box = markerRect(i);
        update(QRectF(box.right(), box.top(), 40, box.height()).toAlignedRect());
      }
  });
}

std::vector<CallParticipantsRail::Marker> CallParticipantsRail::markersOf(const CallScreenMedia& media) {
  std::vector<Marker> out;
  // The result keeps the order of the remote ids. An id with no participant entry, or with an
  // empty display name, still gets a marker under the fallback name.
  for (int64_t id : media.groupRemoteParticipantIds) {
    Marker marker;
    marker.userId = id;
    for (const CallScreenParticipant& p : media.participants)
      if (p.userId == id) marker.name = p.displayName;
    if (marker.name.isEmpty()) marker.name = QStringLiteral("Участник");
    marker.presence = media.presenceOf(id);
    marker.speaking = !media.locallyMuted.count(id) && media.speaking.count(id);
    out.push_back(std::move(marker));
  }
  return out;
}

void CallParticipantsRail::setMarkers(std::vector<Marker> markers, bool compact) {
  if (markers == _markers && compact == _compact) return;
  _markers = std::move(markers);
  _compact = compact;
  updateGeometry();
  update();
}

QRectF CallParticipantsRail::markerRect(int index) const {
  const double d = _compact ? 36 : 40;
  const double gap = _compact ? 12 : 16;
  // Room around each marker for its glow.
  return QRectF(12, 14 + index * (d + gap), d, d);
}

QSize CallParticipantsRail::sizeHint() const {
  const double maxHeight = _compact ? 280 : 360;
  const double width = _compact ? 74 : 82;
  // Without this, markerRect(-1) would give an empty rail a height of 12, or 16 when compact.
  if (_markers.empty()) return {int(width), 0};
  // Three full-size markers end at 14 + 2 * 56 + 40 = 166, so the rail asks for 180. Seven would
  // need 404 and are capped at 360.
  return {int(width), int(std::min(maxHeight, markerRect(int(_markers.size()) - 1).bottom() + 14))};
}

// The index must be valid here, unlike in activatePaintedControl, which ignores one out of range.
PaintedControl CallParticipantsRail::paintedControl(int index) const {
  const Marker& marker = _markers[size_t(index)];
  PaintedControl control;
  control.name = marker.name + QStringLiteral(" • ") + ParticipantActionsController::presenceText(marker.presence);
  control.rect = markerRect(index);
  control.radius = control.rect.width() / 2;
  return control;
}

void CallParticipantsRail::activatePaintedControl(int index) {
  if (index < 0 || index >= int(_markers.size())) return;
  // The anchor is in the rail's own coordinates.
  Q_EMIT markerTapped(_markers[size_t(index)].userId, markerRect(index).toAlignedRect());
}

void CallParticipantsRail::mouseReleaseEvent(QMouseEvent* event) {
  // The whole square around a marker counts as a hit, corners included, but not its glow or wave.
  for (int i = 0; i < int(_markers.size()); ++i)
    if (markerRect(i).contains(event->position())) return activatePaintedControl(i);
}

void CallParticipantsRail::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  for (int i = 0; i < int(_markers.size()); ++i) {
    const Marker& marker = _markers[size_t(i)];
    const QRectF box = markerRect(i);
    // Markers run downwards, so once one does not fit whole, none after it does. At the capped
    // height of 360 the sixth ends at 334 and is drawn, while the seventh would end at 390.
    if (box.bottom() > height()) break;
    const QColor ring = presenceColor(marker.presence);
    p.setOpacity(marker.presence == CallScreenPresence::offline ? 0.55 : 1.0);
    const double glow = marker.speaking ? 14 : 8;
    QRadialGradient halo(box.center(), box.width() / 2 + glow);
    // The colour stop sits on the avatar's edge, so the halo fades outside it: for a 40 px marker
    // at 20 / 34 while speaking and 20 / 28 otherwise.
    halo.setColorAt(box.width() / 2 / (box.width() / 2 + glow), withAlpha(ring, marker.speaking ? 0.52 : 0.18));
    halo.setColorAt(1, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(box.center(), box.width() / 2 + glow, box.height() / 2 + glow);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, FixedColors::accentCyan());
    fill.setColorAt(1, FixedColors::accentViolet());
    p.setBrush(fill);
    p.setPen(QPen(ring, 2));
    // A 2 px pen straddles its path, so the inset of 1 keeps the ring within the marker's box.
    p.drawEllipse(box.adjusted(1, 1, -1, -1));
    QFont font = this->font();
    font.setPixelSize(int(box.width() * 0.42));
    font.setWeight(QFont::Bold);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, ParticipantVideoTile::avatarLetter(marker.name));
    // The voice wave: three bars, tall while speaking.
    const QPointF wave(box.right() + (_compact ? 6 : 8), box.center().y() - VoiceWaveIndicator::kSize.height() / 2);
    VoiceWaveIndicator::paint(p, wave, _pulse ? _pulse->value() : 0, marker.speaking,
                              marker.speaking ? ring : withAlpha(Qt::white, 0.28));
  }
  p.setOpacity(1);
}

}  // namespace tamrix
