#include "design/glass_scroll_bar_style.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"

#include <QCoreApplication>
#include <QHoverEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace glass_scroll_bar_style_test {

using namespace tamrix;

namespace {

QImage drawn(QScrollBar& bar) {
  QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  bar.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Where the bar painted anything: [first, last] along it and across it.
struct Painted {
  int alongFirst = -1, alongLast = -1, acrossFirst = -1, acrossLast = -1;
  QRgb colour = 0;
};

Painted paintedOf(const QImage& image, Qt::Orientation o) {
  Painted p;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) == 0) continue;
      const int along = o == Qt::Vertical ? y : x, across = o == Qt::Vertical ? x : y;
      if (p.alongFirst < 0 || along < p.alongFirst) p.alongFirst = along;
      p.alongLast = std::max(p.alongLast, along);
      if (p.acrossFirst < 0 || across < p.acrossFirst) p.acrossFirst = across;
      p.acrossLast = std::max(p.acrossLast, across);
      p.colour = image.pixel(x, y);
    }
  }
  return p;
}

// A 237 px bar: the track is the 233 px inside its 2 px margins; the handle a 2 px line in the
// middle of its 10 px, as long as the page's share of the track but never under 32 px, placed by
// the value; nothing else is painted. Vertical and horizontal alike, in both themes, with the
// handle in the theme's text colour.
TEST(GlassScrollBarStyle, TheHandleAloneIsPaintedWhereTheValueAndPagePutIt) {
  const struct {
    int maximum, page, value;
    int first, length;  // along the bar
  } cases[] = {
      {1000, 300, 500, 2 + (233 - 53) / 2, 53},
      {100000, 100, 0, 2, 32},         // a long document: the shortest handle, at the start
      {50, 10, 50, 2 + 233 - 38, 38},  // at the end
      {0, 10, 0, 2, 233},              // nothing to scroll: the whole track
  };
  for (const bool dark : {true, false}) {
    GlassThemeHost host(GlassStyle::forDark(dark));
    const QColor handle = withAlpha(host.glassStyle().scheme.onSurface, dark ? 0.28 : 0.32);
    for (const Qt::Orientation o : {Qt::Vertical, Qt::Horizontal}) {
      for (const auto& c : cases) {
        auto* bar = new QScrollBar(o, &host);
        GlassScrollBarStyle::apply(bar);
        EXPECT_EQ(o == Qt::Vertical ? bar->sizeHint().width() : bar->sizeHint().height(), 10);
        bar->resize(o == Qt::Vertical ? QSize(10, 237) : QSize(237, 10));
        bar->setRange(0, c.maximum);
        bar->setPageStep(c.page);
        bar->setValue(c.value);
        const Painted p = paintedOf(drawn(*bar), o);
        const std::string what = std::string(dark ? "dark " : "light ") +
                                 (o == Qt::Vertical ? "vertical " : "horizontal ") + std::to_string(c.maximum) + "/" +
                                 std::to_string(c.page) + "/" + std::to_string(c.value);
        EXPECT_EQ(p.acrossFirst, 4) << what;
        EXPECT_EQ(p.acrossLast, 5) << what;
        EXPECT_NEAR(p.alongFirst, c.first, 1) << what;
        EXPECT_NEAR(p.alongLast - p.alongFirst + 1, c.length, 1) << what;
        EXPECT_EQ(qAlpha(p.colour), handle.alpha()) << what;
        delete bar;
      }
    }
  }
}

// The pointer over the handle makes it stronger; a click on the track past the handle turns a
// page, so the bar's hit areas are the painted ones.
TEST(GlassScrollBarStyle, TheHandleAnswersThePointer) {
  GlassThemeHost host(GlassStyle::forDark(true));
  auto* bar = new QScrollBar(Qt::Vertical, &host);
  GlassScrollBarStyle::apply(bar);
  bar->resize(10, 237);
  bar->setRange(0, 1000);
  bar->setPageStep(300);
  bar->setValue(0);
  const Painted at = paintedOf(drawn(*bar), Qt::Vertical);
  const QPointF onHandle(5, (at.alongFirst + at.alongLast) / 2.0);
  bar->setAttribute(Qt::WA_UnderMouse);
  QHoverEvent hover(QEvent::HoverMove, onHandle, onHandle, onHandle);
  QCoreApplication::sendEvent(bar, &hover);
  EXPECT_GT(qAlpha(paintedOf(drawn(*bar), Qt::Vertical).colour), qAlpha(at.colour));

  const QPointF onTrack(5, 220);
  QMouseEvent press(QEvent::MouseButtonPress, onTrack, onTrack, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(bar, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, onTrack, onTrack, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(bar, &release);
  EXPECT_EQ(bar->value(), 300);
}

}  // namespace

}  // namespace glass_scroll_bar_style_test
