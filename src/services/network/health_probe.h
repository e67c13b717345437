#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>

namespace tamrix {

// How a health ping ended.
struct HealthProbeResult {
  enum class Outcome { answered, networkError, timedOut, otherError };
  Outcome outcome = Outcome::otherError;
  int status = 0;   // with `answered`
  QString message;  // with the errors
};

// One `GET <url>` that reads only the response head.
class HealthProbe {
public:
  virtual ~HealthProbe() = default;
  virtual QCoro::Task<HealthProbeResult> probe(QString url, std::chrono::milliseconds limit) = 0;
};

}  // namespace tamrix
