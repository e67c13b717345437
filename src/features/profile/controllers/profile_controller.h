#pragma once

#include "features/profile/controllers/own_profile_rules.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;

// What the own profile screen reaches outside: the session, the server, the keys and the views it
// opens. The server ports throw on failure; a port left unset is treated as absent.
struct ProfilePorts {
  // --- The session, read afresh on every use.
  std::function<std::optional<QString>()> slotId;
  std::function<std::optional<Json>()> user;
  std::function<QCoro::Task<void>(Json user)> updateUser;
  std::function<QCoro::Task<void>()> refreshUserProfile;
  std::function<QCoro::Task<void>()> logout;
  std::function<QCoro::Task<void>()> fullReset;
  std::function<std::optional<QString>(QString slotId)> cachedAvatarUrl;
  // Runs `onChange` at every change of the session or its user map while `context` lives.
  std::function<void(QObject* context, std::function<void()> onChange)> followSession;
  QString baseUrl;

  // --- The server.
  std::function<QCoro::Task<Json>()> avatars;
  std::function<QCoro::Task<Json>(QString file)> upload;
  std::function<QCoro::Task<Json>(Json body)> addAvatar;
  std::function<QCoro::Task<Json>(Json body)> patchMe;
  std::function<QCoro::Task<Json>(int64_t id)> setMain;
  std::function<QCoro::Task<Json>(int64_t id)> deleteAvatar;
  std::function<QCoro::Task<Json>(QString publicKey)> publishKey;
  std::function<QCoro::Task<Json>()> deleteCleanup;
  std::function<QCoro::Task<Json>()> deleteMe;

  // --- Keys and the card.
  // The own contact card's text; throws when it cannot be built.
  std::function<QCoro::Task<QString>(QString slotId, std::optional<QString> name)> card;
  // Makes a new message key pair without storing it: {public key, private key}.
  std::function<QCoro::Task<std::pair<QString, QString>>()> newKeyPair;
  // Stores a key pair as the device's own, in place of the one in use.
  std::function<QCoro::Task<void>(QString publicKey, QString privateKey)> storeKeyPair;
  // The pair the device holds now, as stored: {public key, private key}; none when either is
  // missing.
  std::function<QCoro::Task<std::optional<std::pair<QString, QString>>>()> ownKeyPair;

  // --- The desktop.
  std::function<void(QString text)> copyText;
  // Shares a picture with its text (the file manager shows it on Linux); false when it could not.
  std::function<QCoro::Task<bool>(QString file, QString text)> shareFile;
  std::function<void(QString text)> shareText;
  // A readable copy of a dropped file made by the host, or none.
  std::function<QCoro::Task<std::optional<QString>>(QString path)> copyViaHost;
  QString tempDir;  // where the QR pictures and dropped copies go
  std::function<void(QString location)> navigate;
  // The QR scanner (camera, picture or clipboard) whose code adds a contact; none in tests.
  std::function<void()> scanQr;

  // --- Views the screen opens. Each completes when its view closed.
  std::function<QCoro::Task<bool>(QString title, QString message, QString confirm)> confirm;
  std::function<QCoro::Task<std::optional<QString>>()> pickImage;
  std::function<void(std::optional<QString> file, std::optional<QString> url, std::optional<QString> name)> openPicture;
  std::function<void(std::vector<AvatarItem> items, int index, std::optional<QString> name)> openGallery;
  // The manager panel over `entries`; `full` offers delete and set main. Completes when closed.
  std::function<QCoro::Task<void>(std::vector<AvatarItem> entries, bool full)> openManager;
};

struct ProfileState {
  bool saving = false;
  bool hasChanges = false;
  bool slotIdCopied = false;
  bool dragOver = false;
  bool qrLoading = true;
  bool qrMissingKey = false;
  bool sharingQr = false;
  bool uploadingAvatar = false;
  bool progress = false;  // the modal progress dialog is up
  std::optional<QString> draftAvatarFile;
  std::optional<QString> currentAvatarUrl;
  std::optional<QString> qrData;
  std::optional<QString> galleryError;
  std::vector<AvatarItem> avatarItems;
  int pageIndex = 0;
  bool operator==(const ProfileState&) const = default;
};

// The own profile screen's state and operations without widgets: the profile fields and their
// save, the QR card and its shares, key regeneration, sign-out and deletion, and the avatar
// gallery. Every operation re-checks that the controller (and so the screen) is still there
// after each wait; one that is gone changes nothing, shows nothing and navigates nowhere.
class ProfileController : public QObject {
  Q_OBJECT
public:
  ProfileController(ProfilePorts ports, Clock& clock, QObject* parent = nullptr);
  ~ProfileController() override;

  const ProfileState& state() const { return _state; }

  // The session's values, read afresh.
  QString slotId() const;
  std::optional<Json> user() const;
  QString displayName() const { return OwnProfileRules::displayName(user()); }
  QString about() const { return OwnProfileRules::about(user()); }
  std::vector<AvatarItem> headerItems() const;
  int shownIndex() const;
  std::optional<QString> resolveCurrentAvatarUrl() const;

  // The two fields' texts as the screen holds them.
  const QString& nameText() const { return _nameText; }
  const QString& aboutText() const { return _aboutText; }
  void editName(const QString& text);
  void editAbout(const QString& text);

  // On creation: the fields, the card and the gallery.
  void start();
  void loadUserData();
  QCoro::Task<void> saveProfile();
  QCoro::Task<void> generateQrData();
  void retryQr();
  void copySlotId();
  // `render` draws the QR card as PNG bytes (empty when it cannot).
  QCoro::Task<void> shareQrAsImage(std::function<QByteArray()> render);
  void shareQrText();
  void scanQr();
  QCoro::Task<void> regenerateKeys();
  QCoro::Task<void> signOut();
  QCoro::Task<void> deleteAccount();
  QCoro::Task<void> startNewAccount();

  // --- The avatar gallery.
  QCoro::Task<std::vector<AvatarItem>> fetchUserAvatars();
  QCoro::Task<void> reloadGallery(bool preserveIndex = true);
  void setPageIndex(int index);
  void setDragOver(bool over);
  QCoro::Task<void> pickAndUploadAvatar(bool makeMain);
  QCoro::Task<void> uploadAvatar(QString file, bool makeMain);
  QCoro::Task<void> handleDrop(QString path);
  QCoro::Task<void> viewAvatar();
  QCoro::Task<void> replaceAvatar(AvatarItem entry, QString file, int galleryCount);
  QCoro::Task<void> setMainAvatar(int64_t id);
  QCoro::Task<void> deleteAvatar(int64_t id);
  QCoro::Task<void> openManager();
  // The manager's replace: an entry without id is a new main avatar, else a replacement counted
  // against a fresh list.
  QCoro::Task<void> replaceFromManager(AvatarItem entry, QString file);

Q_SIGNALS:
  void changed();
  // `loadUserData` replaced the fields' texts.
  void fieldsReset();

private:
  static QCoro::Task<void> _save(QPointer<ProfileController> self);
  static QCoro::Task<void> _qr(QPointer<ProfileController> self);
  static QCoro::Task<void> _shareImage(QPointer<ProfileController> self, std::function<QByteArray()> render);
  static QCoro::Task<void> _regenerate(QPointer<ProfileController> self);
  // Stores `keys` and reads them back: none when the store holds them, else the failure's text.
  static QCoro::Task<std::optional<QString>> _storePair(ProfilePorts ports, std::pair<QString, QString> keys);
  static QCoro::Task<void> _signOut(QPointer<ProfileController> self);
  static QCoro::Task<void> _delete(QPointer<ProfileController> self);
  static QCoro::Task<void> _newAccount(QPointer<ProfileController> self);
  static QCoro::Task<std::vector<AvatarItem>> _fetch(QPointer<ProfileController> self);
  static QCoro::Task<void> _reload(QPointer<ProfileController> self, bool preserveIndex);
  static QCoro::Task<void> _pick(QPointer<ProfileController> self, bool makeMain);
  static QCoro::Task<void> _upload(QPointer<ProfileController> self, QString file, bool makeMain);
  static QCoro::Task<void> _drop(QPointer<ProfileController> self, QString path);
  static QCoro::Task<void> _view(QPointer<ProfileController> self);
  static QCoro::Task<void> _replace(QPointer<ProfileController> self, AvatarItem entry, QString file, int count);
  static QCoro::Task<void> _makeMain(QPointer<ProfileController> self, int64_t id);
  static QCoro::Task<void> _remove(QPointer<ProfileController> self, int64_t id);
  static QCoro::Task<void> _manager(QPointer<ProfileController> self);
  static QCoro::Task<void> _replaceFromManager(QPointer<ProfileController> self, AvatarItem entry, QString file);
  // Uploads `file`; throws "Server returned no avatar URL" for a reply without an address.
  static QCoro::Task<AvatarUploadRefs> _uploadRefs(QPointer<ProfileController> self, QString file);
  QCoro::Task<void> _updateUserAvatar(AvatarUploadRefs refs);

  template <typename F>
  void _mutate(F&& change) {
    ProfileState next = _state;
    change(next);
    if (next == _state) return;
    _state = std::move(next);
    Q_EMIT changed();
  }

  ProfilePorts _ports;
  Clock& _clock;
  ProfileState _state;
  QString _nameText;
  QString _aboutText;
  ClockTimer* _copyReset = nullptr;
};

}  // namespace tamrix
