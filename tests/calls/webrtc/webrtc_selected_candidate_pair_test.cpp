// Which candidate pair of webrtcbin's reports is the selected one: the pair its transport names,
// once that pair carries both candidates; the shapes are those webrtcbin 1.22 reports.
#include "calls/webrtc/webrtc_selected_candidate_pair.h"

#include <gtest/gtest.h>

namespace webrtc_selected_candidate_pair_test {

using tamrix::Json;
using tamrix::WebRtcSelectedCandidatePair;
using tamrix::WebRtcStatsReport;
using tamrix::WebRtcStatsReports;

namespace {

WebRtcStatsReport transport(const char* id, const char* pair) {
  return {QStringLiteral("transport"), QString::fromLatin1(id), Json{{"selectedCandidatePairId", pair}}};
}
// A pair with its candidates, or without (as before the agent selected one).
WebRtcStatsReport pair(const char* id, bool withCandidates, Json extra = Json::object()) {
  Json values = Json::object();
  if (withCandidates) {
    values["localCandidateId"] = std::string("ice-candidate-local_") + id;
    values["remoteCandidateId"] = std::string("ice-candidate-remote_") + id;
  }
  values.update(extra);
  return {QStringLiteral("candidate-pair"), QString::fromLatin1(id), values};
}

TEST(WebRtcSelectedCandidatePair, OnlyThePairATransportNamesWithBothCandidatesIsSelectedAndSucceeded) {
  struct Case {
    const char* name;
    WebRtcStatsReports reports;
    // The pairs expected selected and succeeded afterwards.
    std::vector<QString> selected;
  };
  const std::vector<Case> cases = {
      {"the transport's pair once the agent selected it", {pair("p0", true), transport("t0", "p0")}, {"p0"}},
      {"before anything is selected the transport still names its pair",
       {pair("p0", false), transport("t0", "p0")},
       {}},
      {"a pair no transport names", {pair("p0", true), pair("p1", true), transport("t0", "p1")}, {"p1"}},
      {"one pair per transport",
       {pair("p0", true), pair("p1", true), transport("t0", "p0"), transport("t1", "p1")},
       {"p0", "p1"}},
      {"no transport report", {pair("p0", true)}, {}},
      {"a pair with only its local candidate",
       {{QStringLiteral("candidate-pair"), QStringLiteral("p0"), Json{{"localCandidateId", "l"}}},
        transport("t0", "p0")},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebRtcStatsReports reports = c.reports;
    WebRtcSelectedCandidatePair::mark(reports);
    std::vector<QString> selected;
    for (const WebRtcStatsReport& r : reports) {
      if (r.type != QLatin1String("candidate-pair")) continue;
      const bool marked = r.values.value("selected", false);
      EXPECT_EQ(marked, r.values.value("state", std::string()) == "succeeded") << r.id.toStdString();
      if (marked) selected.push_back(r.id);
    }
    EXPECT_EQ(selected, c.selected);
  }
}

// What a report carries of its own stays as it came.
TEST(WebRtcSelectedCandidatePair, FieldsAReportHasAreKept) {
  WebRtcStatsReports reports = {pair("p0", true, Json{{"state", "in-progress"}, {"selected", false}}),
                                transport("t0", "p0")};
  WebRtcSelectedCandidatePair::mark(reports);
  EXPECT_EQ(reports[0].values.value("state", std::string()), "in-progress");
  EXPECT_EQ(reports[0].values.value("selected", true), false);
}

}  // namespace

}  // namespace webrtc_selected_candidate_pair_test
