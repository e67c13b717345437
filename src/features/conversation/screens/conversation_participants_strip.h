#pragma once

#include "core/json.h"
#include "design/layer_cache.h"
#include "features/composer/widgets/compose_security_hint.h"

#include <QWidget>

#include <vector>

namespace tamrix {

class AvatarCacheService;
class CachedAvatar;

// The strip under a classic group's header: the other members' avatars, collapsed (22 px) or
// expanded (38 px, with the online dot and an outline), and the security pill at its right end.
// It decides nothing: a tap says which avatar it hit, or none.
class ConversationParticipantsStrip : public QWidget {
  Q_OBJECT
public:
  struct Model {
    std::vector<Json> participants;  // maps with `slot_id`, `user_id`, `name`, `avatar_url`, `is_online`
    bool expanded = false;
    bool floating = false;
    bool operator==(const Model&) const = default;
  };

  explicit ConversationParticipantsStrip(AvatarCacheService& avatars, QWidget* parent = nullptr);

  void setModel(const Model& model);
  // The pill follows `ComposeHintVM` alone: the owner calls this only when that changes.
  void setHint(const ComposeSecurityHint::Values& values);
  const Model& model() const { return _model; }
  ComposeSecurityHint* hint() const { return _hint; }
  // The avatar rectangle of participant `k`, in this widget.
  QRect avatarRect(int k) const;
  double height() const;
  QSize sizeHint() const override;

Q_SIGNALS:
  // `index` of the avatar tapped, -1 for the strip elsewhere.
  void tapped(int index);

protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void _layout();

  AvatarCacheService& _avatarCache;
  Model _model;
  std::vector<CachedAvatar*> _avatars;
  ComposeSecurityHint* _hint = nullptr;
  LayerCache _shadows;
};

}  // namespace tamrix
