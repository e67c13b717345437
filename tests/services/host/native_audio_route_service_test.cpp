// Audio routes through the fake host: switching, host errors, and the host's change events.
#include "services/host/native_audio_route_service.h"

#include "platform/host_channel.h"
#include "support/event_loop.h"
#include "support/fake_host.h"

#include <gtest/gtest.h>

using tamrix::NativeAudioDevice;
using tamrix::NativeAudioDeviceType;
using tamrix::NativeAudioRouteService;
using tamrix::testing::runTask;

namespace {

// Checks how the audio route state follows two sources: answers to calls the service makes and
// events the host pushes. The helper builds a device map in the shape the host sends, and the
// fixture counts the two signals, so that a changed state can be told from a changed route. Calls
// that fail must leave the stored devices and the current device as they were.
QVariantMap device(const char* id, const char* type) {
  return QVariantMap{{"id", id}, {"name", QString(id).toUpper()}, {"type", type}, {"isConnected", true}};
}

class AudioRoutes : public ::testing::Test {
protected:
  void SetUp() override {
    // changed covers any update of the state, routeChanged only those that come with a reason; the
    // tests compare the two counters.
    QObject::connect(&routes, &NativeAudioRouteService::changed, [this] { ++notified; });
    QObject::connect(&routes, &NativeAudioRouteService::routeChanged, [this] { ++routeChanges; });
  }
  // The channel has to stay above host and routes, because members are built in declaration order
  // and both take it in their initializers.
  tamrix::platform::HostChannel channel;
  tamrix::testing::FakeHost host{channel};
  NativeAudioRouteService routes{channel};
  int notified = 0;
  int routeChanges = 0;
};

TEST_F(AudioRoutes, SwitchingTakesTheKnownOrBuiltInDeviceAndKeepsItForAnUnknownId) {
  // The 42 is not a map and is skipped, so three entries give two devices.
  host.answer("audio_route", "getAudioDevices", QVariantList{device("usb-1", "USB"), device("bt-1", "Bluetooth"), 42});
  ASSERT_EQ(runTask(routes.getAudioDevices()).size(), 2u);
  EXPECT_EQ(routes.devices()[1].type, NativeAudioDeviceType::bluetooth);
  EXPECT_TRUE(routes.hasBluetoothConnected());

  host.answer("audio_route", "setAudioDevice", true);
  // The id is trimmed and mapped to the built-in "speaker" before the host sees it. That device is
  // not in the list read above, so its name comes from the built-in one.
  EXPECT_TRUE(runTask(routes.setAudioDevice(" speakerphone ")));
  EXPECT_EQ(host.callsTo("audio_route", "setAudioDevice").back().arguments.toMap()["deviceId"], "speaker");
  EXPECT_EQ(routes.currentDevice()->name, "Громкая связь");
  EXPECT_TRUE(runTask(routes.setAudioDevice("usb-1")));
  EXPECT_EQ(routes.currentDevice()->name, "USB-1");
  const int before = notified;
  // The host accepts an id that matches no known device. The call succeeds and notifies once, but
  // the current device stays, as there is nothing to describe the new one.
  EXPECT_TRUE(runTask(routes.setAudioDevice("hdmi-9")));
  EXPECT_EQ(routes.currentDevice()->id, "usb-1");
  EXPECT_EQ(notified, before + 1);

  // False, no value and a missing handler all count as failure. None of them may change the device
  // or send a notification, which the checks after the loop confirm.
  for (const QVariant& answer : {QVariant(false), QVariant()}) {
    host.answer("audio_route", "setAudioDevice", answer);
    EXPECT_FALSE(runTask(routes.setAudioDevice("bt-1")));
  }
  host.missing("audio_route", "setAudioDevice");
  EXPECT_FALSE(runTask(routes.setAudioDevice("bt-1")));
  EXPECT_EQ(routes.currentDevice()->id, "usb-1");
  EXPECT_EQ(notified, before + 1);

  // On a host error the caller gets a built-in list, but the service keeps its own. Both hold two
  // devices, so only the ids tell them apart.
  host.fail("audio_route", "getAudioDevices", "E", "busy");
  const auto fallback = runTask(routes.getAudioDevices());
  ASSERT_EQ(fallback.size(), 2u);
  EXPECT_EQ(fallback[0].id, "earpiece");
  EXPECT_EQ(routes.devices().size(), 2u);
  EXPECT_EQ(routes.devices()[0].id, "usb-1");
}

TEST_F(AudioRoutes, HostEventsReplaceTheStateAndOnlyAReasonIsARouteChange) {
  host.push("audio_route_events", QVariantMap{{"event", "devicesChanged"},
                                              {"devices", QVariantList{device("w", "wired")}},
                                              {"currentDevice", device("w", "wired")},
                                              {"reason", "manual"}});
  EXPECT_EQ(routes.devices().size(), 1u);
  EXPECT_EQ(routes.currentDevice()->id, "w");
  EXPECT_EQ(routes.lastReason(), "manual");
  EXPECT_EQ(routeChanges, 1);
  // Missing fields are treated differently: without "devices" the list stays, without
  // "currentDevice" the current device is cleared. With no reason, changed fires but routeChanged
  // does not.
  host.push("audio_route_events", QVariantMap{{"event", "devicesChanged"}});
  EXPECT_EQ(routes.devices().size(), 1u);
  EXPECT_FALSE(routes.currentDevice());
  EXPECT_EQ(routeChanges, 1);
  EXPECT_EQ(notified, 2);
  // An event with another name and a payload that is not a map are both dropped without a
  // notification.
  host.push("audio_route_events", QVariantMap{{"event", "other"}});
  host.push("audio_route_events", QString("devicesChanged"));
  EXPECT_EQ(notified, 2);

  const NativeAudioDevice empty = NativeAudioDevice::fromMap({});
  EXPECT_EQ(empty.id, "unknown");
  EXPECT_EQ(empty.name, "Unknown Device");
  EXPECT_FALSE(empty.isConnected);
  EXPECT_EQ(NativeAudioDevice::fromMap({{"type", "hdmi"}}).type, NativeAudioDeviceType::unknown);
  EXPECT_TRUE(
      tamrix::NativeAudioRouteSnapshot::fromMap({{"inputDevices", QVariantList{device("m", "usb")}}}).hasInputDevice);
}

}  // namespace
