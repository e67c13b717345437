#pragma once

#include "features/composer/controllers/chat_input_bar_state.h"
#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "features/conversation/screen_state/conversation_file_actions.h"
#include "features/conversation/screen_state/conversation_media_gallery.h"
#include "features/conversation/screen_state/conversation_selection.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace tamrix {

namespace platform {
class Preferences;
}
class ChatController;
class DraftsService;
class MediaAttachmentProcessingService;

// Everything one open conversation shows and edits beside its controller: the screen state, the
// composer's state with its drafts and media preparation, selection, the file sheet and the
// gallery, built together before any view exists. A view answers the asks that need a window
// (sheets, dialogs, pickers, the image viewer): it attaches them while it is shown and detaches
// them when it goes; meanwhile every ask answers as if it was dismissed.
class ConversationSession : public QObject {
  Q_OBJECT
public:
  // Where the conversation's own notices go (toasts in the program); both required.
  struct Notices {
    std::function<void(QString)> error;
    std::function<void(QString)> info;
  };
  // The process's toasts.
  static Notices processToasts();
  // The program's own folders: its data (downloads, caches) and its private temporary folder. A
  // file of someone else's message is opened or shown to the host only from inside them.
  static QStringList trustedFolders();
  // The asks a view answers. Only the fields named here are read of each part's ports.
  struct View {
    // confirmPlaintext, pickFiles, takePhoto, selectMediaQuality, clipboardText.
    ChatInputBarPorts composer;
    // pickScope, pickAction, pickTargetChat, setClipboardText.
    ConversationSelection::Ports selection;
    // pickEntry, confirmRunnable, preview, setClipboardText.
    ConversationFileActions::Ports files;
    // present, closeViewer.
    ConversationMediaGallery::Ports gallery;
  };

  // The draft store is required; `ports` are the screen's, the clock among them. Throws
  // `AppException` naming a missing notice or a missing required port.
  ConversationSession(ChatController& controller, platform::Preferences& drafts, ChatConversationScreenParams params,
                      ChatConversationScreenPorts ports, Notices notices, QObject* parent = nullptr);
  ~ConversationSession() override;

  void attachView(View view);
  void detachView();

  ChatController& controller() const { return _controller; }
  ChatConversationScreenState& state() const { return *_state; }
  ChatInputBarState& composer() const { return *_composer; }
  DraftsService& drafts() const { return *_drafts; }
  ConversationSelection& selection() const { return *_selection; }
  ConversationFileActions& fileActions() const { return *_fileActions; }
  ConversationMediaGallery& gallery() const { return *_gallery; }
  platform::Preferences& preferences() const { return _preferences; }
  const Notices& notices() const { return _notices; }

private:
  // An ask of the attached view, or the dismissed answer without one.
  template <typename Part, typename R, typename... A>
  std::function<R(A...)> _ask(Part View::*part, std::function<R(A...)> Part::*ask);

  ChatController& _controller;
  platform::Preferences& _preferences;
  Notices _notices;
  View _view;
  std::unique_ptr<ChatConversationScreenState> _state;
  std::unique_ptr<DraftsService> _drafts;
  std::unique_ptr<MediaAttachmentProcessingService> _media;
  std::unique_ptr<ChatInputBarState> _composer;
  std::unique_ptr<ConversationSelection> _selection;
  std::unique_ptr<ConversationFileActions> _fileActions;
  std::unique_ptr<ConversationMediaGallery> _gallery;
};

}  // namespace tamrix
