#pragma once

#include "calls/webrtc/webrtc_stats_report.h"

namespace tamrix {

// webrtcbin 1.22 reports one candidate pair per ICE transport, without the W3C "state" and
// "selected" fields, and names the pair its agent selected only in the transport's report
// ("selectedCandidatePairId"); it reports the pair before anything is selected too, then without
// its candidates. The statistics read a pair as selected and succeeded by those two fields, so
// they are given to the pair a transport names once it carries both of its candidates, and to no
// other. A field a report already has is kept.
class WebRtcSelectedCandidatePair {
public:
  WebRtcSelectedCandidatePair() = delete;

  static void mark(WebRtcStatsReports& reports);
};

}  // namespace tamrix
