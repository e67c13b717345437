#pragma once

#include "models/chat_encryption_type.h"
#include "widgets/avatars/cached_avatar.h"

#include <QWidget>

#include <optional>

namespace tamrix {

class AvatarPictures;

// A chat's avatar for sheets: its picture in a 50 px box once `pictures` has it, else its letters,
// as the painted rows draw them (the notes chat's own avatar for "Заметки" without a picture), the
// online dot for chats that are not group-like, and the encryption badge over the lower left
// corner, 2 px outside the box.
class ChatAvatarWithIndicators : public QWidget {
  Q_OBJECT
public:
  static constexpr double kBox = 50;
  static constexpr double kBadge = 16;

  ChatAvatarWithIndicators(const QString& title, bool isOnline, ChatEncryptionType encryption,
                           const std::optional<QString>& avatarRef, bool groupLike, const QString& apiBase = QString(),
                           QWidget* parent = nullptr, AvatarPictures* pictures = nullptr);
  // The picture painted now (null: the letters).
  QImage shownPicture() const;

  QRectF avatarRect() const { return QRectF(2, 0, kBox, kBox); }
  QRectF badgeRect() const { return QRectF(0, kBox + 2 - kBadge, kBadge, kBadge); }
  bool showsNotesAvatar() const { return _notes; }
  QSize sizeHint() const override { return QSize(int(kBox) + 2, int(kBox) + 2); }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  ChatEncryptionType _encryption;
  QPointer<AvatarPictures> _pictures;
  bool _notes = false;
  CachedAvatarParams _params;
};

}  // namespace tamrix
