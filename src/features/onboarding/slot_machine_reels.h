#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;
class ClockTimer;

// The size of one reel, worked out from the width the layout offers.
struct SlotVisualMetrics {
  double slotWidth = 0;
  double slotHeight = 0;
  double fontSize = 0;
  double horizontalMargin = 4;
  bool operator==(const SlotVisualMetrics&) const = default;
};

// The six reels that show a new account's id: they spin random characters of the id alphabet
// until the id arrives, then stop one after the other from left to right on its characters.
class SlotMachineReels : public QObject {
  Q_OBJECT
public:
  static constexpr int kReelCount = 6;
  static inline const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");

  // A draw from 0 to bound - 1; the process's random source unless given.
  using RandomDraw = std::function<int(int bound)>;

  // Starts spinning at once. An id given here does not stop the reels: only its arrival does.
  SlotMachineReels(Clock& clock, std::optional<QString> id, RandomDraw random = {}, QObject* parent = nullptr);
  ~SlotMachineReels() override;

  // A change from absent to a six-character id starts the stopping; any other change does not.
  void setId(const std::optional<QString>& id);
  // Cancels every pending spin and stop timer; nothing changes afterwards (the view closed).
  void close();

  QChar character(int reel) const { return _chars[reel]; }
  QString shownText() const;
  bool isLocked(int reel) const { return _locked[reel]; }
  bool allStopped() const { return _allStopped; }
  int pendingTimerCount() const;

  static SlotVisualMetrics resolveSlotMetrics(double availableWidth);
  static int spinPeriodMs(int reel) { return 50 + 10 * reel; }
  static int stopDelayMs(int reel) { return 300 + 200 * reel; }

Q_SIGNALS:
  void changed();
  // Once, when the last reel stops.
  void completed();

private:
  void _startSpinning();
  void _startStopping(const QString& id);
  void _stopReel(int reel, QChar character);

  Clock& _clock;
  std::optional<QString> _id;
  RandomDraw _random;
  bool _closed = false;
  bool _allStopped = false;
  std::array<QChar, kReelCount> _chars;
  std::array<bool, kReelCount> _locked{};
  std::array<ClockTimer*, kReelCount> _spin{};
  std::array<ClockTimer*, kReelCount> _stop{};
};

}  // namespace tamrix
