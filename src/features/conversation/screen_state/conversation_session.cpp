/*
 * Builds the parts of one open conversation in a single constructor and links them to whichever
 * view is attached at the moment. Questions that need a window are handed to the parts as
 * forwarding functions made by _ask, which look the view up on every call, so the parts can exist
 * before a view and outlast it. Calls between the parts go through QPointers and do nothing once
 * their target is gone. Construction follows the parts' dependencies, and the destructor silences
 * them before releasing them in the opposite direction.
 */
#include "features/conversation/screen_state/conversation_session.h"

#include "core/errors/app_exception.h"
#include "features/conversation/controller/chat_composer_link.h"
#include "features/conversation/controller/chat_controller.h"
#include "platform/app_paths.h"
#include "services/chat/drafts_service.h"
#include "services/media/media_attachment_processing_service.h"
#include "services/notifications/app_notification_service.h"

#include <QStandardPaths>

#include <type_traits>
#include <utility>

namespace tamrix {

namespace {

// Tells whether an ask returns a QCoro task and, if so, exposes the type it yields as Value; the
// primary template has no Value.
template <typename R>
struct DismissedTask : std::false_type {};
template <typename T>
struct DismissedTask<QCoro::Task<T>> : std::true_type {
  using Value = T;
};

// A task that finishes without waiting. For std::optional<QString> it yields nullopt, for bool
// false; void needs its own branch because it has no T{} to return.
template <typename T>
QCoro::Task<T> dismissedAnswer() {
  if constexpr (std::is_void_v<T>) {
    co_return;
  } else {
    co_return T{};
  }
}

// What an ask answers while no view is attached: nothing chosen, nothing confirmed.
template <typename R>
R dismissed() {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (DismissedTask<R>::value) {
    // R{} would not do here: a default-constructed task has no coroutine behind it and so no
    // answer to give to the caller's co_await.
    return dismissedAnswer<typename DismissedTask<R>::Value>();
  } else {
    return R{};
  }
}

// Coroutines of their own, so that nothing they use lives in a closure that may go first.
QCoro::Task<bool> retryAttachment(QPointer<ChatInputBarState> composer, Message message) {
  // False tells the caller that nobody handled the retry, which is the case once the composer is
  // gone.
  if (!composer) co_return false;
  auto retry = composer->retryAttachmentMessage(std::move(message));
  const bool handled = co_await std::move(retry);
  co_return handled;
}

QCoro::Task<bool> retryVoice(QPointer<ChatInputBarState> composer, Message message) {
  if (!composer) co_return false;
  auto retry = composer->retryVoiceMessage(std::move(message));
  const bool handled = co_await std::move(retry);
  co_return handled;
}

QCoro::Task<void> retryText(QPointer<ChatInputBarState> composer, Message message) {
  if (!composer) co_return;
  auto retry = composer->retryFailedText(std::move(message));
  co_await std::move(retry);
}

// Has nothing to wait for; it wraps the result in a task because the composer's port expects one.
// The pointer is null once the state is gone.
QCoro::Task<VoiceComposeModule*> voiceModuleOf(QPointer<ChatConversationScreenState> state) {
  co_return state ? state->ensureVoiceModule() : nullptr;
}

}  // namespace

// Takes two member pointers, the part of the view and the function inside it. For View::selection
// and pickScope, each call of the result runs `_view.selection.pickScope`, as it is set at that
// moment.
template <typename Part, typename R, typename... A>
std::function<R(A...)> ConversationSession::_ask(Part View::*part, std::function<R(A...)> Part::*ask) {
  QPointer<ConversationSession> self(this);
  return [self, part, ask](A... args) -> R {
    // A destroyed session, no attached view and a view that left this field empty all end in the
    // same dismissed answer.
    if (self) {
      const std::function<R(A...)>& answer = (self->_view.*part).*ask;
      if (answer) return answer(std::forward<A>(args)...);
    }
    return dismissed<R>();
  };
}

ConversationSession::ConversationSession(ChatController& controller, platform::Preferences& drafts,
                                         ChatConversationScreenParams params, ChatConversationScreenPorts ports,
                                         Notices notices, QObject* parent)
    : QObject(parent), _controller(controller), _preferences(drafts), _notices(std::move(notices)) {
  // Checked before anything is built, since both functions are copied into the composer's ports
  // below.
  if (!_notices.error) throw AppException(QStringLiteral("ConversationSession: не передан notices.error"));
  if (!_notices.info) throw AppException(QStringLiteral("ConversationSession: не передан notices.info"));
  // The clock, slot id and host are taken out here because `ports` is moved into the state below
  // and they are needed after that.
  Clock& clock = ports.clock;
  const std::optional<QString> slotId = ports.slotId;
  platform::HostChannel* host = ports.host;
  // A single forward asks for its target chat with the same picker as the selection's forward.
  if (!ports.pickTargetChatId)
    ports.pickTargetChatId = _ask(&View::selection, &ConversationSelection::Ports::pickTargetChat);
  _state = std::make_unique<ChatConversationScreenState>(std::move(params), controller, std::move(ports));
  // From here on the ports are read where the state keeps them, the argument having been moved
  // from.
  const ChatConversationScreenPorts& p = _state->ports();

  // Drafts and media come before the composer, which receives them as a reference and a raw
  // pointer and does not own them.
  _drafts = std::make_unique<DraftsService>(drafts, clock, slotId);
  _media = std::make_unique<MediaAttachmentProcessingService>();
  ChatInputBarPorts composerPorts;
  composerPorts.confirmPlaintext = _ask(&View::composer, &ChatInputBarPorts::confirmPlaintext);
  composerPorts.showError = _notices.error;
  composerPorts.showInfo = _notices.info;
  composerPorts.mediaProcessing = _media.get();
  composerPorts.host = host;
  composerPorts.clipboardText = _ask(&View::composer, &ChatInputBarPorts::clipboardText);
  composerPorts.pickFiles = _ask(&View::composer, &ChatInputBarPorts::pickFiles);
  composerPorts.takePhoto = _ask(&View::composer, &ChatInputBarPorts::takePhoto);
  composerPorts.selectMediaQuality = _ask(&View::composer, &ChatInputBarPorts::selectMediaQuality);
  {
    QPointer<ChatConversationScreenState> state(_state.get());
    composerPorts.ensureVoiceModule = [state] { return voiceModuleOf(state); };
  }
  // The composer reaches the conversation through its own port; the link goes with the controller.
  _composer = std::make_unique<ChatInputBarState>(controller.chatId, *_drafts, clock, new ChatComposerLink(controller),
                                                  std::move(composerPorts));
  _composer->start();
  {
    // The state is built before the composer, so the retries can't be passed to its constructor
    // and are set afterwards. The QPointers keep these functions harmless if the composer goes
    // first, as it does in the destructor.
    QPointer<ChatInputBarState> composer(_composer.get());
    ChatConversationScreenState::ComposerRetries retries;
    retries.attachment = [composer](Message message) { return retryAttachment(composer, std::move(message)); };
    retries.text = [composer](Message message) { return retryText(composer, std::move(message)); };
    retries.voice = [composer](Message message) { return retryVoice(composer, std::move(message)); };
    _state->setComposerRetries(std::move(retries));
  }

  ConversationSelection::Ports selectionPorts;
  selectionPorts.pickScope = _ask(&View::selection, &ConversationSelection::Ports::pickScope);
  selectionPorts.pickAction = _ask(&View::selection, &ConversationSelection::Ports::pickAction);
  selectionPorts.pickTargetChat = _ask(&View::selection, &ConversationSelection::Ports::pickTargetChat);
  selectionPorts.setClipboardText = _ask(&View::selection, &ConversationSelection::Ports::setClipboardText);
  // No QObject parent is given, so the unique_ptr is the only owner and the destructor can choose
  // when it goes.
  _selection = std::make_unique<ConversationSelection>(controller, std::move(selectionPorts));

  ConversationFileActions::Ports filePorts;
  filePorts.media = p.media;
  filePorts.host = p.host;
  filePorts.server = p.server;
  filePorts.token = p.accessToken;
  filePorts.decrypt = p.decryptFile;
  filePorts.pickEntry = _ask(&View::files, &ConversationFileActions::Ports::pickEntry);
  filePorts.confirmRunnable = _ask(&View::files, &ConversationFileActions::Ports::confirmRunnable);
  filePorts.preview = _ask(&View::files, &ConversationFileActions::Ports::preview);
  filePorts.setClipboardText = _ask(&View::files, &ConversationFileActions::Ports::setClipboardText);
  _fileActions = std::make_unique<ConversationFileActions>(std::move(filePorts));
  {
    // A row's delete asks the scope as the selection's does; its file entry opens the file sheet.
    QPointer<ConversationSelection> selection(_selection.get());
    QPointer<ConversationFileActions> files(_fileActions.get());
    QPointer<ChatConversationScreenState> state(_state.get());
    _state->setRowHelpers(
        [selection, state](const Message& m) {
          // isMine decides whether the sheet offers "for everyone". The returned task is dropped,
          // but a QCoro coroutine runs on without it; it works on its own copy of the message, so
          // the row's reference need not last.
          if (selection && state) selection->showDeleteScopeDialog(m, state->isMine(m));
        },
        [files](const Message& m, const QString& url, const QString& name, const std::optional<QString>& mime) {
          if (files) files->handleFileDownload(m, url, name, mime);
        });
  }

  // Built last because it is given raw pointers to the state and the selection. It shares the
  // selection's chat picker, so a view supplies that picker once.
  ConversationMediaGallery::Ports galleryPorts;
  galleryPorts.token = p.accessToken;
  galleryPorts.trustedFolders = trustedFolders();
  galleryPorts.pickTargetChat = _ask(&View::selection, &ConversationSelection::Ports::pickTargetChat);
  galleryPorts.loadEncryptedImage = p.loadEncryptedImage;
  galleryPorts.present = _ask(&View::gallery, &ConversationMediaGallery::Ports::present);
  galleryPorts.closeViewer = _ask(&View::gallery, &ConversationMediaGallery::Ports::closeViewer);
  _gallery = std::make_unique<ConversationMediaGallery>(controller, _state.get(), _selection.get(), clock,
                                                        std::move(galleryPorts));
}

ConversationSession::~ConversationSession() {
  // Cleared first, so that any ask made during the teardown gets the dismissed answer and does not
  // reach a window.
  _view = {};
  // Operations still waiting for an answer may resume later; unmounting stops them from showing
  // toasts.
  _selection->unmount();
  _fileActions->unmount();
  _gallery->unmount();
  // The state lets go of the chat before the controller's owner does.
  _state->dispose();
  // The gallery goes before the selection and state it points to, and the composer before the
  // state. Drafts and media are released after this body, as ordinary members, when the composer
  // that uses them is already gone.
  _gallery.reset();
  _fileActions.reset();
  _selection.reset();
  _composer.reset();
  _state.reset();
}

ConversationSession::Notices ConversationSession::processToasts() {
  return Notices{[](QString text) { AppNotificationService::error(text); },
                 [](QString text) { AppNotificationService::info(text); }};
}

QStringList ConversationSession::trustedFolders() {
  return {QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
          QStandardPaths::writableLocation(QStandardPaths::CacheLocation), platform::AppPaths::privateTempDir()};
}

// Replaces the earlier view as a whole; fields the new one leaves empty count as dismissed. The
// parts need no rebuilding, because _ask reads the view at each call.
void ConversationSession::attachView(View view) { _view = std::move(view); }

// Unlike the destructor, this unmounts nothing: the parts keep their state and another view can be
// attached later.
void ConversationSession::detachView() { _view = {}; }

}  // namespace tamrix
