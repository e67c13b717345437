/*
 * SetUp scripts the host's answers and builds the manager over them. The answers are lambdas that
 * read the fixture's fields when the host is called, so a test steers the host by changing those
 * fields and need not script it again. A confirmed switch writes the current device back, and
 * later queries and events then report it. Changing the device list tells the manager nothing
 * until it refreshes or hostReports pushes an event. What the manager did is read from the
 * recorded log lines, commits, outputs and counters.
 */
#pragma once

// The call audio manager over the scriptable host (its audio routes), a media path of the test's
// own, an always-active session that counts its runs, and players that record what they play.
#include "calls/audio/call_audio_manager.h"
#include "calls/audio/call_audio_media_port.h"
#include "calls/audio/call_audio_session.h"
#include "calls/audio/call_tone_player.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_context.h"
#include "logging/remote_logger_service.h"
#include "platform/host_channel.h"
#include "services/host/native_audio_route_service.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

#include <QPointer>

#include <gtest/gtest.h>

namespace tamrix::testing {

// The tracks are both input and result: a test fills them, the manager's calls change them in
// place, and the test reads them back.
class TestMediaPort : public CallAudioMediaPort {
public:
  QCoro::Task<std::vector<CallMediaDeviceInfo>> enumerateAudioDevices() override {
    // Thrown inside a coroutine, so the exception reaches the caller when it awaits the task, not
    // at the call itself.
    if (failEnumeration) throw AppException(QStringLiteral("enumeration failed"));
    std::vector<CallMediaDeviceInfo> copy = entries;
    co_return copy;
  }
  bool hasLocalStream() const override { return localStream; }
  std::vector<Track> localAudioTracks() const override { return local; }
  void setLocalAudioTrackEnabled(const QString& id, bool enabled) override { set(local, id, enabled); }
  std::vector<Track> remoteAudioTracks() const override { return remote; }
  void setRemoteAudioTrackEnabled(const QString& id, bool enabled) override { set(remote, id, enabled); }
  // Keeps the ids in call order, repeats included, so the last entry is the output now in use.
  void setAudioOutput(const CallAudioDevice& output) override { outputs.push_back(output.id); }

  std::vector<CallMediaDeviceInfo> entries;
  bool failEnumeration = false;
  bool localStream = false;
  std::vector<Track> local;
  std::vector<Track> remote;
  QStringList outputs;

private:
  // An id that matches no track changes nothing and reports nothing; tracks that share an id are
  // all changed.
  static void set(std::vector<Track>& tracks, const QString& id, bool enabled) {
    for (Track& t : tracks)
      if (t.id == id) t.enabled = enabled;
  }
};

class CountingSession : public CallAudioSession {
public:
  QCoro::Task<void> configure() override {
    ++configures;
    co_return;
  }
  int configures = 0;
};

// Plays nothing: keeps what it was given, and how often it was started and stopped.
class RecordingPlayer : public CallTonePlayer {
public:
  void load(const QString& a, const QByteArray& p) override {
    asset = a;
    pcm = p;
  }
  void setVolume(double v) override { volume = v; }
  void setLooping(bool l) override { looping = l; }
  QCoro::Task<void> play() override {
    // Counted before the refusal, so a play that throws still shows up in plays.
    ++plays;
    if (failPlay) throw AppException(QStringLiteral("output refused"));
    co_return;
  }
  void stop() override { ++stops; }

  QString asset;
  QByteArray pcm;
  double volume = 1.0;
  bool looping = false;
  int plays = 0;
  int stops = 0;
  bool failPlay = false;
};

// Without a name the device is called by its id in capitals: hostDevice("usb-1", "usb") is named
// "USB-1".
inline QVariantMap hostDevice(const QString& id, const QString& type, const QString& name = {}) {
  return {{"id", id}, {"name", name.isEmpty() ? id.toUpper() : name}, {"type", type}, {"isConnected", true}};
}

class CallAudioFixture : public ::testing::Test {
protected:
  void SetUp() override {
    host.answerWith("audio_route", "getAudioDevices", [this](const QVariant&) { return QVariant(hostDevices); });
    host.answerWith("audio_route", "getDebugSnapshot", [this](const QVariant&) {
      QVariantMap snapshot{{"mode", "call"}, {"modeRaw", 1}, {"devices", hostDevices}};
      // With no current device the key is left out altogether, not sent as an empty map.
      if (!current.isEmpty()) snapshot.insert("currentDevice", current);
      return QVariant(snapshot);
    });
    host.answerWith("audio_route", "getCurrentAudioDevice",
                    [this](const QVariant&) { return current.isEmpty() ? QVariant() : QVariant(current); });
    host.answerWith("audio_route", "setAudioDevice", [this](const QVariant& arguments) {
      // A refusal leaves current as it was, so later queries still name the old device.
      if (!confirmSwitches) return QVariant(false);
      const QString id = arguments.toMap()["deviceId"].toString();
      // An id that is not in the list still gets true and leaves current alone; a test that cares
      // which id was sent must look at the recorded call.
      for (const QVariant& d : hostDevices)
        if (d.toMap()["id"].toString() == id) current = d.toMap();
      return QVariant(true);
    });
    host.answer("audio_route", "refreshDevices", QVariant());
    // A fixed answer: it stays false even when a test adds a bluetooth device to the list.
    host.answer("audio_route", "isBluetoothConnected", false);
    manager = std::make_unique<CallAudioManager>(
        CallAudioManager::Services{routes, media, session, remote, clock,
                                   [this] {
                                     auto player = std::make_unique<RecordingPlayer>();
                                     // Read as the player is made, so setting refusePlayers later
                                     // does not touch players that exist already.
                                     player->failPlay = refusePlayers;
                                     // The raw pointer is taken before the move below, which
                                     // leaves player empty.
                                     players.push_back(player.get());
                                     return std::unique_ptr<CallTonePlayer>(std::move(player));
                                   }},
        CallAudioManager::Callbacks{[this] { return activeCall; }, [this] { return videoCall; },
                                    [this](CallAudioDevice device, QString reason) -> QCoro::Task<void> {
                                      commits.push_back(reason + ":" + device.id);
                                      co_return;
                                    },
                                    [this](const QString& line) { lines << line; }});
  }

  // The host tells the program that its devices (and maybe its output) changed.
  void hostReports(const QString& reason) {
    // The event carries the list and the current device as they are now, so change both before
    // calling this.
    QVariantMap event{{"event", "devicesChanged"}, {"devices", hostDevices}, {"reason", reason}};
    if (!current.isEmpty()) event.insert("currentDevice", current);
    host.push("audio_route_events", event);
  }

  std::vector<LogEntry> remoteEvents(const QString& message) const {
    std::vector<LogEntry> out;
    for (const LogEntry& entry : remote.queuedEntries())
      if (entry.message == message) out.push_back(entry);
    return out;
  }

  void openGate() { manager->setCallAudioRoutingAllowed(true, QStringLiteral("connected")); }

  // Members are built in this order: the logger needs the clock and the directory, and the fake
  // host and the route service need the channel.
  ManualClock clock;
  TempDir dir;
  RemoteLoggerService remote{clock, dir.path() + "/tamrix_data", std::make_shared<StaticRemoteLoggerContext>()};
  platform::HostChannel channel;
  FakeHost host{channel, clock};
  NativeAudioRouteService routes{channel};
  TestMediaPort media;
  CountingSession session;
  // Tests pick outputs by position: 0 is the speaker, 1 the USB headset.
  QVariantList hostDevices{hostDevice("speaker", "speaker", "Динамики"), hostDevice("usb-1", "usb", "USB гарнитура")};
  QVariantMap current;
  bool confirmSwitches = true;
  bool activeCall = true;
  bool videoCall = false;
  bool refusePlayers = false;
  QStringList lines;
  QStringList commits;
  // Owned by the manager while their sound lives.
  std::vector<RecordingPlayer*> players;
  // Declared last so that it is destroyed first, while the services it refers to and the lists its
  // callbacks write to still exist.
  std::unique_ptr<CallAudioManager> manager;
};

}  // namespace tamrix::testing
