#pragma once

#include "app_shell/service_graph.h"
#include "core/json.h"
#include "models/chat_open_request.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>

namespace tamrix {

class AuthProviderChatSession;
class ChatController;
class ChatRepositoryImpl;
class ConversationSession;
class EncryptedAlbumLoads;
class ServiceGraph;
struct ChatConversationScreenParams;
struct ChatConversationScreenPorts;

// One open conversation: a REST data source of its own, the conversation's repository over it and
// the window's chat facade, its controller, whose first load starts at once, and the session of
// what its screen shows and edits (the screen state, the composer with its drafts, selection, the
// file sheet and the gallery) with the conversation's shared loads of encrypted pictures, which
// the gallery and the view's album tiles both read through. Built with the page that shows the
// conversation (a route or the split view's pane) and gone with it: the session first, then the
// controller, disposed so that nothing it started reaches a dead repository.
class OpenConversation : public QObject {
  Q_OBJECT
public:
  OpenConversation(ServiceGraph& graph, const ChatOpenRequest& request, QObject* parent = nullptr);
  ~OpenConversation() override;

  // None when the local store is not open yet (the page then stays empty).
  ChatController* controller() const { return _controller.get(); }
  ChatRepositoryImpl* repository() const { return _repository.get(); }
  // The session over the controller, once: the page's ports (the clock among them; the shared
  // picture loads are this conversation's own) and the process's draft store and toasts. None
  // without a controller. Throws `AppException` naming a required port the page left out.
  ConversationSession* openSession(ChatConversationScreenParams params, ChatConversationScreenPorts ports);
  ConversationSession* session() const { return _conversationSession.get(); }
  // The shared loads of encrypted pictures, once the session is open; the view hands them to its
  // album tiles.
  EncryptedAlbumLoads* albumLoads() const { return _albumLoads.get(); }
  // What this conversation was opened with.
  const ChatOpenRequest& request() const { return _request; }

private:
  std::unique_ptr<AuthProviderChatSession> _session;
  std::unique_ptr<ChatRepositoryImpl> _repository;
  std::unique_ptr<ChatController> _controller;
  std::unique_ptr<EncryptedAlbumLoads> _albumLoads;
  std::unique_ptr<ConversationSession> _conversationSession;
  QPointer<ServiceGraph> _graph;
  ChatOpenRequest _request;
};

}  // namespace tamrix
