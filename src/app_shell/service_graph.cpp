#include "app_shell/service_graph.h"

#include "app_shell/active_slot_identity.h"
#include "app_shell/call_engine_host.h"
#include "app_shell/notification_channels.h"
#include "app_shell/notification_router/notification_service.h"
#include "app_shell/ports/call_panel_controls.h"
#include "app_shell/ports/call_service_screen_port.h"
#include "app_shell/ports/contacts_scope_adapter.h"
#include "app_shell/ports/notes_chat_ports.h"
#include "app_shell/ports/root_host_call_navigation.h"
#include "app_shell/process_services.h"
#include "app_shell/remote_call_engine.h"
#include "app_shell/service_registry.h"
#include "app_shell/signed_in_chat_list.h"
#include "calls/audio/native_audio_bridge.h"
#include "calls/audio/qt_audio_tone_player.h"
#include "calls/core/call_media_assembly.h"
#include "calls/core/call_quic_signaling_channel.h"
#include "calls/core/call_service.h"
#include "calls/core/call_service_activity.h"
#include "calls/core/call_service_router_port.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/core/flows/call_incoming_poller.h"
#include "calls/core/screen_saver_wake_lock.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/models/call_media_sources_environment.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/signaling/call_signaling_service.h"
#include "config/api_config.h"
#include "config/app_config.h"
#include "core/errors/app_exception.h"
#include "features/accounts/auth_provider_account_ports.h"
#include "features/chat/chat_service.h"
#include "features/chat_creation/controllers/telegram_subscription_intent_service.h"
#include "features/chat_creation/data/chat_creation_service.h"
#include "features/chat_list/controllers/tab/chat_picker_cache.h"
#include "features/contacts/data/contacts_api.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/main_screen/controllers/update_files_pane_model.h"
#include "features/profile/data/profile_api.h"
#include "features/splash/auth_provider_startup_ports.h"
#include "features/splash/http_health_probe.h"
#include "features/tasks/controllers/pending_tasks_queue_impl.h"
#include "features/tasks/controllers/task_card_store.h"
#include "features/tasks/data/task_owner_host.h"
#include "features/tasks/data/task_service.h"
#include "logging/logger.h"
#include "logging/remote_logger_service.h"
#include "platform/app_lifecycle.h"
#include "platform/app_paths.h"
#include "platform/desktop/desktop_color_scheme.h"
#include "platform/profile_channel.h"
#include "platform/quic/quic_library.h"
#include "providers/app_icon_provider.h"
#include "providers/chat_folder_provider.h"
#include "providers/connectivity_provider.h"
#include "providers/fullscreen_overlay_provider.h"
#include "providers/interface_settings_provider.h"
#include "providers/language_provider.h"
#include "providers/network_link_source.h"
#include "providers/performance_settings_provider.h"
#include "providers/quic_settings_provider.h"
#include "providers/server_provider.h"
#include "providers/service_announcement_provider.h"
#include "providers/session/auth_provider.h"
#include "providers/session/auth_realtime_session.h"
#include "providers/session/local_cache_session_caches.h"
#include "providers/system_network_link_source.h"
#include "providers/theme_provider.h"
#include "providers/update_provider_impl.h"
#include "router/app_router.h"
#include "router/router.h"
#include "services/account/account_profiles_service.h"
#include "services/account/active_slot.h"
#include "services/account/device_id_helper.h"
#include "services/account/device_link_qr_payload.h"
#include "services/account/qr_login_service.h"
#include "services/api/api_service.h"
#include "services/chat/offline_queue_service.h"
#include "services/connectivity/connection_autopilot_service.h"
#include "services/crypto/encryption_repair_key_signer.h"
#include "services/crypto/encryption_service.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/e2e/message_encryption_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/host/ime_insets_controller.h"
#include "services/host/native_menu_actions_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/keys/key_service.h"
#include "services/media/avatar_cache_service.h"
#include "services/network/dns_resolver_cache.h"
#include "services/notes/notes_chat_service.h"
#include "services/notifications/app_notification_service.h"
#include "services/notifications/local_notifications_gateway.h"
#include "services/policy/client_runtime_control_service.h"
#include "services/policy/opus_codec_service.h"
#include "services/quic/quic_api_transport_policy.h"
#include "services/quic/quic_server_addressing.h"
#include "services/realtime/api_config_realtime_addressing.h"
#include "services/realtime/quic_realtime_chat_service.h"
#include "services/realtime/quic_realtime_routing.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/realtime/transport_preference_cache.h"
#include "services/search/search_service.h"
#include "services/search/search_service_binding.h"
#include "services/storage/local_cache_service.h"
#include "services/tasks/task_events_service.h"
#include "services/update/linux_update_service.h"
#include "services/update/update_download_coordinator.h"
#include "services/update/update_service_simple.h"
#include "services/uploads/upload_queue_service.h"

#include <QPointer>
#include <QStandardPaths>

#include <stdexcept>

namespace tamrix {
namespace {

// The notification id of the update announcement (chat notifications use chat ids).
constexpr int kUpdateReadyNotificationId = -24101;

// Says "проверено" of a package only where its signature was checked: here, once more (a check
// the coordinator remembers costs nothing), so that no path to this notification can skip it.
QCoro::Task<void> showUpdateReady(QPointer<LocalNotificationsGateway> gateway,
                                  QPointer<UpdateDownloadCoordinator> updates, RuntimeUpdateReadyInfo info) {
  if (!gateway || !updates) co_return;
  bool verified = false;
  try {
    co_await updates->verify(info.filePath, info.version, std::nullopt);
    verified = true;
  } catch (const std::exception& e) {
    AppLogger::instance().w(QStringLiteral("[UpdateService] Update-ready notification not shown for ") + info.filePath +
                            QStringLiteral(": ") + QString::fromUtf8(e.what()));
  }
  if (!verified || !gateway) co_return;
  const Json payload{{"type", "app_update"}, {"version", toStd(info.version)}, {"filePath", toStd(info.filePath)}};
  const std::vector<std::pair<QString, QString>> buttons{
      {QStringLiteral("update_install"), QStringLiteral("Установить")}};
  const QString title = QStringLiteral("Доступно обновление Tamrix v") + info.version;
  const QString body = QStringLiteral("Обновление скачано и проверено. Нажмите «Установить».");
  auto showing =
      gateway->show(kUpdateReadyNotificationId, title, body, QString::fromUtf8(dumpJson(payload)), QString(), buttons);
  co_await showing;
}

// The pending tasks queue's sender: an authenticated POST of the item's body, the answer as the
// REST client decoded it (a failure propagates to the queue, which counts or drops the item).
QCoro::Task<Json> postPendingTask(QPointer<ApiService> api, PendingTaskItem item) {
  if (!api) throw AppException(QStringLiteral("the REST client is gone"));
  auto posting = api->post(item.endpoint, item.payload);
  Json answer = co_await posting;
  co_return answer;
}

// The answer of a window that has no way to ask.
QCoro::Task<bool> declined() { co_return false; }

// The router of server events of a window that took the main window's place, started as the
// first frame and the session's start start it in a main window: the host call listeners, its
// own set-up, and the stream with the session's token.
QCoro::Task<void> startTakenOverRouter(QPointer<NotificationService> router, bool signedIn) {
  try {
    if (!router) co_return;
    auto listening = router->initializeNativeCallListenersEarly();
    co_await listening;
    if (!router) co_return;
    auto starting = router->initialize();
    co_await starting;
    if (!router || !signedIn) co_return;
    auto connecting = router->onAuthReady();
    co_await connecting;
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ CALL_ENGINE: the router of server events did not start"),
                            QString::fromUtf8(error.what()));
  }
}

}  // namespace

ServiceGraph::ServiceGraph(ProcessServices& services, Options options, QObject* parent)
    : QObject(parent),
      _services(services),
      _options(std::move(options)),
      _search(std::make_unique<SearchServiceBinding>()) {}

ServiceGraph::~ServiceGraph() { dispose(); }

bool ServiceGraph::isTestMode() {
  static const bool testMode = [] {
    const QByteArray value = qgetenv("TAMRIX_TEST_MODE");
    return !value.isEmpty() && value != "0";
  }();
  return testMode;
}

void ServiceGraph::logStep(const QString& service) { remoteLogger().i(QStringLiteral("🧩 GRAPH: ") + service); }

RouterAuthState& ServiceGraph::routerAuthState() const { return *_auth; }

PostFrameInitializer::OfflineQueueWiring ServiceGraph::offlineQueueWiring() const {
  PostFrameInitializer::OfflineQueueWiring wiring;
  QPointer<ConnectivityProvider> connectivity(_connectivity.get());
  wiring.online = [connectivity] { return connectivity && connectivity->status() == AppConnectionStatus::online; };
  wiring.sender = ChatService::queueSender(_chat.get());
  wiring.pendingTaskSender = [api = QPointer<ApiService>(_api.get())](PendingTaskItem item) {
    return postPendingTask(api, std::move(item));
  };
  return wiring;
}

void ServiceGraph::build() {
  if (_built) throw std::logic_error("the service graph is built once");
  _built = true;

  logStep(QStringLiteral("ConnectivityProvider"));
  _networkLinks = std::make_unique<SystemNetworkLinkSource>();
  _connectivity = std::make_unique<ConnectivityProvider>(_services.clock(), _networkLinks.get());
  _connectivity->initialize();
  // The queues that wait for the network are kicked when it returns (the offline queue exists once
  // the box store is open).
  ProcessServices* process = &_services;
  ConnectivityProvider::QueueKicks kicks;
  kicks.offlineMessages = [process] {
    if (OfflineQueueService* queue = process->offlineQueue()) queue->onConnectivityRestored();
  };
  kicks.pendingTasks = [process] { process->pendingTasks().onConnectivityRestored(); };
  // The upload queue takes up its waiting files when the network returns.
  kicks.uploads = [queue = &_services.uploadQueue()] { queue->onConnectivityRestored(); };
  kicks.callHangups = [this] {
    if (_calls) _calls->onNetworkRestored();
  };
  _connectivity->setQueueKicks(std::move(kicks));

  logStep(QStringLiteral("ApiService"));
  ApiService::Options apiOptions;
  apiOptions.connectivityProvider = _connectivity.get();
  apiOptions.clock = &_services.clock();
  _api = std::make_unique<ApiService>(apiOptions);
  // Requests go over QUIC where the per-service routing wants it, and fall back to HTTPS.
  _api->setQuicAttemptPolicy(std::make_shared<QuicApiTransportPolicy>(&_services.preferences()));
  // The instance's message key store (its process services own it); the session, the REST
  // client's key repair and every open conversation share it.
  _encryption = _services.sharedEncryption();
  _api->setRepairKeySigner(std::make_shared<EncryptionRepairKeySigner>(_encryption));
  // Requests sent before the id is known go without it.
  _readDeviceIdInto(_services.sharedDeviceIds(), _api.get());
  // Task requests name the server a task lives on; the task cards of every chat share one store.
  _api->setTaskOwnerRouting(TaskOwnerHost::routing());
  _tasks = std::make_unique<TaskService>(*_api, _services.clock());
  _chatCreation = std::make_unique<ChatCreationService>(*_api);
  _telegramImports = std::make_unique<TelegramSubscriptionIntentService>();
  _contactsApi = std::make_unique<ContactsApi>(*_api);
  _profileApi = std::make_unique<ProfileApi>(*_api);
  _taskCards = std::make_unique<TaskCardStore>(_services.clock(), TaskCardStore::serviceFetch(_tasks.get()));

  // The notification channels: the session opens them once signed in, so they come before it.
  logStep(QStringLiteral("SseNotificationService"));
  logStep(QStringLiteral("ClientNetworkPolicyService"));
  logStep(QStringLiteral("ClientRuntimeControlService"));
  _notificationChannels =
      std::make_unique<NotificationChannels>(*_api, _services.preferences(), _services.tokens(), _services.clock());
  _notificationChannels->runtimeControl().setDeviceIdHelper(&_services.deviceIds());
  // The self-updater's one download path: the server's package actions and the window's update
  // provider both download the Linux package through it, into the updater's own folder, and both
  // take only what passed the publisher's signature check.
  LinuxUpdateService::Options updateOptions;
  updateOptions.updateDir = UpdateFilesPaneModel::defaultFolder();
  updateOptions.clock = &_services.clock();
  _updateService = std::make_unique<LinuxUpdateService>(*_api, std::move(updateOptions));
  UpdateServiceSimple::Options packageOptions;
  packageOptions.updateDir = UpdateFilesPaneModel::defaultFolder();
  packageOptions.clock = &_services.clock();
  _updateCoordinator = std::make_unique<UpdateDownloadCoordinator>(
      *_updateService, std::make_unique<UpdateServiceSimple>(*_api, std::move(packageOptions)));
  _notificationChannels->runtimeControl().setUpdateCoordinator(_updateCoordinator.get());
  // A package the server's actions fetched is announced with an "Установить" button: its action
  // ("update_install") reaches the notification router, which installs through the updater, which
  // the coordinator has told of the package.
  QPointer<LocalNotificationsGateway> updateNotices(&_services.notificationsGateway());
  QPointer<UpdateDownloadCoordinator> updateChecks(_updateCoordinator.get());
  _notificationChannels->runtimeControl().onUpdateReadyNotification = [updateNotices,
                                                                       updateChecks](RuntimeUpdateReadyInfo info) {
    return showUpdateReady(updateNotices, updateChecks, std::move(info));
  };

  // The contact book of the signed-in account; the session rebinds it.
  logStep(QStringLiteral("ContactsService"));
  ContactsService::Deps contactsDeps;
  contactsDeps.api = _api.get();
  contactsDeps.secureStorage = &_services.secureStorage();
  contactsDeps.preferences = &_services.preferences();
  contactsDeps.localCache = [process] { return process->localCache(); };
  contactsDeps.keys = &_services.keys();
  contactsDeps.clock = &_services.clock();
  // Step G of a sync: the contacts' pictures are checked against the server in the background.
  contactsDeps.refreshAvatars = [process](const QStringList& urls) { process->avatarCache().silentRefreshAll(urls); };
  _contacts = std::make_unique<ContactsService>(contactsDeps);
  _contactsScope = std::make_unique<ContactsScopeAdapter>(*_contacts);

  logStep(QStringLiteral("AuthProvider"));
  AuthProvider::Services authServices{*_api,
                                      _services.keys(),
                                      _services.tokens(),
                                      _services.accountProfiles(),
                                      _services.activeSlot(),
                                      _services.deviceIds(),
                                      _services.preferences(),
                                      _services.clock(),
                                      remoteLogger(),
                                      _encryption};
  authServices.notifications = _notificationChannels.get();
  authServices.contacts = _contactsScope.get();
  // The session's tokens and base URL reach the media and avatar caches through these.
  // The local store is read at each use: a box store that failed at start-up may open later.
  _sessionCaches = std::make_unique<LocalCacheSessionCaches>([process] { return process->localCache(); });
  _sessionCaches->attachAvatarCache(&_services.avatarCache());
  authServices.mediaCaches = _sessionCaches.get();
  _auth = std::make_unique<AuthProvider>(authServices);
  // The per-account stores and the end-to-end services read the signed-in user from the
  // installation's identity; it follows the session: a sign-in, a refreshed record, a sign-out.
  // Without the numeric user no wrapped key of a received message is found as the user's own.
  {
    ActiveSlotIdentity* identity = &_services.identity();
    AuthProvider* auth = _auth.get();
    const auto followSession = [identity, auth] {
      identity->setUser(auth->numericUserId(), auth->currentUser().value_or(Json()));
    };
    followSession();
    QObject::connect(auth, &AuthProvider::changed, auth, followSession);
  }
  // On a 401 outside the sign-in endpoints the REST client asks the session once for a new token.
  _auth->installReauthenticationHook();
  _startupPorts = std::make_unique<AuthProviderStartupPorts>(*_auth, _services.tokens(), _services.accountProfiles());

  if (_options.selectServer && AppConfig::serverUrlOverride()) {
    // A run pinned to one server (a local development service) keeps it.
    logStep(QStringLiteral("ServerSelection (kept the configured server)"));
  } else if (_options.selectServer) {
    // Measured in the background while the rest starts; requests use the default server until then.
    logStep(QStringLiteral("ServerSelection"));
    ApiConfig::selectBestServer();
  }

  // Chat-level end-to-end encryption over the graph's one key store; the chat, call and voice
  // code reach it through the unified facade.
  logStep(QStringLiteral("MessageEncryptionService"));
  _messageEncryption = std::make_unique<MessageEncryptionService>(_encryption, _services.contactKeys(),
                                                                  _services.deviceIds(), _services.clock());
  logStep(QStringLiteral("UnifiedDecryptService"));
  _unifiedDecrypt = std::make_unique<UnifiedDecryptService>(*_messageEncryption);
  // The process-wide decrypted-media cache follows the active account.
  _services.decryptedMedia().configure(_services.paths().appSupportDir(), _services.clock());
  _services.decryptedMedia().attach(_services.activeSlot(), &_services.accountProfiles());
  // The chat picker's list belongs to one account: a switch or a sign-out forgets it.
  QObject::connect(&_services.activeSlot(), &ActiveSlot::changed, &_services.activeSlot(),
                   [](const std::optional<QString>&) { ChatPickerCache::shared().clear(); });

  // The notes of the active account; its REST client is attached by the screens that need it once
  // someone is signed in, and its sends go through the chat service built next.
  logStep(QStringLiteral("NotesChatService"));
  _notes = std::make_unique<NotesChatService>(_services.preferences(), _services.clock(),
                                              &ImeInsetsController::instance(), _services.activeSlot().current());
  // A note's recorded, pasted or picked files are kept in the data folder until the note goes: the
  // private temporary folder they come from is emptied when the program quits.
  _notes->setFilesRoot(_services.paths().dataDir() + QStringLiteral("/notes_files"));
  QObject::connect(&_services.activeSlot(), &ActiveSlot::changed, _notes.get(),
                   [notes = _notes.get()](const std::optional<QString>& slot) { notes->setActiveSlot(slot); });
  _notesPorts = std::make_unique<NotesChatPorts>(*_notes, [graph = QPointer<ServiceGraph>(this)]() -> ChatService* {
    return graph ? graph->_chat.get() : nullptr;
  });
  _notes->setSender(_notesPorts.get());

  // The chat facade with its REST client and the realtime channel the session connects after
  // sign-in (with the cache and unread listeners) and drops at sign-out.
  logStep(QStringLiteral("ChatService"));
  platform::Preferences* prefs = &_services.preferences();
  _realtimeSession = std::make_unique<AuthRealtimeSession>(*_auth);
  _realtimeAddressing = std::make_unique<ApiConfigRealtimeAddressing>(_api.get());
  _realtimeRouting = std::make_unique<QuicRealtimeRouting>(prefs);
  _transportPreferences = std::make_unique<TransportPreferenceCache>(prefs, _services.clock());
  _chat = std::make_unique<ChatService>(
      *_api, _services.identity(), *_messageEncryption,
      ChatService::RealtimeParts{*_realtimeSession, *_realtimeAddressing, *_realtimeRouting, *_transportPreferences},
      [process] { return process->localCache(); }, _services.clock(), _services.sentBodies());
  _chat->realtimeChatService().setQuicTransportFactory(
      QuicRealtimeChatService::factory(*_realtimeAddressing, *_realtimeRouting, _services.clock()));
  _chat->setUnreadCounts(&_services.unreadCounts());
  // Task comments and deletions reach the open task views of every window.
  QObject::connect(&_chat->realtimeChatService(), &RealtimeChatService::taskEvent, &_services.taskEvents(),
                   &TaskEventsService::publish);
  _auth->setChatService(_chat.get());
  _notificationChannels->setRealtimeChannel(_chat.get());

  if (_runsCallEngine()) {
    _buildCallService();
  } else {
    // The profile's calls run in its main window's process: this one reaches them there.
    logStep(QStringLiteral("RemoteCallEngine"));
    _remoteCalls = std::make_unique<RemoteCallEngine>(*_options.profileChannel);
    // When the main window ends this one may take its place, as the next start would.
    connect(_options.profileChannel, &platform::ProfileChannel::becameOwner, this, [this] { _takeOverCallEngine(); });
  }

  logStep(QStringLiteral("FullscreenOverlayProvider"));
  _fullscreenOverlay = std::make_unique<FullscreenOverlayProvider>();

  _buildAppRouter();

  // The chat list follows the session from here on (it is no service of the graph's own).
  _chatList = std::make_unique<SignedInChatList>(*this);

  if (_options.isMainWindow && _calls && !_options.testMode) _configureMainWindowServices();
}

QCoro::Task<void> ServiceGraph::_readDeviceIdInto(std::shared_ptr<DeviceIdHelper> ids, ApiService* api) {
  QPointer<ApiService> guard(api);
  try {
    const QString id = co_await ids->getDeviceId();
    if (guard) guard->setClientDeviceId(id);
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ MAIN: device id unavailable: ") + QString::fromUtf8(error.what()));
  }
}

namespace {

// A chat of the stored chat list, by its id; none without the list or the chat.
QCoro::Task<std::optional<Json>> cachedChatOf(QPointer<LocalCacheService> cache, int64_t chatId) {
  if (!cache) co_return std::nullopt;
  const std::optional<LocalCacheService::MessageList> chats = co_await cache->getCachedChatsAsync();
  if (!chats) co_return std::nullopt;
  for (const Json& chat : *chats)
    if (chat.is_object() && chat.value("id", Json()).is_number_integer() && chat["id"].get<int64_t>() == chatId)
      co_return chat;
  co_return std::nullopt;
}

// The call's QUIC signaling channels: one per call that asks, to the relay of the REST host on
// the QUIC gateway's UDP port (the one every QUIC client of the program dials).
CallSignalingSender::Transport callSignalingTransport(ApiService* api, Clock* clock, NetworkLinkSource* links) {
  CallSignalingSender::Transport transport;
  transport.quic = CallQuicSignalingChannel::factory([api, clock, links]() {
    QuicCallSignalingService::Connectivity connectivity;
    connectivity.checkLinks = [links] { return links->checkLinks(); };
    connectivity.watch = [links](QObject* context, std::function<void(const NetworkLinks&)> onChange) {
      return QObject::connect(links, &NetworkLinkSource::linksChanged, context, std::move(onChange));
    };
    return std::make_shared<QuicCallSignalingService>(
        QuicCallSignalingService::Collaborators{*api, *clock, DnsResolverCache::instance(), std::move(connectivity),
                                                AppLifecycle::instance(), remoteLogger()},
        QuicLibrary::clientDefaults(), QuicServerAddressing::port());
  });
  return transport;
}

}  // namespace

void ServiceGraph::_buildCallService() {
  logStep(QStringLiteral("CallService"));
  Clock& clock = _services.clock();
  _callHealthProbe = std::make_unique<HttpHealthProbe>(clock);
  // The WebSocket channel every call starts on.
  _callSignaling = std::make_unique<CallSignalingService>(*_api, clock);
  // The key manager logs into the call's UI log, which exists once the service does.
  auto logSink = std::make_shared<QPointer<CallService>>();
  _callKeys = std::make_unique<CallEncryptionManager>(
      CallEncryptionManager::Collaborators{*_api, _services.identity(), *_unifiedDecrypt, *_encryption,
                                           _services.contactKeys(), _services.deviceIds(), clock},
      [logSink](const QString& line) {
        if (*logSink) (*logSink)->addUiLog(line);
      });
  AuthProvider* auth = _auth.get();
  CallJoinFlow::Account account;
  account.userId = [auth] { return auth->numericUserId(); };
  account.slotId = [auth] { return auth->userId(); };
  ApiService* api = _api.get();
  // A video call holds the display awake through the desktop's screen saver.
  _callWakeLock = std::make_unique<ScreenSaverWakeLock>(QDBusConnection::sessionBus());
  ScreenSaverWakeLock* wakeLock = _callWakeLock.get();
  // The call's media: WebRTC, one audio manager with its tones, the QUIC media's audio bridge.
  _callMedia = std::make_unique<CallMediaAssembly>(
      CallMediaAssembly::Services{_services.hostChannel(), _services.audioRoutes(), remoteLogger(), clock,
                                  callMediaSourcesFromEnvironment(QProcessEnvironment::systemEnvironment()),
                                  [] { return std::unique_ptr<CallTonePlayer>(std::make_unique<QtAudioTonePlayer>()); },
                                  _services.voicePersonas()});
  // The call's WebRTC video reaches the tiles through the registry the QUIC video host fills.
  _callMedia->webrtc().setVideoTextures(&_services.videoTextures());
  // A call's microphone and camera: probed and captured from the sources the WebRTC path uses,
  // asked of the host only when a probe fails.
  CallMediaAccess::Ports localMedia =
      CallMediaAccess::webRtcPorts(_callMedia->webrtc(), _services.permissions(), &_callMedia->audioManager());
  CallService::Collaborators calls{*_api,
                                   _services.deviceIds(),
                                   *_callHealthProbe,
                                   clock,
                                   *_callSignaling,
                                   _callKeys.get(),
                                   &remoteLogger(),
                                   std::move(account),
                                   [api] { return api->token(); },
                                   _callMedia->ports(),
                                   CallSignalingSender::Transport{},
                                   {},
                                   {},
                                   &_services.preferences(),
                                   [wakeLock](bool on) { return wakeLock->set(on); },
                                   std::move(localMedia),
                                   &_services.hostChannel()};
  // A call whose route is QUIC runs its signaling and its audio over the call relay's QUIC
  // connection: a new channel per call, and the QUIC media pipeline on the QUIC audio bridge.
  calls.transport = callSignalingTransport(_api.get(), &clock, _networkLinks.get());
  NativeAudioBridge* quicAudio = &_callMedia->quicAudioBridge();
  calls.quicAudioBridge = quicAudio;
  platform::Preferences* callPrefs = &_services.preferences();
  const VoicePcmProcessor* voice = &_services.voiceProcessor();
  auto opus = std::make_shared<OpusCodecService::Library>();
  calls.makeQuicMedia = [quicAudio, &clock, callPrefs, voice, opus](bool conference, uint16_t senderId) {
    return std::make_unique<QuicMediaService>(
        QuicMediaService::Services{*quicAudio, clock, remoteLogger(), *callPrefs, opus, voice, true}, conference,
        senderId);
  };
  QPointer<ConnectivityProvider> connectivity(_connectivity.get());
  calls.vpnInPath = [connectivity] {
    return connectivity && (connectivity->hasVpnInPath() || connectivity->networkType() == NetworkType::vpn);
  };
  // An invite addressed to another saved account switches to it the way the account menu does.
  AccountProfilesService* profiles = &_services.accountProfiles();
  auto switcher = std::make_shared<AuthProviderAccountPorts>(*auth, *profiles, clock);
  calls.resolveActiveSlotByUserId = [profiles](int64_t userId) { return profiles->resolveActiveSlotByUserId(userId); };
  calls.switchToAccount = [switcher](QString slotId) { return switcher->switchToAccount(std::move(slotId)); };
  ProcessServices* process = &_services;
  calls.cachedAvatarForSlot = [process](const QString& slot) -> std::optional<QString> {
    LocalCacheService* cache = process->localCache();
    return cache ? cache->getAvatarUrl(slot) : std::nullopt;
  };
  calls.cachedChat = [process](int64_t chatId) {
    return cachedChatOf(QPointer<LocalCacheService>(process->localCache()), chatId);
  };
  // The call's frame keys go to the WebRTC cryptors; the direct key exchange reads and stores keys.
  calls.webrtc = &_callMedia->webrtc();
  calls.keyStores =
      DirectKeyExchange::Keys{_encryption.get(), &_services.keys(), &_services.e2eSecrets(), &_services.contactKeys()};
  // The call's audio side, and the names of its participants.
  calls.audio = &_callMedia->audioManager();
  ContactsService* contacts = _contacts.get();
  calls.loadStoredContacts = [contacts] { return contacts->loadLocalContacts(); };
  calls.currentUserProfile = [auth] { return auth->currentUser().value_or(Json()); };
  // The call's QoS reads the network type and the VPN.
  calls.connectivity = _connectivity.get();
  // The call screen opens on this window's router, built after the call service and replaced with
  // the root view.
  QPointer<ServiceGraph> navigationGraph(this);
  calls.navigation = [navigationGraph] {
    NavigationContext context;
    if (navigationGraph && navigationGraph->_appRouter) context.router = &navigationGraph->_appRouter->router();
    return context;
  };
  _calls = std::make_unique<CallService>(std::move(calls));
  // One profile rings in one process: the main window's. A second window's incoming poll would
  // ring every invite a second time, and record it, a second time.
  if (!_options.isMainWindow) _calls->incomingPoll().setEnabled(false);
  // A running call restarts ICE when the machine's network changes under it.
  _calls->webrtcPath().attachConnectivity(_connectivity.get());
  // The call history lives in the process's box store once storage is set up.
  ProcessServices* services = &_services;
  _calls->attachHistoryStorage([services] { return services->boxStore(); }, &_services.activeSlot());
  *logSink = _calls.get();
  _callMedia->bindCall(_calls.get());
  QPointer<ServiceGraph> graph(this);
  _callScreen = std::make_unique<CallServiceScreenPort>(
      *_calls,
      [graph] {
        NavigationContext context;
        if (graph && graph->_appRouter) context.router = &graph->_appRouter->router();
        return context;
      },
      CallServiceScreenPort::Sources{_api.get(), _contacts.get(), &_callMedia->audioManager(), &_callMedia->webrtc()});
  // The call panel's quick reply, its encryption line and the call screen it opens, its quality
  // and its sound output.
  fillCallPanelControls(CallPanelReach{*_calls, _chat->chatApiService(), *_callScreen, &_callMedia->webrtc(),
                                       [graph] {
                                         NavigationContext context;
                                         if (graph && graph->_appRouter) context.router = &graph->_appRouter->router();
                                         return context;
                                       },
                                       &_services.soundServer()});
  // The network policy's reloads of the call settings.
  _notificationChannels->setCallService(_calls.get());
  // The profile's other windows place their calls and open the call screen here.
  if (_options.profileChannel && _options.profileChannel->role() == platform::ProfileChannel::Role::owner) {
    _callEngineHost = std::make_unique<CallEngineHost>(*_options.profileChannel, *_calls, [graph] {
      NavigationContext context;
      if (graph && graph->_appRouter) context.router = &graph->_appRouter->router();
      return context;
    });
  }
}

bool ServiceGraph::_runsCallEngine() const {
  return !_options.profileChannel || _options.profileChannel->role() != platform::ProfileChannel::Role::member;
}

void ServiceGraph::_buildAppRouter() {
  logStep(QStringLiteral("AppRouter"));
  // The call route's guard reads the graph's call service.
  QPointer<ServiceGraph> graph(this);
  CallRouteStateLookup callState = [graph]() -> const CallRouteState* {
    return graph && graph->_calls ? graph->_calls.get() : nullptr;
  };
  _appRouter = std::make_unique<AppRouter>(*_auth, _options.initialRoute, _fullscreenOverlay.get(), callState);
  if (_options.isMainWindow) _initializeMenuActions();
}

void ServiceGraph::_initializeMenuActions() {
  logStep(QStringLiteral("NativeMenuActionsService"));
  // The menu follows the newest router; a graph that went takes its navigation with it.
  QPointer<ServiceGraph> graph(this);
  _services.menuActions().initialize([graph](const QString& location) {
    if (!graph || !graph->_appRouter) throw std::runtime_error("no router");
    graph->_appRouter->router().go(location);
  });
}

void ServiceGraph::_takeOverCallEngine() {
  if (!_built || _disposed || _calls) return;
  remoteLogger().w(QStringLiteral("📞 CALL_ENGINE: the profile's main window ended; this window runs its calls now"));
  _options.isMainWindow = true;
  // As a start of this window in the main one's place: the call engine (it polls the server's
  // open invites at once), the answers to the profile's other windows, the menu and the router
  // of server events.
  _buildCallService();
  if (_remoteCalls && _callEngineHost) _remoteCalls->adopt(*_calls, *_callEngineHost);
  if (_registry) {
    _registry->provideValue<CallService>(QStringLiteral("CallService"), _calls.get());
    _registry->provideValue<CallSecurityControl>(QStringLiteral("CallSecurityControl"), _calls.get());
    if (SearchService* search = _registry->read<SearchService>()) _calls->history().setSearchService(search);
  }
  _initializeMenuActions();
  if (!_options.testMode && !_mainWindowWired) {
    _configureMainWindowServices();
    if (_registry) {
      QPointer<ServiceAnnouncementProvider> banner = _registry->read<ServiceAnnouncementProvider>();
      _notificationService->setAnnouncementSink([banner](const Json& data) {
        if (banner) banner->showAnnouncement(data);
      });
      _notificationService->setUpdateProvider(QPointer<UpdateProvider>(_registry->read<UpdateProvider>()));
    }
    startTakenOverRouter(_notificationService.get(), _auth->hasSession());
  }
  Q_EMIT callEngineBuilt();
}

void ServiceGraph::_configureMainWindowServices() {
  // The notification router of the main window. The connection autopilot joins with the call
  // service, whose activity it needs.
  logStep(QStringLiteral("NotificationService"));
  NotificationService::Deps deps;
  deps.prefs = &_services.preferences();
  deps.clock = &_services.clock();
  deps.lifecycle = &AppLifecycle::instance();
  deps.sse = &_notificationChannels->sse();
  deps.networkPolicy = &_notificationChannels->networkPolicy();
  deps.runtimeControl = &_notificationChannels->runtimeControl();
  deps.tokens = &_services.tokens();
  AccountProfilesService* profiles = &_services.accountProfiles();
  deps.activeAccounts = [profiles] { return profiles->getActiveAccounts(); };
  deps.deviceIds = &_services.deviceIds();
  deps.unreadCounts = &_services.unreadCounts();
  deps.notifications = &_services.notificationsGateway();
  deps.contacts = _contacts.get();
  deps.nativeCalls = &_services.nativeCallNotifications();
  deps.accountProfiles = profiles;
  AuthProvider* auth = _auth.get();
  // Taps and session events move this window's own router: the newest one after a replaced root
  // view, none once the graph is gone.
  QPointer<ServiceGraph> graph(this);
  const auto windowRouter = [graph]() -> Router* {
    return graph && graph->_appRouter ? &graph->_appRouter->router() : nullptr;
  };
  deps.session.hasNavigator = [windowRouter] { return windowRouter() != nullptr; };
  deps.session.signedInSlotId = [auth] { return auth->userId(); };
  deps.session.signedInUserId = [auth]() -> std::optional<QString> {
    const std::optional<Json>& user = auth->currentUser();
    if (!user || !user->is_object() || !user->contains("id") || (*user)["id"].is_null()) return std::nullopt;
    const Json& id = (*user)["id"];
    return id.is_string() ? QString::fromStdString(id.get<std::string>()) : QString::fromUtf8(dumpJson(id));
  };
  // A tap meant for another saved account switches to it the way the account menu does.
  auto switcher = std::make_shared<AuthProviderAccountPorts>(*auth, *profiles, _services.clock());
  deps.session.switchToAccount = [switcher](QString slotId) { return switcher->switchToAccount(std::move(slotId)); };
  deps.localCache = _services.localCache();
  deps.session.logout = [auth] { return auth->logout(); };
  deps.session.go = [windowRouter](QString location) {
    if (Router* router = windowRouter()) router->go(location);
  };
  deps.callNavigation = rootHostCallNavigation([windowRouter] {
    NavigationContext context;
    context.router = windowRouter();
    return context;
  });
  _notificationService = std::make_unique<NotificationService>(std::move(deps));
  _notificationService->setApiService(_api.get());
  _notificationService->setConnectivityProvider(_connectivity.get());
  // Invites and the server's call events reach the call service from here on.
  _notificationService->setCallService(&_calls->routerPort());
  _notificationService->setChatService(_chat.get());
  _notificationService->initializeActionsHandler(_api.get());
  _auth->setNotificationHooks(_notificationService.get());

  logStep(QStringLiteral("ConnectionAutopilotService"));
  _autopilot =
      std::make_unique<ConnectionAutopilotService>(*_realtimeSession, _calls->activity(), *_chat, *_connectivity,
                                                   _notificationChannels->sseAssist(), _services.clock());
  _autopilot->start();
  _mainWindowWired = true;
}

void ServiceGraph::publish(ServiceRegistry& registry) {
  platform::Preferences* prefs = &_services.preferences();
  if (!_brightness) _brightness = std::make_unique<platform::DesktopColorScheme>();
  platform::PlatformBrightness* brightness = _brightness.get();
  const QString backgrounds = _services.paths().dataDir() + QStringLiteral("/chat_backgrounds");

  ApiService* api = _api.get();
  registry.provideValue<ApiService>(QStringLiteral("ApiService"), api);
  registry.provideValue<MessageEncryptionService>(QStringLiteral("MessageEncryptionService"), _messageEncryption.get());
  registry.provideValue<UnifiedDecryptService>(QStringLiteral("UnifiedDecryptService"), _unifiedDecrypt.get());
  registry.provideValue<AuthProvider>(QStringLiteral("AuthProvider"), _auth.get());
  registry.provideValue<ChatService>(QStringLiteral("ChatService"), _chat.get());
  registry.provideValue<ContactsService>(QStringLiteral("ContactsService"), _contacts.get());
  if (_calls) registry.provideValue<CallService>(QStringLiteral("CallService"), _calls.get());
  // The conversation's call buttons, "Позвонить", the call card's call-back and the navigation
  // intents reach the call service through this port (the main window's, from another window).
  registry.provideValue<CallNavigationPort>(QStringLiteral("CallNavigationPort"), callNavigation());
  // The splash check's and the wizard's views of the same session.
  registry.provideValue<SplashSession>(QStringLiteral("SplashSession"), _startupPorts.get());
  registry.provideValue<SplashAccounts>(QStringLiteral("SplashAccounts"), _startupPorts.get());
  registry.provideValue<OnboardingAccountCreator>(QStringLiteral("OnboardingAccountCreator"), _startupPorts.get());
  registry.provideCreated<ThemeProvider>(QStringLiteral("ThemeProvider"), [prefs, brightness, backgrounds] {
    return std::make_unique<ThemeProvider>(*prefs, *brightness, backgrounds);
  });
  registry.provideCreated<ServerProvider>(QStringLiteral("ServerProvider"),
                                          [api, prefs] { return std::make_unique<ServerProvider>(*api, *prefs); });
  registry.provideCreated<QuicSettingsProvider>(QStringLiteral("QuicSettingsProvider"),
                                                [] { return std::make_unique<QuicSettingsProvider>(); });
  // The call security the settings read and change is the call service's own.
  if (_calls) registry.provideValue<CallSecurityControl>(QStringLiteral("CallSecurityControl"), _calls.get());
  registry.provideValue<ConnectivityProvider>(QStringLiteral("ConnectivityProvider"), _connectivity.get());
  registry.provideCreated<InterfaceSettingsProvider>(QStringLiteral("InterfaceSettingsProvider"), [prefs] {
    auto provider = std::make_unique<InterfaceSettingsProvider>(*prefs);
    provider->loadSettings();
    return provider;
  });
  registry.provideCreated<PerformanceSettingsProvider>(QStringLiteral("PerformanceSettingsProvider"), [prefs] {
    auto provider = std::make_unique<PerformanceSettingsProvider>(*prefs);
    provider->loadSettings();
    return provider;
  });
  registry.provideCreated<LanguageProvider>(QStringLiteral("LanguageProvider"), [prefs] {
    auto provider = std::make_unique<LanguageProvider>(*prefs);
    provider->initialize();
    return provider;
  });
  // The self-updater over the graph's one download path; the window hands it the ready presenter.
  Clock* updateClock = &_services.clock();
  CallService* updateCalls = _calls.get();
  UpdateDownloadCoordinator* updateDownloads = _updateCoordinator.get();
  registry.provideCreated<UpdateProvider>(QStringLiteral("UpdateProvider"), [updateDownloads, updateClock,
                                                                             updateCalls] {
    UpdateProviderImpl::Options providerOptions;
    providerOptions.clock = updateClock;
    // An install restarts the program: it waits for a running call to end.
    QPointer<CallService> calls(updateCalls);
    providerOptions.callInProgress = [calls] { return calls && calls->hasActiveCall(); };
    auto provider = std::make_unique<UpdateProviderImpl>(*updateDownloads, providerOptions);
    if (updateCalls) {
      UpdateProviderImpl* updater = provider.get();
      QObject::connect(updateCalls, &CallService::statusChanged, updater, [updater] { updater->callStateChanged(); });
    }
    return provider;
  });
  registry.provideCreated<AppIconProvider>(QStringLiteral("AppIconProvider"), [prefs] {
    auto provider = std::make_unique<AppIconProvider>(*prefs);
    provider->initialize();
    return provider;
  });
  registry.provideValue<FullscreenOverlayProvider>(QStringLiteral("FullscreenOverlayProvider"),
                                                   _fullscreenOverlay.get());
  registry.provideCreated<ChatFolderProvider>(QStringLiteral("ChatFolderProvider"),
                                              [] { return std::make_unique<ChatFolderProvider>(); });
  // Fed by the notification router's `service_announcement` events; shown by the main screen.
  registry.provideCreated<ServiceAnnouncementProvider>(QStringLiteral("ServiceAnnouncementProvider"), [prefs] {
    return std::make_unique<ServiceAnnouncementProvider>(*prefs);
  });
  if (_notificationService) {
    QPointer<ServiceAnnouncementProvider> banner = registry.read<ServiceAnnouncementProvider>();
    _notificationService->setAnnouncementSink([banner](const Json& data) {
      if (banner) banner->showAnnouncement(data);
    });
    // The "update_install" notification action installs through the window's updater.
    _notificationService->setUpdateProvider(QPointer<UpdateProvider>(registry.read<UpdateProvider>()));
  }
  // The window's search service: made at once and its index loaded without waiting; it goes with
  // the window's registry, and the binding the conversations read reads none from then on.
  platform::BoxStore* boxes = _services.boxStore();
  ActiveSlotIdentity* identity = &_services.identity();
  Clock* clock = &_services.clock();
  // A removed account's index goes with it.
  AccountProfilesService* profiles = &_services.accountProfiles();
  registry.provideCreated<SearchService>(QStringLiteral("SearchService"), [boxes, identity, clock, profiles] {
    auto search = std::make_unique<SearchService>(boxes, *identity, *clock);
    search->followAccountRemovals(*profiles);
    return search;
  });
  if (SearchService* search = registry.read<SearchService>()) {
    search->initialize();
    search->attachNotesSource(_notes.get());
    _search->bind(search);
    // The call history's documents go into the window's index from here on.
    if (_calls) _calls->history().setSearchService(search);
  }
  // The two device codes a scanned picture may hold: a link code is read here and opens
  // "/device-link/scan", a sign-in code is approved by this window's account.
  if (!_deviceLinkQr) _deviceLinkQr = std::make_unique<DeviceLinkQrPayload>();
  registry.provideValue<DeviceLinkQrReader>(QStringLiteral("DeviceLinkQrReader"), _deviceLinkQr.get());
  ApiService* signInApi = _api.get();
  ProcessServices* process = &_services;
  QPointer<ServiceGraph> self(this);
  auto confirm = _options.confirmQrSignIn;
  registry.provideCreated<QrLoginHandler>(QStringLiteral("QrLoginHandler"), [signInApi, process, self, confirm] {
    return std::make_unique<QRLoginService>(QRLoginService::Ports{
        *signInApi, process->secureStorage(), process->tokens(), process->preferences(),
        [ids = process->sharedDeviceIds()] { return ids->getDeviceId(); },
        [ids = process->sharedDeviceIds()] { return ids->getDeviceName(); },
        [confirm](QString title, QString text) { return confirm ? confirm(title, text) : declined(); },
        // The approval goes on only while this window's services are there.
        [self] { return self && self->_registry; }, [](const QString& text) { AppNotificationService::success(text); },
        [](const QString& text) { AppNotificationService::error(text); }});
  });
  _registry = &registry;
}

void ServiceGraph::replace(const QString& initialRoute, bool isMainWindow) {
  if (initialRoute != _options.initialRoute) {
    _options.initialRoute = initialRoute;
    // The old router goes only after its page host has moved to the new one.
    std::unique_ptr<AppRouter> previous = std::move(_appRouter);
    _buildAppRouter();
    Q_EMIT appRouterReplaced();
    previous.reset();
  }
  const bool becameMain = isMainWindow && !_options.isMainWindow;
  _options.isMainWindow = isMainWindow;
  // The main window's wiring needs the call engine, which a window that joined the profile's
  // channel never builds.
  if (becameMain && _calls && !_options.testMode && !_mainWindowWired) _configureMainWindowServices();
}

void ServiceGraph::dispose() {
  if (_disposed || !_built) return;
  _disposed = true;
  _registry = nullptr;
  // The autopilot goes first, so it reconnects nothing the rest takes down.
  if (_autopilot) _autopilot->dispose();
  _chatList.reset();
  if (_connectivity) _connectivity->dispose();
  if (_auth) {
    _auth->dispose();
    _auth->setChatService(nullptr);
  }
  if (_notificationService) {
    _auth->setNotificationHooks(_notificationChannels.get());
    _notificationService->dispose();
  }
  if (_notificationChannels) {
    _notificationChannels->setCallService(nullptr);
    _notificationChannels->dispose();
  }
  if (_chat) _chat->disconnectWebSocket();
  // Last: the call's own tail ends on its own.
  _callEngineHost.reset();
  if (_calls) _calls->dispose();
  if (_callMedia) _callMedia->dispose();
}

}  // namespace tamrix

namespace tamrix {

ChatController* ServiceGraph::openConversation() const {
  return qobject_cast<ChatController*>(_openConversation.data());
}

void ServiceGraph::registerOpenConversation(ChatController* controller) { _openConversation = controller; }

void ServiceGraph::unregisterOpenConversation(ChatController* controller) {
  if (_openConversation == controller) _openConversation = nullptr;
}

CallNavigationPort* ServiceGraph::callNavigation() const {
  if (_calls) return _calls.get();
  return _remoteCalls.get();
}

WebRTCService* ServiceGraph::callWebRtc() const { return _callMedia ? &_callMedia->webrtc() : nullptr; }

}  // namespace tamrix
