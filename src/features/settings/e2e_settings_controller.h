#pragma once

#include "core/json.h"
#include "services/crypto/contact_public_key.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

namespace platform {
class Preferences;
}

class EncryptionKeysApi;
class Clock;
class ClockTimer;
class ContactKeysService;
class DeviceIdHelper;
class EncryptionService;
class KeyService;

// The end-to-end encryption settings without their window: whether the device's own RSA pair
// exists, making, renewing and deleting it, the own contact card, the contacts' keys this device
// holds (merged first with what the server lists), deleting every conversation on the server, and
// the reminder to renew keys that are 30 days old. The screen that owns it answers its dialogs;
// a controller that is gone (the screen closed) stops after whatever it was waiting for.
class E2eSettingsController : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kLastKeyGenerationDate = "last_key_generation_date";
  static constexpr int kReminderAgeDays = 30;
  static constexpr std::chrono::milliseconds kReminderDelay{2000};

  enum class ReminderChoice { postpone, later, renew };

  // The dialogs, answered by the screen. A dismissed confirmation is false.
  struct Ui {
    std::function<QCoro::Task<bool>()> confirmRegeneration;
    std::function<QCoro::Task<bool>()> confirmKeyDeletion;
    std::function<QCoro::Task<bool>(QString label)> confirmContactDeletion;
    std::function<QCoro::Task<bool>()> confirmDeleteAllMessages;
    std::function<void()> showDeletionProgress;
    std::function<void()> hideDeletionProgress;
    std::function<void(QString qrText, QString publicKey)> showOwnQr;
    std::function<QCoro::Task<ReminderChoice>(int ageDays)> showReminder;
    // The program's QR scanner over the screen's window: a contact's card it reads is added with
    // its key, and the screen loads the keys again once that is done.
    std::function<void()> openQrScanner;
  };

  struct Deps {
    EncryptionService& encryption;
    ContactKeysService& contactKeys;
    KeyService* keys = nullptr;        // no identity key on the card when none
    EncryptionKeysApi* server = nullptr;  // every server step fails when none
    DeviceIdHelper* deviceIds = nullptr;
    platform::Preferences& preferences;
    Clock& clock;
    std::function<QString()> slotId;                  // the signed-in account's slot id
    std::function<std::optional<Json>()> user;        // its user map
    // Makes an RSA pair off the event loop; the encryption service's own generation when empty.
    std::function<QCoro::Task<QMap<QString, QString>>()> generatePair;
  };

  struct State {
    bool loading = true;
    bool keysPresent = false;
    std::optional<QString> ownPublicKey;
    std::vector<ContactPublicKey> contactKeys;
  };

  E2eSettingsController(Deps deps, Ui ui, QObject* parent = nullptr);
  ~E2eSettingsController() override;

  const State& state() const { return _state; }

  // Starts the first load and the reminder check side by side.
  void open();
  void reload();
  void generateKeys();
  void quickStart();
  void regenerateKeys();
  void deleteKeys();
  void deleteContact(const ContactPublicKey& record);
  void deleteAllMessages();
  void showMyQrCode();
  void scanQrCode();
  void checkKeyRotationReminder();

  // The server's list (`contacts`, else `data`, when a list) as records with source "server" and no
  // trust; unusable entries are skipped. Throws when an entry is no object or a text field is not text.
  static std::vector<ContactPublicKey> parseServerContacts(const Json& answer);
  // Name, else e-mail; none when neither.
  static std::optional<QString> contactLabel(const ContactPublicKey& record);
  static QString contactTitle(const ContactPublicKey& record);
  static QString avatarLetter(const ContactPublicKey& record);
  static QString contactSubtitle(const ContactPublicKey& record);

Q_SIGNALS:
  void changed();

private:
  static QCoro::Task<void> _loadRun(QPointer<E2eSettingsController> self);
  static QCoro::Task<void> _generateRun(QPointer<E2eSettingsController> self, bool thenShowQr);
  static QCoro::Task<void> _regenerateRun(QPointer<E2eSettingsController> self);
  static QCoro::Task<void> _deleteKeysRun(QPointer<E2eSettingsController> self);
  static QCoro::Task<void> _deleteContactRun(QPointer<E2eSettingsController> self, ContactPublicKey record);
  static QCoro::Task<void> _deleteAllMessagesRun(QPointer<E2eSettingsController> self);
  static QCoro::Task<void> _showQrRun(QPointer<E2eSettingsController> self);
  static QCoro::Task<void> _reminderRun(QPointer<E2eSettingsController> self, int ageDays);
  // Makes, saves and registers a new pair; throws on failure. Saving the private key archives
  // the current one, so the old pair stays usable until the new one is stored.
  static QCoro::Task<void> _makeAndRegisterPair(QPointer<E2eSettingsController> self, bool resetServerKeys);
  // The end of an action that set loading: its failure toasted and loading cleared, or its
  // success toasted and the keys loaded again; true on success.
  static QCoro::Task<bool> _endKeyAction(QPointer<E2eSettingsController> self, std::exception_ptr failure,
                                         QString success);
  // DELETE /encryption/keys: never throws; a failure is logged and its text returned.
  static QCoro::Task<std::optional<QString>> _deleteServerKeys(QPointer<E2eSettingsController> self);
  QCoro::Task<std::vector<ContactPublicKey>> _loadContactKeys();
  void _postponeReminder();
  void _setLoading(bool loading);

  Deps _deps;
  Ui _ui;
  State _state;
  ClockTimer* _reminderTimer = nullptr;
  int _reminderAge = 0;
};

}  // namespace tamrix
