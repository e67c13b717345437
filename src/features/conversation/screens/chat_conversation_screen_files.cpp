// Files and media on the conversation screen: the file rows' controls, the file sheet of a tapped
// file, the gallery of a tapped image or video, and the ports both take from the screen (sheets,
// dialogs, clipboard).
#include "features/chat/data/mappers/message_file_facts.h"
#include "features/chat_list/widgets/chat_picker_dialog.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/message_rules/file_kind_rules.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/screens/conversation_sheets.h"
#include "features/conversation/screens/runnable_file_question.h"
#include "features/conversation/widgets/media/conversation_media_content.h"
#include "features/conversation/widgets/media/file_name_dialog.h"
#include "features/conversation/widgets/message_list_view.h"
#include "features/conversation/widgets/previews/document_inline_popup.h"
#include "platform/app_paths.h"
#include "services/urls/file_url_resolver.h"
#include "utils/map_readers.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tamrix {

namespace {

// An immediate "nothing chosen" answer, used when the screen is gone before a target chat could be
// asked for.
QCoro::Task<std::optional<int64_t>> noTarget() { co_return std::nullopt; }

// The gallery's work for the viewer's forward button. It is a free coroutine on purpose: its
// parameters live in the coroutine frame until the task ends, while the captures of a lambda
// coroutine would live in the closure and could vanish while the task is suspended. The delete and
// show in chat helpers below have the same form. A gallery already destroyed ends the task without
// doing anything.
QCoro::Task<void> galleryForward(QPointer<ConversationMediaGallery> gallery, std::vector<MediaGalleryItem> items) {
  if (!gallery) co_return;
  auto forwarding = gallery->forwardGalleryItems(std::move(items));
  co_await std::move(forwarding);
}

QCoro::Task<void> galleryDelete(QPointer<ConversationMediaGallery> gallery, std::vector<MediaGalleryItem> items) {
  if (!gallery) co_return;
  auto deleting = gallery->deleteGalleryItems(std::move(items));
  co_await std::move(deleting);
}

QCoro::Task<void> galleryShowInChat(QPointer<ConversationMediaGallery> gallery, MediaGalleryItem item) {
  if (!gallery) co_return;
  auto showing = gallery->showGalleryItemInChat(std::move(item));
  co_await std::move(showing);
}

}  // namespace

// Builds the ports through which the file actions reach this screen's window. Each port that needs
// the window looks it up when it is called, through the guarded pointer, so a port that outlives
// the screen asks with a null window or does nothing instead of touching a dead widget.
ConversationFileActions::Ports ChatConversationScreen::_fileActionPorts() {
  const ChatConversationScreenPorts& p = _state->ports();
  ConversationFileActions::Ports ports;
  QPointer<ChatConversationScreen> self(this);
  ports.pickEntry = [self](ConversationFileActions::Sheet sheet) {
    return ConversationSheets::pickFileEntry(self ? self->window() : nullptr, std::move(sheet));
  };
  ports.confirmRunnable = [self](QString fileName) {
    return RunnableFileQuestion::ask(self ? self->window() : nullptr, std::move(fileName));
  };
  // "Просмотр" shows the downloaded file over the conversation.
  const DocumentInlinePopup::Services documents{p.documentThumbnails, p.quickLook, p.documentActions};
  ports.preview = [self, documents](QString fileName, QString path, std::optional<QString> mimeType) {
    if (self) DocumentInlinePopup::open(self->window(), fileName, path, mimeType, documents);
  };
  ports.setClipboardText = [](const QString& text) {
    // Qt may have no clipboard to give, for example while the application shuts down; the copy is
    // then dropped.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
  };
  return ports;
}

ConversationMediaGallery::Ports ChatConversationScreen::_galleryPorts() {
  ConversationMediaGallery::Ports ports;
  QPointer<ChatConversationScreen> self(this);
  // Not a coroutine itself: it runs at once and hands back the task of the selection's own picker,
  // so forwarding from the gallery asks for a target chat the same way as forwarding selected
  // messages.
  ports.pickTargetChat = [self]() -> QCoro::Task<std::optional<int64_t>> {
    if (!self) return noTarget();
    ConversationSelection::Ports selectionPorts = self->_selectionPorts();
    return selectionPorts.pickTargetChat();
  };
  ports.present = [self](ConversationMediaGallery::Presentation presentation) {
    if (self) self->_presentGallery(std::move(presentation));
  };
  ports.closeViewer = [self] {
    if (self && self->_viewer.close) self->_viewer.close();
  };
  return ports;
}

// Turns the gallery's presentation into a request for the viewer port and opens it over this
// screen's window. With no viewer connected, or with no items, nothing opens and the presentation
// is dropped.
void ChatConversationScreen::_presentGallery(ConversationMediaGallery::Presentation presentation) {
  if (!_viewer.open || presentation.items.empty()) return;
  GalleryViewerPort::Request request;
  request.items = std::move(presentation.items);
  request.initialIndex = presentation.initialIndex;
  // Forward, delete and show in chat go back to the gallery, which finds the messages.
  QPointer<ConversationMediaGallery> gallery(_gallery);
  // The three callbacks hold the gallery only weakly, since the viewer can still be open when the
  // screen and its gallery are gone; a late press then finishes as an empty task.
  request.forwardItems = [gallery](std::vector<MediaGalleryItem> items) {
    return galleryForward(gallery, std::move(items));
  };
  request.deleteItems = [gallery](std::vector<MediaGalleryItem> items) {
    return galleryDelete(gallery, std::move(items));
  };
  request.showInChat = [gallery](MediaGalleryItem item) {
    return galleryShowInChat(gallery, std::move(item));
  };
  ConversationSelection::Ports selectionPorts = _selectionPorts();
  request.pickTargetChat = selectionPorts.pickTargetChat;
  // The decrypted copies it showed go away with it.
  if (presentation.decryptedCopies)
    request.closed = [gallery] {
      if (gallery) gallery->viewerClosed();
    };
  _viewer.open(window(), std::move(request));
}

// Finds a message by its stable id with a linear walk of the loaded timeline; nullopt means it is
// not loaded now. It returns a copy so that handlers can keep the message through calls that
// change the timeline, where a reference into the list could be left dangling.
std::optional<Message> ChatConversationScreen::_messageCopyById(const QString& stableId) const {
  for (const Message& message : _state->controller().timeline().messages()) {
    if (message.stableMessageId() == stableId) return message;
  }
  return std::nullopt;
}

// Runs for a file row's actions control, and as the fallback of a tap on the file itself. The
// order matters: in selection mode the tap only changes the selection, and just outside it are the
// link, name and type gathered for the file actions.
void ChatConversationScreen::_onFileTapped(const QString& id) {
  const std::optional<Message> message = _messageCopyById(id);
  if (!message) return;
  if (_state->controller().isSelectionMode()) {
    _state->handleSelectionTap(*message, QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier));
    return;
  }
  // A message without metadata gets an empty object, and so does a "file" value that is no object,
  // so the lookups below need no special case.
  const Json meta = message->metadata ? *message->metadata : Json::object();
  const Json* fileValue = mapread::present(meta, "file");
  const Json file = fileValue && fileValue->is_object() ? *fileValue : Json::object();
  const std::optional<QString> url = FileUrlResolver().resolveFileUrl(file, meta);
  // Without a link there is nothing to download, so the tap ends here silently.
  if (!url || url->isEmpty()) return;
  QString name = mapread::textOr(mapread::present(file, "name")).trimmed();
  // A name of only spaces counts as missing and the message text stands in: "  " with the content
  // "report.pdf " gives "report.pdf".
  if (name.isEmpty()) name = message->content.trimmed();
  std::optional<QString> mime;
  // A missing or null type stays nullopt, which keeps "unknown" apart from an empty text.
  if (const Json* m = mapread::present(file, "mime"); m && !m->is_null()) mime = mapread::textOr(m);
  _fileActions->handleFileDownload(*message, *url, name, mime);
}

// Wires one media widget's file controls. Call it once for each widget: Qt keeps duplicate
// connections, and a second call would run every handler twice per tap.
void ChatConversationScreen::connectFileRows(ConversationMediaContent& media) {
  connect(&media, &ConversationMediaContent::fileActionsRequested, this, &ChatConversationScreen::_onFileTapped);
  connect(&media, &ConversationMediaContent::fileOpenRequested, this, &ChatConversationScreen::_onFileOpened);
  // Menu and retry are passed on through the list under the row's id, so they take the same route
  // as those of the other rows; retry, for one, ends in the state's row action.
  connect(&media, &ConversationMediaContent::fileMenuRequested, _list, &MessageListView::bubbleMoreTapped);
  connect(&media, &ConversationMediaContent::retryRequested, _list, &MessageListView::bubbleRetryRequested);
  connect(&media, &ConversationMediaContent::fullFileNameRequested, this,
          [this](const QString&, const QString& name) { FileNameDialog::open(window(), name); });
}

// A tap on the file itself. It tries the quick way, a local copy shown in the popup, and whatever
// does not qualify goes on to the tapped-file handling, which also deals with selection mode.
void ChatConversationScreen::_onFileOpened(const QString& id) {
  const std::optional<Message> message = _messageCopyById(id);
  if (!message) return;
  if (_state->controller().isSelectionMode()) return _onFileTapped(id);
  // A document or text file of the user's own message opens its copy on this computer at once; a
  // path another sender wrote into a message is never opened.
  const Json info = MessageFileFacts::fileInfo(*message).value_or(Json::object());
  const Json meta = message->metadata ? *message->metadata : Json::object();
  QString name = mapread::textOr(mapread::present(info, "name")).trimmed();
  if (name.isEmpty()) name = message->content.trimmed();
  // The kind is judged by the name's extension and not by the stored type, so a file without a
  // known extension takes the download route.
  const QString extension = FileKindRules::extension(name);
  std::optional<QString> local;
  if (_state->isMine(*message) && (FileKindRules::isDocument(extension) || FileKindRules::isText(extension))) {
    // The path may be stored under either spelling, in the file's facts or at the top of the
    // metadata. The first one present decides alone: if its file no longer exists, the later ones
    // are not tried and the tap falls back to the download route.
    for (const Json* value : {mapread::present(info, "localPath"), mapread::present(info, "local_path"),
                              mapread::present(meta, "local_path"), mapread::present(meta, "localPath")}) {
      if (!value) continue;
      local = MessageFileFacts::existingLocalFilePath(mapread::textForm(value));
      break;
    }
  }
  if (!local) return _onFileTapped(id);
  std::optional<QString> mime;
  if (const Json* m = mapread::present(info, "mime"); m && !m->is_null()) mime = mapread::textOr(m);
  const ChatConversationScreenPorts& p = _state->ports();
  DocumentInlinePopup::open(window(), name, *local, mime, {p.documentThumbnails, p.quickLook, p.documentActions});
}

// A tap on an image or video. Selection mode comes first, as for files. A message from which the
// gallery cannot build an item opens nothing.
void ChatConversationScreen::_onMediaTapped(const QString& id) {
  const std::optional<Message> message = _messageCopyById(id);
  if (!message) return;
  if (_state->controller().isSelectionMode()) {
    _state->handleSelectionTap(*message, QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier));
    return;
  }
  const std::optional<MediaGalleryItem> item = _gallery->buildMediaGalleryItem(*message);
  if (item) _gallery->openChatMediaGallery(*message, *item);
}

// Starts selection mode with this message as the first one picked; an id no longer in the timeline
// starts nothing.
void ChatConversationScreen::startSelectionFrom(const QString& stableId) {
  if (const std::optional<Message> message = _messageCopyById(stableId)) _state->controller().startSelection(*message);
}

}  // namespace tamrix
