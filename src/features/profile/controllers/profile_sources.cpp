/*
 * Builds a ProfilePorts value from closures over the services passed in, so its holder can call
 * them without knowing their types. A group of ports is filled only when its service is there;
 * otherwise those members keep the defaults of ProfilePorts. The asynchronous ports start a call,
 * wait for it and hand the answer on, reshaped for the contact card, the key pair and the host's
 * replies. Ownership differs: the session is watched through a QPointer, the card and encryption
 * services are kept alive by shared pointers, and the cache, API and host channel are raw pointers
 * that must outlive the ports.
 */
#include "features/profile/controllers/profile_sources.h"

#include "features/profile/data/profile_api.h"
#include "platform/app_paths.h"
#include "platform/host_channel.h"
#include "providers/session/auth_provider.h"
#include "services/contacts/contact_qr_data.h"
#include "services/contacts/own_contact_card_service.h"
#include "services/crypto/encryption_service.h"
#include "services/media/media_saver_service.h"
#include "services/storage/local_cache_service.h"

#include <QPointer>

#include <stdexcept>

namespace tamrix {

ProfilePorts ProfileSources::ports(Services services) {
  ProfilePorts ports;
  ports.tempDir = platform::AppPaths::privateTempDir();
  if (AuthProvider* auth = services.auth) {
    // Each session closure copies this QPointer, which turns null when the provider is destroyed.
    // A late call then yields nullopt or a finished task and does not touch the dead object.
    QPointer<AuthProvider> session(auth);
    ports.slotId = [session]() -> std::optional<QString> { return session ? session->userId() : std::nullopt; };
    ports.user = [session]() -> std::optional<Json> { return session ? session->currentUser() : std::nullopt; };
    // The connection is tied to the context object: Qt drops it when the context is destroyed.
    // With the session already gone nothing is connected, and the caller gets no sign of that.
    ports.followSession = [session](QObject* context, std::function<void()> onChange) {
      if (session) QObject::connect(session, &AuthProvider::changed, context, std::move(onChange));
    };
    ports.updateUser = [session](Json user) -> QCoro::Task<void> {
      // A vanished session counts as done, not as a failure, so the awaiting code carries on
      // normally.
      if (!session) co_return;
      auto updating = session->updateUser(std::move(user));
      co_await updating;
    };
    ports.refreshUserProfile = [session]() -> QCoro::Task<void> {
      if (!session) co_return;
      auto refreshing = session->refreshUserProfile();
      co_await refreshing;
    };
    ports.logout = [session]() -> QCoro::Task<void> {
      if (!session) co_return;
      auto leaving = session->logout();
      co_await leaving;
    };
    ports.fullReset = [session]() -> QCoro::Task<void> {
      if (!session) co_return;
      auto resetting = session->fullReset();
      co_await resetting;
    };
  }
  if (LocalCacheService* cache = services.cache)
    ports.cachedAvatarUrl = [cache](QString slot) { return cache->getAvatarUrl(slot); };
  if (ProfileApi* remote = services.remote) {
    // Read once, while the ports are built. A later change of the base address is not seen until
    // ports() runs again.
    ports.baseUrl = remote->baseUrl();
    ports.avatars = [remote]() -> QCoro::Task<Json> {
      // Nothing is caught here: a failed request throws out of the co_await and reaches whoever
      // awaits the port. The other API ports behave the same way.
      auto asking = remote->avatars();
      Json reply = co_await asking;
      co_return reply;
    };
    ports.upload = [remote](QString file) -> QCoro::Task<Json> {
      auto uploading = remote->upload(file);
      Json reply = co_await uploading;
      co_return reply;
    };
    ports.addAvatar = [remote](Json body) -> QCoro::Task<Json> {
      auto posting = remote->addAvatar(std::move(body));
      Json reply = co_await posting;
      co_return reply;
    };
    ports.patchMe = [remote](Json body) -> QCoro::Task<Json> {
      auto patching = remote->patchMe(std::move(body));
      Json reply = co_await patching;
      co_return reply;
    };
    ports.setMain = [remote](int64_t id) -> QCoro::Task<Json> {
      // An id below 1 makes setMainAvatar throw before a request starts. As this closure is itself
      // a coroutine, the error is kept in its task and appears when the caller awaits it.
      auto patching = remote->setMainAvatar(id);
      Json reply = co_await patching;
      co_return reply;
    };
    ports.deleteAvatar = [remote](int64_t id) -> QCoro::Task<Json> {
      auto deleting = remote->deleteAvatar(id);
      Json reply = co_await deleting;
      co_return reply;
    };
    ports.publishKey = [remote](QString publicKey) -> QCoro::Task<Json> {
      auto posting = remote->publishKey(publicKey);
      Json reply = co_await posting;
      co_return reply;
    };
    ports.deleteCleanup = [remote]() -> QCoro::Task<Json> {
      auto posting = remote->deleteCleanup();
      Json reply = co_await posting;
      co_return reply;
    };
    ports.deleteMe = [remote]() -> QCoro::Task<Json> {
      auto deleting = remote->deleteMe();
      Json reply = co_await deleting;
      co_return reply;
    };
  }
  if (std::shared_ptr<OwnContactCardService> cards = services.cards) {
    ports.card = [cards](QString slot, std::optional<QString> name) -> QCoro::Task<QString> {
      auto building = cards->buildOwnCard(std::move(slot), std::move(name));
      const ContactQRData card = co_await building;
      QString text = card.toQRString();
      co_return text;
    };
  }
  if (std::shared_ptr<EncryptionService> encryption = services.encryption) {
    ports.newKeyPair = [encryption]() -> QCoro::Task<std::pair<QString, QString>> {
      auto generating = encryption->generateRSAKeyPair();
      const QMap<QString, QString> pair = co_await generating;
      // QMap::value gives an empty string for an absent key, so a missing half and an empty half
      // both end in the throw below.
      std::pair<QString, QString> keys{pair.value(QStringLiteral("publicKey")),
                                       pair.value(QStringLiteral("privateKey"))};
      if (keys.first.isEmpty() || keys.second.isEmpty()) throw std::runtime_error("key generation failed");
      co_return keys;
    };
    ports.storeKeyPair = [encryption](QString publicKey, QString privateKey) -> QCoro::Task<void> {
      // The account slot's one key store, which every reader of the own keys uses.
      auto savingPrivate = encryption->savePrivateKey(privateKey);
      // If this save throws, the public key is left unwritten. The captured service is used again
      // after the wait, and captures live in the closure, not in the coroutine frame, so the port
      // has to stay alive until the task ends.
      co_await savingPrivate;
      auto savingPublic = encryption->savePublicKey(publicKey);
      co_await savingPublic;
    };
    ports.ownKeyPair = [encryption]() -> QCoro::Task<std::optional<std::pair<QString, QString>>> {
      auto readingPublic = encryption->getPublicKey();
      const std::optional<QString> publicKey = co_await readingPublic;
      auto readingPrivate = encryption->getPrivateKey();
      const std::optional<QString> privateKey = co_await readingPrivate;
      std::optional<std::pair<QString, QString>> pair;
      // Both halves must be present and non-empty: a stored public key with an empty private key
      // gives nullopt, the same as a store with neither.
      if (publicKey && privateKey && !publicKey->isEmpty() && !privateKey->isEmpty())
        pair = std::make_pair(*publicKey, *privateKey);
      co_return pair;
    };
  }
  if (platform::HostChannel* host = services.host) {
    ports.shareFile = [host](QString file, QString) -> QCoro::Task<bool> {
      // No common share menu on Linux: the file manager shows the picture to be passed on.
      auto revealing = MediaSaverService::revealInFinder(*host, std::move(file));
      const bool shown = co_await revealing;
      co_return shown;
    };
    ports.copyViaHost = [host](QString path) -> QCoro::Task<std::optional<QString>> {
      // Stays nullopt on an invalid answer, an empty string or an exception from the host call, so
      // the caller has one case to handle.
      std::optional<QString> copy;
      try {
        auto call = host->invoke(QStringLiteral("desktop_clipboard"), QStringLiteral("copyFileToTemp"), path);
        const QVariant answer = co_await call;
        if (answer.isValid() && !answer.toString().isEmpty()) copy = answer.toString();
      } catch (...) {
        // The dropped file is read directly instead.
      }
      co_return copy;
    };
  }
  return ports;
}

}  // namespace tamrix
