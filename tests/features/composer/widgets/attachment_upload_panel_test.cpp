// The upload panel offscreen: what its summary and rows offer for each state, the toggle and the
// retry control, and screenshots in both themes.
#include "features/composer/widgets/attachment_upload_panel.h"

#include "core/json.h"
#include "design/glass_theme_host.h"
#include "support/screenshot.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace attachment_upload_panel_test {

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Feeds the upload panel queue entries and checks its summary, its rows and its two clickable
// areas. entry() builds a message with file metadata and lets ChatAttachmentRules turn it into an
// entry, so the tests also pass through the reading of that metadata. Panel sets the widget in a
// themed host; setEntries then gives it the entries and the collapsed flag, and has to come before
// the summary or the rectangles are read. Clicks are aimed at the rectangles the panel reports,
// and the test itself supplies the new collapsed state after a toggle.
UploadQueueEntry entry(int64_t id, double progress, bool failed, const char* name, MessageType type,
                       const char* error = nullptr) {
  Message m;
  m.id = id;
  m.type = type;
  m.sendStatus = failed ? MessageSendStatus::failed : MessageSendStatus::sending;
  Json file{{"local_path", "/l/x"}, {"name", name}, {"upload_progress", progress}};
  // The key is added just when a reason is given, so an entry without one has no upload_error at
  // all, not an empty one.
  if (error) file["upload_error"] = error;
  m.metadata = std::make_shared<const Json>(Json{{"file", file}});
  return ChatAttachmentRules::uploadQueueEntry(m);
}

// The layout makes the host the parent of the panel, so the host deletes it. The raw pointer is
// valid as long as this struct and must not be deleted through.
struct Panel {
  explicit Panel(bool dark) : host(GlassStyle::forDark(dark)) {
    QPalette background = host.palette();
    background.setColor(QPalette::Window, glassStyleOf(&host).scheme.background);
    host.setPalette(background);
    host.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&host);
    panel = new AttachmentUploadPanel;
    column->addWidget(panel);
    // The stretch takes the spare height, so that the panel stays at the top instead of being
    // drawn out to 260 pixels.
    column->addStretch(1);
    host.resize(400, 260);
    host.show();
  }
  GlassThemeHost host;
  AttachmentUploadPanel* panel;
};

TEST(AttachmentUploadPanel, AFailedOnlyEntryShowsTheSummaryAloneWithoutRetry) {
  Panel p(true);
  p.panel->setEntries({entry(-1, 0.4, true, "a.pdf", MessageType::file)}, true);
  const UploadQueueSummary s = p.panel->summary();
  // The entry had reached 0.4, yet the percentage is 0: the progress of a failed upload does not
  // count.
  EXPECT_EQ(s.percent, 0);
  EXPECT_TRUE(s.anyFailed);
  EXPECT_TRUE(s.indeterminate);
  EXPECT_FALSE(p.panel->showsList());
  // With no list shown there is no row to click, and the empty rectangle says so.
  EXPECT_TRUE(p.panel->retryRect(0).isEmpty());
  EXPECT_TRUE(p.panel->toggleRect().isEmpty());
  EXPECT_EQ(p.panel->sizeHint().height(), AttachmentUploadPanel::kSummaryHeight + 6);
  EXPECT_FALSE(saveScreenshot(&p.host, QStringLiteral("attachment_upload_panel_failed_dark")).isEmpty());

  // With its reason, the line says it in the interface's words instead of "0%".
  for (bool dark : {true, false}) {
    Panel q(dark);
    // The raw error carries a code and a uuid; the shown text keeps the 404 and drops the rest.
    // The progress of 0.99 does not matter either.
    q.panel->setEntries(
        {entry(-1, 0.99, true, "снимок.jpg", MessageType::image, "Upload failed: [404] Not Found (uuid=up_kq_1)")},
        true);
    EXPECT_EQ(q.panel->summary().failureText, QStringLiteral("Сервер не принял файл (404)."));
    EXPECT_FALSE(
        saveScreenshot(&q.host, QStringLiteral("attachment_upload_panel_failed_reason_") + (dark ? "dark" : "light"))
            .isEmpty());
  }
  // While another goes on, the percentage of that one stays.
  p.panel->setEntries({entry(-1, 0, true, "a.pdf", MessageType::file, "Upload failed: [404] x"),
                       entry(-2, 0.5, false, "b.pdf", MessageType::file)},
                      true);
  // The failed entry is left out of the percentage: 50 comes from the 0.5 alone, where a mean of
  // both would give 25.
  EXPECT_TRUE(p.panel->summary().failureText.isEmpty());
  EXPECT_EQ(p.panel->summary().percent, 50);
}

TEST(AttachmentUploadPanel, TwoEntriesToggleAndAFailedRowOffersItsRetry) {
  Panel p(false);
  // The failed entry stands second, so retryRect(0) must be empty and retryRect(1) must not.
  const QList<UploadQueueEntry> entries{entry(-1, 0.25, false, "снимок.jpg", MessageType::image),
                                        entry(-2, 0, true, "отчёт.pdf", MessageType::file)};
  p.panel->setEntries(entries, true);
  QSignalSpy toggles(p.panel, &AttachmentUploadPanel::toggleRequested);
  std::vector<int64_t> retried;
  QObject::connect(p.panel, &AttachmentUploadPanel::retryRequested, p.panel,
                   [&retried](const Message& m) { retried.push_back(m.id); });
  // An empty rectangle has no sensible centre, so the click below would land on some other spot.
  ASSERT_FALSE(p.panel->toggleRect().isEmpty());
  EXPECT_TRUE(p.panel->retryRect(1).isEmpty());  // collapsed: no rows
  QTest::mouseClick(p.panel, Qt::LeftButton, Qt::NoModifier, p.panel->toggleRect().center().toPoint());
  EXPECT_EQ(toggles.count(), 1);
  EXPECT_FALSE(saveScreenshot(&p.host, QStringLiteral("attachment_upload_panel_collapsed_light")).isEmpty());

  // The second argument is the collapsed flag: the same entries now show their rows.
  p.panel->setEntries(entries, false);
  ASSERT_TRUE(p.panel->showsList());
  EXPECT_TRUE(p.panel->retryRect(0).isEmpty());
  ASSERT_FALSE(p.panel->retryRect(1).isEmpty());
  QTest::mouseClick(p.panel, Qt::LeftButton, Qt::NoModifier, p.panel->retryRect(1).center().toPoint());
  // The signal carries the whole message, and its id -2 shows that the click reached the failed
  // row's own entry.
  EXPECT_EQ(retried, std::vector<int64_t>{-2});
  EXPECT_FALSE(saveScreenshot(&p.host, QStringLiteral("attachment_upload_panel_expanded_light")).isEmpty());
  Panel dark(true);
  dark.panel->setEntries(entries, false);
  EXPECT_FALSE(saveScreenshot(&dark.host, QStringLiteral("attachment_upload_panel_expanded_dark")).isEmpty());
  dark.panel->setEntries(entries, true);
  EXPECT_FALSE(saveScreenshot(&dark.host, QStringLiteral("attachment_upload_panel_collapsed_dark")).isEmpty());
}

}  // namespace

}  // namespace attachment_upload_panel_test
