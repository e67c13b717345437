#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace tamrix {

// The encoder bitrate a QUIC video call runs at, stepped by what the network carries: every 3 s
// check compares what this side sent and received since the last check with the level's target.
// Two bad checks in a row step down, five good ones step up. A check counts the send errors that
// happened since the previous check, so one passing error does not pin the call to the lowest
// level for the rest of it.
class QuicVideoQualityLadder {
public:
  struct Level {
    int width;
    int height;
    int bitrateKbps;
    const char* label;
  };
  static constexpr std::array<Level, 3> kLevels{
      {{640, 480, 800, "480p"}, {960, 540, 1500, "540p"}, {1280, 720, 2500, "720p"}}};
  // The window one check measures; byte differences over it become kbps.
  static constexpr int kCheckIntervalMs = 3000;

  // Back to the lowest level, streaks and remembered totals at zero.
  void reset();
  // One check of the media service's totals since its start (payload bytes sent and received,
  // send errors). Answers the new level's index when this check steps, else none.
  std::optional<int> check(int64_t txBytes, int64_t rxBytes, int sendErrors);

  int index() const { return _index; }
  const Level& level() const { return kLevels[size_t(_index)]; }
  int badStreak() const { return _badStreak; }
  int goodStreak() const { return _goodStreak; }

private:
  int _index = 0;
  int64_t _lastTxBytes = 0;
  int64_t _lastRxBytes = 0;
  int _lastSendErrors = 0;
  int _badStreak = 0;
  int _goodStreak = 0;
};

}  // namespace tamrix
