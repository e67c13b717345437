#pragma once

#include "models/chat_encryption_type.h"

#include <QColor>
#include <QRectF>

class QPainter;

namespace tamrix {

// The lock of a chat's encryption badge in its colour (open grey, closed amber or green, open
// orange, an error mark in red accent), as the chat rows and the sheets' avatars draw it.
void paintEncryptionIcon(QPainter& painter, ChatEncryptionType type, const QRectF& box);
QColor encryptionIconColor(ChatEncryptionType type);

}  // namespace tamrix
