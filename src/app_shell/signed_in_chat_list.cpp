#include "app_shell/signed_in_chat_list.h"

#include "app_shell/active_slot_identity.h"
#include "app_shell/process_services.h"
#include "app_shell/remote_call_engine.h"
#include "app_shell/service_graph.h"
#include "calls/core/call_service.h"
#include "features/chat_list/controllers/chat_list_controller.h"
#include "features/chat_list/data/chat_list_server.h"
#include "providers/session/auth_provider.h"
#include "services/storage/local_cache_service.h"

namespace tamrix {

SignedInChatList::SignedInChatList(ServiceGraph& graph, QObject* parent)
    : QObject(parent), _graph(graph), _server(std::make_unique<ChatListServer>(graph.api())) {
  AuthProvider& auth = graph.auth();
  connect(&auth, &AuthProvider::changed, this, &SignedInChatList::sync);
  connect(&auth, &AuthProvider::accountSwitchEpochChanged, this, [this](int epoch) {
    if (_controller) _controller->handleAccountSwitch(epoch);
  });
  sync();
}

SignedInChatList::~SignedInChatList() { _drop(); }

void SignedInChatList::sync() {
  const bool signedIn = _graph.auth().hasSession();
  if (!signedIn) {
    if (_controller) {
      _drop();
      Q_EMIT controllerChanged();
    }
    return;
  }
  ProcessServices& services = _graph.processServices();
  LocalCacheService* cache = services.localCache();
  if (_controller || !cache) return;
  ChatListController::Services parts{*_server,          services.identity(),     _graph.chat(),
                                     _graph.contacts(), _graph.unifiedDecrypt(), *cache,
                                     services.clock()};
  parts.unread = &services.unreadCounts();
  parts.host = &services.hostChannel();
  parts.keyStore = &services.e2eSecrets();
  // The call markers of the rows follow the profile's call, in this window's process or the main
  // window's.
  if (_graph.hasCallService())
    parts.calls = &_graph.calls().chatSyncEvents();
  else if (RemoteCallEngine* remote = _graph.remoteCalls())
    parts.calls = &remote->chatState();
  parts.accountSwitchEpoch = _graph.auth().accountSwitchEpoch();
  // The window's start paints the chats tab from the stored head; the rest follows the paint.
  parts.headFirst = true;
  _controller = std::make_unique<ChatListController>(parts);
  // The first load runs on its own; the controller never throws from it.
  _controller->init();
  Q_EMIT controllerChanged();
}

void SignedInChatList::_drop() {
  if (!_controller) return;
  _controller->dispose();
  _controller.reset();
}

}  // namespace tamrix
