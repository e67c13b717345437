// Page 1 of PDFs made here with QPdfWriter: rendered at the density for the shown width, fitted
// by cover or contain, kept for the run, replaced for another file; broken ones keep the
// placeholder. The message thumbnail's placeholder box and its failed state. Screenshots.
#include "features/conversation/widgets/pdf_thumbnail_preview.h"

#include "design/glass_theme_host.h"
#include "features/conversation/widgets/pdf_message_thumbnail.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

using tamrix::PdfMessageThumbnail;
using tamrix::PdfThumbnailPreview;
using tamrix::testing::waitUntil;
using Fit = PdfThumbnailPreview::Fit;

namespace {

// A one-page A4 landscape PDF: the left half red, the right half blue.
QString landscapePdf(const QString& path, QColor left = Qt::red) {
  QPdfWriter writer(path);
  writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF()));
  writer.setResolution(72);
  QPainter painter(&writer);
  const QRect page = painter.viewport();
  painter.fillRect(QRect(0, 0, page.width() / 2, page.height()), left);
  painter.fillRect(QRect(page.width() / 2, 0, page.width() - page.width() / 2, page.height()), Qt::blue);
  painter.end();
  return path;
}

QWidget* card(QSize size) {
  auto* label = new QLabel("PDF");
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet("background: #445; color: white; border-radius: 8px;");
  label->setFixedSize(size);
  return label;
}

class PdfThumbnails : public ::testing::Test {
protected:
  void SetUp() override { PdfThumbnailPreview::clearCache(); }
  tamrix::testing::TempDir dir;
};

TEST_F(PdfThumbnails, FitRulesAndPixelWidth) {
  EXPECT_EQ(PdfThumbnailPreview::pixelWidth(300, std::nullopt), 600);
  EXPECT_EQ(PdfThumbnailPreview::pixelWidth(56, 2.0), 112);
  EXPECT_EQ(PdfThumbnailPreview::pixelWidth(56.25, 1.0), 56);
  EXPECT_EQ(PdfThumbnailPreview::pixelWidth(56.5, 1.0), 57);
  // A landscape page: cropped at its sides in the square, letterboxed in the tall card.
  const QSizeF page(842, 595);
  const QRectF square = PdfThumbnailPreview::fittedRect(page, QRectF(0, 0, 56, 56), Fit::cover);
  EXPECT_DOUBLE_EQ(square.height(), 56);
  EXPECT_LT(square.left(), 0);
  EXPECT_GT(square.right(), 56);
  const QRectF tall = PdfThumbnailPreview::fittedRect(page, QRectF(0, 0, 300, 400), Fit::contain);
  EXPECT_DOUBLE_EQ(tall.width(), 300);
  EXPECT_GT(tall.top(), 0);
  EXPECT_LT(tall.bottom(), 400);
  EXPECT_NEAR(tall.center().y(), 200, 1e-9);
}

TEST_F(PdfThumbnails, PageOneIsRenderedOnceARunAndFollowsTheFile) {
  const QString first = landscapePdf(dir.file("a.pdf"));
  const QString second = landscapePdf(dir.file("b.pdf"), Qt::green);
  // Not shown: no density is known, so the 300 wide preview renders 600 pixels wide.
  auto preview = std::make_unique<PdfThumbnailPreview>(first, QSizeF(300, 400), Fit::contain, card({300, 400}));
  ASSERT_TRUE(waitUntil([&] { return !preview->image().isNull(); }));
  EXPECT_EQ(preview->image().width(), 600);
  EXPECT_NEAR(preview->image().height(), 600 * 595.0 / 842.0, 1.0);
  EXPECT_EQ(preview->image().pixelColor(10, 10), QColor(Qt::red));
  EXPECT_FALSE(preview->findChild<QLabel*>()->isVisible());

  // A new view of the same file draws at once from the run's memory, even after the first went.
  preview.reset();
  PdfThumbnailPreview again(first, QSizeF(56, 56), Fit::cover);
  EXPECT_FALSE(again.image().isNull());
  // Another file on the same view: its own page 1, never the previous file's. The render may
  // already be done when setFile returns, if the pool finished it before the await.
  again.setFile(second);
  EXPECT_TRUE(again.image().isNull() || again.image().pixelColor(5, 5) == QColor(Qt::green));
  ASSERT_TRUE(waitUntil([&] { return !again.image().isNull(); }));
  EXPECT_EQ(again.image().pixelColor(5, 5), QColor(Qt::green));
  again.setFile(first);
  EXPECT_EQ(again.image().pixelColor(5, 5), QColor(Qt::red));
}

TEST_F(PdfThumbnails, FilesWithoutAPageKeepThePlaceholder) {
  QFile empty(dir.file("empty.pdf"));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.write(
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
  empty.close();
  QFile text(dir.file("text.pdf"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a pdf at all");
  text.close();
  for (const QString& path : {dir.file("empty.pdf"), dir.file("text.pdf"), dir.file("missing.pdf")}) {
    PdfThumbnailPreview preview(path, QSizeF(56, 56), Fit::cover, card({56, 56}));
    ASSERT_TRUE(waitUntil([&] { return preview.isFailed(); })) << path.toStdString();
    EXPECT_TRUE(preview.image().isNull());
    EXPECT_FALSE(PdfThumbnailPreview::cached(path));
  }
}

TEST_F(PdfThumbnails, TheMessageThumbnailResolvesOnceAndShowsThePlaceholderAloneOnFailure) {
  const QString pdf = landscapePdf(dir.file("m.pdf"));
  int calls = 0;
  auto resolver = [&](QString source, std::optional<tamrix::Json>, std::optional<QString> token,
                      std::optional<QString>) -> QCoro::Task<QString> {
    ++calls;
    EXPECT_EQ(token, QString("T0K"));
    if (source == "https://h/missing.pdf") throw std::runtime_error("gone");
    co_return source == "https://h/m.pdf" ? pdf : QString();
  };
  tamrix::GlassThemeHost host;
  host.resize(420, 440);
  auto* row = new QHBoxLayout(&host);
  PdfMessageThumbnail::Params ok{"https://h/m.pdf", std::nullopt, QString("T0K"),
                                 QString("m.pdf"),  {300, 400},   Fit::contain};
  auto* shown = new PdfMessageThumbnail(
      ok,
      [] {
        return card({300, 400});
      },
      resolver);
  PdfMessageThumbnail::Params bad{"https://h/missing.pdf", std::nullopt, QString("T0K"), {}, {56, 56}, Fit::cover};
  auto* failing = new PdfMessageThumbnail(
      bad,
      [] {
        return card({40, 40});
      },
      resolver);
  row->addWidget(shown);
  row->addWidget(failing);
  // Nothing is asked before the first frame.
  EXPECT_EQ(calls, 0);
  host.show();
  ASSERT_TRUE(
      waitUntil([&] { return shown->preview() && !shown->preview()->image().isNull() && failing->isFailed(); }));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(failing->size(), QSize(40, 40));
  EXPECT_EQ(shown->size(), QSize(300, 400));
  // Painted again, neither asks again: a paint asks through a call queued to the loop.
  host.repaint();
  ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(tamrix::testing::saveScreenshot(&host, "pdf_message_thumbnail").isEmpty());
}

}  // namespace
