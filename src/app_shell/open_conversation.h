#pragma once

#include "app_shell/service_graph.h"
#include "core/json.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>

namespace tamrix {

class AuthProviderChatSession;
class ChatController;
class ChatRepositoryImpl;
class ServiceGraph;

// The chain of one open conversation: a REST data source of its own, the conversation's
// repository over it and the window's chat facade, and its controller, whose first load starts at
// once. Built with the page that shows the conversation (a route or the split view's pane) and
// gone with it, the controller disposed first so that nothing it started reaches a dead
// repository.
class OpenConversation : public QObject {
  Q_OBJECT
public:
  OpenConversation(ServiceGraph& graph, int64_t chatId, Json initialMembers = nullptr, QObject* parent = nullptr);
  ~OpenConversation() override;

  // None when the local store is not open yet (the page then stays empty).
  ChatController* controller() const { return _controller.get(); }
  ChatRepositoryImpl* repository() const { return _repository.get(); }

private:
  std::unique_ptr<AuthProviderChatSession> _session;
  std::unique_ptr<ChatRepositoryImpl> _repository;
  std::unique_ptr<ChatController> _controller;
  QPointer<ServiceGraph> _graph;
};

}  // namespace tamrix
