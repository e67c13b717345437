#pragma once

#include "features/voice/voice_messages_module.h"
#include "navigation/navigation_context.h"
#include "router/page_spec.h"
#include "router/widgets/routed_page.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class ChatConversationScreen;
class ContactKeysService;
class InterfaceSettingsProvider;
class OpenConversation;
class QRContactService;
class ServiceGraph;
class ThemeProvider;

// The page of `/chat/:chatId` and the split view's chat pane: the conversation's chain (its
// repository and controller, started at once) and the screen over it, built together and gone
// together, the screen first. Without an open local store the chain has no controller and the
// page stays empty.
class ConversationPage : public QWidget, public RoutedPage {
  Q_OBJECT
public:
  struct Options {
    bool embedded = false;
    double embeddedTopInset = 68;
    ThemeProvider* theme = nullptr;
    InterfaceSettingsProvider* interface = nullptr;
    // What the navigation intents read of the window (its router, size and call service); none:
    // the app's router, this page's window and no call service.
    std::function<NavigationContext()> navigation;
    // The split view's chat info pane, given the group photo: "Свойства чата" of the embedded pane.
    std::function<void(std::optional<QString> avatarUrl)> onOpenChatInfo = nullptr;
  };

  ConversationPage(ServiceGraph& graph, const ChatOpenRequest& request, const Options& options,
                   QWidget* parent = nullptr);
  ~ConversationPage() override;

  void setPageSpec(const PageSpec& page) override { _page = page; }
  OpenConversation* conversation() const { return _conversation; }
  ChatConversationScreen* screen() const { return _screen; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  NavigationContext _navigationContext(ServiceGraph& graph) const;
  // The chat's voice services, attached on their first need.
  VoiceMessagesModule* _ensureVoice();

  PageSpec _page;
  // Adds the contacts of ids and contact links tapped in the conversation.
  std::unique_ptr<QRContactService> _qrContacts;
  OpenConversation* _conversation = nullptr;
  ChatConversationScreen* _screen = nullptr;
  VoiceMessagesModule::Services _voiceServices;
  int64_t _voiceChatId = 0;
  std::optional<int64_t> _voiceUserId;
  std::unique_ptr<VoiceMessagesModule> _voice;
  bool _voiceAttached = false;
  bool _closing = false;
};

}  // namespace tamrix
