/*
 * Paints message rows to images, through a whole list view or by calling the painter directly, and
 * checks them by pixels and by the list's counters. A direct call needs a row measured first with
 * the same style, and the geometry is then handed to the painter with that row. Pictures are also
 * saved, to be looked at by eye. The last test follows the list's cache of measured rows, which is
 * keyed by decoration and row revision among other things.
 */
#include "features/conversation/widgets/bubbles/message_bubble_painter.h"

#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/widgets/bubbles/bubble_list_fixture.h"
#include "features/conversation/widgets/bubbles/message_bubble_decoration.h"
#include "features/conversation/widgets/message_list_source.h"
#include "features/conversation/widgets/message_list_view.h"
#include "support/screenshot.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace message_bubble_painter_test {

using namespace tamrix;
using tamrix::testing::FixtureSource;
using tamrix::testing::Shown;

namespace {

TEST(MessageBubblePainter, PicturesOfEveryKindInBothThemesAndFourStyles) {
  const struct {
    MessageBubbleStyle style;
    const char* name;
  } styles[] = {{MessageBubbleStyle::classic, "classic"},
                {MessageBubbleStyle::modern, "modern"},
                {MessageBubbleStyle::bubble, "bubble"},
                {MessageBubbleStyle::minimal, "minimal"}};
  for (bool dark : {true, false}) {
    for (const auto& s : styles) {
      // A new host and list for each of the eight pictures, so no row measured for another theme
      // or style is carried over.
      Shown shown(dark);
      shown.list->setBubbleAppearance({s.style, 0.5});
      const QString name = QStringLiteral("message_bubbles_%1_%2").arg(dark ? "dark" : "light", s.name);
      // Saving the picture makes the list paint, so the row count and geometries below are read
      // only after it.
      const QString path = tamrix::testing::saveScreenshot(&shown.host, name);
      ASSERT_FALSE(path.isEmpty()) << name.toStdString();
      // Every fixture row fits the picture and was painted.
      EXPECT_EQ(shown.list->paintedRows(), shown.source.count()) << name.toStdString();
      for (const Message& m : shown.source.messages) {
        const MessageBubbleGeometry* g = shown.list->bubbleGeometry(m.stableMessageId());
        ASSERT_NE(g, nullptr) << m.id;
        // The key stored with the geometry must be the one for this theme, side and style, which
        // shows that the appearance set above reached each row.
        EXPECT_EQ(g->decorationKey, MessageBubbleDecoration::key(dark, m.senderId == 1, false, s.style, 0.5));
      }
    }
  }
}

// Whether some pixel of the box is close to the colour: the glyphs and underline of a link.
bool boxShows(const QImage& image, const QRectF& box, const QColor& colour) {
  // The box is widened to whole pixels and then clipped to the image, since reading a pixel
  // outside it is an error.
  const QRect area = box.toAlignedRect().intersected(image.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Differences of the three channels are summed because smoothed glyph edges rarely hit the
      // exact colour. Against 0, 217, 255 a pixel of 10, 210, 250 gives 10 + 7 + 5 = 22 and counts
      // as close.
      if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) <
          40)
        return true;
    }
  }
  return false;
}

TEST(MessageBubblePainter, LinksAndIdsInTheLinkColourOwnAndOthers) {
  for (bool dark : {true, false}) {
    const GlassStyle style = GlassStyle::forDark(dark);
    for (bool mine : {true, false}) {
      MessageBubbleRow row;
      row.isMine = mine;
      row.maxWidth = 360;
      row.message.senderId = mine ? 1 : 2;
      row.message.senderName = QStringLiteral("Вера");
      row.message.content = QStringLiteral("Отчёт: https://example.com/report/2026 — и мой id: ab12cd");
      const auto g = MessageBubbleLayout::measure(row, 480, style, {}, QDateTime::currentDateTime());
      ASSERT_EQ(g.linkRects.size(), 2u);
      QImage image(480, int(g.height), QImage::Format_ARGB32_Premultiplied);
      image.fill(style.scheme.surface);
      {
        // The painter lives in its own block so that it has finished before the image is read or
        // saved.
        QPainter p(&image);
        MessageBubblePainter::paint(p, row, g, style, {});
      }
      // Own bubbles use one fixed link colour in both themes; on others' bubbles it comes from the
      // theme's scheme.
      const QColor link = mine ? QColor::fromRgb(0x00D9FF) : style.scheme.primary;
      for (const auto& boxes : g.linkRects) {
        // Link boxes are measured from the text's corner and have to be moved to the image's
        // coordinates.
        EXPECT_TRUE(boxShows(image, boxes.front().translated(g.contentText.topLeft()), link)) << dark << mine;
      }
      // Without the build directory in the environment the pictures go under the current
      // directory.
      const QString dir = qEnvironmentVariable("TAMRIX_BUILD_DIR", QDir::currentPath()) + "/screenshots";
      QDir().mkpath(dir);
      EXPECT_TRUE(image.save(
          dir +
          QStringLiteral("/message_bubble_links_%1_%2.png").arg(dark ? "dark" : "light", mine ? "own" : "other")));
    }
  }
}

TEST(MessageBubblePainter, HighlightAndNotesPictures) {
  for (bool dark : {true, false}) {
    const GlassStyle style = GlassStyle::forDark(dark);
    MessageBubbleRow row;
    row.message.content = QStringLiteral("Сообщение, к которому перешли");
    row.message.senderName = QStringLiteral("Вера");
    row.isHighlighted = true;
    row.isSavedToNotes = true;
    row.hasOpenInSourceChat = true;
    row.noteAccentColor = QColor::fromRgb(0x8A2BE2);
    const auto g = MessageBubbleLayout::measure(row, 480, style, {}, QDateTime::currentDateTime());
    QImage image(480, int(g.height), QImage::Format_ARGB32_Premultiplied);
    image.fill(style.scheme.surface);
    {
      QPainter p(&image);
      MessageBubblePainter::paint(p, row, g, style, {});
    }
    // The highlight spans the whole row, so even the far side away from the bubble is tinted.
    EXPECT_NE(image.pixelColor(470, int(g.height / 2)), style.scheme.surface) << dark;
    EXPECT_FALSE(g.notesPill.isNull());
    EXPECT_FALSE(g.showInChat.isNull());
    // Only the highlight is switched off and the same geometry is painted again: it is a matter of
    // painting and takes no room. The far pixel must then be bare surface, which ties the tint
    // seen before to the highlight.
    row.isHighlighted = false;
    image.fill(style.scheme.surface);
    {
      QPainter p(&image);
      MessageBubblePainter::paint(p, row, g, style, {});
    }
    EXPECT_EQ(image.pixelColor(470, int(g.height / 2)), style.scheme.surface) << dark;
    const QString dir = qEnvironmentVariable("TAMRIX_BUILD_DIR", QDir::currentPath()) + "/screenshots";
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + QStringLiteral("/message_bubble_notes_%1.png").arg(dark ? "dark" : "light")));
  }
}

TEST(MessageBubblePainter, TheListMeasuresARowAgainOnlyWhenItsKeyChanges) {
  Shown shown(true);
  tamrix::testing::saveScreenshot(&shown.host, QStringLiteral("message_bubbles_cache"));
  // The counter only runs upwards. Laying out and saving may measure a row more than once, so the
  // start is a lower bound and later steps are compared with it exactly.
  const int measured = shown.list->measuredRows();
  ASSERT_GE(measured, shown.source.count());
  // repaint() paints before it returns, so the counter can be read on the next line.
  shown.list->viewport()->repaint();
  EXPECT_EQ(shown.list->measuredRows(), measured);
  // Another corner factor changes every row's decoration key.
  shown.list->setBubbleAppearance({MessageBubbleStyle::classic, 0.75});
  shown.list->viewport()->repaint();
  // One more measuring for each row: with 20 rows and a count of 25 this would be 45, and the
  // single changed row below would make it 46.
  EXPECT_EQ(shown.list->measuredRows(), measured + shown.source.count());
  // A new revision of one row measures that row alone again.
  shown.source.revisions[shown.source.messages[3].stableMessageId()] = 1;
  // The source doesn't announce changes itself; the list learns of the new revision through this
  // call.
  shown.list->timelineChanged();
  shown.list->viewport()->repaint();
  EXPECT_EQ(shown.list->measuredRows(), measured + shown.source.count() + 1);
}

}  // namespace

}  // namespace message_bubble_painter_test
