/*
 * Checks how a text is split into lines of a given width with real font metrics: trimmed when it
 * fits, cut with an ellipsis at the last line allowed, and broken inside a word that is too wide.
 */
#include "features/conversation/widgets/bubbles/elided_text_lines.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace elided_text_lines_test {

using namespace tamrix;

namespace {

// A size in pixels does not change with the screen's DPI. The family is left to the system, so
// widths are measured and never written as numbers.
QFont font() {
  QFont f;
  f.setPixelSize(14);
  return f;
}

const QString kWords = QStringLiteral("Проверить сборку перед выпуском и отправить отчёт команде до вечера пятницы");

// The width of about three words, so the sentence takes several lines.
double narrow() { return QFontMetricsF(font()).horizontalAdvance(QStringLiteral("Проверить сборку перед")); }

}  // namespace

TEST(ElidedTextLines, TextThatFitsStaysOneUntouchedLine) {
  EXPECT_EQ(elidedTextLines(QStringLiteral("  Купить хлеб "), font(), 400, 2),
            QStringList{QStringLiteral("Купить хлеб")});
}

TEST(ElidedTextLines, TheLastLineAllowedTakesTheRestCutWithAnEllipsis) {
  const double width = narrow();
  const QStringList all = elidedTextLines(kWords, font(), width, 0);
  ASSERT_GT(all.size(), 2) << "fewer than one line allowed leaves the count unbounded";
  for (const QString& line : all) {
    EXPECT_FALSE(line.endsWith(QChar(0x2026))) << line.toStdString();
    // Half a pixel is allowed for rounding in the measured widths.
    EXPECT_LE(QFontMetricsF(font()).horizontalAdvance(line), width + 0.5) << line.toStdString();
  }

  const QStringList two = elidedTextLines(kWords, font(), width, 2);
  ASSERT_EQ(two.size(), 2);
  EXPECT_EQ(two[0], all[0]);
  EXPECT_TRUE(two[1].endsWith(QChar(0x2026))) << two[1].toStdString();
  // Without its ellipsis the cut line must be the start of the full second line, so nothing was
  // skipped or reordered.
  EXPECT_TRUE(all[1].startsWith(two[1].chopped(1))) << two[1].toStdString();
  EXPECT_LE(QFontMetricsF(font()).horizontalAdvance(two[1]), width + 0.5);
}

TEST(ElidedTextLines, AWordWiderThanTheLineBreaksAnywhere) {
  const QString word = QStringLiteral("сверхдлинноеслово").repeated(4);
  const double width = QFontMetricsF(font()).horizontalAdvance(QStringLiteral("сверхдлинное"));
  const QStringList lines = elidedTextLines(word, font(), width, 0);
  ASSERT_GT(lines.size(), 1);
  // Joined with nothing between them, the pieces give the word back: no letter lost, no hyphen
  // added.
  EXPECT_EQ(lines.join(QString()), word);
}

}  // namespace elided_text_lines_test
