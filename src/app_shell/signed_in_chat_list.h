#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>

namespace tamrix {

class ChatListController;
class ChatListServer;
class ServiceGraph;

// The chat list of the window's signed-in session, the one the chats tab, the conversation and
// the chat info read: built when a session exists and the account's local store is open, its
// first load started at once, told of each account switch, and disposed at sign-out. The
// readers never dispose it.
class SignedInChatList : public QObject {
  Q_OBJECT
public:
  explicit SignedInChatList(ServiceGraph& graph, QObject* parent = nullptr);
  ~SignedInChatList() override;

  // None while nobody is signed in (or the local store is not open yet).
  ChatListController* controller() const { return _controller.get(); }
  // Builds or drops the list to match the session; the graph calls it when the store opens.
  void sync();

Q_SIGNALS:
  void controllerChanged();

private:
  void _drop();

  ServiceGraph& _graph;
  // The list's own calls of the service, over the window's REST client.
  std::unique_ptr<ChatListServer> _server;
  std::unique_ptr<ChatListController> _controller;
};

}  // namespace tamrix
