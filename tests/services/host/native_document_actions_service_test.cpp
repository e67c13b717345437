// Share, open and Quick Look through the host: only a true answer counts, nothing escapes.
#include "services/host/native_document_actions_service.h"

#include "platform/host_channel.h"
#include "support/event_loop.h"
#include "support/fake_host.h"

#include <gtest/gtest.h>

using tamrix::testing::runTask;

namespace {

// Drives the file actions and the preview through one scripted host and checks that each outcome
// is reduced to a plain bool. Errors and missing handlers become false instead of reaching the
// caller as exceptions.
TEST(NativeDocumentActions, OnlyATrueAnswerCounts) {
  tamrix::platform::HostChannel channel;
  tamrix::testing::FakeHost host(channel);
  tamrix::NativeDocumentActionsService actions(channel);
  tamrix::NativeQuickLookService quickLook(channel);
  // An empty path is answered without a call to the host.
  EXPECT_FALSE(runTask(actions.shareFile("")));
  EXPECT_TRUE(host.calls().empty());
  // The text "true" has to give false. QVariant's toBool() would read it as true, so the service
  // must look at the type of the answer and not just convert it.
  for (const auto& [answer, expected] : std::vector<std::pair<QVariant, bool>>{
           {true, true}, {false, false}, {QVariant(), false}, {QString("true"), false}}) {
    host.answer("file_handler", "shareFile", answer);
    host.answer("file_handler", "openWithDefault", answer);
    EXPECT_EQ(runTask(actions.shareFile("/tmp/a.pdf")), expected);
    EXPECT_EQ(runTask(actions.openWithDefault("/tmp/a.pdf")), expected);
  }
  host.fail("file_handler", "shareFile", "E", "boom");
  EXPECT_FALSE(runTask(actions.shareFile("/tmp/a.pdf")));
  // No Quick Look on this host yet: not supported, answered false.
  EXPECT_FALSE(runTask(quickLook.preview("/tmp/a.pdf", "a.pdf")));
  // The same service object works once a handler exists, so the earlier false is not remembered.
  host.answer("quick_look", "preview", true);
  EXPECT_TRUE(runTask(quickLook.preview("/tmp/a.pdf", "a.pdf")));
  EXPECT_EQ(host.callsTo("quick_look", "preview").back().arguments.toMap().value("title"), "a.pdf");
}

}  // namespace
