/*
 * Builds what one open chat needs from the service graph, starts it, and takes it down again in a
 * fixed order. The constructor makes the session, the repository and the controller, starts the
 * controller and registers it with the graph. The screen later asks openSession for its
 * conversation session, which works on that same controller. If the local store is not open, none
 * of this is built, and the other methods recognise that by their null pointers.
 */
#include "app_shell/open_conversation.h"

#include "app_shell/active_slot_identity.h"
#include "app_shell/conversation_collaborators.h"
#include "app_shell/process_services.h"
#include "app_shell/service_graph.h"
#include "features/chat/chat_service.h"
#include "features/chat/data/datasources/chat_remote_data_source_impl.h"
#include "features/chat/data/repositories/chat_repository_impl.h"
#include "features/conversation/controller/auth_provider_chat_session.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/screen_state/conversation_session.h"
#include "features/media_viewer/controllers/encrypted_album_loads.h"
#include "logging/logger.h"
#include "logging/remote_logger_service.h"
#include "services/storage/local_cache_service.h"

#include <QPointer>

namespace tamrix {

OpenConversation::OpenConversation(ServiceGraph& graph, const ChatOpenRequest& request, QObject* parent)
    : QObject(parent), _request(request) {
  const int64_t chatId = request.chatId;
  // Null means the request brought no member list, which is different from an empty array, a list
  // that is known to have no members.
  Json initialMembers = nullptr;
  if (request.members) {
    initialMembers = Json::array();
    for (const Json& member : *request.members) initialMembers.push_back(member);
  }
  ProcessServices& services = graph.processServices();
  LocalCacheService* store = services.localCache();
  if (!store) {
    AppLogger::instance().w(QStringLiteral("CHAT_OPEN: local store not open, chat %1 stays empty").arg(chatId));
    return;
  }
  LocalCacheService& cache = *store;
  _session = std::make_unique<AuthProviderChatSession>(graph.auth());
  _repository = std::make_unique<ChatRepositoryImpl>(
      graph.api(), services.identity(), &graph.chat().realtimeChatService(),
      ChatRemoteDataSourceImpl(graph.api(), services.sentBodies()), graph.unifiedDecrypt(), cache,
      services.uploadQueue(), graph.search(), services.clock(), &graph.chat().chatApiService());

  const ConversationCollaborators collaborators{services.clock(),       cache,
                                                remoteLogger(),         services.uploadQueue(),
                                                services.encryption(),  services.contactKeys(),
                                                graph.unifiedDecrypt(), services.identity(),
                                                graph.chat(),           services.offlineQueue()};
  // The controller receives references to the session and the repository, so both are made before
  // it and must live longer than it does.
  _controller = makeConversationController(collaborators, std::make_shared<ConversationServer>(&graph.api()), *_session,
                                           chatId, *_repository, std::move(initialMembers));
  // The first page and the staged start run on their own; the controller never throws from them.
  _controller->init();
  // Set only once the controller exists, so it also marks a complete construction. The graph has
  // to outlive this object, since the destructor unregisters there.
  _graph = &graph;
  graph.registerOpenConversation(_controller.get());
}

ConversationSession* OpenConversation::openSession(ChatConversationScreenParams params,
                                                   ChatConversationScreenPorts ports) {
  // Null when the constructor stopped early; the caller must be ready for a chat without a
  // session.
  if (!_controller || !_graph) return nullptr;
  // The loader reads its parts from `ports`, so it is built and put into them before they are
  // moved into the session.
  _albumLoads = std::make_unique<EncryptedAlbumLoads>(ConversationMediaGallery::encryptedImageLoader(
      {ports.media, &_graph->processServices().decryptedMedia(), ports.accessToken, ports.decryptFile}));
  ports.loadEncryptedImage = _albumLoads->loader();
  _conversationSession =
      std::make_unique<ConversationSession>(*_controller, _graph->processServices().preferences(), std::move(params),
                                            std::move(ports), ConversationSession::processToasts());
  return _conversationSession.get();
}

// Users go before what they use: the screen's session before the album loads and the controller,
// the controller before the repository. The controller leaves the graph before dispose(), so the
// graph never lists a disposed one. _session is not reset here and therefore outlives the
// controller.
OpenConversation::~OpenConversation() {
  _conversationSession.reset();
  _albumLoads.reset();
  if (_graph && _controller) _graph->unregisterOpenConversation(_controller.get());
  if (_controller) _controller->dispose();
  _controller.reset();
  _repository.reset();
}

}  // namespace tamrix
