#include "calls/core/state/call_phase_transition_log.h"

#include "calls/core/state/call_log.h"
#include "core/clock.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace tamrix {

std::optional<QString> CallPhaseTransitionLog::formatReason(const QString& reason) {
  const QString trimmed = reason.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  return QString(trimmed).replace(blanks, QStringLiteral("_"));
}

void CallPhaseTransitionLog::write(const QString& callIdForLogs, CallPhase from, CallPhase to, const QString& reason) {
  const QString key = callPhaseName(from) + QStringLiteral("->") + callPhaseName(to);
  const int64_t now = _clock.monotonicMs();
  if (const auto it = _lastWrittenMs.find(key); it != _lastWrittenMs.end() && now - it->second < kRepeatWindowMs)
    return;
  _lastWrittenMs[key] = now;
  if (_lastWrittenMs.size() > kMaxKeys) {
    std::vector<std::pair<int64_t, QString>> byAge;
    byAge.reserve(_lastWrittenMs.size());
    for (const auto& [name, at] : _lastWrittenMs) byAge.emplace_back(at, name);
    std::stable_sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < kPrunedKeys && i < byAge.size(); ++i) _lastWrittenMs.erase(byAge[i].second);
  }
  QString line = QStringLiteral("CALL_PHASE_TRANSITION call_id=%1 from=%2 to=%3")
                     .arg(callIdForLogs, callPhaseName(from), callPhaseName(to));
  if (const std::optional<QString> formatted = formatReason(reason)) line += QStringLiteral(" reason=") + *formatted;
  _log.add(line);
}

}  // namespace tamrix
