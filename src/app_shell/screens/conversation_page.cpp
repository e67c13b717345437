/*
 * Opens a chat's conversation chain, fills a set of ports with callbacks into the window's
 * services, opens a session from those ports and lays the screen over it. Media views are nested
 * in layers, and only the outermost is given to the message list. Many callbacks hold QPointer
 * guards and answer with an empty value once their target is gone. Voice services are attached
 * when a port first asks for them. Teardown runs in a fixed order: the screen, the voice module,
 * then the conversation.
 */
#include "app_shell/screens/conversation_page.h"

#include "app_shell/active_slot_identity.h"
#include "app_shell/chat_info_navigation.h"
#include "app_shell/open_conversation.h"
#include "app_shell/page_ports.h"
#include "app_shell/ports/conversation_navigation_ports.h"
#include "app_shell/ports/notes_chat_ports.h"
#include "app_shell/process_services.h"
#include "app_shell/screens/contacts_screen_factory.h"
#include "app_shell/screens/media_view_services.h"
#include "app_shell/service_graph.h"
#include "app_shell/signed_in_chat_list.h"
#include "design/glass_theme_host.h"
#include "features/chat_list/controllers/chat_list_controller.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/screen_state/conversation_session.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/widgets/bubbles/task_card_content.h"
#include "features/conversation/widgets/message_list_view.h"
#include "features/conversation/widgets/previews/media_content_chain.h"
#include "features/conversation/widgets/previews/preview_media_content.h"
#include "features/media_viewer/screens/image_viewer.h"
#include "features/media_viewer/widgets/media_album_content.h"
#include "features/tasks/controllers/task_comments_controller.h"
#include "features/tasks/widgets/task_comments_dialog.h"
#include "features/voice/voice_messages_module.h"
#include "features/voice/voice_player_service.h"
#include "platform/app_lifecycle.h"
#include "platform/app_paths.h"
#include "platform/desktop/desktop_url_opener.h"
#include "providers/interface_settings_provider.h"
#include "providers/session/auth_provider.h"
#include "providers/theme_provider.h"
#include "router/app_router.h"
#include "router/router.h"
#include "services/account/active_slot.h"
#include "services/contacts/contacts_service.h"
#include "services/contacts/qr_contact_service.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/host/permission_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/media/media_cache_service.h"
#include "services/media/network_image_cache.h"
#include "services/tasks/task_events_service.h"

#include <QGuiApplication>
#include <QStandardPaths>

namespace tamrix {

namespace {

// Fetches a voice row's audio ahead of the tap; a failure shows when the row is played.
QCoro::Task<void> prefetchVoice(QPointer<VoicePlayerService> player, VoiceMessageModel model) {
  // Both parameters are taken by value, so the coroutine frame keeps its own copies after the
  // caller has returned. A QCoro task starts at once and runs on when its Task object is dropped,
  // which is how prepareVoice uses it.
  if (!player) co_return;
  try {
    // The player is touched only here, before the first suspension, so it may go away during the
    // wait. Nobody holds the task to see an exception, hence the catch of everything.
    auto cached = player->ensureCached(std::move(model));
    (void)co_await std::move(cached);
  } catch (...) {
  }
}

QCoro::Task<std::vector<Contact>> localContactsOf(QPointer<ContactsService> book) {
  // The guard is checked before the load starts; after the wait only the local vector is used, so
  // the service need not outlive the request for this function's sake.
  if (!book) co_return std::vector<Contact>{};
  auto loading = book->loadLocalContacts();
  std::vector<Contact> contacts = co_await std::move(loading);
  co_return contacts;
}

// The task cards' requests and dialogs; the store is the window's.
TaskCardContent::Services taskCardServices(ServiceGraph& graph, QPointer<ChatConversationScreen> screen) {
  TaskCardContent::Services services;
  services.ports = PagePorts(graph).taskCards();
  ProcessServices& process = graph.processServices();
  services.pictures = MediaImageLoader({nullptr, process.networkImages(), &process.imageLoadStats()});
  // The comments open over the conversation's window, following the task events of the process.
  const TaskCommentsController::Ports comments = PagePorts(graph).taskComments();
  // The comments ports are captured by value because the PagePorts they came from is a temporary.
  // The screen is looked up at the click, so the dialog opens over the window the conversation is
  // in at that moment.
  services.ports.openComments = [screen, comments](int64_t taskId, QString title, std::optional<QString> ownerHost) {
    if (!screen) return;
    TaskCommentsDialog::open(screen->window(),
                             new TaskCommentsController(comments, taskId, std::move(title), std::move(ownerHost)));
  };
  // "Переслать" of a card is its row's forward, as the row offers it.
  services.forward = [screen](QString stableId) {
    if (screen) screen->state().runRowAction(stableId, MessageRowAction::forward);
  };
  return services;
}

ChatConversationScreenParams paramsOf(const ChatOpenRequest& args, const ConversationPage::Options& options) {
  ChatConversationScreenParams params;
  params.chatId = args.chatId;
  // Trimming serves only the test: a title of three spaces becomes "Чат", while " Ann " is passed
  // on with its spaces.
  params.title = args.title.trimmed().isEmpty() ? QStringLiteral("Чат") : args.title;
  params.type = args.type;
  params.scrollTo = args.scrollTo;
  params.sourceType = args.sourceType;
  params.sourceRef = args.sourceRef;
  params.syncStatus = args.syncStatus;
  params.lastSyncedAt = args.lastSyncedAt;
  params.lastError = args.lastError;
  params.backToRootOnPop = args.backToRoot;
  params.embedded = options.embedded;
  // The inset option counts only for an embedded page. With embedded false and embeddedTopInset 40
  // the result is still 68.
  params.embeddedTopInset = options.embedded ? options.embeddedTopInset : 68;
  params.archived = args.archived;
  return params;
}

}  // namespace

ConversationPage::ConversationPage(ServiceGraph& graph, const ChatOpenRequest& args, const Options& options,
                                   QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("conversation"));
  _conversation = new OpenConversation(graph, args, this);
  ChatController* controller = _conversation->controller();
  // From here on _screen may stay null for the page's whole life, which is why resizeEvent tests
  // it. The ports are not built either, so nothing reaches _ensureVoice through them.
  if (!controller) return;
  ChatConversationScreen::Appearance appearance;
  // Theme and interface settings are both optional; a null one leaves the defaults of Appearance.
  // The values are read once, and the constructor does not subscribe to later changes.
  if (options.theme) {
    appearance.preset = options.theme->currentPreset();
    appearance.backgroundImagePath = options.theme->usableChatBackgroundPath();
  }
  if (options.interface) appearance.interfaceEffects = options.interface->useFluidUI();
  ChatConversationScreenPorts ports = PagePorts(graph).conversation();
  ports.contactKeys = &graph.processServices().contactKeys();
  _qrContacts = PagePorts(graph).qrContacts();
  // The port borrows a raw pointer from the page's unique_ptr. The destructor body deletes the
  // screen and the conversation before members are destroyed, so the service outlives both.
  ports.contacts = _qrContacts.get();
  ports.urlOpener = &DesktopUrlOpener::instance();
  // The contact book's names of direct chats and senders.
  QPointer<ContactsService> book(&graph.contacts());
  // The lambda calls a free coroutine instead of being one itself. A coroutine lambda would reach
  // its captures through the closure, which may be gone on resuming; localContactsOf has its own
  // copy of the guard.
  ports.loadContacts = [book]() -> QCoro::Task<std::vector<Contact>> { return localContactsOf(book); };
  _voiceServices = PagePorts(graph).voice(QPointer<ChatController>(controller));
  _voiceChatId = args.chatId;
  // Read before the ports are moved into the session below. With no postgresUserId and a
  // numericUserId of 42 this gives 42; with neither it stays empty.
  _voiceUserId = ports.postgresUserId ? ports.postgresUserId : ports.numericUserId;
  {
    QPointer<ConversationPage> owner(this);
    // The ports carry functions, not pointers, so opening a chat attaches no voice module by
    // itself. A null answer is an ordinary result that callers of these three ports must expect.
    ports.ensureVoice = [owner]() -> VoiceComposeModule* { return owner ? owner->_ensureVoice() : nullptr; };
    ports.voicePlayer = [owner]() -> VoicePlayerService* {
      VoiceMessagesModule* voice = owner ? owner->_ensureVoice() : nullptr;
      return voice ? &voice->player() : nullptr;
    };
    ports.voiceRecorder = [owner]() -> VoiceRecorderService* {
      VoiceMessagesModule* voice = owner ? owner->_ensureVoice() : nullptr;
      return voice ? &voice->recorder() : nullptr;
    };
    ports.permissions = &graph.processServices().permissions();
    ports.prepareVoice = [owner](const VoiceMessageModel& model) {
      VoiceMessagesModule* voice = owner ? owner->_ensureVoice() : nullptr;
      if (voice) prefetchVoice(QPointer<VoicePlayerService>(&voice->player()), model);
    };
  }
  // This is a source, not a stored context: the "Свойства чата" callback calls it at each opening,
  // so the router and window size are those of that moment.
  const ConversationNavigationPorts::ContextSource navigation =
      options.navigation ? options.navigation : [this, &graph] { return _navigationContext(graph); };
  ConversationNavigationPorts::fill(ports, navigation);
  if (options.embedded) {
    ports.openChatInfo = options.onOpenChatInfo;
  } else {
    // "Свойства чата" pushes the chat's info screen over this page.
    ChatInfoScreenArgs info;
    info.title = args.title;
    info.type = args.type;
    const int64_t chatId = args.chatId;
    ports.openChatInfo = [navigation, info, chatId](std::optional<QString> avatarUrl) {
      // The captured arguments are const inside the lambda and are copied for each call, so the
      // avatar of one opening never carries over to the next.
      ChatInfoScreenArgs opened = info;
      opened.avatarUrl = avatarUrl;
      ChatInfoNavigation::openChatInfo(navigation(), chatId, opened);
    };
  }
  // The ports are moved away here, so every port has to be set above this line. The screen borrows
  // the session by reference, hence its earlier deletion in the destructor.
  ConversationSession* session = _conversation->openSession(paramsOf(args, options), std::move(ports));
  _screen = new ChatConversationScreen(*session, appearance, this);
  _screen->setGeometry(rect());
  _screen->setProfileSheetLoading(ContactsScreenFactory::profileSheetLoading(PagePorts(graph)));
  // Videos play inline and PDFs show their first page; a video's full-screen button opens the
  // viewer on "fullscreen-media".
  ConversationMediaContent::Services mediaServices = MediaViewServices::conversationMedia(graph, devicePixelRatio());
  // Image placeholders follow the list's own theme.
  QPointer<QWidget> themed(&_screen->list());
  // Asked again at each use, so a theme change needs no new wiring. Once the list is gone the
  // answer is dark; the previews and albums below follow the same rule.
  mediaServices.dark = [themed] { return !themed || glassStyleOf(themed).dark; };
  // A tapped picture, a decrypted preview and the gallery open the full-screen image viewer.
  QPointer<ServiceGraph> viewerGraph(&graph);
  QPointer<ConversationPage> owner(this);
  std::function<QRContactService*()> qrContacts = [owner]() -> QRContactService* {
    return owner ? owner->_qrContacts.get() : nullptr;
  };
  auto viewerServices = [viewerGraph, qrContacts]() -> ImageViewerServices {
    if (!viewerGraph) return {};
    return MediaViewServices::imageViewer(*viewerGraph, qrContacts);
  };
  // The gallery's viewer: one at a time, the one shown before closed first.
  auto galleryViewer = std::make_shared<QPointer<ImageViewer>>();
  // Both gallery callbacks share one slot through the shared_ptr, so copies of them still see the
  // same viewer. The QPointer in it clears itself when a viewer is destroyed, which makes a late
  // close harmless.
  GalleryViewerPort galleryPort;
  galleryPort.open = [viewerServices, galleryViewer](QWidget* window, GalleryViewerPort::Request request) {
    if (*galleryViewer) (*galleryViewer)->closeViewer();
    ImageViewer::Options options;
    options.items = std::move(request.items);
    options.initialIndex = request.initialIndex;
    options.callbacks.forwardItems = std::move(request.forwardItems);
    options.callbacks.deleteItems = std::move(request.deleteItems);
    options.callbacks.showInChat = std::move(request.showInChat);
    ImageViewerServices services = viewerServices();
    services.pickTargetChat = std::move(request.pickTargetChat);
    // Taken out before services is moved in the call below, since the language does not fix the
    // order in which arguments are evaluated.
    Router* router = services.router;
    ImageViewer* viewer = ImageViewer::present(window, router, std::move(options), std::move(services));
    *galleryViewer = viewer;
    // The viewer is both sender and context, so the connection ends with it and needs no guard of
    // its own.
    if (request.closed) connect(viewer, &ImageViewer::closed, viewer, request.closed);
  };
  galleryPort.close = [galleryViewer] {
    if (*galleryViewer) (*galleryViewer)->closeViewer();
  };
  _screen->setGalleryViewer(std::move(galleryPort));
  QPointer<QWidget> page(this);
  mediaServices.views.presentImage = [page, viewerServices](ImageViewerRequest request) {
    // This path does not use the gallery's slot: it closes no earlier viewer, and the gallery's
    // close does not reach the one shown here.
    if (!page || request.items.empty()) return;
    ImageViewer::Options options;
    options.items = std::move(request.items);
    options.initialIndex = request.initialIndex;
    options.authToken = request.authToken;
    options.heroTag = request.heroTag;
    ImageViewerServices services = viewerServices();
    Router* router = services.router;
    ImageViewer* viewer = ImageViewer::present(page->window(), router, std::move(options), std::move(services));
    if (request.closed) connect(viewer, &ImageViewer::closed, viewer, request.closed);
  };
  auto* media = new ConversationMediaContent(std::move(mediaServices), this);
  // Text and CSV files show their first lines and rows.
  PreviewMediaContent::Services previewServices = MediaViewServices::previewMedia(graph);
  previewServices.dark = [themed] { return !themed || glassStyleOf(themed).dark; };
  // An audio player's download button opens the file's sheet, as a tap on a file row does.
  QPointer<MessageListView> list(&_screen->list());
  previewServices.download = [list](const QString& stableId) {
    if (list) Q_EMIT list->bubbleFileTapped(stableId);
  };
  auto* previews = new PreviewMediaContent(std::move(previewServices), this);
  // The layers nest outwards from here: the chain holds media and previews, the cards wrap the
  // chain, and the albums wrap the cards. All are children of the page, so they still exist while
  // the destructor deletes the screen.
  auto* chain = new MediaContentChain({media, previews}, this);
  // Text messages linked to a task show its card; every other row goes to the media views.
  auto* cards = new TaskCardContent(chain, taskCardServices(graph, QPointer<ChatConversationScreen>(_screen)), this);
  cards->setHost(&_screen->list());
  // Runs of photos group into albums over everything else.
  MediaAlbumContent::Services albumServices;
  QPointer<ChatConversationScreen> screenGuard(_screen);
  albumServices.messages = [screenGuard]() -> QList<Message> {
    if (!screenGuard) return {};
    // The messages are copied out, so the caller's list does not depend on the timeline's storage.
    // Each call walks the whole timeline.
    QList<Message> list;
    for (const Message& m : screenGuard->state().controller().timeline().messages()) list << m;
    return list;
  };
  albumServices.selectionMode = [screenGuard] {
    return screenGuard && screenGuard->state().controller().isSelectionMode();
  };
  albumServices.isSelected = [screenGuard](int64_t messageId) {
    if (!screenGuard) return false;
    // A plain scan by id: with messages 7 and 9 selected, 9 is found on the second step and 8 runs
    // through to false.
    for (const Message& m : screenGuard->state().controller().selectedMessages())
      if (m.id == messageId) return true;
    return false;
  };
  albumServices.open = [screenGuard](std::vector<AlbumImage> images, int index) {
    if (screenGuard) screenGuard->gallery().albumOpen(images, index);
  };
  albumServices.select = [screenGuard](const AlbumImage& image) {
    // The callback brings no keyboard state, so Shift is read from the application at the moment
    // of the click.
    if (screenGuard)
      screenGuard->gallery().albumSelect(image, QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier));
  };
  albumServices.encrypted = _conversation->albumLoads();
  MediaCacheService* mediaCache = graph.processServices().mediaCache();
  QPointer<MediaCacheService> cacheGuard(mediaCache);
  albumServices.cachedFile = [cacheGuard](const QString& url) -> std::optional<QString> {
    // A cache that is gone and a file that is not cached both give nullopt, so the caller cannot
    // tell them apart.
    if (!cacheGuard) return std::nullopt;
    const std::optional<QFileInfo> file = cacheGuard->getCachedFileSync(url);
    if (!file) return std::nullopt;
    return file->absoluteFilePath();
  };
  albumServices.download = [cacheGuard](QString url, QMap<QString, QString> headers) {
    return MediaViewServices::downloadToCache(cacheGuard, std::move(url), std::move(headers));
  };
  QPointer<AuthProvider> albumAuth(&graph.auth());
  albumServices.token = [albumAuth]() -> std::optional<QString> {
    return albumAuth ? albumAuth->token() : std::nullopt;
  };
  albumServices.isOwnServer = [cacheGuard](const QUrl& url) { return cacheGuard && cacheGuard->isOwnUrl(url); };
  albumServices.trustedFolders = {QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                  QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
                                  platform::AppPaths::privateTempDir()};
  albumServices.dark = [themed] { return !themed || glassStyleOf(themed).dark; };
  // Unlike dark, which is a function, this is a fixed number taken at construction.
  albumServices.devicePixelRatio = devicePixelRatioF();
  auto* albums = new MediaAlbumContent(cards, std::move(albumServices), this);
  // The albums pull messages and selection through the callbacks above, so they learn of a change
  // only by this signal.
  connect(controller, &ChatController::changed, albums, &MediaAlbumContent::refresh);
  _screen->list().setMediaContent(albums);
  _screen->connectFileRows(*media);
  QPointer<ChatConversationScreen> screen(_screen);
  // The media object outlives the screen during teardown, so the screen is guarded although the
  // page itself is the connection's context.
  connect(media, &ConversationMediaContent::cancelUploadRequested, this, [screen](const QString& id) {
    if (screen) screen->state().runRowAction(id, MessageRowAction::cancelUpload);
  });
  QPointer<ServiceGraph> weak(&graph);
  connect(media, &ConversationMediaContent::openVideoRequested, this,
          [this, weak](const QString&, const VideoViewerController::Options& options, bool ownMessage) {
            if (!weak) return;
            VideoViewer::present(window(), &weak->appRouter().router(), options,
                                 MediaViewServices::videoViewer(*weak, ownMessage));
          });
}

ConversationPage::~ConversationPage() {
  // Set before anything is deleted. QPointers to this page are still valid inside the destructor
  // body, so a voice port called while the screen goes down would otherwise attach a new module.
  _closing = true;
  // The screen lets go of the controller before the chain disposes it.
  delete _screen;
  _screen = nullptr;
  // A recording still running stops unsent; the module goes once its services are down.
  VoiceMessagesModule::disposeAndDelete(std::move(_voice));
  // Deleted by hand because Qt removes children only in the base destructor, after members such as
  // _qrContacts, which the ports point to, are already destroyed.
  delete _conversation;
  _conversation = nullptr;
}

VoiceMessagesModule* ConversationPage::_ensureVoice() {
  // Once attached, the same module is returned until it is disposed; after that the answer is null
  // and no second one is made.
  if (_voice) return _voice->isDisposed() ? nullptr : _voice.get();
  // Attached once: a page without the services it needs stays without voice.
  if (_closing || _voiceAttached) return nullptr;
  _voice = VoiceMessagesModule::attach(_voiceServices, _voiceChatId);
  // Set before the null check, so a failed attach also counts as the single attempt.
  _voiceAttached = true;
  if (!_voice) return nullptr;
  QPointer<ChatController> controller(_conversation ? _conversation->controller() : nullptr);
  // The callback below is stored in the module it refers to, so it holds a guard; a strong
  // reference would keep the module alive through itself.
  QPointer<VoiceMessagesModule> voice(_voice.get());
  const std::optional<int64_t> userId = _voiceUserId;
  _voice->setOnPlaybackCompleted([](QString) {});
  // The open conversation shows the message listened at once; the server learns it after.
  _voice->setOnPlaybackListened([controller, voice, userId](QString messageId) {
    if (controller) controller->markVoiceMessageListened(messageId, userId);
    if (voice) {
      // Nothing waits for the report, and its outcome does not undo the local mark made just
      // before.
      auto report = voice->controller().markVoiceMessageListened(messageId);
    }
  });
  return _voice.get();
}

NavigationContext ConversationPage::_navigationContext(ServiceGraph& graph) const {
  NavigationContext context;
  context.router = &graph.appRouter().router();
  QPointer<const QWidget> page(this);
  // A function, so a context kept by its receiver still reports the current window size, or
  // nullopt once the page is gone.
  context.windowSize = [page]() -> std::optional<QSizeF> {
    if (!page || !page->window()) return std::nullopt;
    return QSizeF(page->window()->size());
  };
  return context;
}

void ConversationPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No layout manages the screen, so its size is copied here. Resizes can arrive while there is no
  // screen.
  if (_screen) _screen->setGeometry(rect());
}

}  // namespace tamrix
