#pragma once

#include "services/crypto/contact_public_key.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>

class QWidget;

namespace tamrix {

class GlassOverlay;

// The card of another user whose RSA key this user holds as verified, shown so that it can be
// passed on: as a QR code on the screen, copied, or shared.
class AuthorizedContactQrDialog {
public:
  // Hands a text and its subject to whatever shares texts on this desktop.
  using ShareText = std::function<void(const QString& text, const QString& subject)>;

  // The card: the slot id, the key's public key and device id, the name; no identity key.
  static QString cardText(const QString& displayName, const ContactPublicKey& key, const QString& slotId,
                          const QDateTime& now);
  // Opens the dialog over `window` without waiting. Without `share`, sharing opens a mail with the
  // text, the desktop's way of handing a text to another program.
  static GlassOverlay* open(QWidget* window, const QString& displayName, const ContactPublicKey& key,
                            const QString& slotId, ShareText share = {});
};

// Completes when the dialog is closed.
QCoro::Task<void> showAuthorizedContactQrDialog(QWidget* window, QString displayName, ContactPublicKey key,
                                                QString slotId, AuthorizedContactQrDialog::ShareText share = {});

}  // namespace tamrix
