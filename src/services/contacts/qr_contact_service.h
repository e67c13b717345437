#pragma once

#include "core/json.h"
#include "services/contacts/contact_qr_data.h"
#include "services/contacts/qr_contact_result.h"
#include "services/contacts/qr_contact_source.h"
#include "services/contacts/qr_key_confirmation_port.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace tamrix {

class ApiService;
class Clock;
class E2eSecretStore;

// Adds the contact a QR text names on the server and learns the keys of a full card.
//
// A card carries no signature, so its keys are trusted only as far as the way it came: a code the
// camera of this device read, once the user compared its fingerprint and confirmed it, is stored
// as verified "qr" with a server copy. A card from a chat link, a picture or typed text is a
// rumour: its keys are stored, unverified and not as "qr", only when nothing is stored for that
// user yet; a stored key that differs stays and the user is warned. The identity key follows the
// RSA key. The contact book is not written here: its next sync brings the new contact.
class QRContactService {
public:
  struct Deps {
    ApiService* api = nullptr;                 // no server calls without one: the add fails
    E2eSecretStore* store = nullptr;           // required: the secret store of the keys it saves
    QrKeyConfirmationPort* confirm = nullptr;  // without one, no camera-scanned key is trusted
    Clock* clock = nullptr;                    // the system clock when none
  };

  explicit QRContactService(Deps deps);

  // Any scanned or tapped text as a slot id and a card's keys, with its `QR_SERVICE:` events;
  // none when the text names no contact. Never fails.
  static std::optional<QRParsedData> parseQRCode(const QString& text);

  // Never fails: every failure is an error result.
  QCoro::Task<QRContactResult> addContactFromQR(QRParsedData parsed, QrContactSource source);

  // The toasts of a result; the follow-up hint of a new contact with a key 4 s later, while
  // `context` lives.
  static void showResultSnackBar(QObject* context, const QRContactResult& result, Clock& clock);

  // The warning of a card key that differs from the stored one.
  static QString differingKeyWarning(const QString& name);

private:
  struct KeyOutcome {
    bool saved = false;
    bool updated = false;
    bool differs = false;
  };
  QCoro::Task<std::optional<int64_t>> _userIdFromContactList(QString slotId);
  QCoro::Task<KeyOutcome> _learnKeys(QRParsedData parsed, QString name, int64_t userId, QrContactSource source);
  E2eSecretStore& _store() const { return _secrets; }

  ApiService* _api;
  E2eSecretStore& _secrets;
  QrKeyConfirmationPort* _confirm;
  Clock& _clock;
};

}  // namespace tamrix
