/*
 * Builds what a window's pages work with out of its service graph, held by a weak pointer.
 * Accessors forward a single service, and builders fill a struct with pointers, values copied at
 * that moment and callbacks the page runs later. User ids and the base URL are therefore a
 * snapshot, while a callback such as the access token's reads the present state on each call.
 * Reference accessors and the builders that read services at once dereference the graph untested,
 * so a caller asks `alive()` first.
 */
#include "app_shell/page_ports.h"

#include "app_shell/active_slot_identity.h"
#include "app_shell/ports/notes_chat_ports.h"
#include "app_shell/process_services.h"
#include "app_shell/service_graph.h"
#include "app_shell/signed_in_chat_list.h"
#include "core/errors/api_exceptions.h"
#include "features/bots/data/bots_api.h"
#include "features/chat/chat_service.h"
#include "features/chat_list/controllers/chat_list_controller.h"
#include "features/contacts/data/contacts_api.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/mini_apps/data/mini_apps_api.h"
#include "platform/app_lifecycle.h"
#include "platform/app_paths.h"
#include "providers/session/auth_provider.h"
#include "router/app_router.h"
#include "services/api/api_service.h"
#include "services/contacts/contacts_service.h"
#include "services/contacts/qr_contact_service.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/media/media_cache_service.h"
#include "services/notes/notes_chat_service.h"
#include "utils/map_readers.h"

#include <QStandardPaths>

namespace tamrix {
namespace {

// The parameters come by value, so the coroutine's frame owns them while the repair is suspended.
// The graph is tested once, before the services are read from it; when it is gone the task simply
// finishes, and the caller sees no difference from a repair that ran.
QCoro::Task<void> repairThrough(QPointer<ServiceGraph> graph, QByteArray fileKey, Json message) {
  if (!graph) co_return;
  auto repairing = graph->unifiedDecrypt().repairFileAttachmentKeys(
      std::move(fileKey), graph->api(), graph->processServices().identity(), std::move(message));
  co_await std::move(repairing);
}

// The chat list as the share sheet reads it: the answer shared with every list that asks within
// 3 s, given up after 12 s.
QCoro::Task<Json> sharedChatList(QPointer<ChatService> chat) {
  using namespace std::chrono_literals;
  // Thrown inside a coroutine, this reaches the caller at its `co_await` and not at the call. A
  // chat service that is gone thus reads as being offline, which differs from an account with an
  // empty list.
  if (!chat) throw ApiServiceOfflineException();
  auto fetching = chat->endpoints().chatsCoalesced(3s, 12s);
  Json answer = co_await fetching;
  co_return answer;
}

}  // namespace

PagePorts::PagePorts(ServiceGraph& graph) : _graph(&graph) {}

ProcessServices& PagePorts::process() const { return _graph->processServices(); }
AuthProvider& PagePorts::auth() const { return _graph->auth(); }
ContactsService& PagePorts::contacts() const { return _graph->contacts(); }
ChatService& PagePorts::chat() const { return _graph->chat(); }
UnifiedDecryptService& PagePorts::unifiedDecrypt() const { return _graph->unifiedDecrypt(); }
NotesChatService& PagePorts::notes() const { return _graph->notes(); }
NotesChatPorts& PagePorts::notesPorts() const { return _graph->notesPorts(); }
SignedInChatList& PagePorts::chatList() const { return _graph->chatList(); }
Router& PagePorts::router() const { return _graph->appRouter().router(); }
// False stands for two cases, a graph that is gone and a window built without calls, so this can
// be asked at any time and comes before `calls()` or `callScreen()`.
bool PagePorts::hasCallService() const { return _graph && _graph->hasCallService(); }
CallService& PagePorts::calls() const { return _graph->calls(); }
CallScreenPort& PagePorts::callScreen() const { return _graph->callScreen(); }
CallNavigationPort* PagePorts::callNavigation() const { return _graph ? _graph->callNavigation() : nullptr; }
RemoteCallEngine* PagePorts::remoteCalls() const { return _graph ? _graph->remoteCalls() : nullptr; }

// The ids and the slot are copied here and do not follow a later change of account. The token, by
// contrast, is looked up at each call of its callback, so one renewed while the screen is open is
// used from then on.
ChatConversationScreenPorts PagePorts::conversation() const {
  ServiceGraph& graph = *_graph;
  ProcessServices& services = graph.processServices();
  ChatConversationScreenPorts ports{services.clock()};
  ports.lifecycle = &AppLifecycle::instance();
  ports.unread = &services.unreadCounts();
  ports.chatService = &graph.chat();
  ports.chatList = graph.chatList().controller();
  AuthProvider& auth = graph.auth();
  ports.numericUserId = auth.numericUserId();
  ports.postgresUserId = auth.postgresUserId();
  // The id may come as a number or as text: 42 becomes "42", and "42" is taken as it stands. With
  // nobody signed in, no `id`, or an id of another type, `currentUserId` keeps its default. The
  // `contains` test has to precede the subscript, since `[]` with a missing key on a constant JSON
  // object is undefined.
  if (const auto& user = auth.currentUser(); user && user->is_object() && user->contains("id")) {
    const Json& id = (*user)["id"];
    if (id.is_number_integer()) ports.currentUserId = QString::number(id.get<int64_t>());
    if (id.is_string()) ports.currentUserId = toQString(id.get<std::string>());
  }
  ports.slotId = services.activeSlot().current();
  // Notes links, "save to notes" and its undo (the chat list attached the service's REST client).
  ports.notes = &graph.notesPorts();
  ports.host = &services.hostChannel();
  ports.server = std::make_shared<ConversationServer>(&graph.api());
  ports.tasks = &graph.tasks();
  ports.chatCreation = &graph.chatCreation();
  ports.telegramImports = &graph.telegramImports();
  ports.media = services.mediaCache();
  ports.documentThumbnails = &services.documentThumbnails();
  ports.avatars = &services.avatarCache();
  ports.networkImages = services.networkImages();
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

VoiceMessagesModule::Services PagePorts::voice(QPointer<ChatController> controller) const {
  ServiceGraph& graph = *_graph;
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
  // The policy is looked up on each call, so it follows what the controller holds for the chat at
  // that time. When the controller is gone the secure defaults answer, so the caller gets a voice
  // policy in either case.
  voice.voicePolicy = [controller] {
    return controller ? controller->chatMembers().encryptionPolicy().forType(ChatPolicyMessageType::voice)
                      : ChatEncryptionPolicy::secureDefaults().forType(ChatPolicyMessageType::voice);
  };
  voice.tempDir = platform::AppPaths::privateTempDir();
  voice.appSupportDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // Set after the two directories, whose values are copied into the list. The cache directory
  // joins as a third root only when there is a media cache and it has a directory.
  voice.programRoots = {voice.tempDir, voice.appSupportDir};
  if (voice.media && voice.media->cacheDir()) voice.programRoots << *voice.media->cacheDir();
  return voice;
}

TaskCardActions::Ports PagePorts::taskCards() const {
  ServiceGraph& graph = *_graph;
  TaskCardActions::Ports ports;
  ports.tasks = &graph.tasks();
  ports.store = &graph.taskCards();
  ports.clock = &graph.processServices().clock();
  return ports;
}

TaskCommentsController::Ports PagePorts::taskComments() const {
  ServiceGraph& graph = *_graph;
  TaskCommentsController::Ports comments;
  comments.tasks = &graph.tasks();
  comments.events = &graph.processServices().taskEvents();
  comments.clock = &graph.processServices().clock();
  return comments;
}

std::unique_ptr<QRContactService> PagePorts::qrContacts() const {
  ServiceGraph& graph = *_graph;
  // `Deps` is filled by position, so moving a field there changes what each argument here means.
  // Every call makes a new service, owned by the caller.
  return std::make_unique<QRContactService>(QRContactService::Deps{&graph.api(), &graph.processServices().e2eSecrets(),
                                                                   nullptr, &graph.processServices().clock()});
}

// The callbacks may run after the window's graph is gone, so each holds a weak pointer and tests
// it when called; without a graph it gives an empty answer or does nothing.
ChatInfoScreenState::Ports PagePorts::chatInfo() const {
  ServiceGraph& graph = *_graph;
  QPointer<ServiceGraph> weak(&graph);
  ChatInfoScreenState::Ports ports;
  ports.clock = &graph.processServices().clock();
  ports.chat = &graph.chat();
  // This lambda is itself a coroutine, and its capture lives in the function object, not in the
  // coroutine's frame. `weak` is therefore read only before the first `co_await`; after it, the
  // function object may already be destroyed. The same holds for `loadContactsForUi` below.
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
      // The task's handle is dropped at once, which does not cancel it: a QCoro task starts when
      // it is called and runs on to its end. The screen neither waits for the sync nor hears of
      // its failure.
      auto syncing = weak->contacts().syncWithServer();
    }
  };
  ports.numericUserId = [weak]() -> std::optional<int64_t> {
    return weak ? weak->auth().numericUserId() : std::nullopt;
  };
  ports.openConversation = [weak]() -> ChatController* { return weak ? weak->openConversation() : nullptr; };
  return ports;
}

QString PagePorts::apiBase() const { return _graph->api().baseUrl(); }

// Unlike the other builders, this one writes into ports the page already has, setting `creation`
// alone and leaving the rest as they are. It also acts on the window's shared notes service, so
// calling it is more than reading.
void PagePorts::chatTab(ChatScreenController::Ports& ports) const {
  ServiceGraph& graph = *_graph;
  ports.creation = &graph.chatCreation();
  // The list recognises the notes chat by the notes service's id; its REST client is the
  // signed-in session's.
  graph.notes().attachApiService(&graph.api());
}

ChatListTaskCreation::Ports PagePorts::chatListTasks() const {
  ServiceGraph& graph = *_graph;
  ChatListTaskCreation::Ports task;
  task.tasks = &graph.tasks();
  return task;
}

std::shared_ptr<BotsApi> PagePorts::bots() const { return std::make_shared<BotsApi>(_graph->api()); }

std::shared_ptr<MiniAppsApi> PagePorts::miniApps() const { return std::make_shared<MiniAppsApi>(_graph->api()); }

std::unique_ptr<ContactsScreenSources> PagePorts::contactsSources(ContactKeysService& keys) const {
  ServiceGraph& graph = *_graph;
  return std::make_unique<ContactsScreenSources>(graph.contactsApi(), graph.contacts(), keys);
}

// Static and with `pages` by value, so the coroutine owns its copy and does not depend on the page
// object that asked. The graph is tested before the request and not read again after the wait.
QCoro::Task<std::optional<ContactsScreenSources::OpenedChat>> PagePorts::openChatBySlot(PagePorts pages, QString slot) {
  if (!pages) co_return std::nullopt;
  auto opening = pages._graph->contactsApi().openChatBySlot(std::move(slot));
  std::optional<ContactsScreenSources::OpenedChat> opened = co_await std::move(opening);
  co_return opened;
}

ContactDetailsSources::Services PagePorts::contactDetails() const {
  ServiceGraph& graph = *_graph;
  ContactDetailsSources::Services services;
  services.remote = &graph.contactsApi();
  services.contacts = &graph.contacts();
  services.chat = &graph.chat();
  services.keys = &graph.processServices().contactKeys();
  ApiService* api = &graph.api();
  UnifiedDecryptService* decrypt = &graph.unifiedDecrypt();
  CurrentIdentity* identity = &graph.processServices().identity();
  services.decision = [api, decrypt, identity](Json members) {
    return decrypt->resolveEncryptionModeForSend(*api, *identity, std::move(members));
  };
  services.cache = graph.processServices().localCache();
  return services;
}

ContactDetailsSources::SheetPorts PagePorts::profileSheet() const {
  ServiceGraph& graph = *_graph;
  return ContactDetailsSources::sheetPorts(&graph.contactsApi(), &graph.contacts(),
                                           &graph.processServices().contactKeys());
}

ShareTargetSheetState::Sources PagePorts::shareTargets() const {
  ServiceGraph& graph = *_graph;
  ShareTargetSheetState::Sources sources;
  QPointer<ChatService> chat(&graph.chat());
  sources.loadChats = [chat] { return sharedChatList(chat); };
  sources.apiBase = graph.api().baseUrl();
  sources.cache = graph.processServices().localCache();
  sources.contacts = &graph.contacts();
  // Two different ids go out: `currentSlotId` from the session's user id, and `currentUserId` from
  // the `id` in the user's record, which is left unset when there is no record.
  sources.currentSlotId = graph.auth().userId();
  if (const auto& user = graph.auth().currentUser())
    sources.currentUserId = mapread::textForm(mapread::present(*user, "id"));
  return sources;
}

ProfileSources::Services PagePorts::profile() const {
  ServiceGraph& graph = *_graph;
  ProfileSources::Services sources;
  sources.remote = &graph.profileApi();
  sources.auth = &graph.auth();
  sources.cache = graph.processServices().localCache();
  sources.host = &graph.processServices().hostChannel();
  return sources;
}

std::function<QCoro::Task<void>(QByteArray fileKey, Json message)> PagePorts::repairFileKeys() const {
  // Copied to a local because naming `_graph` in the lambda would capture `this`, and the returned
  // function can outlive the `PagePorts` that made it. `repairThrough` then takes its own copy, so
  // a running repair does not need the function object either.
  QPointer<ServiceGraph> graph = _graph;
  return [graph](QByteArray fileKey, Json message) {
    return repairThrough(graph, std::move(fileKey), std::move(message));
  };
}

}  // namespace tamrix
