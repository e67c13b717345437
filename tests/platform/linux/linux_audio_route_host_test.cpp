// The Linux audio route host behind the audio route service: outputs as devices, the chosen one,
// and the change events.
#include "platform/linux/linux_audio_route_host.h"

#include "platform/host_channel.h"
#include "services/host/native_audio_route_service.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using tamrix::NativeAudioDeviceType;
using tamrix::platform::LinuxAudioRouteHost;
using tamrix::testing::runTask;

namespace {

TEST(LinuxAudioRouteHost, OutputsBecomeDevicesAndTheChoiceSticks) {
  // The third field marks the system default, so alsa.pci is current until another output is
  // chosen.
  std::vector<LinuxAudioRouteHost::Output> outputs{
      {"alsa.pci", "Built-in Audio Analog Stereo", true},
      {"bluez.aa", "WH-1000XM4 (Bluetooth)", false},
      {"usb.dac", "USB Audio DAC", false},
  };
  tamrix::platform::HostChannel channel;
  // The list is captured by reference, so removing an output from the vector below is what the
  // next scan sees.
  LinuxAudioRouteHost host(channel, [&] { return outputs; });
  tamrix::NativeAudioRouteService routes(channel);
  int changes = 0;
  QObject::connect(&routes, &tamrix::NativeAudioRouteService::routeChanged, [&] { ++changes; });

  const auto devices = runTask(routes.getAudioDevices());
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[1].type, NativeAudioDeviceType::bluetooth);
  EXPECT_EQ(devices[2].type, NativeAudioDeviceType::usb);
  EXPECT_EQ(devices[0].type, NativeAudioDeviceType::speaker);
  EXPECT_EQ(runTask(routes.getCurrentDevice())->id, "alsa.pci");  // the system default
  EXPECT_TRUE(runTask(routes.isBluetoothConnected()));

  // The spaces around the id are deliberate input: it must still match usb.dac.
  EXPECT_TRUE(runTask(routes.setAudioDevice(" usb.dac ")));
  EXPECT_EQ(routes.currentDevice()->id, "usb.dac");
  EXPECT_EQ(routes.lastReason(), "manual");
  // The counter has run since before the first queries, so reading the devices announced nothing
  // and the choice announced one change.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(runTask(routes.getCurrentDevice())->id, "usb.dac");
  // A refused choice must leave the earlier one in force, as the next check shows.
  EXPECT_FALSE(runTask(routes.setAudioDevice("earpiece")));  // no such output here
  EXPECT_EQ(routes.currentDevice()->id, "usb.dac");

  // An output that went: the default again, reported on a re-scan.
  outputs.pop_back();
  // The removed output, usb.dac, was the chosen one, so the choice cannot hold and alsa.pci takes
  // over.
  runTask(routes.refreshDevices());
  EXPECT_EQ(routes.devices().size(), 2u);
  EXPECT_EQ(routes.currentDevice()->id, "alsa.pci");
  EXPECT_EQ(routes.lastReason(), "refresh");

  runTask(routes.setCallAudioRoutingEnabled(true, "connected"));
  const auto snapshot = runTask(routes.getDebugSnapshot());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->mode, "call");
  // bluez.aa is still listed although it is not the current output: the flag tells what is
  // connected, not what is in use.
  EXPECT_TRUE(snapshot->hasBluetoothConnected);
  EXPECT_FALSE(snapshot->hasWiredHeadset);
}

TEST(LinuxAudioRouteHost, TypesFromDescriptions) {
  // The text may be a readable description or a sound server's node name such as
  // bluez_output.00_1B. Headsets and headphones both count as wired.
  const std::pair<const char*, const char*> cases[] = {
      {"Jabra Headset", "wired"},      {"bluez_output.00_1B", "bluetooth"},
      {"USB PnP Sound Device", "usb"}, {"HDA Intel PCH Speaker", "speaker"},
      {"Headphones", "wired"},
  };
  for (const auto& [description, type] : cases) EXPECT_EQ(LinuxAudioRouteHost::typeFor(description), type);
}

}  // namespace
