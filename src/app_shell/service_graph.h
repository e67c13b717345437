#pragma once

#include "app_shell/post_frame_initializer.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace tamrix {

namespace platform {
class PlatformBrightness;
class ProfileChannel;
}  // namespace platform
class ApiConfigRealtimeAddressing;
class ApiService;
class AppRouter;
class AuthProvider;
class AuthProviderStartupPorts;
class AuthRealtimeSession;
class CallEncryptionManager;
class CallEngineHost;
class ConnectionAutopilotService;
class CallMediaAssembly;
class CallNavigationPort;
class CallService;
class CallScreenPort;
class CallSignalingService;
class HealthProbe;
class ScreenSaverWakeLock;
class ChatController;
class ChatCreationService;
class TelegramSubscriptionIntentService;
class ChatService;
class ConnectivityProvider;
class ContactsScopeAdapter;
class ContactsApi;
class ContactsService;
class DeviceLinkQrPayload;
class LocalCacheSessionCaches;
class DeviceIdHelper;
class EncryptionService;
class SystemNetworkLinkSource;
class FullscreenOverlayProvider;
class MessageEncryptionService;
class UnifiedDecryptService;
class NotificationChannels;
class LinuxUpdateService;
class UpdateDownloadCoordinator;
class NotificationService;
class NotesChatPorts;
class NotesChatService;
class ProcessServices;
class ProfileApi;
class QuicRealtimeRouting;
class RemoteCallEngine;
class RouterAuthState;
class SearchServiceBinding;
class ServiceRegistry;
class SignedInChatList;
class TaskCardStore;
class TaskService;
class TransportPreferenceCache;
class WebRTCService;

// The long-lived services of one window, built once in a fixed order, each handed its
// collaborators by constructor, and published in the window's `ServiceRegistry`. Every build step
// announces itself in the log as "🧩 GRAPH: <service>". Services of subsystems that this build does
// not have yet are not part of the graph; they join it in their place of the order when they come.
class ServiceGraph : public QObject {
  Q_OBJECT
public:
  struct Options {
    QString initialRoute = QStringLiteral("/splash");
    bool isMainWindow = true;
    bool testMode = false;
    // Starts measuring the servers in the background (tests that bring no servers turn it off).
    bool selectServer = true;
    // Asks the person before this device approves another device's QR sign-in: true only for
    // "Подтвердить". None declines every code.
    std::function<QCoro::Task<bool>(QString title, QString text)> confirmQrSignIn;
    // The channel between the windows of the profile (none: the window is on its own and runs its
    // calls itself). Its owner runs the profile's one call engine and answers the other windows;
    // a member builds none and reaches the owner's.
    platform::ProfileChannel* profileChannel = nullptr;
  };

  ServiceGraph(ProcessServices& services, Options options, QObject* parent = nullptr);
  ~ServiceGraph() override;

  // Builds the services (once; a second call is a programming error and throws).
  void build();
  bool isBuilt() const { return _built; }

  // Publishes the services in `registry`, in the registry's fixed order.
  void publish(ServiceRegistry& registry);
  // The registry the graph was published in; none before that and once the graph is disposed.
  ServiceRegistry* registry() const { return _registry; }

  // The root view was replaced by one with other values: a new router for a new initial route, and
  // the main window's wiring when the window became the main one.
  void replace(const QString& initialRoute, bool isMainWindow);

  // Disposes the services the graph owns (once).
  void dispose();

  ConnectivityProvider& connectivity() const { return *_connectivity; }
  ApiService& api() const { return *_api; }
  AuthProvider& auth() const { return *_auth; }
  MessageEncryptionService& messageEncryption() const { return *_messageEncryption; }
  UnifiedDecryptService& unifiedDecrypt() const { return *_unifiedDecrypt; }
  // The own profile's calls of the service.
  ProfileApi& profileApi() const { return *_profileApi; }
  // The contacts area's calls of the service.
  ContactsApi& contactsApi() const { return *_contactsApi; }
  // The creation sheets' calls of the service.
  ChatCreationService& chatCreation() const { return *_chatCreation; }
  // The import sheet of a tapped Telegram link, one at a time across the window's conversations.
  TelegramSubscriptionIntentService& telegramImports() const { return *_telegramImports; }
  // The tasks area's calls of the service.
  TaskService& tasks() const { return *_tasks; }
  // The tasks the window's task cards show, shared by all of them.
  TaskCardStore& taskCards() const { return *_taskCards; }
  ContactsService& contacts() const { return *_contacts; }
  // The person's notes: the notes chat id, the local notes and their sync, shares into notes.
  NotesChatService& notes() const { return *_notes; }
  // The notes service as the chat list, the conversations and its own sends read it.
  NotesChatPorts& notesPorts() const { return *_notesPorts; }
  // The chat facade: the chat REST client and the realtime event channel the session connects
  // after sign-in.
  ChatService& chat() const { return *_chat; }
  // The one call of the profile, from start-up to the end; only where `hasCallService`: a window
  // that is not the profile's main one has none and reaches the main one's through `remoteCalls`.
  CallService& calls() const { return *_calls; }
  bool hasCallService() const { return _calls != nullptr; }
  // The main window's call engine as this window reaches it; none where the window runs its own.
  RemoteCallEngine* remoteCalls() const { return _remoteCalls.get(); }
  // Where this window places its calls: its own call service, or the main window's through the
  // channel; none only when neither exists.
  CallNavigationPort* callNavigation() const;
  // What answers the other windows of the profile; none where nobody asks.
  CallEngineHost* callEngineHost() const { return _callEngineHost.get(); }
  // The call's WebRTC media (none before the call service is built), for its statistics.
  WebRTCService* callWebRtc() const;
  // The call service as the call screens see it (there whenever the call service is).
  CallScreenPort& callScreen() const { return *_callScreen; }
  // The signed-in session's chat list (its controller is none while nobody is signed in).
  SignedInChatList& chatList() const { return *_chatList; }
  // The server-sent event stream and the remote policies, opened by the session once signed in.
  NotificationChannels& notificationChannels() const { return *_notificationChannels; }
  // The router of server events; the main window's only (none elsewhere and in test mode).
  NotificationService* notificationService() const { return _notificationService.get(); }
  // The keeper of the realtime channel, built with the notification router (none without it).
  ConnectionAutopilotService* autopilot() const { return _autopilot.get(); }
  AppRouter& appRouter() const { return *_appRouter; }
  // The window's search service, bound once `publish` has made it (none before and once the
  // registry is gone); the conversations' repositories index and search through it.
  const SearchServiceBinding& search() const { return *_search; }
  FullscreenOverlayProvider& fullscreenOverlay() const { return *_fullscreenOverlay; }
  RouterAuthState& routerAuthState() const;
  // The offline queue's online check (the connection status) and sender (the chat facade).
  PostFrameInitializer::OfflineQueueWiring offlineQueueWiring() const;
  const Options& options() const { return _options; }
  ProcessServices& processServices() const { return _services; }

  // The controller of the conversation opened last and still open, registered by its page; none
  // when no conversation is open. Clearing a chat's history elsewhere empties it only when it
  // holds that chat.
  ChatController* openConversation() const;
  void registerOpenConversation(ChatController* controller);
  // Forgets `controller` when it is the registered one.
  void unregisterOpenConversation(ChatController* controller);

  // Whether the process environment marks this run as a test run (`TAMRIX_TEST_MODE` set and not 0).
  static bool isTestMode();

  static void logStep(const QString& service);

Q_SIGNALS:
  // The router was replaced (a new initial route).
  void appRouterReplaced();
  // The profile's main window ended and this window took its place on the profile's channel: it
  // runs the profile's calls from now on, with the main window's wiring.
  void callEngineBuilt();

private:
  static QCoro::Task<void> _readDeviceIdInto(std::shared_ptr<DeviceIdHelper> ids, ApiService* api);
  void _buildAppRouter();
  void _buildCallService();
  bool _runsCallEngine() const;
  void _takeOverCallEngine();
  void _initializeMenuActions();
  void _configureMainWindowServices();

  ProcessServices& _services;
  Options _options;
  bool _built = false;
  bool _disposed = false;
  bool _mainWindowWired = false;
  std::unique_ptr<SystemNetworkLinkSource> _networkLinks;
  std::unique_ptr<ConnectivityProvider> _connectivity;
  std::unique_ptr<ApiService> _api;
  std::unique_ptr<ChatCreationService> _chatCreation;
  std::unique_ptr<TelegramSubscriptionIntentService> _telegramImports;
  std::unique_ptr<ContactsApi> _contactsApi;
  std::unique_ptr<ProfileApi> _profileApi;
  std::unique_ptr<TaskService> _tasks;
  std::unique_ptr<TaskCardStore> _taskCards;
  std::shared_ptr<EncryptionService> _encryption;
  // The package-file update path of the runtime-control actions; outlives the channels that use it.
  std::unique_ptr<LinuxUpdateService> _updateService;
  std::unique_ptr<UpdateDownloadCoordinator> _updateCoordinator;
  std::unique_ptr<NotificationChannels> _notificationChannels;
  std::unique_ptr<NotificationService> _notificationService;
  // The main window's keeper of the realtime channel (needs the call service's activity).
  std::unique_ptr<ConnectionAutopilotService> _autopilot;
  std::unique_ptr<ContactsService> _contacts;
  std::unique_ptr<ContactsScopeAdapter> _contactsScope;
  std::unique_ptr<LocalCacheSessionCaches> _sessionCaches;
  std::unique_ptr<AuthProvider> _auth;
  std::unique_ptr<MessageEncryptionService> _messageEncryption;
  std::unique_ptr<UnifiedDecryptService> _unifiedDecrypt;
  std::unique_ptr<NotesChatPorts> _notesPorts;
  std::unique_ptr<NotesChatService> _notes;
  std::unique_ptr<AuthProviderStartupPorts> _startupPorts;
  std::unique_ptr<AuthRealtimeSession> _realtimeSession;
  std::unique_ptr<ApiConfigRealtimeAddressing> _realtimeAddressing;
  std::unique_ptr<QuicRealtimeRouting> _realtimeRouting;
  std::unique_ptr<TransportPreferenceCache> _transportPreferences;
  std::unique_ptr<ChatService> _chat;
  std::unique_ptr<HealthProbe> _callHealthProbe;
  std::unique_ptr<CallSignalingService> _callSignaling;
  std::unique_ptr<CallEncryptionManager> _callKeys;
  std::unique_ptr<ScreenSaverWakeLock> _callWakeLock;
  std::unique_ptr<CallMediaAssembly> _callMedia;
  std::unique_ptr<CallService> _calls;
  std::unique_ptr<CallScreenPort> _callScreen;
  std::unique_ptr<CallEngineHost> _callEngineHost;
  std::unique_ptr<RemoteCallEngine> _remoteCalls;
  std::unique_ptr<SignedInChatList> _chatList;
  std::unique_ptr<FullscreenOverlayProvider> _fullscreenOverlay;
  std::unique_ptr<AppRouter> _appRouter;
  std::unique_ptr<platform::PlatformBrightness> _brightness;
  // The reader of link codes every scan context carries.
  std::unique_ptr<DeviceLinkQrPayload> _deviceLinkQr;
  std::unique_ptr<SearchServiceBinding> _search;
  ServiceRegistry* _registry = nullptr;
  QPointer<QObject> _openConversation;
};

}  // namespace tamrix
