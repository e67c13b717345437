#pragma once

#include "core/clock.h"
#include "services/connectivity/connection_status_source.h"

#include <set>

namespace tamrix {

// A status source kept in memory: the line's state until the connectivity provider feeds it,
// and the source of tests and the component gallery. Becoming online forgets every dismissal.
class LocalConnectionStatusSource final : public ConnectionStatusSource {
  Q_OBJECT
public:
  explicit LocalConnectionStatusSource(Clock& clock, QObject* parent = nullptr);

  AppConnectionStatus status() const override { return _status; }
  std::optional<int64_t> lastChangedAtMs() const override { return _lastChangedAtMs; }
  bool isDismissed(AppConnectionStatus status) const override { return _dismissed.count(status) > 0; }
  void dismiss(AppConnectionStatus status) override;

  // Records `status` as changed now; a repeat of the current status changes nothing.
  void setStatus(AppConnectionStatus status);

private:
  Clock& _clock;
  AppConnectionStatus _status = AppConnectionStatus::connecting;
  std::optional<int64_t> _lastChangedAtMs;
  std::set<AppConnectionStatus> _dismissed;
};

}  // namespace tamrix
