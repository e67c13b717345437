/*
 * Takes a CachedHeightLabel and a plain QLabel through the same changes of look and compares their
 * heights and size hints after each one, with the plain label as the reference.
 */
#include "widgets/cached_height_label.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>

using tamrix::CachedHeightLabel;

namespace {

// Every change of the look is made to a remembering label and a plain one; after each, both give
// the same measures, so a measure kept from before the change would show.
TEST(CachedHeightLabel, MeasuresAsAPlainLabelAfterEveryChangeOfItsLook) {
  CachedHeightLabel cached;
  QLabel plain;
  // The steps build on each other: the longer text appends to the one before, and wrapping is
  // switched off before it is switched on again. Moving a step changes what the later ones
  // measure.
  struct Step {
    const char* what;
    std::function<void(QLabel&)> change;
  } steps[] = {
      {"wrapped text with an emoji",
       [](QLabel& l) {
         l.setWordWrap(true);
         l.setText(QStringLiteral("🎨 Настройте внешний вид приложения под свои предпочтения"));
       }},
      {"a longer text", [](QLabel& l) { l.setText(l.text() + QStringLiteral(" — и ещё одна строка текста")); }},
      {"a larger font",
       [](QLabel& l) {
         QFont f = l.font();
         f.setPixelSize(22);
         l.setFont(f);
       }},
      {"bold",
       [](QLabel& l) {
         QFont f = l.font();
         f.setBold(true);
         l.setFont(f);
       }},
      {"no wrapping", [](QLabel& l) { l.setWordWrap(false); }},
      {"wrapping again", [](QLabel& l) { l.setWordWrap(true); }},
      {"an indent", [](QLabel& l) { l.setIndent(12); }},
      {"a margin", [](QLabel& l) { l.setMargin(5); }},
      {"contents margins", [](QLabel& l) { l.setContentsMargins(3, 7, 3, 9); }},
      {"rich text",
       [](QLabel& l) {
         l.setTextFormat(Qt::RichText);
         l.setText(QStringLiteral("<b>Жирный</b> и обычный текст, который переносится"));
       }},
      {"a fixed horizontal policy", [](QLabel& l) { l.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred); }},
  };
  for (const Step& step : steps) {
    step.change(cached);
    step.change(plain);
    // 140 is asked for twice with 320 in between, so a height remembered for one width and given
    // out for another would show. The heights asked here are also what the label may still
    // remember when the next step changes its look.
    for (const int width : {60, 140, 320, 140}) {
      EXPECT_EQ(cached.heightForWidth(width), plain.heightForWidth(width)) << step.what << " at " << width;
    }
    EXPECT_EQ(cached.sizeHint(), plain.sizeHint()) << step.what;
    EXPECT_EQ(cached.minimumSizeHint(), plain.minimumSizeHint()) << step.what;
  }
}

}  // namespace
