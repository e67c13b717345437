#pragma once

#include "services/crypto/chat_encryption_policy.h"
#include "widgets/avatars/cached_avatar.h"

#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace tamrix {

class AvatarCacheService;

// What the header of the chat info screen shows, built from its state on each change.
struct ChatInfoHeaderVM {
  // The stale banner shows while set.
  std::optional<QString> error;
  CachedAvatarParams avatar;
  bool editableAvatar = false;
  QString title;
  QString subtitle;
  QString description;
  bool canAdd = false;
  bool muted = false;
  QString muteLabel;
  ChatEncryptionPolicy policy = ChatEncryptionPolicy::secureDefaults();
  int64_t chatId = 0;
  bool operator==(const ChatInfoHeaderVM&) const = default;
};

// The blocks above the tabs, painted: the stale banner with "Повторить", the avatar with the
// title, the member count or "Личный чат" and the description, the quick actions, the per-kind
// encryption switches and the chat id with its copy button. Taps leave as signals.
class ChatInfoHeaderView : public QWidget {
  Q_OBJECT
public:
  enum class Action { add, sound, more };

  explicit ChatInfoHeaderView(AvatarCacheService& avatars, QWidget* parent = nullptr);

  void setVM(ChatInfoHeaderVM vm);
  const ChatInfoHeaderVM& vm() const { return _vm; }

  // Hit regions, in this view's coordinates (for taps and tests).
  QRectF retryRect() const;
  QRectF avatarRect() const;
  QRectF actionRect(Action action) const;
  QRectF switchRect(ChatPolicyMessageType kind, bool requireEncryption) const;
  QRectF copyIdRect() const;
  QString actionLabel(Action action) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {420, heightForWidth(420)}; }

Q_SIGNALS:
  void retryRequested();
  void avatarTapped();
  void actionTapped(ChatInfoHeaderView::Action action);
  void policyToggled(ChatPolicyMessageType kind, bool requireEncryption, bool value);
  void copyIdRequested();

protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  struct Layout {
    QRectF banner, avatar, hint, title, subtitle, description, actions, policy, chatId;
    double height = 0;
  };
  Layout _layoutFor(int width) const;
  std::vector<Action> _actions() const;
  double _descriptionHeight(double width) const;

  ChatInfoHeaderVM _vm;
  CachedAvatar* _avatar;
};

}  // namespace tamrix
