/*
 * Feeds ConnectionRestoreWatch sequences of ICE and peer connection states and checks that both
 * sources share one failure, which either can raise and which the first to connect clears.
 */
#include "calls/webrtc/connection_restore_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tamrix::ConnectionRestoreWatch;
using Report = ConnectionRestoreWatch::Report;

struct Change {
  // Picks the method that receives the state, since both kinds arrive as a plain int and the
  // number does not say which one it belongs to.
  bool ice;  // else the peer connection's state
  int state;
};

TEST(ConnectionRestoreWatch, AFailureIsRestoredOnceByWhicheverStateFirstConnects) {
  using W = ConnectionRestoreWatch;
  struct Case {
    const char* name;
    std::vector<Change> changes;
    std::vector<Report> reports;
  };
  // Changes and reports need equal lengths, as one report is recorded per change and the vectors
  // are compared whole. Repeated failures are reported again, yet a single connect closes them.
  const Case cases[] = {
      {"ICE disconnected, then completed and the peer connected",
       {{true, W::iceConnected}, {true, W::iceDisconnected}, {true, W::iceCompleted}, {false, W::peerConnected}},
       {Report::none, Report::failed, Report::restored, Report::none}},
      {"the peer connection failed, then it connected before ICE completed",
       {{false, W::peerFailed}, {false, W::peerConnected}, {true, W::iceCompleted}},
       {Report::failed, Report::restored, Report::none}},
      {"ICE failed twice before it came back",
       {{true, W::iceFailed}, {true, W::iceChecking}, {true, W::iceFailed}, {true, W::iceConnected}},
       {Report::failed, Report::none, Report::failed, Report::restored}},
      {"a first connection restores nothing",
       {{true, W::iceConnected}, {false, W::peerConnected}},
       {Report::none, Report::none}},
  };
  for (const Case& c : cases) {
    // A new watch per row keeps an open failure from turning the next row's first connection into
    // a restore.
    ConnectionRestoreWatch watch;
    std::vector<Report> seen;
    for (const Change& change : c.changes) {
      seen.push_back(change.ice ? watch.onIceConnectionState(change.state) : watch.onPeerConnectionState(change.state));
    }
    EXPECT_EQ(seen, c.reports) << c.name;
  }
}

}  // namespace
