// The accessible nodes of the message list: one per row on screen, then the controls painted
// inside those rows: first what the rows' media paint, then a sender's avatar and the reaction chips,
// which Press taps. Part of MessageListView.
#include "features/conversation/widgets/message_list_view.h"

namespace tamrix {

QString MessageListView::reactionLabel(const ReactionGroup& group) {
  return group.count > 1 ? group.emoji + QStringLiteral(" ×") + QString::number(group.count) : group.emoji;
}

void MessageListView::activatePaintedControl(int index) {
  // Rows, then the controls the rows' media paint, then the avatars and reaction chips.
  const int media = index - int(_visibleRows.size());
  const int part = media - int(_visibleControls.size());
  if (media >= 0 && media < int(_visibleControls.size())) {
    if (!_media) return;
    // A copy: the control's action may paint the list anew.
    const VisibleControl control = _visibleControls[size_t(media)];
    _media->activate(control.id, control.index);
    return;
  }
  if (part < 0 || part >= int(_visibleParts.size())) return;
  const VisiblePart& p = _visibleParts[size_t(part)];
  if (!p.control.enabled) return;
  // Copies: a signal's receiver may lay the list out again.
  const QString id = p.id;
  if (p.reaction == kVoicePart) {
    Q_EMIT bubbleVoiceTapped(id);
  } else if (p.reaction < 0) {
    Q_EMIT bubbleAvatarTapped(id);
  } else {
    const QString emoji = p.emoji;
    Q_EMIT bubbleReactionTapped(id, emoji);
  }
}

PaintedControl MessageListView::paintedControl(int index) const {
  const int media = index - int(_visibleRows.size());
  const int part = media - int(_visibleControls.size());
  if (part >= 0 && part < int(_visibleParts.size())) {
    PaintedControl control = _visibleParts[size_t(part)].control;
    control.rect.translate(viewport()->pos());
    return control;
  }
  if (media >= 0 && media < int(_visibleControls.size())) {
    const VisibleControl& c = _visibleControls[size_t(media)];
    PaintedControl control;
    control.role = QAccessible::Button;
    control.name = c.name;
    control.rect = c.rect.translated(viewport()->pos());
    control.radius = 6;
    return control;
  }
  PaintedControl control;
  control.role = QAccessible::ListItem;
  control.pressable = false;
  if (index < 0 || index >= int(_visibleRows.size())) return control;
  control.name = _visibleRows[size_t(index)].label;
  // The host's coordinates are the list's own; the rows are painted on the viewport.
  control.rect = _visibleRows[size_t(index)].rect.translated(viewport()->pos());
  return control;
}

void MessageListView::_collectAccessibleParts(const QString& id, const CachedHeight& cached, const QPointF& origin,
                                              std::vector<VisiblePart>& parts) const {
  const MessageBubbleGeometry& g = cached.geometry;
  if (!g.avatar.isNull() && cached.avatarTap) {
    VisiblePart avatar{id, -1, {}, {}};
    avatar.control.name = kAvatarLabel;
    avatar.control.rect = g.avatar.translated(origin);
    avatar.control.radius = g.avatar.width() / 2;
    parts.push_back(std::move(avatar));
  }
  if (g.voice) {
    VisiblePart play{id, kVoicePart, {}, {}};
    play.control.name = VoiceMessageBubble::buttonName(*g.voice);
    play.control.rect = g.voice->button.translated(g.content.topLeft()).translated(origin);
    play.control.radius = g.voice->button.width() / 2;
    play.control.enabled = g.voice->buttonContent != VoiceMessageBubble::Button::busy && !g.voice->uploading;
    play.control.pressable = play.control.enabled;
    parts.push_back(std::move(play));
  }
  for (size_t i = 0; i < g.reactions.size() && i < g.reactionRects.size(); ++i) {
    VisiblePart chip{id, int(i), {}, g.reactions[i].emoji};
    chip.control.name = reactionLabel(g.reactions[i]);
    chip.control.rect = g.reactionRects[i].translated(origin);
    chip.control.checkable = true;
    chip.control.checked = g.reactions[i].own;
    // Without the reaction action a chip is only read, never pressed.
    chip.control.enabled = cached.reactionTap;
    chip.control.pressable = cached.reactionTap;
    parts.push_back(std::move(chip));
  }
}

}  // namespace tamrix
