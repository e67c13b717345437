/*
 * Checks how UI errors are sorted, presented and masked, and how the image cache evicts. The
 * handler tests feed messages to `handle` and read the outcome from a presentation callback, a log
 * capture or captured stderr. The cache test works on a process-wide instance, so it starts by
 * clearing it and ends by restoring the default limits.
 */
#include "app_shell/ui_error_handler.h"

#include "services/media/image_cache.h"
#include "support/log_capture.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

TEST(UiErrorHandler, BrokenSurrogateTextIsOnlyWarnedAboutOthersAreFatal) {
  int presented = 0;
  tamrix::UiErrorHandler handler([&](const QString&, const std::optional<QString>&) { ++presented; });

  tamrix::testing::LogCapture log;
  // The prefix is 33 characters, so 467 more make 500, well past the 200 that the warning is
  // expected to keep.
  const QString surrogate = "string is not well-formed UTF-16 " + QString(467, QChar('x'));
  ASSERT_EQ(surrogate.size(), 500);
  handler.handle(surrogate);
  ASSERT_EQ(log.warnings().size(), 1);
  EXPECT_EQ(log.warnings().first().trimmed(), "⚠️ UTF-16 surrogate в Text(): " + surrogate.left(200));
  EXPECT_TRUE(log.fatals().isEmpty());
  EXPECT_EQ(presented, 0);

  // Without this the first message's warning would stay in the capture alongside the second
  // message's output.
  log.clear();
  handler.handle("Exception: layout overflow", QString("at PaintEvent"));
  EXPECT_EQ(presented, 1);
  ASSERT_EQ(log.fatals().size(), 1);
  EXPECT_TRUE(log.fatals().first().startsWith("💥"));
  EXPECT_TRUE(log.fatals().first().contains("Exception: layout overflow"));

  // A presentation that fails itself is swallowed.
  tamrix::UiErrorHandler failing([](const QString&, const std::optional<QString>&) { throw std::runtime_error("x"); });
  EXPECT_NO_THROW(failing.handle("boom"));
}

// The window's own presentation goes through the logger's redaction like every other line.
TEST(UiErrorHandler, TheConsolePresentationMasksSecrets) {
  tamrix::testing::TempDir root;
  tamrix::testing::StderrCapture err(root.file("stderr.txt"));
  // No callback is passed here, so the handler's default presentation runs and writes to the
  // captured stderr.
  tamrix::UiErrorHandler().handle("Exception: request failed, Authorization: Bearer abc.def.ghi",
                                  QString("at refresh_token=r3fr3sh"));
  const QString console = err.restore();
  EXPECT_TRUE(console.contains("══╡ EXCEPTION CAUGHT BY THE WINDOW ╞══\nException: request failed, Authorization: "))
      << console.toStdString();
  EXPECT_FALSE(console.contains("abc.def.ghi")) << console.toStdString();
  EXPECT_FALSE(console.contains("r3fr3sh")) << console.toStdString();
}

TEST(ImageCache, KeepsItsLimitsAndEmptiesOnMemoryPressure) {
  auto& cache = tamrix::ImageCache::instance();
  cache.clear();
  cache.setMaximumSize(2);
  // Two small images take 800 bytes, far below this limit, so the eviction of "b" can come only
  // from the count limit of 2.
  cache.setMaximumSizeBytes(1'000'000);
  QImage small(10, 10, QImage::Format_ARGB32);  // 400 bytes
  cache.put("a", small);
  cache.put("b", small);
  ASSERT_TRUE(cache.get("a"));  // a is now the most recent
  cache.put("c", small);
  EXPECT_TRUE(cache.contains("a"));
  EXPECT_FALSE(cache.contains("b"));
  // 600 × 600 pixels at 4 bytes each is 1,440,000 bytes, over the 1,000,000 allowed.
  cache.put("big", QImage(600, 600, QImage::Format_ARGB32));  // larger than the byte limit
  EXPECT_FALSE(cache.contains("big"));

  tamrix::testing::LogCapture log;
  // The cache is not touched directly here: it must empty through the observer alone.
  tamrix::MemoryPressureObserver::instance().didHaveMemoryPressure();
  EXPECT_EQ(cache.currentSize(), 0);
  EXPECT_EQ(log.warningsWith("🪦 didHaveMemoryPressure — clearing ImageCache").size(), 1);
  cache.setMaximumSize(tamrix::ImageCache::kDefaultMaximumSize);
  cache.setMaximumSizeBytes(tamrix::ImageCache::kDefaultMaximumSizeBytes);
}

}  // namespace
