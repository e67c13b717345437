// The server's session transport requests and what the client answers.
#include "calls/transport/call_transport_fixture.h"

using namespace tamrix;
using namespace tamrix::testing;

namespace {

class CallSessionTransportSyncTest : public CallTransportFixture {
protected:
  // The handler belongs to the fixture's transport, so the latest epoch it has seen carries over
  // from one request to the next within a test.
  CallSessionTransportSync& sync() { return transport->sync(); }
  // Gives a null Json when nothing was sent, because back() on an empty vector is undefined.
  Json lastReply() const { return sent.empty() ? Json() : sent.back().message; }
};

struct SyncCase {
  const char* name;
  bool prepare;        // else commit
  // Feeds the signalingIsQuic callback and also decides the currentTransport expected in the
  // reply: true gives "quic", false gives "webrtc".
  bool quicSignaling;  // the call's QUIC media negotiation
  const char* target;
  const char* type;
  const char* note;
  const char* reason;
};

// Asking for the transport already in use is confirmed, and asking for another one is aborted. The
// abort note separates two causes: quic on a websocket call is an unsupported target, while a
// different target on a QUIC call, even an unknown name, is a switch that is not carried out.
TEST_F(CallSessionTransportSyncTest, EachRequestGetsOneReplyByTargetAndCurrentTransport) {
  const std::vector<SyncCase> cases{
      {"prepare webrtc on websocket", true, false, "webrtc", "session_transport_ready", "client_ready_foundation",
       "server_prepare"},
      {"prepare quic on websocket", true, false, "quic", "session_transport_abort",
       "prepare_rejected_unsupported_target", "target_transport_unsupported_quic"},
      {"prepare quic on quic", true, true, "quic", "session_transport_ready", "client_ready_foundation",
       "server_prepare"},
      // The client never switches during a call: "ready" for another transport would let the
      // server cut the media.
      {"prepare webrtc on quic", true, true, "webrtc", "session_transport_abort", "prepare_rejected_foundation_only",
       "transport_switch_execution_not_implemented"},
      {"prepare of an unknown target on quic", true, true, "carrier-pigeon", "session_transport_abort",
       "prepare_rejected_foundation_only", "transport_switch_execution_not_implemented"},
      {"commit webrtc on websocket", false, false, "webrtc", "session_transport_applied", "already_on_target_transport",
       "server_commit"},
      {"commit webrtc on quic", false, true, "webrtc", "session_transport_abort", "commit_rejected_foundation_only",
       "transport_switch_execution_not_implemented"},
      {"commit quic on websocket", false, false, "quic", "session_transport_abort",
       "commit_rejected_unsupported_target", "target_transport_unsupported_quic"},
  };
  // Rises by one per row because the handler outlives the row; an epoch lower than an earlier one
  // would be dropped as stale and leave sent empty.
  int64_t epoch = 1;
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    quicSignaling = c.quicSignaling;
    sent.clear();
    const Json payload{{"sessionId", "s-1"}, {"epoch", epoch++}, {"targetTransport", c.target}, {"switchAtMs", 500}};
    if (c.prepare)
      sync().handleSessionTransportPrepare(payload);
    else
      sync().handleSessionTransportCommit(payload);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].target);
    const Json reply = lastReply();
    EXPECT_EQ(reply["type"], c.type);
    EXPECT_EQ(reply["note"], c.note);
    EXPECT_EQ(reply["reason"], c.reason);
    EXPECT_EQ(reply["sessionId"], "s-1");
    // The callId in the reply repeats the session id of the request, not the fixture's own
    // "call-7".
    EXPECT_EQ(reply["callId"], "s-1");
    EXPECT_EQ(reply["currentTransport"], c.quicSignaling ? "quic" : "webrtc");
    EXPECT_EQ(reply["platform"], "macos");
    EXPECT_EQ(reply["supportsSessionTransportSync"], true);
    // Only the unsupported-target rejections leave switchAtMs out. For
    // "commit_rejected_unsupported_target" find() succeeds and echoed is false; for
    // "client_ready_foundation" it returns npos and the field must be present.
    const bool echoed = std::string(c.note).find("unsupported") == std::string::npos;
    EXPECT_EQ(reply.contains("switchAtMs"), echoed);
  }
}

TEST_F(CallSessionTransportSyncTest, SessionIdsAndEpochsAreReadLeniently) {
  // Without a sessionId the callId of the state, "call-7", is used, and the string "7" is read as
  // the number 7.
  sync().handleSessionTransportPrepare(Json{{"epoch", "7"}, {"targetTransport", "webrtc"}});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(lastReply()["sessionId"], "call-7");
  EXPECT_EQ(lastReply()["callId"], "call-7");
  EXPECT_EQ(lastReply()["epoch"], 7);
  EXPECT_FALSE(lastReply().contains("switchAtMs"));

  // A fraction, a word, null and an empty string are not epochs. Such a request gets a log line
  // and no reply, so sent stays at one while the line count reaches four.
  for (const Json& epoch : {Json(7.5), Json("x"), Json(), Json("")}) {
    sync().handleSessionTransportPrepare(Json{{"sessionId", "s"}, {"epoch", epoch}});
  }
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(log.linesWith(QStringLiteral("⚠️ session_transport_prepare: missing sessionId/epoch")), 4);

  // A stale epoch is dropped, an equal one answered again.
  sync().handleSessionTransportCommit(Json{{"sessionId", "s"}, {"epoch", 6}});
  EXPECT_EQ(log.linesWith(QStringLiteral("🧹 stale session_transport_commit ignored (epoch=6 < latest=7)")), 1);
  sync().handleSessionTransportCommit(Json{{"sessionId", "s"}, {"epoch", 7}});
  EXPECT_EQ(sent.size(), 2u);

  // An abort from the server is not answered, so sent stays at two, yet its epoch 9 replaces 7 as
  // the latest. Its "error" text becomes the logged reason.
  sync().handleSessionTransportAbort(Json{{"sessionId", "s"}, {"epoch", 9}, {"error", "boom"}});
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(sync().epoch(), 9);
  EXPECT_EQ(log.linesWith(QStringLiteral("🧯 session transport aborted: session=s epoch=9 reason=boom")), 1);
}

TEST_F(CallSessionTransportSyncTest, OutsideACallEveryRequestIsAbortedAndStillRaisesTheEpoch) {
  activeCall = false;
  sync().handleSessionTransportPrepare(Json{{"sessionId", "s"}, {"epoch", 3}, {"targetTransport", "webrtc"}});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(lastReply()["type"], "session_transport_abort");
  EXPECT_EQ(lastReply()["reason"], "call_not_active");
  EXPECT_EQ(lastReply()["note"], "prepare_rejected_no_active_call");
  // A rejected request still counts as seen, so a later one with epoch 2 would be stale.
  EXPECT_EQ(sync().epoch(), 3);
  // The reset takes the epoch back to 0; otherwise a following call that counts from 1 would have
  // its first requests ignored as stale.
  transport->resetCallState();
  EXPECT_EQ(sync().epoch(), 0);
}

}  // namespace
