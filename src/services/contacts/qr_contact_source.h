#pragma once

#include <QString>

namespace tamrix {

// Where a contact text reached `QRContactService`. Only a code the camera of this device read in
// front of the user can vouch for the keys a card carries: a card has no signature, so a link in
// a chat, a picture or a pasted text may hold keys put there by whoever passed it on.
enum class QrContactSource { cameraScan, image, chatLink, typedId };

// "camera_scan", "image", "chat_link", "typed_id": the form log events carry.
inline QString qrContactSourceName(QrContactSource source) {
  switch (source) {
    case QrContactSource::cameraScan:
      return QStringLiteral("camera_scan");
    case QrContactSource::image:
      return QStringLiteral("image");
    case QrContactSource::chatLink:
      return QStringLiteral("chat_link");
    case QrContactSource::typedId:
      return QStringLiteral("typed_id");
  }
  return QStringLiteral("unknown");
}

}  // namespace tamrix
