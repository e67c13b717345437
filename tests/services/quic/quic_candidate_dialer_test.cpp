/*
 * Checks that a dialer goes through host candidates in order, resolving and opening each until one
 * works, and reports its progress along the way. Fake resolve and open functions decide by the
 * host's prefix whether a step fails, so no network is used. A log callback turns each reported
 * stage into a line of text, and the test compares those lines, the resulting channel and the last
 * error with a table.
 */
#include "services/quic/quic_candidate_dialer.h"

#include "core/errors/app_exception.h"
#include "platform/quic/quic_exception.h"
#include "services/quic/quic_server_addressing.h"
#include "support/event_loop.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace {

using tamrix::QuicCandidateDialer;
using tamrix::QuicIoException;
using tamrix::QuicServerAddressing;

QString stageName(QuicCandidateDialer::Stage stage) {
  // There is no default label, so a compiler that checks enum switches can point out a stage added
  // later. The expected lists below contain no "connected" line: the dialer does not report that
  // stage in these cases.
  switch (stage) {
    case QuicCandidateDialer::Stage::dnsStarted:
      return "dns";
    case QuicCandidateDialer::Stage::dnsOk:
      return "resolved";
    case QuicCandidateDialer::Stage::connected:
      return "connected";
    case QuicCandidateDialer::Stage::opened:
      return "opened";
    case QuicCandidateDialer::Stage::failed:
      return "failed";
  }
  return {};
}

// "dead.*" hosts have no address; channels to "refused.*" hosts fail to open.
QCoro::Task<QString> resolve(QString host) {
  if (host.startsWith("dead.")) throw QuicIoException("Failed host lookup: " + host);
  co_return "10.0.0." + QString::number(host.size());
}

QCoro::Task<QString> openChannel(QuicCandidateDialer::Attempt attempt) {
  // Reading the resolved address without a check relies on the dialer opening a candidate only
  // after its lookup succeeded.
  if (attempt.candidate.startsWith("refused.")) throw QuicIoException("connection refused by " + *attempt.resolved);
  co_return "channel to " + *attempt.resolved;
}

class QuicCandidateDialerTest : public ::testing::Test {
protected:
  void SetUp() override {
    QuicServerAddressing::Hooks hooks;
    hooks.resolve = resolve;
    QuicServerAddressing::install(hooks);
  }
  void TearDown() override { QuicServerAddressing::reset(); }
};

// Each candidate is tried in order until one opens; every stage is reported, a failure with its
// error, and the outcome carries the channel or the last failure.
TEST_F(QuicCandidateDialerTest, TriesTheCandidatesInOrderAndReportsEveryStage) {
  struct Case {
    QStringList candidates;
    QStringList stages;
    std::optional<QString> channel;
    QString lastError;
  };
  // In the first case "never.d" leaves no line, because dialling stops at the first channel. The
  // last error stays set beside that channel, so an error alone does not mean failure; the channel
  // decides. A failed lookup goes from "dns" straight to "failed". An empty list gives no stages,
  // no channel and no error.
  const Case cases[] = {
      {{"dead.a", "refused.b", "good.c", "never.d"},
       {"dns dead.a", "failed dead.a: Failed host lookup: dead.a", "dns refused.b", "resolved refused.b 10.0.0.9",
        "failed refused.b: connection refused by 10.0.0.9", "dns good.c", "resolved good.c 10.0.0.6", "opened good.c"},
       QString("channel to 10.0.0.6"),
       "connection refused by 10.0.0.9"},
      {{"refused.b", "dead.a"},
       {"dns refused.b", "resolved refused.b 10.0.0.9", "failed refused.b: connection refused by 10.0.0.9",
        "dns dead.a", "failed dead.a: Failed host lookup: dead.a"},
       std::nullopt,
       "Failed host lookup: dead.a"},
      {{}, {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.candidates.join(",").toStdString());
    // Shared ownership keeps the list alive for whichever copy of the callback is still held.
    auto stages = std::make_shared<QStringList>();
    const QuicCandidateDialer::StageLog log = [stages](QuicCandidateDialer::Stage stage,
                                                       const QuicCandidateDialer::Attempt& attempt) {
      QString line = stageName(stage) + " " + attempt.candidate;
      // The address is read just for this stage, since a candidate whose lookup failed has none.
      if (stage == QuicCandidateDialer::Stage::dnsOk) line += " " + *attempt.resolved;
      if (stage == QuicCandidateDialer::Stage::failed) line += ": " + tamrix::exceptionMessage(attempt.error, "?");
      stages->push_back(line);
    };
    const QuicCandidateDialer::Open<QString> open = openChannel;
    const auto outcome = tamrix::testing::runTask(QuicCandidateDialer::dial<QString>(c.candidates, open, log));
    EXPECT_EQ(*stages, c.stages);
    EXPECT_EQ(outcome.channel, c.channel);
    // A null error is mapped to an empty string, which is what the case without candidates
    // expects.
    EXPECT_EQ(outcome.lastError ? tamrix::exceptionMessage(outcome.lastError, "?") : QString(), c.lastError);
  }
}

}  // namespace
