#pragma once

#include "features/splash/splash_ports.h"

namespace tamrix {

class Clock;

// The health ping over a plain HTTP client of its own (not the REST client): one GET, answered as
// soon as the response head arrives; the body is never read. The limit runs on `clock`.
class HttpHealthProbe final : public HealthProbe {
public:
  explicit HttpHealthProbe(Clock& clock) : _clock(clock) {}

  QCoro::Task<HealthProbeResult> probe(QString url, std::chrono::milliseconds limit) override;

private:
  Clock& _clock;
};

}  // namespace tamrix
