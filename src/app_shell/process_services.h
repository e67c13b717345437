#pragma once

#include "platform/secure_store/secure_store.h"
#include "services/media/media_image_loader.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tamrix {

namespace platform {
class AppPaths;
class BoxStore;
class HostChannel;
class ActiveSlotHost;
class NotificationsNativeHost;
class LinuxFileHandlerHost;
class LinuxQuickLookHost;
class LinuxDocThumbnailHost;
class LinuxPermissionsHost;
class LinuxLifecycleHost;
class LinuxClipboardHost;
class LinuxShareIntentHost;
class LinuxLauncherBadgeHost;
class LinuxNativeOverlayHost;
class LinuxAudioRouteHost;
class LinuxSoundServer;
class LinuxCallAudioHost;
class LinuxCallVideoHost;
class VideoTextureRegistry;
class Preferences;
}  // namespace platform
class AccountProfilesService;
class ActiveSlot;
class ActiveSlotIdentity;
class Clock;
class DeviceIdHelper;
class ContactKeysService;
class E2eSecretStore;
class EncryptionService;
class KeyCacheScope;
class HiveInitializer;
class InAppNotificationService;
class KeyService;
class LocalCacheService;
class DecryptedMediaCacheService;
class ImageLoadStats;
class MediaCacheService;
class AvatarCacheService;
class ChatVideoPlaybackService;
class VideoPlaybackPositionStore;
class LocalNotificationsGateway;
class NativeCallNotificationService;
class MediaSessionCoordinator;
class NativeAudioRouteService;
class NativeDockBadgeService;
class NativeDocumentActionsService;
class NativeDocumentThumbnailService;
class NativeMenuActionsService;
class NativeQuickLookService;
class NetworkImageCache;
class OfflineQueueService;
class PendingTasksQueueImpl;
class TaskEventsService;
class IdempotentPayloadMemory;
class PermissionService;
class RecentInputHistoryService;
class ShareIntentService;
class UnreadCountService;
class SecureStorageService;
class TokenManager;
class UploadQueueService;
class VoicePcmProcessor;
class VoicePersonaService;

// The stores of one program instance, prepared by `main` before the root object starts and living
// until the instance ends: preferences and the box store under `tamrix_data`, the secure store with
// its gateway, the host channels, the active slot, tokens and saved accounts, the device identity,
// and the process-wide services that live in the box store. It installs each process-wide instance
// (secure storage, key material, local store, in-app banners) and takes them back when it goes.
// A QObject so that work which may outlive it (a post-frame step past its time limit) can hold a
// guarded pointer.
class ProcessServices : public QObject {
public:
  struct Options {
    // The application-support folder; the platform's own when empty.
    QString appSupportRoot;
    // The secure store to use; chosen by `chooseSecureStore` when null (tests give one in memory).
    std::unique_ptr<platform::SecureStore> secureStore;
    Clock* clock = nullptr;  // the system clock when null
    // Points the process-wide remote log at the active server and this installation's facts.
    bool installRemoteLoggerContext = true;
    // The instance's profile (`platform::InstanceProfile`); empty for the default instance. Its
    // secrets live under names of their own in the secret store.
    QString profile;
    // Answers for the sound server's default output (the server itself when empty).
    std::function<QString()> soundOutput;
  };

  // Throws `AppException` when the preferences store cannot be opened.
  explicit ProcessServices(Options options);
  ~ProcessServices() override;
  ProcessServices(const ProcessServices&) = delete;
  ProcessServices& operator=(const ProcessServices&) = delete;

  // The Secret Service when it is on the session bus, answers and has a default collection;
  // otherwise the file store in `secretsFolder(dataDir)`, which is logged as a warning.
  static std::unique_ptr<platform::SecureStore> chooseSecureStore(const QString& dataDir);
  // `<data>/secrets`: the file store's folder.
  static QString secretsFolder(const QString& dataDir);
  bool secureStoreIsVolatile() const { return _volatileSecrets; }
  // Secrets are kept in plain files (no Secret Service): the person is told so with a banner.
  bool secretsStoredUnencrypted() const { return _unencryptedSecrets; }

  // Builds the services kept in the box store once `hive()` has opened it (idempotent).
  void attachBoxStore();
  bool hasBoxStore() const { return _localCache != nullptr; }

  Clock& clock() const { return *_clock; }
  const platform::AppPaths& paths() const { return *_paths; }
  platform::Preferences& preferences() const { return *_preferences; }
  platform::SecureStore& secureStore() const { return *_secureStore; }
  SecureStorageService& secureStorage() const { return *_secureStorage; }
  platform::HostChannel& hostChannel() const { return *_host; }
  // The call video pictures by texture id, which the video host paints and the call tiles show.
  platform::VideoTextureRegistry& videoTextures() const { return *_videoTextures; }
  ActiveSlot& activeSlot() const { return *_activeSlot; }
  ActiveSlotIdentity& identity() const { return *_identity; }
  TokenManager& tokens() const { return *_tokens; }
  AccountProfilesService& accountProfiles() const { return *_profiles; }
  DeviceIdHelper& deviceIds() const { return *_deviceIds; }
  // The device identity for work that may outlive these services (it keeps its preferences alive).
  std::shared_ptr<DeviceIdHelper> sharedDeviceIds() const { return _deviceIds; }
  E2eSecretStore& e2eSecrets() const { return *_e2eSecrets; }
  // The device's sign-in key store over these secrets.
  KeyService& keys() const { return *_keys; }
  // The message key store of the instance's account slots over these secrets: one instance, whose
  // key caches follow the active slot, shared by the window's graph, its session and every open
  // conversation.
  EncryptionService& encryption() const { return *_encryption; }
  // The account slot and key-cache generation of that service: switching accounts and replacing
  // keys go through it.
  KeyCacheScope& keyCacheScope() const { return *_keyScope; }
  std::shared_ptr<EncryptionService> sharedEncryption() const { return _encryption; }
  // The stored contacts' public keys over these secrets.
  ContactKeysService& contactKeys() const { return *_contactKeys; }
  HiveInitializer& hive() const { return *_hive; }
  // Null until `attachBoxStore`.
  platform::BoxStore* boxStore() const;
  LocalCacheService* localCache() const { return _localCache.get(); }
  InAppNotificationService* inAppNotifications() const { return _inAppNotifications.get(); }
  // The media cache (the process-wide instance); null until `attachBoxStore`.
  MediaCacheService* mediaCache() const { return _mediaCache.get(); }
  // The cache of profile pictures, handed to every view that shows one; it needs no box store, so
  // it is there from the start.
  AvatarCacheService& avatarCache() const { return *_avatarCache; }
  NetworkImageCache* networkImages() const { return _networkImages.get(); }
  // The decrypted copies of encrypted media (the process-wide one; the window's graph points it at
  // the program's folder and the active account).
  DecryptedMediaCacheService& decryptedMedia() const;
  // How the image views found their pictures (the process-wide counters the cached images share).
  ImageLoadStats& imageLoadStats() const;
  // Where the media picture views have their pictures: the media cache and the network image
  // cache as they are at the call (neither before `attachBoxStore`), these counters and the clock.
  MediaImageLoader mediaPictures() const;
  ChatVideoPlaybackService* videoPlayback() const { return _videoPlayback.get(); }
  // Where the videos were left, kept in the preferences.
  VideoPlaybackPositionStore& videoPositions() const { return *_videoPositions; }
  // The gateway to the desktop's notification service (session bus), shared by every notification.
  LocalNotificationsGateway& notificationsGateway() const { return *_notificationsGateway; }
  // The unread counters; their stored counts load in the post-frame step once the box store is open.
  UnreadCountService& unreadCounts() const { return *_unreadCounts; }
  // The receiving end of the host's call events (`call_events`, `call_notifications`), started at
  // start-up and handed its callbacks by the main window's notification service.
  NativeCallNotificationService& nativeCallNotifications() const { return *_nativeCallNotifications; }
  // The badge of the launcher icon, following the unread total once the post-frame step wires it.
  NativeDockBadgeService& dockBadge() const { return *_dockBadge; }
  // The last values submitted per input scope, for the search bars and the creation sheets.
  RecentInputHistoryService& recentInputHistory() const { return *_recentInput; }
  // The offline queue of the active slot; null until `attachBoxStore`.
  OfflineQueueService* offlineQueue() const { return _offlineQueue.get(); }
  // The task creations waiting for the network, per slot: in memory until `attachBoxStore` and
  // the post-frame step open the active slot's box.
  PendingTasksQueueImpl& pendingTasks() const { return *_pendingTasks; }
  // The task events every window's realtime channel publishes, for the open task views.
  TaskEventsService& taskEvents() const { return *_taskEvents; }
  // The active account's one memory of first message bodies, which every send of every window goes
  // through (a retry from a reopened conversation or from another part of the program included).
  IdempotentPayloadMemory& sentBodies() const { return *_sentBodies; }
  // The upload queue (the process-wide instance): in memory until `attachBoxStore` gives it the store.
  UploadQueueService& uploadQueue() const { return *_uploadQueue; }
  // Document thumbnails over the host, kept in the program's cache folder.
  NativeDocumentThumbnailService& documentThumbnails() const { return *_docThumbnails; }
  // Media and notification permissions over the host.
  PermissionService& permissions() const { return *_permissionService; }
  // The application menu's commands; the window's graph hands it the router.
  NativeMenuActionsService& menuActions() const { return *_menuActions; }
  // The host wrappers of the document actions, Quick Look, the launcher badge and audio routes.
  NativeDocumentActionsService& documentActions() const { return *_documentActions; }
  NativeQuickLookService& quickLook() const { return *_quickLook; }
  NativeAudioRouteService& audioRoutes() const { return *_audioRoutes; }
  // The sound server's default output, which the call window names.
  platform::LinuxSoundServer& soundServer() const { return *_soundServer; }
  ShareIntentService& shareIntent() const { return *_shareIntent; }
  MediaSessionCoordinator& mediaSession() const { return *_mediaSession; }
  // The voice persona selection of every call, and the hook that applies it to QUIC capture.
  VoicePersonaService& voicePersonas() const { return *_voicePersonas; }
  const VoicePcmProcessor& voiceProcessor() const { return *_voiceProcessor; }

private:
  Clock* _clock;
  std::unique_ptr<platform::AppPaths> _paths;
  std::shared_ptr<platform::Preferences> _preferences;
  std::unique_ptr<platform::SecureStore> _secureStore;
  bool _volatileSecrets = false;
  bool _unencryptedSecrets = false;
  bool _remoteContextInstalled = false;
  std::unique_ptr<SecureStorageService> _secureStorage;
  std::unique_ptr<platform::HostChannel> _host;
  std::unique_ptr<platform::ActiveSlotHost> _activeSlotHost;
  std::unique_ptr<platform::NotificationsNativeHost> _notificationsNativeHost;
  std::unique_ptr<platform::LinuxFileHandlerHost> _fileHandlerHost;
  std::unique_ptr<platform::LinuxQuickLookHost> _quickLookHost;
  std::unique_ptr<platform::LinuxDocThumbnailHost> _docThumbnailHost;
  std::unique_ptr<NativeDocumentThumbnailService> _docThumbnails;
  std::unique_ptr<platform::LinuxPermissionsHost> _permissionsHost;
  std::unique_ptr<PermissionService> _permissionService;
  std::unique_ptr<NativeMenuActionsService> _menuActions;
  std::unique_ptr<platform::LinuxLifecycleHost> _lifecycleHost;
  std::unique_ptr<platform::LinuxClipboardHost> _clipboardHost;
  std::unique_ptr<platform::LinuxShareIntentHost> _shareIntentHost;
  std::unique_ptr<platform::LinuxLauncherBadgeHost> _launcherBadgeHost;
  std::unique_ptr<platform::LinuxNativeOverlayHost> _nativeOverlayHost;
  std::unique_ptr<platform::LinuxAudioRouteHost> _audioRouteHost;
  std::unique_ptr<platform::LinuxSoundServer> _soundServer;
  std::unique_ptr<platform::LinuxCallAudioHost> _callAudioHost;
  std::unique_ptr<platform::VideoTextureRegistry> _videoTextures;
  std::unique_ptr<platform::LinuxCallVideoHost> _callVideoHost;
  std::unique_ptr<NativeDocumentActionsService> _documentActions;
  std::unique_ptr<NativeQuickLookService> _quickLook;
  std::unique_ptr<NativeDockBadgeService> _dockBadge;
  std::unique_ptr<NativeAudioRouteService> _audioRoutes;
  std::unique_ptr<ShareIntentService> _shareIntent;
  std::unique_ptr<MediaSessionCoordinator> _mediaSession;
  std::unique_ptr<VoicePersonaService> _voicePersonas;
  std::unique_ptr<VoicePcmProcessor> _voiceProcessor;
  std::unique_ptr<ActiveSlot> _activeSlot;
  std::unique_ptr<ActiveSlotIdentity> _identity;
  std::unique_ptr<TokenManager> _tokens;
  std::unique_ptr<KeyCacheScope> _keyScope;
  std::unique_ptr<AccountProfilesService> _profiles;
  std::shared_ptr<DeviceIdHelper> _deviceIds;
  std::unique_ptr<E2eSecretStore> _e2eSecrets;
  std::unique_ptr<KeyService> _keys;
  std::shared_ptr<EncryptionService> _encryption;
  std::unique_ptr<ContactKeysService> _contactKeys;
  std::unique_ptr<HiveInitializer> _hive;
  std::unique_ptr<LocalCacheService> _localCache;
  std::unique_ptr<InAppNotificationService> _inAppNotifications;
  std::unique_ptr<MediaCacheService> _mediaCache;
  std::unique_ptr<AvatarCacheService> _avatarCache;
  std::unique_ptr<VideoPlaybackPositionStore> _videoPositions;
  std::unique_ptr<ChatVideoPlaybackService> _videoPlayback;
  std::unique_ptr<LocalNotificationsGateway> _notificationsGateway;
  std::unique_ptr<NativeCallNotificationService> _nativeCallNotifications;
  std::unique_ptr<UnreadCountService> _unreadCounts;
  std::unique_ptr<OfflineQueueService> _offlineQueue;
  std::unique_ptr<PendingTasksQueueImpl> _pendingTasks;
  std::unique_ptr<TaskEventsService> _taskEvents;
  std::unique_ptr<RecentInputHistoryService> _recentInput;
  std::unique_ptr<UploadQueueService> _uploadQueue;
  std::unique_ptr<NetworkImageCache> _networkImages;
  std::unique_ptr<IdempotentPayloadMemory> _sentBodies;
};

}  // namespace tamrix
