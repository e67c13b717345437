// The document tile of reply previews over the fake host: no host call for an empty or missing
// path, the thumbnail asked at 96 × 128 and drawn, the icon when the host has none, a late answer
// for an older path dropped, and the tiles in both themes.
#include "features/conversation/widgets/bubbles/document_preview_thumbnail.h"

#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "platform/host_channel.h"
#include "services/host/native_document_thumbnail_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"

#include <QBuffer>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>

#include <gtest/gtest.h>

namespace document_preview_thumbnail_test {

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;

namespace {

QByteArray png(QColor colour) {
  QImage image(96, 128, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

struct Tiles : ::testing::Test {
  TempDir dir;
  ManualClock clock;
  platform::HostChannel channel;
  FakeHost host{channel, clock};
  NativeDocumentThumbnailService thumbnails{channel, dir.file(QStringLiteral("cache"))};

  QString file(const QString& name) {
    const QString path = dir.file(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("document bytes");
    return path;
  }
  int asked() const { return host.countOf(QStringLiteral("doc_thumbnail"), QStringLiteral("generate")); }
};

TEST_F(Tiles, EmptyAndMissingPathsShowTheIconWithoutAskingTheHost) {
  for (const QString& path : {QString(), dir.file(QStringLiteral("gone.docx"))}) {
    DocumentPreviewThumbnail tile(&thumbnails, path, QStringLiteral("gone.docx"));
    EXPECT_TRUE(tile.showsFallback());
    EXPECT_EQ(tile.accessibleName(), QStringLiteral("Документ gone.docx"));
  }
  EXPECT_EQ(asked(), 0);
}

TEST_F(Tiles, TheThumbnailIsAskedAtItsSizeAndALateAnswerIsDropped) {
  host.answerWith(QStringLiteral("doc_thumbnail"), QStringLiteral("generate"), [](const QVariant& arguments) {
    const QString path = arguments.toMap().value(QStringLiteral("path")).toString();
    if (path.endsWith(QLatin1String("none.docx"))) return QVariant(QByteArray());
    return QVariant(png(path.endsWith(QLatin1String("b.docx")) ? Qt::red : Qt::blue));
  });
  DocumentPreviewThumbnail tile(&thumbnails, file(QStringLiteral("a.docx")), QStringLiteral("a.docx"));
  ASSERT_TRUE(waitUntil([&] { return !tile.isLoading(); }));
  ASSERT_FALSE(tile.image().isNull());
  EXPECT_EQ(tile.image().pixelColor(10, 10), QColor(Qt::blue));
  const QVariantMap first =
      host.callsTo(QStringLiteral("doc_thumbnail"), QStringLiteral("generate"))[0].arguments.toMap();
  EXPECT_EQ(first.value(QStringLiteral("maxWidth")).toInt(), 96);
  EXPECT_EQ(first.value(QStringLiteral("maxHeight")).toInt(), 128);

  tile.setPath(file(QStringLiteral("none.docx")));
  ASSERT_TRUE(waitUntil([&] { return !tile.isLoading(); }));
  EXPECT_TRUE(tile.showsFallback());

  tile.setPath(dir.file(QStringLiteral("a.docx")));
  ASSERT_TRUE(waitUntil([&] { return !tile.isLoading(); }));
  ASSERT_FALSE(tile.image().isNull());

  // The host answers the first of two paths late: only the second one's picture shows.
  host.delay(QStringLiteral("doc_thumbnail"), QStringLiteral("generate"), 500ms);
  tile.setPath(file(QStringLiteral("slow.docx")));
  EXPECT_TRUE(tile.isLoading());
  EXPECT_FALSE(tile.image().isNull());  // the previous picture stays meanwhile
  ASSERT_TRUE(waitForArmedTimer(clock));
  host.delay(QStringLiteral("doc_thumbnail"), QStringLiteral("generate"), 100ms);
  tile.setPath(file(QStringLiteral("b.docx")));
  ASSERT_TRUE(waitForArmedTimer(clock, std::chrono::milliseconds::max(), 2));
  clock.advance(100ms);
  ASSERT_TRUE(waitUntil([&] { return !tile.isLoading(); }));
  EXPECT_EQ(tile.image().pixelColor(10, 10), QColor(Qt::red));
  // The first path's answer comes after the second's: once the clock let it go, what is left of
  // its way is calls queued to the loop.
  clock.advance(400ms);
  ASSERT_TRUE(waitForQueuedCalls());
  EXPECT_FALSE(tile.isLoading());
  EXPECT_EQ(tile.image().pixelColor(10, 10), QColor(Qt::red));
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
using PicturesTiles = Tiles;
TEST_F(PicturesTiles, Screenshots) {
  host.answerWith(QStringLiteral("doc_thumbnail"), QStringLiteral("generate"), [](const QVariant& arguments) {
    const QString path = arguments.toMap().value(QStringLiteral("path")).toString();
    return path.endsWith(QLatin1String("none.docx")) ? QVariant(QByteArray()) : QVariant(png(QColor(70, 130, 200)));
  });
  const QString shown = file(QStringLiteral("shown.docx"));
  const QString none = file(QStringLiteral("none.docx"));
  for (bool dark : {true, false}) {
    GlassThemeHost window(GlassStyle::forDark(dark));
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, window.glassStyle().scheme.surface);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto* row = new QHBoxLayout(&window);
    auto* picture = new DocumentPreviewThumbnail(&thumbnails, shown, QStringLiteral("shown.docx"));
    auto* fallback = new DocumentPreviewThumbnail(&thumbnails, none, QStringLiteral("none.docx"));
    auto* empty = new DocumentPreviewThumbnail(&thumbnails, QString(), QStringLiteral("empty"));
    for (QWidget* w : {static_cast<QWidget*>(picture), static_cast<QWidget*>(fallback), static_cast<QWidget*>(empty)})
      row->addWidget(w);
    window.resize(200, 80);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !picture->isLoading() && !fallback->isLoading(); }));
    EXPECT_FALSE(saveScreenshot(&window, QStringLiteral("document_preview_thumbnail_") +
                                             (dark ? QStringLiteral("dark") : QStringLiteral("light")))
                     .isEmpty());
  }
}

}  // namespace

}  // namespace document_preview_thumbnail_test
