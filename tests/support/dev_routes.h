#pragma once

namespace tamrix::testing {

class FakeAvatarHost;
class FakeCallKeysServer;
class FakeCallServer;
class FakeChatServer;
class FakeClientLogSink;
class FakeContactsServer;
class FakeFileServer;
class FakeProfileServer;
class FakeService;
class FakeSessionEvents;
class FakeTaskServer;
class FakeNotesServer;
class FakeNotificationDiagnostics;
class FakeMiniAppsServer;
class FakeBotServer;

// What `installDevRoutes` set up that tests may read.
class FakeAuthServer;

struct DevRoutes {
  FakeClientLogSink* clientLogs = nullptr;     // owned by the service
  FakeChatServer* chats = nullptr;             // owned by the service
  FakeFileServer* files = nullptr;             // owned by the service; its QUIC route is installed apart
  FakeAuthServer* auth = nullptr;              // owned by the service: the accounts and their tokens
  FakeContactsServer* contacts = nullptr;      // owned by the service: the accounts' contact lists
  FakeAvatarHost* avatars = nullptr;           // owned by the service: stored avatars under /avatars/
  FakeSessionEvents* sessionEvents = nullptr;  // owned by the service: revocations, runtime actions
  FakeTaskServer* tasks = nullptr;             // owned by the service: tasks chats, tasks and their cards
  FakeCallKeysServer* callKeys = nullptr;      // owned by the service: device lists, call key bundles
  FakeProfileServer* profiles = nullptr;       // owned by the service: own profiles and avatar galleries
  FakeCallServer* calls = nullptr;             // owned by the service: calls, their tokens and the signaling relay
  FakeNotesServer* notes = nullptr;            // owned by the service: notes chats and preferences documents
  FakeNotificationDiagnostics* diagnostics = nullptr;  // owned by the service: push diagnostics, test pushes
  FakeMiniAppsServer* miniApps = nullptr;      // owned by the service: the mini app catalog, installs and sessions
  FakeBotServer* bots = nullptr;               // owned by the service: each account's bots, the Bot API, pairings
};

// A foreign host's stored avatars (the dev service runs one on 127.0.0.2): only `/avatars/`, to
// GET and HEAD, with the same validators as our own host's.
FakeAvatarHost* installForeignAvatarRoutes(FakeService& service);

// The endpoints the loopback service answers when it runs as `tamrix-dev-service` for a person
// trying the program locally. Each subsystem adds its endpoints here as they are built.
DevRoutes installDevRoutes(FakeService& service);

}  // namespace tamrix::testing
