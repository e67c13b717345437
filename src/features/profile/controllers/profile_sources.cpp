#include "features/profile/controllers/profile_sources.h"

#include "platform/app_paths.h"
#include "platform/host_channel.h"
#include "providers/session/auth_provider.h"
#include "services/api/api_service.h"
#include "services/contacts/contact_qr_data.h"
#include "services/contacts/own_contact_card_service.h"
#include "services/crypto/encryption_service.h"
#include "services/media/media_saver_service.h"
#include "services/storage/local_cache_service.h"

#include <QPointer>

#include <stdexcept>

namespace tamrix {
namespace {

const QString kGallery = QStringLiteral("/users/me/avatars");

std::runtime_error badId() { return std::runtime_error("avatar id out of range"); }

}  // namespace

std::optional<QString> ProfileSources::avatarPath(int64_t id) {
  if (id < 1) return std::nullopt;
  return kGallery + QLatin1Char('/') + QString::number(id);
}

ProfilePorts ProfileSources::ports(Services services) {
  ProfilePorts ports;
  ports.tempDir = platform::AppPaths::privateTempDir();
  if (AuthProvider* auth = services.auth) {
    QPointer<AuthProvider> session(auth);
    ports.slotId = [session]() -> std::optional<QString> { return session ? session->userId() : std::nullopt; };
    ports.user = [session]() -> std::optional<Json> { return session ? session->currentUser() : std::nullopt; };
    ports.followSession = [session](QObject* context, std::function<void()> onChange) {
      if (session) QObject::connect(session, &AuthProvider::changed, context, std::move(onChange));
    };
    ports.updateUser = [session](Json user) -> QCoro::Task<void> {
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
  if (ApiService* api = services.api) {
    ports.baseUrl = api->baseUrl();
    ports.avatars = [api]() -> QCoro::Task<Json> {
      auto asking = api->get(kGallery);
      Json reply = co_await asking;
      co_return reply;
    };
    ports.upload = [api](QString file) -> QCoro::Task<Json> {
      auto uploading = api->uploadFile(QStringLiteral("/files/upload"), file);
      Json reply = co_await uploading;
      co_return reply;
    };
    ports.addAvatar = [api](Json body) -> QCoro::Task<Json> {
      auto posting = api->post(kGallery, std::move(body));
      Json reply = co_await posting;
      co_return reply;
    };
    ports.patchMe = [api](Json body) -> QCoro::Task<Json> {
      auto patching = api->patch(QStringLiteral("/crypto-users/me"), std::move(body));
      Json reply = co_await patching;
      co_return reply;
    };
    ports.setMain = [api](int64_t id) -> QCoro::Task<Json> {
      const auto path = avatarPath(id);
      if (!path) throw badId();
      auto patching = api->patch(*path + QStringLiteral("/main"), Json::object());
      Json reply = co_await patching;
      co_return reply;
    };
    ports.deleteAvatar = [api](int64_t id) -> QCoro::Task<Json> {
      const auto path = avatarPath(id);
      if (!path) throw badId();
      auto deleting = api->del(*path);
      Json reply = co_await deleting;
      co_return reply;
    };
    ports.publishKey = [api](QString publicKey) -> QCoro::Task<Json> {
      auto posting = OwnContactCardService::publishPublicKey(*api, publicKey);
      Json reply = co_await posting;
      co_return reply;
    };
    ports.deleteCleanup = [api]() -> QCoro::Task<Json> {
      auto posting = api->post(QStringLiteral("/account/slot/delete-cleanup"), Json{{"reason", "self_delete"}});
      Json reply = co_await posting;
      co_return reply;
    };
    ports.deleteMe = [api]() -> QCoro::Task<Json> {
      auto deleting = api->del(QStringLiteral("/crypto-users/me"));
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
      std::pair<QString, QString> keys{pair.value(QStringLiteral("publicKey")),
                                       pair.value(QStringLiteral("privateKey"))};
      if (keys.first.isEmpty() || keys.second.isEmpty()) throw std::runtime_error("key generation failed");
      co_return keys;
    };
    ports.storeKeyPair = [encryption](QString publicKey, QString privateKey) -> QCoro::Task<void> {
      // The account slot's one key store, which every reader of the own keys uses.
      auto savingPrivate = encryption->savePrivateKey(privateKey);
      co_await savingPrivate;
      auto savingPublic = encryption->savePublicKey(publicKey);
      co_await savingPublic;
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
