#include "design/glass_control_sheets.h"

#include "design/glass_scroll_bar_style.h"
#include "design/glass_style.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSlider>

#include <gtest/gtest.h>

#include <functional>

namespace glass_control_sheets_test {

using namespace tamrix;

namespace {

// The control drawn with its sheet over a card of the style's surface colour.
QImage drawOnCard(QWidget& control, const GlassStyle& style, QSize size) {
  control.resize(size);
  control.ensurePolished();
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(style.scheme.surface);
  QPainter painter(&image);
  control.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// The desktop's default controls draw a light track; on a dark card that is a white bar. With
// the sheets the track takes the card's tone in both modes, and the filled part the primary.
TEST(GlassControlSheets, TracksFollowTheCardInBothModes) {
  struct Case {
    const char* what;
    std::function<QWidget*()> make;
    QSize size;
    QPoint track;  // a point of the empty track, away from the handle
  } cases[] = {
      {"slider",
       [] {
         auto* s = new QSlider(Qt::Horizontal);
         s->setRange(0, 10);
         s->setValue(2);
         return s;
       },
       {300, 24},
       {270, 12}},
      {"scroll bar",
       [] {
         auto* b = new QScrollBar(Qt::Vertical);
         b->setRange(0, 1000);
         b->setPageStep(100);
         b->setValue(0);
         return b;
       },
       {12, 300},
       {6, 280}},
  };
  for (const bool dark : {true, false}) {
    const GlassStyle style = GlassStyle::forDark(dark);
    for (const Case& c : cases) {
      std::unique_ptr<QWidget> control(c.make());
      if (auto* bar = qobject_cast<QScrollBar*>(control.get()))
        GlassScrollBarStyle::apply(bar);
      else
        control->setStyleSheet(glassSliderSheet(style));
      const QImage image = drawOnCard(*control, style, c.size);
      const int track = QColor(image.pixel(c.track)).lightness();
      const int card = style.scheme.surface.lightness();
      EXPECT_LE(std::abs(track - card), 48)
          << c.what << (dark ? " dark" : " light") << ": track " << track << ", card " << card;
    }
    // The part of the slider up to the handle shows the primary colour.
    QSlider slider(Qt::Horizontal);
    slider.setRange(0, 10);
    slider.setValue(8);
    slider.setStyleSheet(glassSliderSheet(style));
    const QImage image = drawOnCard(slider, style, {300, 24});
    EXPECT_EQ(QColor(image.pixel(40, 12)).rgb(), style.scheme.primary.rgb()) << (dark ? "dark" : "light");
  }
}

}  // namespace

}  // namespace glass_control_sheets_test
