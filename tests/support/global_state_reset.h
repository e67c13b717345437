#pragma once

#include <gtest/gtest.h>

namespace tamrix::testing {

// Puts the process-wide state that tests change back to how a fresh process starts it, before
// each test begins: the server override and package, the QUIC routing statuses and library
// initialiser, the link preview and text file caches, the media marked as gone and its clock, and
// the application's lifecycle state. A test starts from that, whatever the one before it left;
// a test that resets in its middle, to show a fresh start after a change, still calls the reset
// itself.
class GlobalStateReset : public ::testing::EmptyTestEventListener {
public:
  void OnTestStart(const ::testing::TestInfo& test) override;
};

}  // namespace tamrix::testing
