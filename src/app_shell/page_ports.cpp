#include "app_shell/page_ports.h"

#include "app_shell/active_slot_identity.h"
#include "app_shell/ports/notes_chat_ports.h"
#include "app_shell/process_services.h"
#include "app_shell/service_graph.h"
#include "app_shell/signed_in_chat_list.h"
#include "features/chat/chat_service.h"
#include "features/chat_list/controllers/chat_list_controller.h"
#include "features/conversation/controller/chat_controller.h"
#include "platform/app_lifecycle.h"
#include "platform/app_paths.h"
#include "providers/session/auth_provider.h"
#include "services/api/api_service.h"
#include "services/contacts/contacts_service.h"
#include "services/contacts/qr_contact_service.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/media/media_cache_service.h"

#include <QStandardPaths>

namespace tamrix {

ChatConversationScreenPorts PagePorts::conversation(ServiceGraph& graph) {
  ProcessServices& services = graph.processServices();
  ChatConversationScreenPorts ports{services.clock()};
  ports.lifecycle = &AppLifecycle::instance();
  ports.unread = &services.unreadCounts();
  ports.chatService = &graph.chat();
  ports.chatList = graph.chatList().controller();
  AuthProvider& auth = graph.auth();
  ports.numericUserId = auth.numericUserId();
  ports.postgresUserId = auth.postgresUserId();
  if (const auto& user = auth.currentUser(); user && user->is_object() && user->contains("id")) {
    const Json& id = (*user)["id"];
    if (id.is_number_integer()) ports.currentUserId = QString::number(id.get<int64_t>());
    if (id.is_string()) ports.currentUserId = toQString(id.get<std::string>());
  }
  ports.slotId = services.activeSlot().current();
  // Notes links, "save to notes" and its undo (the chat list attached the service's REST client).
  ports.notes = &graph.notesPorts();
  ports.preferences = &services.preferences();
  ports.host = &services.hostChannel();
  ports.api = &graph.api();
  ports.media = services.mediaCache();
  ports.documentThumbnails = &services.documentThumbnails();
  ports.avatars = services.avatarCache();
  ports.quickLook = &services.quickLook();
  ports.documentActions = &services.documentActions();
  QPointer<AuthProvider> session(&auth);
  ports.accessToken = [session]() -> std::optional<QString> { return session ? session->token() : std::nullopt; };
  UnifiedDecryptService* decrypt = &graph.unifiedDecrypt();
  CurrentIdentity* identity = &services.identity();
  ports.decryptFile = [decrypt, identity](QByteArray encrypted, Json keys, Json meta, QString mac, QString nonce) {
    return decrypt->decryptFileAttachment(*identity, std::move(encrypted), std::move(keys), std::move(meta),
                                          std::move(mac), std::move(nonce));
  };
  return ports;
}

VoiceMessagesModule::Services PagePorts::voice(ServiceGraph& graph, QPointer<ChatController> controller) {
  ProcessServices& services = graph.processServices();
  VoiceMessagesModule::Services voice;
  voice.clock = &services.clock();
  voice.api = &graph.api();
  voice.chats = &graph.chat();
  voice.identity = &services.identity();
  voice.decrypt = &graph.unifiedDecrypt();
  voice.media = services.mediaCache();
  voice.permissions = &services.permissions();
  QPointer<AuthProvider> session(&graph.auth());
  voice.accessToken = [session]() -> std::optional<QString> { return session ? session->token() : std::nullopt; };
  voice.voicePolicy = [controller] {
    return controller ? controller->encryptionPolicy().forType(ChatPolicyMessageType::voice)
                      : ChatEncryptionPolicy::secureDefaults().forType(ChatPolicyMessageType::voice);
  };
  voice.tempDir = platform::AppPaths::privateTempDir();
  voice.appSupportDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  voice.programRoots = {voice.tempDir, voice.appSupportDir};
  if (voice.media && voice.media->cacheDir()) voice.programRoots << *voice.media->cacheDir();
  return voice;
}

TaskCardActions::Ports PagePorts::taskCards(ServiceGraph& graph) {
  TaskCardActions::Ports ports;
  ports.api = &graph.api();
  ports.clock = &graph.processServices().clock();
  return ports;
}

TaskCommentsController::Ports PagePorts::taskComments(ServiceGraph& graph) {
  TaskCommentsController::Ports comments;
  comments.api = &graph.api();
  comments.events = &graph.processServices().taskEvents();
  comments.clock = &graph.processServices().clock();
  return comments;
}

std::unique_ptr<QRContactService> PagePorts::qrContacts(ServiceGraph& graph) {
  return std::make_unique<QRContactService>(QRContactService::Deps{&graph.api(), &graph.processServices().e2eSecrets(),
                                                                   nullptr, &graph.processServices().clock()});
}

ChatInfoScreenState::Ports PagePorts::chatInfo(ServiceGraph& graph) {
  QPointer<ServiceGraph> weak(&graph);
  ChatInfoScreenState::Ports ports;
  ports.clock = &graph.processServices().clock();
  ports.chat = &graph.chat();
  ports.api = &graph.api();
  ports.loadLocalContacts = [weak]() -> QCoro::Task<std::vector<Contact>> {
    if (!weak) co_return std::vector<Contact>{};
    auto loading = weak->contacts().loadLocalContacts();
    auto result = co_await loading;
    co_return result;
  };
  ports.loadContactsForUi = [weak]() -> QCoro::Task<std::vector<Json>> {
    if (!weak) co_return std::vector<Json>{};
    auto loading = weak->contacts().loadContactsForUi();
    auto result = co_await loading;
    co_return result;
  };
  ports.syncContacts = [weak] {
    if (weak) {
      auto syncing = weak->contacts().syncWithServer();
    }
  };
  ports.numericUserId = [weak]() -> std::optional<int64_t> {
    return weak ? weak->auth().numericUserId() : std::nullopt;
  };
  ports.openConversation = [weak]() -> ChatController* { return weak ? weak->openConversation() : nullptr; };
  return ports;
}

QString PagePorts::apiBase(ServiceGraph& graph) { return graph.api().baseUrl(); }

}  // namespace tamrix
