/*
 * Shows the participants as a row of avatars with the security hint pill at the right edge, and
 * reports which one was clicked. Setting the model recreates the avatars, and _layout then places
 * them and hides those that don't fit beside the pill. Painting and hit testing both rely on that
 * visibility, so a hidden avatar has no shadow and takes no click.
 */
#include "features/conversation/screens/conversation_participants_strip.h"

#include "design/design_tokens.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/screen_state/conversation_header_rules.h"
#include "utils/map_readers.h"
#include "widgets/avatars/cached_avatar.h"

#include <QMouseEvent>
#include <QPainter>

namespace tamrix {

ConversationParticipantsStrip::ConversationParticipantsStrip(AvatarCacheService& avatars, QWidget* parent)
    : QWidget(parent), _avatarCache(avatars) {
  setObjectName(QStringLiteral("participants_strip"));
  setAttribute(Qt::WA_TranslucentBackground);
  _hint = new ComposeSecurityHint(ComposeSecurityHint::Values{}, this);
  _hint->setAttribute(Qt::WA_TransparentForMouseEvents);
}

double ConversationParticipantsStrip::height() const {
  return _model.expanded ? ConversationHeaderRules::kStripHeightExpanded
                         : ConversationHeaderRules::kStripHeightCollapsed;
}

QSize ConversationParticipantsStrip::sizeHint() const { return QSize(400, int(height())); }

void ConversationParticipantsStrip::setModel(const Model& model) {
  if (model == _model && _avatars.size() == model.participants.size()) return;
  _model = model;
  for (CachedAvatar* avatar : _avatars) delete avatar;
  _avatars.clear();
  const double side = _model.expanded ? 38 : 22;
  // One avatar is made per participant, in order, even if it ends up hidden. The index in `tapped`
  // is therefore also the index in the model's participants.
  for (const Json& participant : _model.participants) {
    CachedAvatarParams params;
    params.avatarUrl = mapread::idTextAt(participant, "avatar_url");
    params.userId = mapread::idTextAt(participant, "slot_id");
    // The slot id wins; the user id is used only when the participant has none.
    if (!params.userId) params.userId = mapread::idTextAt(participant, "user_id");
    params.name = mapread::idTextAt(participant, "name");
    params.size = side;
    if (_model.expanded) {
      params.isOnline = participant.value("is_online", false);
      params.showOnlineIndicator = true;
      params.borderWidth = 1;
    }
    auto* avatar = new CachedAvatar(params, _avatarCache, this);
    // Clicks pass through to the strip, whose mouseReleaseEvent finds the avatar by its geometry.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    avatar->show();
    _avatars.push_back(avatar);
  }
  updateGeometry();
  _layout();
  update();
}

void ConversationParticipantsStrip::setHint(const ComposeSecurityHint::Values& values) {
  ComposeSecurityHint::Values v = values;
  // Replaces any width the caller set. The style is read from the model at this moment, so the
  // model should be set before the hint.
  v.maxWidth = _model.floating ? 180 : 220;
  _hint->setValues(v);
  // The pill's width decides how many avatars fit, so they are laid out again too.
  _layout();
}

// Expanded and anchored, avatar 2 starts at 12 + 2 * (38 + 10) = 108; collapsed, at 12 + 2 * (22 +
// 6) = 68.
QRect ConversationParticipantsStrip::avatarRect(int k) const {
  const double side = _model.expanded ? 38 : 22;
  const double gap = _model.expanded ? 10 : 6;
  const double pad = _model.floating ? 4 : 12;
  const double top = (height() - side) / 2;
  return QRectF(pad + k * (side + gap), top, side, side).toRect();
}

void ConversationParticipantsStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _layout();
}

void ConversationParticipantsStrip::_layout() {
  for (size_t k = 0; k < _avatars.size(); ++k) _avatars[k]->setGeometry(avatarRect(int(k)));
  const QSize hint = _hint->sizeHint();
  const int pad = _model.floating ? 4 : 12;
  _hint->setGeometry(width() - pad - hint.width(), (int(height()) - hint.height()) / 2, hint.width(), hint.height());
  // Avatars that would run under the pill are left out of sight; the pill stays readable.
  const int limit = _hint->geometry().left() - 10;
  // In an anchored, expanded strip 400 wide with a pill of 150, the pill starts at 238 and the
  // limit is 228. Avatar 3 ends at 193 and stays, avatar 4 would end at 241 and is hidden.
  for (CachedAvatar* avatar : _avatars) avatar->setVisible(avatar->geometry().right() <= limit);
}

void ConversationParticipantsStrip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const QPoint at = event->position().toPoint();
  for (size_t k = 0; k < _avatars.size(); ++k) {
    if (_avatars[k]->isVisible() && _avatars[k]->geometry().contains(at)) {
      Q_EMIT tapped(int(k));
      return;
    }
  }
  // A click beside the avatars, on the pill included, since it lets the mouse through, is reported
  // as -1.
  Q_EMIT tapped(-1);
}

void ConversationParticipantsStrip::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  // The shadows are kept as a layer: the strip lies over the message list, which repaints it with
  // every frame of its scroll.
  QString key = layerKey(glassStyleRevisionOf(this), _model.expanded);
  std::vector<QRectF> boxes;
  for (CachedAvatar* avatar : _avatars) {
    if (!avatar->isVisible()) continue;
    boxes.push_back(QRectF(avatar->geometry()));
    key += layerKey(boxes.back());
  }
  _shadows.paintWidget(p, *this, key, [&](QPainter& layer) {
    layer.setRenderHint(QPainter::Antialiasing);
    // Each avatar sits on a soft dark shadow with an accent-coloured one under it.
    const double blur = _model.expanded ? 14 : 10;
    for (const QRectF& box : boxes) {
      // Goes from the widest ring to the narrowest, so the overlaps darken towards the avatar.
      // With a blur of 14 the rings grow by 7, about 4.7 and about 2.3, and in the dark theme
      // their opacity rises from about 0.03 through 0.05 to 0.10.
      for (int ring = 3; ring >= 1; --ring) {
        const double grow = blur * ring / 6.0;
        layer.setPen(Qt::NoPen);
        layer.setBrush(withAlpha(Qt::black, (s.dark ? 0.10 : 0.05) / ring));
        layer.drawEllipse(box.adjusted(-grow, -grow + 2, grow, grow + 2));
      }
      layer.setBrush(withAlpha(FixedColors::accentCyan(), _model.expanded ? 0.14 : 0.08));
      layer.drawEllipse(box.adjusted(-2, -1, 2, 3));
    }
  });
}

}  // namespace tamrix
