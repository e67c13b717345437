// One chat's voice services built together over the loopback service: a dispose in the middle of
// a recording ends it unsent with nothing left running, and the file cache asks for the token at
// each download rather than keeping the one it was built with.
#include "features/voice/voice_messages_module.h"

#include "config/api_config.h"
#include "features/chat/chat_service.h"
#include "features/voice/pcm_voice_recorder.h"
#include "features/voice/voice_audio_output.h"
#include "features/voice/voice_message_model.h"
#include "features/voice/voice_player_service.h"
#include "platform/box_store.h"
#include "platform/host_channel.h"
#include "platform/linux/linux_permissions_host.h"
#include "services/account/active_slot.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/e2e/message_encryption_fixture.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/host/permission_service.h"
#include "services/media/media_cache_service.h"
#include "services/realtime/transport_preference_cache.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_chat_server.h"
#include "support/fake_file_server.h"
#include "support/generated_pcm_source.h"
#include "support/pending_task.h"
#include "support/realtime_doubles.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// The player is not under test here: nothing is ever loaded into it.
class SilentOutput final : public VoiceAudioOutput {
public:
  // A coroutine that finishes at once, so code awaiting a load is not held up, even though nothing
  // is opened.
  QCoro::Task<void> load(QString) override { co_return; }
  void play() override {}
  void pause() override {}
  void seek(std::chrono::milliseconds) override {}
  void stop() override {}
  bool isPlaying() const override { return false; }
  std::optional<std::chrono::milliseconds> duration() const override { return std::nullopt; }
};

// Builds one module over fake chat and file servers. The module gets raw pointers to the services
// held here, so they have to outlive it; TearDown resets the module first for that reason.
class VoiceModule : public MessageEncryptionFixture {
protected:
  void SetUp() override {
    MessageEncryptionFixture::SetUp();
    chats.install(service);
    files.install(service);
    identity.setActiveSlot(me.slot);
    installOwnKeys(0);
    peer = addPeer();
    addressing.setBaseUrl(service.baseUrl());
    // The interface list is a fixed one, so nothing here depends on the network of the machine
    // running the tests.
    transport = std::make_unique<TransportPreferenceCache>(prefs.get(), clock, [] {
      return std::vector<NetworkInterfaceAddress>{{"en0", "192.168.1.23", false}};
    });
    // The local cache callback gives null, so this chat service works without a local cache.
    chat = std::make_unique<ChatService>(
        *api, identity, *messages, ChatService::RealtimeParts{session, addressing, routing, *transport},
        []() -> LocalCacheService* { return nullptr; }, clock, sent);
    decrypt = std::make_unique<UnifiedDecryptService>(*messages);
    ServerHostSettings hosts;
    hosts.primaryHost = "127.0.0.1";
    ApiConfig::configure(hosts);
    boxes = platform::BoxStore::open(dir.file("hive"));
    // A failed assertion here ends SetUp and the test body is not run, so the media cache below
    // never gets a null box store.
    ASSERT_TRUE(boxes);
    activeSlot = std::make_unique<ActiveSlot>(*prefs, storage, channel);
    media = std::make_unique<MediaCacheService>(dir.path(), boxes.get(), clock);
    media->setActiveSlotSource(activeSlot.get());
    media->setDefaultBaseUrl(service.baseUrl());
    // Initialised with a provider that has no token. The tokens seen by the download test can
    // therefore only come from the accessToken callback given to the module.
    runTask(media->initialize([] { return std::optional<QString>(); }));
    ASSERT_TRUE(media->isInitialized());
    permissions = std::make_unique<PermissionService>(channel, *prefs, clock);
    chatId = chats.createChat(me.slot, {peer.slot}, QStringLiteral("direct"));
    ASSERT_TRUE(QDir().mkpath(tempDir()));

    VoiceMessagesModule::Services s;
    s.clock = &clock;
    s.api = api.get();
    s.chats = chat.get();
    s.identity = &identity;
    s.decrypt = decrypt.get();
    s.media = media.get();
    // Captures the fixture, not the string, so each call reads the current value of token.
    // Capturing a copy would freeze the first token and hide what the second test looks for.
    s.accessToken = [this] { return token; };
    s.voicePolicy = [] { return ChatEncryptionPolicyEntry{true, true}; };
    // Two factories, one inside the other: the module asks for a recorder, and the recorder asks
    // for its sound source. The source runs on the test clock and has five seconds of tone, more
    // than the 400 ms a test records.
    s.recorders = [this]() -> std::unique_ptr<VoiceAudioRecorder> {
      return std::make_unique<PcmVoiceRecorder>(*permissions, [this] {
        return std::make_unique<GeneratedPcmSource>(clock, std::vector<GeneratedPcmSource::Segment>{{5000ms, -20.0}});
      });
    };
    s.output = [] { return std::make_unique<SilentOutput>(); };
    s.tempDir = tempDir();
    s.appSupportDir = dir.file("support");
    s.programRoots = {tempDir()};
    module = VoiceMessagesModule::attach(s, chatId);
    ASSERT_TRUE(module);
    // Counts finished recordings, so a test can show that a dispose did not hand one over.
    QObject::connect(&module->recorder(), &VoiceRecorderService::recorded,
                     [this](const RecordedVoice&) { ++recordings; });
  }

  // The order matters: the module uses the media cache, and the media cache uses the box store,
  // the active slot and the clock. Both go before the base fixture takes down what it set up.
  void TearDown() override {
    module.reset();
    media.reset();
    MessageEncryptionFixture::TearDown();
  }

  QString tempDir() const { return dir.file("private-tmp"); }

  FakeChatServer chats{server};
  FakeFileServer files{server};
  Peer peer;
  TestSession session{std::nullopt};
  TestAddressing addressing;
  TestRouting routing;
  std::unique_ptr<TransportPreferenceCache> transport;
  IdempotentPayloadMemory sent{clock};
  std::unique_ptr<ChatService> chat;
  std::unique_ptr<UnifiedDecryptService> decrypt;
  platform::HostChannel channel;
  std::unique_ptr<platform::BoxStore> boxes;
  std::unique_ptr<ActiveSlot> activeSlot;
  std::unique_ptr<MediaCacheService> media;
  // Of the three probes only the first answers yes: a microphone is present, so the recorder's
  // permission check can pass.
  platform::LinuxPermissionsHost host{channel, {[] { return true; }, [] { return false; }, [] { return false; }}};
  // Made in SetUp, once the fixture has opened the preferences.
  std::unique_ptr<PermissionService> permissions;
  // Read through the accessToken callback; a test assigns to it to act as a refresh.
  std::optional<QString> token = QStringLiteral("first-token");
  std::unique_ptr<VoiceMessagesModule> module;
  int64_t chatId = 0;
  int recordings = 0;
};

TEST_F(VoiceModule, DisposingWhileRecordingSendsNothingAndLeavesNoTimer) {
  auto start = startTask(module->recorder().startRecording());
  ASSERT_TRUE(waitUntil([&] { return start->done; }));
  ASSERT_EQ(module->recorder().state().status, RecorderStatus::recording);
  // Gives the recorder some sound to write, so the dispose meets a recording that is really under
  // way and a partial file exists.
  clock.advance(400ms);

  // The clock is not advanced after this, so the dispose has to finish without the release window
  // that an ordinary stop waits for.
  auto disposed = startTask(module->dispose());
  ASSERT_TRUE(waitUntil([&] { return disposed->done; }));
  EXPECT_TRUE(module->isDisposed());
  // A timer left on the clock could later call into a module that is gone.
  EXPECT_EQ(clock.activeTimerCount(), 0);
  EXPECT_EQ(recordings, 0);
  EXPECT_EQ(files.uploadRequests(), 0);
  EXPECT_TRUE(chats.chat(chatId)->messages.empty());
  // The partial recording stays in the temporary folder, unsent.
  EXPECT_EQ(QDir(tempDir()).entryList({QStringLiteral("voice_*.m4a")}).size(), 1);

  // A second dispose, as a host going away after it, does nothing more.
  auto again = startTask(module->dispose());
  ASSERT_TRUE(waitUntil([&] { return again->done; }));
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(VoiceModule, ATokenRefreshedAfterAttachGoesWithTheNextDownload) {
  QList<QByteArray> authorizations;
  // Two different files, because a second request for the same one could be answered from the
  // cache and would carry no header to compare.
  for (const char* path : {"/api/v1/files/9/download", "/api/v1/files/10/download"}) {
    service.on("GET", QString::fromLatin1(path), [&](const RecordedRequest& r) {
      authorizations << r.header("Authorization");
      return FakeResponse::text("voice bytes", 200, "audio/mp4");
    });
  }
  // The URL is a path on the server without a host, which leaves the base address to the module's
  // configuration.
  auto voiceOf = [](const char* id, const char* url) {
    return VoiceMessageModel::fromMessage(Json{{"id", id}, {"audio", {{"url", url}, {"codec", "aac/m4a"}}}}, false);
  };
  const QFileInfo first = runTask(module->player().ensureCached(voiceOf("m9", "/api/v1/files/9/download")));
  EXPECT_TRUE(first.exists());
  // Changed between the downloads while the module stays the same one; no attach follows.
  token = QStringLiteral("second-token");
  runTask(module->player().ensureCached(voiceOf("m10", "/api/v1/files/10/download")));
  // Fatal on purpose: both entries are indexed next, and a missing request would read past the end
  // of the list.
  ASSERT_EQ(authorizations.size(), 2);
  EXPECT_EQ(authorizations[0], "Bearer first-token");
  EXPECT_EQ(authorizations[1], "Bearer second-token");
}

}  // namespace
