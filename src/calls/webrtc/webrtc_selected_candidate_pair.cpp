/*
 * Works in two passes, since a transport may stand after the pair it names: the first gathers the
 * ids the transports name, the second fills the missing fields in place on the pairs with those
 * ids.
 */
#include "calls/webrtc/webrtc_selected_candidate_pair.h"

#include <QSet>

namespace tamrix {

namespace {

// A missing value and one that is not text both read as empty, so either counts as no id.
QString textOf(const Json& values, const char* name) {
  const auto it = values.find(name);
  return it != values.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

}  // namespace

void WebRtcSelectedCandidatePair::mark(WebRtcStatsReports& reports) {
  QSet<QString> selected;
  for (const WebRtcStatsReport& report : reports) {
    if (report.type != QLatin1String("transport")) continue;
    const QString pair = textOf(report.values, "selectedCandidatePairId");
    if (!pair.isEmpty()) selected.insert(pair);
  }
  for (WebRtcStatsReport& report : reports) {
    if (report.type != QLatin1String("candidate-pair") || !selected.contains(report.id)) continue;
    if (textOf(report.values, "localCandidateId").isEmpty() || textOf(report.values, "remoteCandidateId").isEmpty())
      continue;
    if (!report.values.contains("state")) report.values["state"] = "succeeded";
    if (!report.values.contains("selected")) report.values["selected"] = true;
  }
}

}  // namespace tamrix
