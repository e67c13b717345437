#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tamrix {

class Clock;

// When the user last worked the program (a press, a key, a touch, the pointer moving over a
// window), on a clock. What the start-up sheets wait on, so that none opens under a click the user
// was aiming at something else.
class LastInputWatch : public QObject {
  Q_OBJECT
public:
  // Watches every event of the application from now on.
  explicit LastInputWatch(Clock& clock, QObject* parent = nullptr);
  ~LastInputWatch() override;

  // Since the last input; a day when there was none.
  std::chrono::milliseconds sinceLastInput() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  Clock& _clock;
  std::optional<int64_t> _lastMs;
};

}  // namespace tamrix
