#pragma once

// The session of an account's open conversation, built as the program's open conversation builds
// it: over the account's controller, with the account's draft store and the process's toasts, and
// the screen's required ports the program's page always gives (the ones a test leaves out come
// from real services of the account).
#include "features/conversation/controller/conversation_fixture.h"
#include "features/conversation/controller/notes_chat_port.h"
#include "features/conversation/screen_state/conversation_session.h"
#include "platform/app_lifecycle.h"
#include "platform/host_channel.h"
#include "services/chat/unread_count_service.h"
#include "services/contacts/qr_contact_service.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/host/native_document_actions_service.h"
#include "services/host/native_document_thumbnail_service.h"
#include "services/host/permission_service.h"
#include "services/media/avatar_cache_service.h"
#include "services/media/media_cache_service.h"
#include "services/media/network_image_cache.h"
#include "support/recording_url_opener.h"
#include "support/temp_dir.h"

#include <QObject>

#include <memory>

namespace tamrix::testing {

// A notes chat service whose notes chat the server has not named yet and with no local entries:
// the conversation then shows no notes links.
class UnresolvedNotesChat final : public NotesChatPort {
public:
  QCoro::Task<int64_t> ensureServerBackedChatId(bool) override { co_return kUnresolvedChatId; }
  std::vector<NoteEntry> entries() const override { return {}; }
  void deleteEntry(const QString&) override {}
};

// The services the program's page hands every conversation, real ones over the account (its REST
// client, chat facade and stored keys) and folders of their own. The ways out record where they
// went; the voice services answer as a page that cannot attach them does. Lives as long as the
// session it was made for.
class ScreenServices : public QObject {
public:
  ScreenServices(ConversationAccount& account, Clock& clock)
      : _account(account),
        unread(clock, *account.prefs, dir.file("avatars")),
        images(dir.file("network_images"), [](const QUrl&) { return false; }),
        media(dir.file("media"), nullptr, clock),
        decrypted(dir.file("support"), clock),
        thumbnails(host, dir.file("thumbnails")),
        quickLook(host),
        documentActions(host),
        avatars(dir.file("avatar_cache"), clock),
        contacts(QRContactService::Deps{account.api.get(), &account.e2eStore, nullptr, &clock}),
        permissions(host, *account.prefs, clock) {
    setObjectName(QStringLiteral("screen_services"));
  }

  // Fills every required port `ports` leaves out.
  void complete(ChatConversationScreenPorts& p) {
    ConversationAccount& account = _account;
    if (!p.lifecycle) p.lifecycle = &AppLifecycle::instance();
    if (!p.unread) p.unread = &unread;
    if (!p.chatService) p.chatService = account.chat.get();
    if (!p.loadContacts) {
      std::vector<Contact>* book = &contactBook;
      p.loadContacts = [book] { return contactsIn(book); };
    }
    if (!p.host) p.host = &host;
    if (!p.server) p.server = std::make_shared<ConversationServer>(account.api.get());
    QStringList* went = &navigation;
    if (!p.openChat) p.openChat = [went](int64_t id, QString, QString) { *went << QStringLiteral("chat %1").arg(id); };
    if (!p.navigateToChat)
      p.navigateToChat = [went](int64_t id, QString, QString type, Json) {
        *went << "chat " + type + QString::number(id);
      };
    if (!p.popNavigation)
      p.popNavigation = [went] {
        *went << QStringLiteral("pop");
        return false;
      };
    if (!p.goToLocation) p.goToLocation = [went](QString location) { *went << "go " + location; };
    if (!p.pushLocation) p.pushLocation = [went](QString location) { *went << "push " + location; };
    if (!p.openChatInfo) p.openChatInfo = [went](std::optional<QString>) { *went << QStringLiteral("chat info"); };
    if (!p.networkImages) p.networkImages = &images;
    if (!p.contactKeys) p.contactKeys = &account.contacts;
    if (!p.media) p.media = &media;
    if (!p.accessToken) {
      QPointer<ApiService> api(account.api.get());
      p.accessToken = [api]() -> std::optional<QString> { return api ? api->token() : std::nullopt; };
    }
    if (!p.decryptFile) {
      UnifiedDecryptService* decrypt = account.decrypt.get();
      CurrentIdentity* identity = &account.identity;
      p.decryptFile = [decrypt, identity](QByteArray bytes, Json keys, Json meta, QString mac, QString nonce) {
        return decrypt->decryptFileAttachment(*identity, std::move(bytes), std::move(keys), std::move(meta),
                                              std::move(mac), std::move(nonce));
      };
    }
    if (!p.loadEncryptedImage)
      p.loadEncryptedImage =
          ConversationMediaGallery::encryptedImageLoader({p.media, &decrypted, p.accessToken, p.decryptFile});
    if (!p.documentThumbnails) p.documentThumbnails = &thumbnails;
    if (!p.quickLook) p.quickLook = &quickLook;
    if (!p.documentActions) p.documentActions = &documentActions;
    if (!p.avatars) p.avatars = &avatars;
    if (!p.notes) p.notes = &notes;
    if (!p.urlOpener) p.urlOpener = &opener;
    if (!p.contacts) p.contacts = &contacts;
    if (!p.ensureVoice) p.ensureVoice = []() -> VoiceComposeModule* { return nullptr; };
    if (!p.voicePlayer) p.voicePlayer = []() -> VoicePlayerService* { return nullptr; };
    if (!p.prepareVoice) p.prepareVoice = [](const VoiceMessageModel&) {};
    if (!p.voiceRecorder) p.voiceRecorder = []() -> VoiceRecorderService* { return nullptr; };
    if (!p.permissions) p.permissions = &permissions;
  }

private:
  static QCoro::Task<std::vector<Contact>> contactsIn(const std::vector<Contact>* book) { co_return *book; }

  ConversationAccount& _account;

public:
  TempDir dir;
  platform::HostChannel host;
  UnreadCountService unread;
  NetworkImageCache images;
  MediaCacheService media;
  DecryptedMediaCacheService decrypted;
  NativeDocumentThumbnailService thumbnails;
  NativeQuickLookService quickLook;
  NativeDocumentActionsService documentActions;
  AvatarCacheService avatars;
  UnresolvedNotesChat notes;
  RecordingUrlOpener opener;
  QRContactService contacts;
  PermissionService permissions;
  // The local contacts the conversation reads at opening.
  std::vector<Contact> contactBook;
  // Where the ways out went, in order.
  QStringList navigation;
};

// The session over `controller` (the account's own by default); the required ports `ports` leaves
// out come from services of the account that go with the session.
inline std::unique_ptr<ConversationSession> openSession(ConversationAccount& account,
                                                        ChatConversationScreenParams params,
                                                        ChatConversationScreenPorts ports,
                                                        ChatController* controller = nullptr) {
  auto services = std::make_unique<ScreenServices>(account, ports.clock);
  services->complete(ports);
  auto session =
      std::make_unique<ConversationSession>(controller ? *controller : *account.controller, *account.prefs,
                                            std::move(params), std::move(ports), ConversationSession::processToasts());
  services.release()->setParent(session.get());
  return session;
}

// The services a test's session was opened with.
inline ScreenServices& screenServicesOf(ConversationSession& session) {
  return *static_cast<ScreenServices*>(
      session.findChild<QObject*>(QStringLiteral("screen_services"), Qt::FindDirectChildrenOnly));
}

// The state of a test's open session, read as the state itself; `reset` closes the session.
struct SessionState {
  std::unique_ptr<ConversationSession> session;
  SessionState& operator=(std::unique_ptr<ConversationSession> opened) {
    session = std::move(opened);
    return *this;
  }
  ChatConversationScreenState* get() const { return session ? &session->state() : nullptr; }
  ChatConversationScreenState* operator->() const { return get(); }
  ChatConversationScreenState& operator*() const { return session->state(); }
  explicit operator bool() const { return bool(session); }
  void reset() { session.reset(); }
};

}  // namespace tamrix::testing
