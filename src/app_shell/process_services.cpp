/*
 * Builds the long-lived services of the program in dependency order and takes them down in a
 * chosen order. The constructor sets up what works without the box store: paths, preferences,
 * secret storage, the host channel with its handlers, account identity, keys, and queues that
 * still lack their box. The post-frame step openBoxStore later opens the store through the hive
 * initializer and calls attachBoxStore, which creates the services that need it and hands it to
 * those already waiting. Most objects refer to each other by plain reference or pointer, so a new
 * service has to be built after everything it takes. Several are also published through
 * process-wide setters, which the destructor partly withdraws.
 */
#include "app_shell/process_services.h"

#include "app_shell/active_slot_identity.h"
#include "app_shell/notification_router/native_call_notification_service.h"
#include "app_shell/startup/app_remote_logger_context.h"
#include "app_shell/startup/hive_initializer.h"
#include "app_shell/startup/session_bus_probe.h"
#include "calls/audio/voice_pcm_processor.h"
#include "calls/audio/voice_persona_service.h"
#include "calls/models/call_media_sources.h"
#include "calls/models/call_media_sources_environment.h"
#include "config/quic_routing_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/conversation/media/file_open_guard.h"
#include "features/tasks/controllers/pending_tasks_queue_impl.h"
#include "logging/logger.h"
#include "logging/remote_logger_service.h"
#include "platform/active_slot_host.h"
#include "platform/app_paths.h"
#include "platform/box_store.h"
#include "platform/desktop/notifications_native_host.h"
#include "platform/host_channel.h"
#include "platform/instance_profile.h"
#include "platform/linux/linux_audio_route_host.h"
#include "platform/linux/linux_call_audio_host.h"
#include "platform/linux/linux_call_video_host.h"
#include "platform/linux/linux_clipboard_host.h"
#include "platform/linux/linux_doc_thumbnail_host.h"
#include "platform/linux/linux_file_handler_host.h"
#include "platform/linux/linux_launcher_badge_host.h"
#include "platform/linux/linux_lifecycle_host.h"
#include "platform/linux/linux_native_overlay_host.h"
#include "platform/linux/linux_permissions_host.h"
#include "platform/linux/linux_quick_look_host.h"
#include "platform/linux/linux_share_intent_host.h"
#include "platform/linux/linux_sound_server.h"
#include "platform/preferences.h"
#include "platform/secure_store/file_secure_store.h"
#include "platform/secure_store/keychain_secure_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/video_texture_registry.h"
#include "services/account/account_profiles_service.h"
#include "services/account/active_slot.h"
#include "services/account/device_id_helper.h"
#include "services/account/token_manager.h"
#include "services/chat/drafts_service.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/chat/offline_queue_service.h"
#include "services/chat/unread_count_service.h"
#include "services/crypto/e2e_secret_store.h"
#include "services/crypto/encryption_service.h"
#include "services/crypto/key_cache_scope.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/host/media_session_coordinator.h"
#include "services/host/native_audio_route_service.h"
#include "services/host/native_dock_badge_service.h"
#include "services/host/native_document_actions_service.h"
#include "services/host/native_document_thumbnail_service.h"
#include "services/host/native_menu_actions_service.h"
#include "services/host/permission_service.h"
#include "services/host/share_intent_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/keys/key_service.h"
#include "services/keys/secure_storage_e2e_secret_store.h"
#include "services/media/avatar_cache_service.h"
#include "services/media/image_load_stats.h"
#include "services/media/media_cache_service.h"
#include "services/media/network_image_cache.h"
#include "services/media/video/video_playback_position_store.h"
#include "services/notifications/in_app_notification_service.h"
#include "services/notifications/local_notifications_gateway.h"
#include "services/playback/chat_video_playback_service.h"
#include "services/search/recent_input_history_service.h"
#include "services/storage/local_cache_service.h"
#include "services/storage/secure_storage_service.h"
#include "services/tasks/task_events_service.h"
#include "services/uploads/upload_queue_service.h"

namespace tamrix {

// Picks where secrets live when the caller supplies no store: the Secret Service if the session
// bus offers a usable one, otherwise files. The file choice is logged with its folder, and the
// constructor recognises it by type, which later leads initBanners to queue the unencrypted
// secrets notice.
std::unique_ptr<platform::SecureStore> ProcessServices::chooseSecureStore(const QString& dataDir) {
  if (SessionBusProbe::secretServiceUsable()) return std::make_unique<platform::KeychainSecureStore>();
  const QString folder = secretsFolder(dataDir);
  AppLogger::instance().w(
      QStringLiteral("⚠️ MAIN: Secret Service with a default collection is not available on the session bus; keys "
                     "and tokens are stored unencrypted in %1")
          .arg(folder));
  return std::make_unique<platform::FileSecureStore>(folder);
}

// Pure path arithmetic, nothing is created here: a data folder of /x gives /x/secrets.
QString ProcessServices::secretsFolder(const QString& dataDir) { return dataDir + QStringLiteral("/secrets"); }

// A clock passed in the options is kept as a pointer and not owned, so it has to outlive this
// object; without one the system clock serves. An empty appSupportRoot selects the default paths.
ProcessServices::ProcessServices(Options options)
    : _clock(options.clock ? options.clock : &Clock::system()),
      _paths(options.appSupportRoot.isEmpty() ? std::make_unique<platform::AppPaths>()
                                              : std::make_unique<platform::AppPaths>(options.appSupportRoot)) {
  const QString dataDir = _paths->dataDir();
  // The data folder comes first because the preferences, the file-based secrets and the outgoing
  // files all live under it. Failure here or on opening the preferences ends construction with an
  // exception, and since the object was never completed, its destructor body does not run.
  if (!platform::AppPaths::ensureDir(dataDir)) throw AppException(QStringLiteral("Cannot create ") + dataDir);
  QString error;
  _preferences = platform::Preferences::open(dataDir, &error);
  if (!_preferences) throw AppException(QStringLiteral("Cannot open the preferences store: ") + error);

  // The routing configuration is global and gets only a raw pointer, so the destructor has to take
  // it back before the preferences go.
  QuicRoutingConfig::setPreferences(_preferences.get());

  // A store given in the options wins, and the session bus is then not probed at all.
  _secureStore = options.secureStore ? std::move(options.secureStore) : chooseSecureStore(dataDir);
  // Both flags come from the store's actual type, not from the branch that chose it, so a file or
  // memory store passed in by the caller is recognised too. The Secret Service store leaves both
  // false.
  _volatileSecrets = dynamic_cast<platform::MemorySecureStore*>(_secureStore.get()) != nullptr;
  _unencryptedSecrets = dynamic_cast<platform::FileSecureStore*>(_secureStore.get()) != nullptr;
  _secureStorage = std::make_unique<SecureStorageService>(
      *_secureStore,
      platform::InstanceProfile::secretServiceName(QLatin1String(SecureStorageService::kServiceName), options.profile),
      platform::InstanceProfile::secretServiceName(QLatin1String(SecureStorageService::kLegacyServiceName),
                                                   options.profile));

  // Everything down to the active slot that takes *_host shares this one channel, so it must exist
  // before the first of them. The platform hosts and the services that talk over the channel all
  // receive the same object.
  _host = std::make_unique<platform::HostChannel>();
  _activeSlotHost = std::make_unique<platform::ActiveSlotHost>(*_host);
  _notificationsNativeHost = std::make_unique<platform::NotificationsNativeHost>(*_host);
  _fileHandlerHost = std::make_unique<platform::LinuxFileHandlerHost>(*_host);
  _quickLookHost = std::make_unique<platform::LinuxQuickLookHost>(*_host, &FileOpenGuard::needsConfirmation);
  _docThumbnailHost = std::make_unique<platform::LinuxDocThumbnailHost>(*_host);
  _docThumbnails = std::make_unique<NativeDocumentThumbnailService>(*_host, _paths->cacheDir());
  _permissionsHost = std::make_unique<platform::LinuxPermissionsHost>(*_host);
  _permissionService = std::make_unique<PermissionService>(*_host, *_preferences, *_clock);
  _menuActions = std::make_unique<NativeMenuActionsService>(*_host, *_clock);
  _lifecycleHost = std::make_unique<platform::LinuxLifecycleHost>(*_host);
  _clipboardHost = std::make_unique<platform::LinuxClipboardHost>(*_host);
  _shareIntentHost = std::make_unique<platform::LinuxShareIntentHost>(*_host);
  _launcherBadgeHost = std::make_unique<platform::LinuxLauncherBadgeHost>(*_host);
  _nativeOverlayHost = std::make_unique<platform::LinuxNativeOverlayHost>(*_host);
  _audioRouteHost = std::make_unique<platform::LinuxAudioRouteHost>(*_host);
  _soundServer = std::make_unique<platform::LinuxSoundServer>(std::move(options.soundOutput));
  {
    // The same microphone, speaker and camera the WebRTC path reads (`TAMRIX_CALL_*` override them).
    const CallMediaSources sources = callMediaSourcesFromEnvironment(QProcessEnvironment::systemEnvironment());
    // One reading of the environment feeds both hosts, so audio and video cannot end up with
    // sources from different readings. The texture registry is created between them because the
    // video host takes it by reference.
    _callAudioHost = std::make_unique<platform::LinuxCallAudioHost>(*_host, sources.microphone, sources.speaker);
    _videoTextures = std::make_unique<platform::VideoTextureRegistry>();
    _callVideoHost = std::make_unique<platform::LinuxCallVideoHost>(*_host, *_videoTextures, sources.camera);
  }
  _documentActions = std::make_unique<NativeDocumentActionsService>(*_host);
  _quickLook = std::make_unique<NativeQuickLookService>(*_host);
  _dockBadge = std::make_unique<NativeDockBadgeService>(*_host, *_clock);
  _audioRoutes = std::make_unique<NativeAudioRouteService>(*_host);
  _shareIntent = std::make_unique<ShareIntentService>(*_host, *_preferences);
  _mediaSession = std::make_unique<MediaSessionCoordinator>();
  _voicePersonas = std::make_unique<VoicePersonaService>();
  _voiceProcessor = std::make_unique<VoicePcmProcessor>(*_voicePersonas);
  _activeSlot = std::make_unique<ActiveSlot>(*_preferences, *_secureStorage, *_host);
  // This wrapper around the active slot is what the account-bound stores receive: sent bodies,
  // upload queue, pending tasks, and later the local cache and the offline queue. They therefore
  // all follow the same slot object instead of each being told of a switch.
  _identity = std::make_unique<ActiveSlotIdentity>(*_activeSlot);
  _avatarCache = std::make_unique<AvatarCacheService>(_paths->appSupportDir(), *_clock);
  _avatarCache->setActiveSlotSource(_activeSlot.get());
  _tokens = std::make_unique<TokenManager>(*_secureStorage, *_preferences);
  _keyScope = std::make_unique<KeyCacheScope>();
  // Comes after the tokens, the slot and the key scope because it works on all three. The key
  // scope is the same object the encryption service gets below, so both act on one shared scope.
  _profiles = std::make_unique<AccountProfilesService>(*_preferences, *_secureStorage, *_tokens, *_activeSlot,
                                                       *_keyScope, *_clock);
  // Reading the device id may still run when these services go; the helper keeps the store it reads.
  std::shared_ptr<platform::Preferences> prefs = _preferences;
  // The deleter's capture is what keeps the preferences alive: the helper itself only refers to
  // *prefs. When the last holder lets go, perhaps the logger context after this object is gone,
  // the helper is deleted first and the captured share is released after it. Replacing this with
  // make_shared would lose that guarantee.
  _deviceIds =
      std::shared_ptr<DeviceIdHelper>(new DeviceIdHelper(*prefs), [prefs](DeviceIdHelper* helper) { delete helper; });
  if (options.installRemoteLoggerContext) {
    remoteLogger().setContext(std::make_shared<AppRemoteLoggerContext>(_deviceIds));
    // Remembered so that the destructor replaces the global logger's context only if this object
    // installed one.
    _remoteContextInstalled = true;
  }

  _e2eSecrets = std::make_unique<SecureStorageE2eSecretStore>(*_secureStorage);
  // The key, encryption and contact key services share one secret store adapter over the secure
  // storage, so it is built just before them.
  _keys = KeyService::createIsolated(*_e2eSecrets, _preferences.get());
  _encryption = std::make_shared<EncryptionService>(*_keyScope, *_e2eSecrets, _preferences.get(), *_clock);
  _contactKeys = std::make_unique<ContactKeysService>(*_e2eSecrets);

  _sentBodies = std::make_unique<IdempotentPayloadMemory>(*_clock, _identity.get());
  // Outgoing files of the active account; its box arrives with the box store.
  _uploadQueue = std::make_unique<UploadQueueService>(*_identity, *_clock);
  _pendingTasks = std::make_unique<PendingTasksQueueImpl>(*_identity, *_clock);
  _taskEvents = std::make_unique<TaskEventsService>();
  // Account removals are announced by the profiles service, so these subscriptions can only be
  // made once both sides exist. The offline queue subscribes later, in attachBoxStore, because it
  // does not exist yet.
  _uploadQueue->followAccountRemovals(*_profiles);
  // A removed account's drafts go with it: unsent texts of encrypted chats, kept in plaintext.
  DraftsService::followAccountRemovals(*_preferences, *_profiles);
  // Unlike a missing data folder, this failure is only logged and construction goes on.
  if (!_uploadQueue->setFilesFolder(UploadQueueService::filesFolderFor(dataDir))) {
    AppLogger::instance().w(QStringLiteral("⚠️ MAIN: cannot create ") +
                            UploadQueueService::filesFolderFor(dataDir));
  }

  const QString hiveDir = _paths->boxStoreDir();
  // Only the way to find the folder is handed over; the store is opened later by
  // ensureInitialized. The lambda owns a copy of the path and so does not depend on this object,
  // and an empty path is reported as no folder.
  _hive = std::make_unique<HiveInitializer>([hiveDir]() -> std::optional<QString> {
    if (hiveDir.isEmpty()) return std::nullopt;
    return hiveDir;
  });

  _notificationsGateway = std::make_unique<LocalNotificationsGateway>();
  _unreadCounts = std::make_unique<UnreadCountService>(*_clock, *_preferences,
                                                       _paths->cacheDir() + QStringLiteral("/notification_avatars"));
  _unreadCounts->setNotificationsGateway(_notificationsGateway.get());
  // This host keeps no call UI: nothing is stored for the drain, and nothing is pushed.
  _host->setHandler(QString::fromLatin1(NativeCallNotificationService::kMethodsChannel),
                    QStringLiteral("getPendingCallEvent"),
                    [](QVariant) -> QCoro::Task<QVariant> { co_return QVariant(); });
  // The handler for getPendingCallEvent is registered before this service is built, so that
  // request on its methods channel is answered with an empty value from the start.
  _nativeCallNotifications = std::make_unique<NativeCallNotificationService>(*_host, *_clock);
  _recentInput = std::make_unique<RecentInputHistoryService>(*_preferences);
  // The videos' remembered positions live in the preferences: there before the box store opens.
  _videoPositions = std::make_unique<VideoPlaybackPositionStore>(_preferences.get(), *_clock);
}

// Resets users before what they use, instead of leaving it to the order of declaration. The dock
// badge follows the unread counts and goes before them; the unread counts hold a pointer to the
// local cache and go before it. Members not named here are destroyed after the body, in reverse
// order of declaration.
ProcessServices::~ProcessServices() {
  _sentBodies.reset();
  _videoPlayback.reset();
  _videoPositions.reset();
  _recentInput.reset();
  _offlineQueue.reset();
  _pendingTasks.reset();
  _dockBadge.reset();
  _unreadCounts.reset();
  _uploadQueue.reset();
  // The global pointers are compared while the owners still exist, so this must precede the two
  // resets below. The test leaves an instance installed by someone else in place. If the box store
  // was never attached, both sides may be null and null is simply set again.
  if (InAppNotificationService::instance() == _inAppNotifications.get()) InAppNotificationService::setInstance(nullptr);
  if (LocalCacheService::instance() == _localCache.get()) LocalCacheService::setInstance(nullptr);
  _inAppNotifications.reset();
  _localCache.reset();
  if (QuicRoutingConfig::preferences() == _preferences.get()) QuicRoutingConfig::setPreferences(nullptr);
  // The installed context shares the device id helper, and replacing it drops the logger's hold on
  // both.
  if (_remoteContextInstalled) remoteLogger().setContext(std::make_shared<StaticRemoteLoggerContext>());
}

// Null until the store has been opened, which callers have to allow for as attachBoxStore does.
platform::BoxStore* ProcessServices::boxStore() const { return _hive->store(); }

// A process-wide instance that is not owned here, so every ProcessServices object returns the same
// one.
DecryptedMediaCacheService& ProcessServices::decryptedMedia() const { return DecryptedMediaCacheService::instance(); }

ImageLoadStats& ProcessServices::imageLoadStats() const { return ImageLoadStats::instance(); }

// Builds a new loader from the pointers as they are at the call. Before attachBoxStore the media
// cache and the network image cache are null, and a loader taken then does not gain them later;
// ask again after the store is attached.
MediaImageLoader ProcessServices::mediaPictures() const {
  return MediaImageLoader({_mediaCache.get(), _networkImages.get(), &imageLoadStats(), _clock});
}

void ProcessServices::attachBoxStore() {
  // The local cache doubles as the mark that attaching was done, so a repeated call changes
  // nothing. Without this, a second call would destroy services that others already point to.
  if (_localCache) return;
  platform::BoxStore* store = _hive->store();
  // Returning before anything is created leaves the mark unset, so a later call can still succeed
  // once the store is open.
  if (!store) return;
  _localCache = std::make_unique<LocalCacheService>(*store, *_identity, *_clock);
  LocalCacheService::setInstance(_localCache.get());
  _inAppNotifications = std::make_unique<InAppNotificationService>(*store, *_clock);
  InAppNotificationService::setInstance(_inAppNotifications.get());
  _mediaCache = std::make_unique<MediaCacheService>(_paths->appSupportDir(), store, *_clock);
  _mediaCache->setActiveSlotSource(_activeSlot.get());
  MediaCacheService::setInstance(_mediaCache.get());
  // The unread counts exist since construction and only now gain storage. The local cache is
  // passed as a raw pointer, which fixes their order in the destructor.
  _unreadCounts->setBoxStore(store);
  _unreadCounts->setLocalCache(_localCache.get());
  _offlineQueue = std::make_unique<OfflineQueueService>(store, *_identity, *_clock);
  // A removed account's queue goes with it.
  OfflineQueueService* queue = _offlineQueue.get();
  // The queue is also the connection's context object, so Qt drops the connection when the queue
  // is destroyed and the captured pointer is not used after that.
  QObject::connect(_profiles.get(), &AccountProfilesService::accountRemoved, queue,
                   [queue](const QString& slot) { queue->onAccountRemoved(slot); });
  // Both queues were built without a box; the store has to reach them before their own post-frame
  // steps call initialize, which is why those steps are listed after hive_init.
  _uploadQueue->setBoxStore(store);
  _pendingTasks->setBoxStore(store);
  MediaCacheService* cache = _mediaCache.get();
  // The image cache asks the media cache whether an address is its own through a captured raw
  // pointer, so the media cache must already exist here and stay alive for as long as that test
  // can be called.
  _networkImages = std::make_unique<NetworkImageCache>(_paths->cacheDir() + QStringLiteral("/network_images"),
                                                       [cache](const QUrl& url) { return cache->isOwnUrl(url); });
  // Chat videos and PDFs made playable, with decrypted copies per account.
  _videoPlayback =
      std::make_unique<ChatVideoPlaybackService>(_paths->appSupportDir(), *_mediaCache, decryptedMedia(), *_clock);
  // Comes last because playback is built on the media cache created above, and it then follows the
  // active slot and the account profiles.
  _videoPlayback->attach(*_activeSlot, _profiles.get());
}

}  // namespace tamrix
