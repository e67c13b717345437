/*
 * Draws a chat's avatar with an encryption badge, reusing the static painters rather than a child
 * widget. The constructor settles once whether this is the notes chat and fills the parameters;
 * each paint then asks AvatarPictures for the current picture, and its changed signal triggers the
 * next paint.
 */
#include "widgets/avatars/chat_avatar_with_indicators.h"

#include "design/design_tokens.h"
#include "design/glass_theme_host.h"
#include "utils/avatar_color_map.h"
#include "utils/avatar_utils.h"
#include "widgets/avatars/avatar_pictures.h"
#include "widgets/avatars/encryption_icon.h"
#include "widgets/avatars/notes_avatar.h"

#include <QPainter>

#include <cmath>

namespace tamrix {

ChatAvatarWithIndicators::ChatAvatarWithIndicators(const QString& title, bool isOnline, ChatEncryptionType encryption,
                                                   const std::optional<QString>& avatarRef, bool groupLike,
                                                   const QString& apiBase, QWidget* parent, AvatarPictures* pictures)
    : QWidget(parent), _encryption(encryption), _pictures(pictures) {
  if (_pictures) connect(_pictures, &AvatarPictures::changed, this, qOverload<>(&QWidget::update));
  setFixedSize(sizeHint());
  const std::optional<QString> address = AvatarUtils::resolveUrl(avatarRef, apiBase);
  // A notes chat that has a picture is drawn like other chats.
  _notes = title.trimmed() == QStringLiteral("Заметки") && (!address || address->trimmed().isEmpty());
  _params.avatarUrl = address;
  _params.name = title;
  _params.size = kBox;
  _params.showOnlineIndicator = !groupLike;
  if (!groupLike) _params.isOnline = isOnline;
  setAccessibleName(title);
}

// Asks in device pixels: the 50 px box at ratio 1.5 requests 75. Also null once the AvatarPictures
// object is destroyed, as the pointer is guarded.
QImage ChatAvatarWithIndicators::shownPicture() const {
  if (_notes || !_pictures) return QImage();
  const qreal dpr = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
  return _pictures->picture(_params.avatarUrl, int(std::lround(kBox * dpr)));
}

void ChatAvatarWithIndicators::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_notes) {
    NotesAvatar::paint(p, avatarRect(), false);
  } else {
    const QImage picture = shownPicture();
    // The default BotInfo means bots get letters here too.
    CachedAvatar::paint(p, avatarRect(), _params, picture.isNull() ? nullptr : &picture,
                        AvatarColorMap::resolve(_params.name), CachedAvatar::BotInfo{}, palette());
  }
  const GlassStyle& s = glassStyleOf(this);
  p.setPen(Qt::NoPen);
  p.setBrush(s.dark ? FixedColors::darkBase() : QColor(Qt::white));
  p.drawEllipse(badgeRect());
  // The badge centre is (8, 44), so the 10 px icon leaves a 3 px rim of the disc around it.
  paintEncryptionIcon(p, _encryption, QRectF(badgeRect().center() - QPointF(5, 5), QSizeF(10, 10)));
}

}  // namespace tamrix
