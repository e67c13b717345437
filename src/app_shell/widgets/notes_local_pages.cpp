/*
 * Assembles the local notes chat page from a controller, a screen and the callbacks that tie them
 * to the session's services. The controller's ports are filled and moved into it first, then the
 * screen's ports, which carry that controller. QObject services are captured as guarded pointers
 * and checked when a callback runs. Callbacks that need the page's window read a shared slot
 * filled after the screen is built. The voice module lives in a shared holder that is emptied when
 * the page is destroyed.
 */
#include "app_shell/widgets/notes_local_pages.h"

#include "app_shell/page_ports.h"
#include "app_shell/process_services.h"
#include "app_shell/screens/media_view_services.h"
#include "app_shell/service_graph.h"
#include "features/chat/chat_service.h"
#include "features/chat_list/controllers/tab/chat_picker_cache.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/screens/runnable_file_question.h"
#include "features/notes/controllers/note_file_downloader.h"
#include "features/notes/controllers/note_file_opener.h"
#include "features/notes/controllers/note_file_rules.h"
#include "features/notes/controllers/notes_chat_screen_controller.h"
#include "features/notes/screens/edit_note_dialog.h"
#include "features/notes/screens/file_dialog_note_picker.h"
#include "features/notes/screens/note_image_preview.h"
#include "features/notes/screens/notes_chat_picker_dialog.h"
#include "features/notes/screens/notes_chat_screen.h"
#include "features/notes/screens/notes_day_picker.h"
#include "features/voice/voice_messages_module.h"
#include "navigation/navigation_intent_layer.h"
#include "platform/app_paths.h"
#include "providers/session/auth_provider.h"
#include "services/account/active_slot.h"
#include "services/api/api_service.h"
#include "services/notes/notes_chat_service.h"
#include "services/notifications/app_notification_service.h"
#include "services/search/recent_input_history_service.h"
#include "services/urls/file_url_resolver.h"
#include "utils/map_readers.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/qt_video_circle_camera.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>

namespace tamrix {

QWidget* NotesLocalPages::create(ServiceGraph& graph, const NotesChatPageArgs& args,
                                 std::function<NavigationContext()> navigation, std::function<void()> back,
                                 QWidget* parent) {
  ProcessServices& services = graph.processServices();
  QPointer<NotesChatService> notes(&graph.notes());
  QPointer<ApiService> api(&graph.api());
  QPointer<ChatService> chat(&graph.chat());
  QPointer<AuthProvider> auth(&graph.auth());
  auto resolve = [](QString stored) { return NoteFileRules::resolvePath(stored, FileUrlResolver()); };
  // Read anew on every call, so downloads, picture headers and the viewer get the token that is
  // current then; nullopt once the provider is gone.
  auto token = [auth]() -> std::optional<QString> { return auth ? auth->token() : std::nullopt; };

  NotesChatScreenController::Ports ports;
  ports.notes = notes;
  ports.clock = &services.clock();
  ports.initialize = [notes, api]() -> QCoro::Task<void> {
    // This lambda is not a coroutine itself but hands on init's task, so the missing service is
    // answered with a task that has already finished.
    if (!notes) return []() -> QCoro::Task<void> { co_return; }();
    // Attached before init is called; without an API service init still runs.
    if (api) notes->attachApiService(api.data());
    return notes->init();
  };
  // Created without a parent because its owner, the controller, does not exist yet; it is parented
  // right after the controller is built. The ports reach it through the guarded pointer below.
  auto* downloader = new NoteFileDownloader(services.clock(), token, NotesChatScreenController::kDownloadStall);
  QPointer<NoteFileDownloader> fetch(downloader);
  NotesChatScreenController::ForwardPorts& forward = ports.forward;
  forward.preload = [chat](int64_t chatId) {
    if (chat) chat->preloadChatCryptoContext(chatId);
  };
  forward.sendText = [chat](int64_t chatId, QString text) -> QCoro::Task<void> {
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine's frame,
    // and would dangle if the port were destroyed during the wait. The inner lambda captures
    // nothing and takes its values as parameters, which the frame does keep.
    return [](QPointer<ChatService> c, int64_t id, QString t) -> QCoro::Task<void> {
      // Reaches whoever awaits the task, so a missing service shows as a failed send and not as a
      // finished one.
      if (!c) throw std::runtime_error("no chat service");
      auto sending = c->sendMessage(id, std::move(t));
      co_await sending;
    }(chat, chatId, std::move(text));
  };
  forward.sendFile = [chat](int64_t chatId, QString caption, QString path, QString name,
                            QString mime) -> QCoro::Task<void> {
    // Parameters instead of captures, for the same reason as in sendText.
    return [](QPointer<ChatService> c, int64_t id, QString cap, QString p, QString n, QString m) -> QCoro::Task<void> {
      if (!c) throw std::runtime_error("no chat service");
      auto sending = c->sendFileMessageWithEncryption(id, std::move(cap), std::move(p), std::move(n), std::move(m));
      co_await sending;
    }(chat, chatId, std::move(caption), std::move(path), std::move(name), std::move(mime));
  };
  forward.resolve = resolve;
  forward.download = [fetch](QString url, QString target) -> QCoro::Task<std::optional<qint64>> {
    // A missing downloader gives nullopt in place of a size.
    if (!fetch) return []() -> QCoro::Task<std::optional<qint64>> { co_return std::nullopt; }();
    return fetch->download(std::move(url), std::move(target));
  };
  // False when the notes service is gone, so no file is then claimed as its own.
  forward.owns = [notes](QString path) { return notes && notes->ownsFile(path); };
  forward.info = [](QString text) { AppNotificationService::info(text); };
  forward.success = [](QString text) { AppNotificationService::success(text); };
  forward.warning = [](QString text) { AppNotificationService::warning(text); };
  forward.error = [](QString text) { AppNotificationService::error(text); };
  forward.tempRoot = platform::AppPaths::privateTempDir();
  // `forward` refers into ports, so the forward ports must all be set before this move.
  auto* controller = new NotesChatScreenController(std::move(ports), args.search);
  downloader->setParent(controller);

  NotesChatScreen::Ports screen;
  screen.controller = controller;
  screen.preferences = &services.preferences();
  screen.clock = &services.clock();
  // The slot is read once, for the life of the page; pickChat below asks again at every opening.
  screen.slotId = services.activeSlot().current();
  screen.history = &services.recentInputHistory();
  // The id known while the page is being built. It may still be unresolved at that point, which is
  // why the screen also gets currentNotesChatId below.
  screen.notesChatId = graph.notes().runtimeNotesChatId();
  screen.sources.resolve = [resolve](const QString& stored) { return resolve(stored); };
  screen.sources.headers = [token](const QString& url) -> std::optional<QMap<QString, QString>> {
    // Decided per address: when the rules give no authorization for this URL and token, the
    // picture is requested without extra headers.
    const std::optional<QString> header = NoteFileRules::authorization(url, token());
    if (!header) return std::nullopt;
    return QMap<QString, QString>{{QStringLiteral("Authorization"), *header}};
  };
  const MediaImageLoader pictures = services.mediaPictures();
  screen.sources.pictures = pictures;
  screen.back = std::move(back);
  screen.openSource = [navigation](NoteEntry note) {
    // hasSourceLink guards the dereference of sourceChatId below.
    if (!note.hasSourceLink() || !navigation) return;
    ChatOpenRequest request;
    request.chatId = *note.sourceChatId;
    request.title = note.sourceChatTitle.value_or(QStringLiteral("Чат"));
    // The uuid wins over the numeric id. A note with a uuid and the id 42 scrolls to the uuid, one
    // with the id alone to "42", and one with neither opens the chat without a scroll target.
    if (note.sourceMessageUuid)
      request.scrollTo = *note.sourceMessageUuid;
    else if (note.sourceMessageId)
      request.scrollTo = QString::number(*note.sourceMessageId);
    NavigationIntentLayer::navigateToChat(navigation(), request);
  };
  screen.openUrl = [](QUrl url) { QDesktopServices::openUrl(url); };
  // As the conversation asks before a downloaded file that would run is opened.
  auto page = std::make_shared<QPointer<QWidget>>();
  auto confirmRunnable = [page](QString fileName) -> QCoro::Task<bool> {
    // Before the slot is filled, or after the page is gone, the question goes over the active
    // window.
    QWidget* over = *page ? (*page)->window() : QApplication::activeWindow();
    return RunnableFileQuestion::ask(over, std::move(fileName));
  };
  screen.confirmRunnable = confirmRunnable;
  // Pictures open in our own viewer over the page's window; other files in their default application.
  QPointer<ServiceGraph> viewerGraph(&graph);
  // Shared by the screen and the edit dialog. The graph is checked at the call because the
  // viewer's services are taken from it then.
  auto preview = [viewerGraph, page, token](QString path, QString title) {
    if (!viewerGraph) return;
    QWidget* window = *page ? (*page)->window() : QApplication::activeWindow();
    NoteImagePreview::open(window, MediaViewServices::imageViewer(*viewerGraph), path, title, token());
  };
  screen.preview = preview;
  screen.pickDay = [](QDate first, QDate last, QDate initial) {
    return NotesDayPicker::ask(QApplication::activeWindow(), first, last, initial);
  };
  QPointer<NotesChatService> notesGuard(notes);
  ActiveSlot* slot = &services.activeSlot();
  screen.pickChat = [chat, notesGuard, auth, slot]() -> QCoro::Task<std::optional<int64_t>> {
    NotesChatPickerDialog::Ports picker;
    // The cache is kept per slot, so another account's chats never show.
    picker.cache = &ChatPickerCache::shared();
    // Null when the chat service is gone; the dialog is still opened.
    picker.chats = chat ? &chat->chatListLoader() : nullptr;
    // The cache slot is plain text, with an empty string for no slot, while viewer.slotId below
    // keeps the difference.
    picker.slot = slot->current().value_or(QString());
    picker.notesChatId = notesGuard ? notesGuard->runtimeNotesChatId() : NotesChatService::kUnresolvedChatId;
    picker.viewer.slotId = slot->current();
    if (auth) {
      // The user is free-form JSON: its shape and the key are checked before the lookup, and
      // without an id currentUserId is left at its default.
      if (const auto& user = auth->currentUser(); user && user->is_object() && user->contains("id"))
        picker.viewer.currentUserId = mapread::textForm(&(*user)["id"]);
    }
    picker.preload = [chat](int64_t chatId) {
      if (chat) chat->preloadChatCryptoContext(chatId);
    };
    return NotesChatPickerDialog::ask(QApplication::activeWindow(), std::move(picker));
  };
  // Shared so that the running edit coroutine can hold it: the dialog gets a raw pointer, which
  // must stay valid until it has been answered.
  auto picker = std::make_shared<FileDialogNotePicker>(nullptr);
  NoteTilePictures::Resolve resolveFn = screen.sources.resolve;
  NoteTilePictures::HeadersFor headersFn = screen.sources.headers;
  screen.edit = [picker, notesGuard, resolveFn, headersFn, pictures, preview,
                 confirmRunnable](NoteEntry entry) -> QCoro::Task<void> {
    return [](std::shared_ptr<FileDialogNotePicker> pick, QPointer<NotesChatService> service, NoteEntry note,
              EditNoteDialog::Sources sources) -> QCoro::Task<void> {
      // Taken out first, because note is moved into the dialog on the next line and the id is
      // needed after it.
      const QString id = note.id;
      auto asking = EditNoteDialog::ask(QApplication::activeWindow(), std::move(note), pick.get(), std::move(sources));
      const std::optional<NoteEditState::Result> result = co_await asking;
      // No result means nothing is written. The service is checked after the dialog, not before
      // it, since it may have gone while the dialog was open.
      if (result && service) service->updateEntry(id, result->text, result->files);
    }(picker, notesGuard, std::move(entry),
                                               EditNoteDialog::Sources{
                                                   resolveFn, headersFn,
                                                   [preview, confirmRunnable](const NoteEntryFile& file) {
                                                     const QString path =
                                                         NoteFileRules::resolvePath(file.path, FileUrlResolver());
                                                     // Pictures go to the viewer and stop here; other
                                                     // files go through the opener, which is given the
                                                     // runnable-file question.
                                                     if (NoteFileRules::isImage(file)) {
                                                       preview(path, file.name);
                                                       return;
                                                     }
                                                     auto opening = NoteFileOpener::open(
                                                         path, file.name, confirmRunnable,
                                                         [](QUrl url) { QDesktopServices::openUrl(url); });
                                                     // The callback returns nothing, so the opening is
                                                     // started and its outcome is not waited for.
                                                     Q_UNUSED(opening);
                                                   },
                                                   pictures});
  };
  screen.pickFiles = []() -> QCoro::Task<QStringList> {
    // The dialog blocks in its own event loop until it is closed; cancelling gives an empty list.
    co_return QFileDialog::getOpenFileNames(QApplication::activeWindow());
  };
  // The voice services of the notes chat: bound once the start-up has ended, gone with the page;
  // a recording still running then stops unsent.
  auto voice = std::make_shared<std::unique_ptr<VoiceMessagesModule>>();
  // The chat controller is passed empty, as this page is driven by a notes controller instead. The
  // services are taken once and copied into bindVoice.
  const VoiceMessagesModule::Services voiceServices = PagePorts(graph).voice(QPointer<ChatController>());
  screen.bindVoice = [voice, voiceServices](int64_t chatId) -> VoiceRecorderService* {
    // A second binding disposes of the earlier module before attaching the new one, so at most one
    // is held. The recorder returned below belongs to the held module, and its pointer is good
    // until the next binding or the end of the page.
    if (*voice) VoiceMessagesModule::disposeAndDelete(std::move(*voice));
    *voice = VoiceMessagesModule::attach(voiceServices, chatId);
    return *voice ? &(*voice)->recorder() : nullptr;
  };
  screen.currentNotesChatId = [notesGuard]() {
    return notesGuard ? notesGuard->runtimeNotesChatId() : NotesChatService::kUnresolvedChatId;
  };
  screen.circleRecorder.clock = &services.clock();
  screen.circleRecorder.permissions = &services.permissions();
  const QString tempDir = platform::AppPaths::privateTempDir();
  screen.circleRecorder.tempDir = tempDir;
  // A factory: each call makes a new camera, which the caller owns and which is given the same
  // private directory as the recorder.
  screen.circleRecorder.camera = [tempDir]() -> std::unique_ptr<VideoCircleCamera> {
    return std::make_unique<QtVideoCircleCamera>(tempDir);
  };
  auto* built = new NotesChatScreen(std::move(screen), parent);
  *page = built;
  // When destroyed is emitted the screen's own part is already gone, so the handler captures the
  // holder and not the page. The holder is shared with bindVoice, so this releases whichever
  // module was bound last.
  QObject::connect(built, &QObject::destroyed, [voice] { VoiceMessagesModule::disposeAndDelete(std::move(*voice)); });
  return built;
}

}  // namespace tamrix
