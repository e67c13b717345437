#pragma once

#include "core/clock.h"
#include "services/connectivity/connection_status_source.h"

#include <QPointer>

#include <optional>

namespace tamrix {

// Decides what the header's connection line shows and when. A status still inside its delay
// when it arrives is not dropped: a one-shot timer for the remaining time shows it once the
// delay is over (if the status still holds then).
class ConnectionStatusLineController : public QObject {
  Q_OBJECT
public:
  ConnectionStatusLineController(ConnectionStatusSource& source, Clock& clock, QObject* parent = nullptr);

  const std::optional<ConnectionStatusSpec>& shownStatus() const { return _spec; }
  // A tap on the line: hides the current status until the client has been online again.
  void dismissCurrent();

Q_SIGNALS:
  // What the line shows changed (it appeared, disappeared or changed text).
  void specChanged();

private:
  void _reevaluate();

  QPointer<ConnectionStatusSource> _source;
  Clock& _clock;
  ClockTimer* _delayTimer;
  std::optional<ConnectionStatusSpec> _spec;
};

}  // namespace tamrix
