/*
 * Runs the own profile screen: it holds the edited texts and the screen's state, and carries out
 * saving, sharing, key renewal and leaving the account. Everything outside is reached through the
 * functions in ProfilePorts, which are tested before use since they may be unset. Each longer
 * action is a coroutine that gets a QPointer to the controller, because the controller can be
 * destroyed while the action waits; after a wait the pointer is tested before the controller is
 * touched again. State changes go through _mutate, and failures end as a log entry and usually a
 * notification.
 */
#include "features/profile/controllers/profile_controller.h"

#include "core/clock.h"
#include "features/profile/controllers/profile_failure.h"
#include "logging/logger.h"
#include "services/notifications/app_notification_service.h"
#include "utils/avatar_utils.h"
#include "utils/map_readers.h"

#include <QFile>

#include <chrono>

namespace tamrix {

ProfileController::ProfileController(ProfilePorts ports, Clock& clock, QObject* parent)
    : QObject(parent), _ports(std::move(ports)), _clock(clock) {
  // One timer for all copies; it takes back the copied mark some time after copySlotId set it.
  _copyReset = _clock.createTimer(this);
  _copyReset->setSingleShot(true);
  connect(_copyReset, &ClockTimer::timeout, this, [this] { _mutate([](ProfileState& s) { s.slotIdCopied = false; }); });
  // The header, the card's slot and the share texts read the session afresh.
  if (_ports.followSession) _ports.followSession(this, [this] { Q_EMIT changed(); });
}

ProfileController::~ProfileController() = default;

// A missing port, a missing slot and a blank one all come out as an empty string, which is what
// the callers test for.
QString ProfileController::slotId() const {
  const auto slot = _ports.slotId ? _ports.slotId() : std::nullopt;
  return slot.value_or(QString()).trimmed();
}

// A session value that is not an object counts as no user, so the rules can look up keys without
// checking the shape.
std::optional<Json> ProfileController::user() const {
  auto user = _ports.user ? _ports.user() : std::nullopt;
  if (user && !user->is_object()) return std::nullopt;
  return user;
}

// Tries the screen's own state, then the user map, then the avatar cached for the slot, and passes
// on to the next when one is absent or empty. The result is then resolved against the base URL, so
// stored references may be relative.
std::optional<QString> ProfileController::resolveCurrentAvatarUrl() const {
  std::optional<QString> reference = _state.currentAvatarUrl;
  if (!reference || reference->isEmpty()) reference = OwnProfileRules::userAvatar(user());
  const QString slot = slotId();
  if ((!reference || reference->isEmpty()) && !slot.isEmpty() && _ports.cachedAvatarUrl)
    reference = _ports.cachedAvatarUrl(slot);
  return AvatarUtils::resolveUrl(reference, _ports.baseUrl);
}

std::vector<AvatarItem> ProfileController::headerItems() const {
  // No freshly loaded list is passed: the state's items take the place of the last loaded ones,
  // with the draft before them and the current avatar after them.
  return OwnProfileRules::headerItems(_state.draftAvatarFile, std::nullopt, _state.avatarItems,
                                      resolveCurrentAvatarUrl());
}

// The stored page index may point past a list that has shrunk: index 4 with 3 entries gives 2. The
// empty list is handled apart because std::clamp needs its upper bound not to lie below the lower
// one.
int ProfileController::shownIndex() const {
  const int count = static_cast<int>(headerItems().size());
  return count == 0 ? 0 : std::clamp(_state.pageIndex, 0, count - 1);
}

// The texts and the avatar are set before anything waits, so the screen has content at once. The
// QR task is not awaited and goes on by itself.
void ProfileController::start() {
  loadUserData();
  generateQrData();
  reloadGallery(true);
}

// Replaces the edited texts with those of the session. The cached avatar is looked up only if the
// user map names none.
void ProfileController::loadUserData() {
  const std::optional<Json> current = user();
  _nameText = OwnProfileRules::displayName(current);
  _aboutText = OwnProfileRules::about(current).left(OwnProfileRules::kAboutLimit);
  std::optional<QString> avatar = OwnProfileRules::userAvatar(current);
  const QString slot = slotId();
  if (!avatar && !slot.isEmpty() && _ports.cachedAvatarUrl) avatar = _ports.cachedAvatarUrl(slot);
  _mutate([&](ProfileState& s) { s.currentAvatarUrl = avatar; });
  // Sent last, so that a listener which reads the texts in response gets the new ones.
  Q_EMIT fieldsReset();
}

void ProfileController::editName(const QString& text) {
  _nameText = text;
  // Only the first edit changes the state; further keystrokes just keep the text and cause no
  // state change.
  if (!_state.hasChanges) _mutate([](ProfileState& s) { s.hasChanges = true; });
}

void ProfileController::editAbout(const QString& text) {
  // Cuts here as well as on loading, so the text kept is never longer than the limit: of 200
  // characters the first 160 stay.
  _aboutText = text.left(OwnProfileRules::kAboutLimit);
  if (!_state.hasChanges) _mutate([](ProfileState& s) { s.hasChanges = true; });
}

// The wrapper hands over a guarded pointer in place of this. The other public actions that wait
// are built the same way.
QCoro::Task<void> ProfileController::saveProfile() { return _save(QPointer<ProfileController>(this)); }

// Uploads a draft avatar first, because the profile request has to carry the references from the
// upload's reply. If the upload fails the request is not sent, and the edits and the draft stay
// for another try.
QCoro::Task<void> ProfileController::_save(QPointer<ProfileController> self) {
  if (!self) co_return;
  self->_mutate([](ProfileState& s) { s.saving = true; });
  // A copy, so the functions can still be called if the controller goes away during a wait.
  const ProfilePorts ports = self->_ports;
  Json body{{"display_name", toStd(self->_nameText.trimmed())}, {"about", toStd(self->_aboutText.trimmed())}};
  const std::optional<QString> draft = self->_state.draftAvatarFile;
  try {
    if (draft) {
      if (!ports.upload) throw std::runtime_error("upload unavailable");
      auto uploading = ports.upload(*draft);
      const Json reply = co_await uploading;
      if (!self) co_return;
      const AvatarUploadRefs refs = OwnProfileRules::uploadRefs(reply);
      if (refs.avatarUrl) body["avatar_url"] = toStd(*refs.avatarUrl);
      if (refs.avatarFileId) body["avatar_file_id"] = toStd(*refs.avatarFileId);
    }
    if (!ports.patchMe) throw std::runtime_error("profile unavailable");
    auto patching = ports.patchMe(body);
    const Json reply = co_await patching;
    if (!self) co_return;
    if (const Json* user = mapread::present(reply, "user"); user && user->is_object() && ports.updateUser) {
      // Not waited for: the screen follows the session when it changes.
      ports.updateUser(*user);
    }
    // updateUser runs code outside the controller, so the pointer is tested again although nothing
    // was awaited here.
    if (!self) co_return;
    std::optional<QString> avatar;
    // Present only after an upload in this run; otherwise the avatar in the state is left alone.
    if (body.contains("avatar_url")) avatar = toQString(body["avatar_url"].get<std::string>());
    self->_mutate([&](ProfileState& s) {
      s.saving = false;
      s.hasChanges = false;
      s.draftAvatarFile.reset();
      if (avatar) s.currentAvatarUrl = avatar;
    });
    self->reloadGallery(false);
    AppNotificationService::success(QStringLiteral("Профиль обновлён"));
  } catch (...) {
    const QString text = profileFailureText(std::current_exception());
    // Logged before the pointer is tested, so the failure is on record even if the screen has
    // closed.
    AppLogger::instance().e(QStringLiteral("Ошибка сохранения профиля"), text);
    if (!self) co_return;
    self->_mutate([](ProfileState& s) { s.saving = false; });
    AppNotificationService::error(QStringLiteral("Не удалось сохранить: ") + text);
  }
}

QCoro::Task<void> ProfileController::generateQrData() { return _qr(QPointer<ProfileController>(this)); }

// The loading mark has to be set here, because _qr only clears it. A rebuild through
// generateQrData alone, as after a key renewal, keeps the old code in view until the new one is
// ready.
void ProfileController::retryQr() {
  _mutate([](ProfileState& s) {
    s.qrLoading = true;
    s.qrMissingKey = false;
  });
  generateQrData();
}

// Ends with something to show either way. If the card cannot be built, the plain slot link takes
// its place and qrMissingKey tells the screen that it is only a substitute.
QCoro::Task<void> ProfileController::_qr(QPointer<ProfileController> self) {
  if (!self) co_return;
  const QString slot = self->slotId();
  const QString name = self->displayName();
  // Copied out of the controller so that the function lives as long as the task it started.
  const auto build = self->_ports.card;
  try {
    if (!build) throw std::runtime_error("card unavailable");
    auto building = build(slot, name.isEmpty() ? std::nullopt : std::optional<QString>(name));
    const QString card = co_await building;
    if (!self) co_return;
    self->_mutate([&](ProfileState& s) {
      s.qrData = card;
      s.qrLoading = false;
      s.qrMissingKey = false;
    });
  } catch (...) {
    AppLogger::instance().e(QStringLiteral("Ошибка генерации QR"), profileFailureText(std::current_exception()));
    if (!self) co_return;
    const QString link = OwnProfileRules::slotLink(self->slotId());
    self->_mutate([&](ProfileState& s) {
      s.qrData = link;
      s.qrLoading = false;
      s.qrMissingKey = true;
    });
  }
}

void ProfileController::copySlotId() {
  const QString slot = slotId();
  if (_ports.copyText) _ports.copyText(slot);
  _mutate([](ProfileState& s) { s.slotIdCopied = true; });
  AppNotificationService::success(QStringLiteral("ID скопирован!"));
  // A second copy restarts the two seconds: copies at 0 s and 1.5 s clear the mark at 3.5 s, not
  // at 2 s.
  _copyReset->stop();
  _copyReset->start(std::chrono::seconds(2));
}

QCoro::Task<void> ProfileController::shareQrAsImage(std::function<QByteArray()> render) {
  return _shareImage(QPointer<ProfileController>(this), std::move(render));
}

// Shares the rendered card as a file and falls back to the plain text when there is no picture, no
// way to share a file, or a failure on the way. A second call during a running share returns at
// once.
QCoro::Task<void> ProfileController::_shareImage(QPointer<ProfileController> self, std::function<QByteArray()> render) {
  if (!self || self->_state.sharingQr) co_return;
  if (self->_state.qrLoading) {
    AppNotificationService::warning(QStringLiteral("QR-код еще готовится, попробуйте через пару секунд"));
    co_return;
  }
  self->_mutate([](ProfileState& s) { s.sharingQr = true; });
  try {
    // The card is drawn by the widget in place, so no frame has to pass before it is rendered.
    const QByteArray png = render ? render() : QByteArray();
    if (png.isEmpty() || !self->_ports.shareFile) {
      self->shareQrText();
    } else {
      const QString path = OwnProfileRules::qrImagePath(self->_ports.tempDir, self->slotId(), self->_clock.nowMs());
      QFile file(path);
      // The flush belongs to the check: QFile buffers writes, so a full disk might otherwise show
      // up only on closing, after the result was judged. The file has to be complete before
      // another program is handed its path.
      if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.flush())
        throw std::runtime_error(("cannot write " + path).toStdString());
      file.close();
      const QString text = OwnProfileRules::imageShareText(self->slotId(), self->user());
      auto sharing = self->_ports.shareFile(path, text);
      const bool shared = co_await sharing;
      if (!self) co_return;
      // A share reported as not done is treated like an error, which leads to the text share
      // below.
      if (!shared) throw std::runtime_error("share unavailable");
    }
  } catch (...) {
    AppLogger::instance().e(QStringLiteral("Ошибка шаринга QR как изображения"),
                            profileFailureText(std::current_exception()));
    // The exception may come out of the wait, when the controller can already be gone.
    if (self) self->shareQrText();
  }
  if (!self) co_return;
  // Reached after success and fallback alike; leaving the mark set would block every later share.
  self->_mutate([](ProfileState& s) { s.sharingQr = false; });
}

void ProfileController::shareQrText() {
  if (_ports.shareText) _ports.shareText(OwnProfileRules::textShareText(slotId(), user()));
}

void ProfileController::scanQr() {
  if (_ports.scanQr) {
    _ports.scanQr();
    return;
  }
  AppNotificationService::warning(QStringLiteral("QR-сканер недоступен. Добавьте контакт по ID."));
}

QCoro::Task<void> ProfileController::regenerateKeys() { return _regenerate(QPointer<ProfileController>(this)); }

// Replaces the key pair in a fixed order: read the pair in use, make a new one, publish its public
// half, store it, and undo both on failure. Once confirmed, the work no longer depends on the
// controller: the pointer is tested only before the screen is updated. Stopping between publishing
// and storing would leave the server with a key that this device does not hold.
QCoro::Task<void> ProfileController::_regenerate(QPointer<ProfileController> self) {
  if (!self || !self->_ports.confirm) co_return;
  auto asking = self->_ports.confirm(
      QStringLiteral("Перегенерировать ключи?"),
      QStringLiteral("⚠️ ВНИМАНИЕ!\n\n• Старые зашифрованные сообщения станут НЕЧИТАЕМЫ\n• "
                     "Контакты "
                     "должны "
                     "будут "
                     "заново отсканировать ваш QR\n• Это действие нельзя отменить\n\nИспользуйте только если ваши "
                     "ключи скомпрометированы."),
      QStringLiteral("Перегенерировать"));
  const bool yes = co_await asking;
  if (!self || !yes) co_return;
  self->_mutate([](ProfileState& s) { s.saving = true; });
  const ProfilePorts ports = self->_ports;
  // The new pair is stored only once the server took its public key: a pair the server does not
  // know would leave every contact encrypting to the old key, which this device no longer holds.
  std::optional<std::pair<QString, QString>> previous;
  std::pair<QString, QString> keys;
  std::optional<QString> failure;
  try {
    // All three are checked up front, so the sequence does not begin if a later step could not be
    // carried out.
    if (!ports.newKeyPair || !ports.publishKey || !ports.storeKeyPair) throw std::runtime_error("keys unavailable");
    if (ports.ownKeyPair) {
      auto reading = ports.ownKeyPair();
      previous = co_await reading;
    }
    auto making = ports.newKeyPair();
    keys = co_await making;
    // The last step in this block: a failure caught here means that the store has not been
    // touched.
    auto publishing = ports.publishKey(keys.first);
    co_await publishing;
  } catch (...) {
    failure = profileFailureText(std::current_exception());
  }
  if (failure) {
    AppLogger::instance().e(QStringLiteral("Ошибка перегенерации ключей"), *failure);
    if (!self) co_return;
    self->_mutate([](ProfileState& s) { s.saving = false; });
    AppNotificationService::error(QStringLiteral("Ошибка: ") + *failure +
                                  QStringLiteral(". Ключи не изменены: используются прежние"));
    co_return;
  }
  // Contacts encrypt to the new key from now on, so its private half must be stored here; a store
  // that will not take it gets the pair in use back, and the server its public key again.
  auto storing = _storePair(ports, keys);
  failure = co_await storing;
  if (!failure) {
    if (!self) co_return;
    // The card is built anew after the pair has changed, and saving stays set until that is done.
    auto rebuilding = self->generateQrData();
    co_await rebuilding;
    if (!self) co_return;
    self->_mutate([](ProfileState& s) { s.saving = false; });
    AppNotificationService::success(QStringLiteral("Ключи перегенерированы"));
    co_return;
  }
  AppLogger::instance().e(QStringLiteral("Ошибка перегенерации ключей"), *failure);
  bool republished = false;
  // Local store first, server second. The old public key is published again only if the old pair
  // is confirmed in the store; otherwise the server would name a key whose private half is not
  // here.
  if (previous) {
    auto restoring = _storePair(ports, *previous);
    const std::optional<QString> restoreFailure = co_await restoring;
    if (!restoreFailure) {
      try {
        auto publishing = ports.publishKey(previous->first);
        co_await publishing;
        republished = true;
      } catch (...) {
        AppLogger::instance().e(QStringLiteral("Ошибка перегенерации ключей"),
                                profileFailureText(std::current_exception()));
      }
    }
  }
  if (!self) co_return;
  self->_mutate([](ProfileState& s) { s.saving = false; });
  // The two texts tell the user different things: either the old pair is in use again, or that
  // could not be confirmed and the keys need to be made once more.
  AppNotificationService::error(
      republished ? QStringLiteral("Ошибка: ") + *failure + QStringLiteral(". Ключи не изменены: используются прежние")
                  : QStringLiteral("Ошибка: ") + *failure +
                        QStringLiteral(". Новые ключи не сохранены на устройстве: перегенерируйте ключи ещё раз"));
}

// Returns nullopt on success and the reason otherwise; it does not throw for a failed write or
// read. The arguments are taken by value, so the coroutine owns them across its waits.
QCoro::Task<std::optional<QString>> ProfileController::_storePair(ProfilePorts ports,
                                                                  std::pair<QString, QString> keys) {
  // One write: every write of a new private key archives the one it replaces, and repeating it
  // would fill the key history with copies of one key, pushing out the older keys it keeps.
  if (!ports.storeKeyPair) co_return QStringLiteral("keys unavailable");
  std::optional<QString> failure;
  try {
    auto storing = ports.storeKeyPair(keys.first, keys.second);
    co_await storing;
  } catch (...) {
    failure = profileFailureText(std::current_exception());
  }
  // Without a way to read the pair back, the outcome of the write is all there is to go by.
  if (!ports.ownKeyPair) co_return failure;
  // What the store holds decides, not what the write said: a write that failed half-way may have
  // left the pair in place, one that told of no failure may not have. The private half is the
  // pair: the public one is derived from it when read.
  std::optional<std::pair<QString, QString>> held;
  try {
    auto reading = ports.ownKeyPair();
    held = co_await reading;
  } catch (...) {
    held.reset();
  }
  // A write that threw still counts as done if the new private key is found. A write without an
  // error fails if another key, or none, is read back.
  if (held && held->second == keys.second) co_return std::nullopt;
  if (!failure) failure = QStringLiteral("the key store kept another key");
  co_return failure;
}

QCoro::Task<void> ProfileController::signOut() { return _signOut(QPointer<ProfileController>(this)); }

// Navigation waits until the logout has finished. A declined question leaves everything as it was.
QCoro::Task<void> ProfileController::_signOut(QPointer<ProfileController> self) {
  if (!self || !self->_ports.confirm) co_return;
  auto asking = self->_ports.confirm(QStringLiteral("Выйти из аккаунта?"),
                                     QStringLiteral("Ваши ключи останутся на устройстве. Вы сможете войти снова."),
                                     QStringLiteral("Выйти"));
  const bool yes = co_await asking;
  if (!self || !yes) co_return;
  const ProfilePorts ports = self->_ports;
  if (ports.logout) {
    auto leaving = ports.logout();
    co_await leaving;
  }
  if (!self) co_return;
  if (ports.navigate) ports.navigate(QStringLiteral("/onboarding"));
}

QCoro::Task<void> ProfileController::deleteAccount() { return _delete(QPointer<ProfileController>(this)); }

// Asks first, then has the server clean up, resets the device and leaves for onboarding. The
// saving mark is cleared only on failure, because success leaves the screen.
QCoro::Task<void> ProfileController::_delete(QPointer<ProfileController> self) {
  if (!self || !self->_ports.confirm) co_return;
  auto asking = self->_ports.confirm(
      QStringLiteral("Удалить аккаунт?"),
      QStringLiteral(
          "Это действие необратимо!\n\n• Все ваши данные будут удалены\n• Ваш ID будет освобождён\n• Ваши чаты будут "
          "удалены"),
      QStringLiteral("Удалить навсегда"));
  const bool yes = co_await asking;
  if (!self || !yes) co_return;
  self->_mutate([](ProfileState& s) { s.saving = true; });
  const ProfilePorts ports = self->_ports;
  try {
    if (!ports.deleteCleanup) throw std::runtime_error("deletion unavailable");
    std::optional<QString> cleanupFailure;
    try {
      auto cleaning = ports.deleteCleanup();
      co_await cleaning;
    } catch (...) {
      // Carried out of the handler as text, because C++ does not allow co_await inside a catch
      // block and the fallback has to wait for its request.
      cleanupFailure = profileFailureText(std::current_exception());
    }
    // The server that cannot clean up now still deletes the account outright.
    if (cleanupFailure) {
      // Recognises the status by the text "[503]" in the failure message, so the fallback depends
      // on how profileFailureText writes it. Any other failure, or a missing deleteMe, goes on to
      // the outer handler, and the device is not reset.
      if (!cleanupFailure->contains(QLatin1String("[503]")) || !ports.deleteMe)
        throw std::runtime_error(cleanupFailure->toStdString());
      if (!self) co_return;
      auto deleting = ports.deleteMe();
      co_await deleting;
    }
    if (!self) co_return;
    // Comes after the server's part, so a refused deletion leaves the local data in place.
    if (ports.fullReset) {
      auto resetting = ports.fullReset();
      co_await resetting;
    }
    if (!self) co_return;
    if (ports.navigate) ports.navigate(QStringLiteral("/onboarding"));
  } catch (...) {
    const QString text = profileFailureText(std::current_exception());
    AppLogger::instance().e(QStringLiteral("Ошибка удаления аккаунта"), text);
    if (!self) co_return;
    self->_mutate([](ProfileState& s) { s.saving = false; });
    AppNotificationService::error(QStringLiteral("Ошибка удаления: ") + text);
  }
}

QCoro::Task<void> ProfileController::startNewAccount() { return _newAccount(QPointer<ProfileController>(this)); }

// Unlike signing out or deleting, this asks nothing before it resets the device; a question, if
// wanted, belongs before the call.
QCoro::Task<void> ProfileController::_newAccount(QPointer<ProfileController> self) {
  if (!self) co_return;
  const ProfilePorts ports = self->_ports;
  if (ports.fullReset) {
    auto resetting = ports.fullReset();
    co_await resetting;
  }
  if (!self) co_return;
  if (ports.navigate) ports.navigate(QStringLiteral("/onboarding"));
}

}  // namespace tamrix
