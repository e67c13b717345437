// The quality sheet: the quality each tile gives, none for "Отмена" and Escape, its default and
// given texts, drawn in both themes.
#include "features/conversation/widgets/media_quality_sheet.h"

#include "design/glass_theme_host.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Gives the tests a shown 520 by 520 host in the dark or light style. The style is finished before
// the host is built from it, so reduceAnimations already holds for a sheet opened later. The
// palette's Window colour together with autoFillBackground puts the theme's own background behind
// the sheet in the screenshots.
std::unique_ptr<GlassThemeHost> window(bool dark) {
  GlassStyle style = GlassStyle::forDark(dark);
  style.reduceAnimations = true;
  auto host = std::make_unique<GlassThemeHost>(style);
  QPalette background = host->palette();
  background.setColor(QPalette::Window, style.scheme.background);
  host->setPalette(background);
  host->setAutoFillBackground(true);
  host->resize(520, 520);
  host->show();
  return host;
}

// findChildren() searches the whole subtree, so this also proves what is not there: a tile label
// built as a GlassText would lengthen the list and break the exact comparison with title and
// subtitle below.
QStringList textsOf(GlassOverlay* o) {
  QStringList texts;
  for (GlassText* t : o->findChildren<GlassText*>()) texts << t->text();
  return texts;
}

TEST(MediaQualitySheet, EachTileGivesItsQuality) {
  auto host = window(true);
  // A null button stands for Escape, and an empty quality means the sheet closed without a choice.
  struct Case {
    const char* button;
    std::optional<MediaAttachmentQuality> quality;
  };
  for (const Case& k : std::vector<Case>{{"media_quality_original", MediaAttachmentQuality::original},
                                         {"media_quality_balanced", MediaAttachmentQuality::balanced},
                                         {"media_quality_compact", MediaAttachmentQuality::compact},
                                         {"media_quality_cancel", std::nullopt},
                                         {nullptr, std::nullopt}}) {
    using Answer = std::optional<std::optional<MediaAttachmentQuality>>;
    // Two levels of optional keep "no answer yet" apart from "answered with nothing". For "Отмена"
    // the outer one gets a value while the inner one stays empty, so has_value() is true and
    // **answer equals nullopt. The coroutine shares ownership, so it can still write here after a
    // failed assertion has left the test.
    auto answer = std::make_shared<Answer>();
    // The lambda captures nothing because it is a temporary: captures would die with it at the end
    // of this statement, while parameters are copied into the coroutine's frame and outlive the
    // suspension.
    auto task = [](QWidget* w, std::shared_ptr<Answer> out) -> QCoro::Task<void> {
      auto ask = MediaQualitySheet::ask(w, MediaQualitySheetTexts{});
      *out = co_await std::move(ask);
    }(host.get(), answer);
    ASSERT_TRUE(waitUntil([&] { return host->findChild<GlassOverlay*>() != nullptr; }));
    // A QPointer turns null when the overlay is deleted, which the wait at the end of the loop
    // relies on.
    QPointer<GlassOverlay> o = host->findChild<GlassOverlay*>();
    if (k.button) {
      o->findChild<QAbstractButton*>(k.button)->click();
    } else {
      QTest::keyClick(o, Qt::Key_Escape);
    }
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); })) << (k.button ? k.button : "Escape");
    EXPECT_EQ(**answer, k.quality) << (k.button ? k.button : "Escape");
    // A widget released with deleteLater() goes only when its DeferredDelete event is delivered,
    // so the wait delivers those itself. Were the old overlay still a child of the host, a
    // repeated search could find it in place of a new one.
    ASSERT_TRUE(waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return !o;
    }));
  }
}

TEST(MediaQualitySheet, DefaultAndGivenTextsInBothThemes) {
  for (bool dark : {true, false}) {
    auto host = window(dark);
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    // open() hands back the overlay at once, with no coroutine to await, which suits checks of
    // looks rather than of answers.
    GlassOverlay* image = MediaQualitySheet::open(host.get(), MediaQualitySheetTexts{});
    EXPECT_EQ(textsOf(image),
              (QStringList{"Размер изображения перед отправкой", "Пузырь появится сразу, адаптация пойдёт в фоне."}));
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("media_quality_sheet_") + theme).isEmpty());
    image->close();
    GlassOverlay* media = MediaQualitySheet::open(
        host.get(), MediaQualitySheetTexts{QStringLiteral("Размер медиа перед отправкой"),
                                           QStringLiteral("Изображения и видео будут адаптированы в фоне."), true});
    // value(0) yields an empty string for an empty list, so a sheet without texts fails the
    // comparison instead of stopping the run on a bad index.
    EXPECT_EQ(textsOf(media).value(0), QStringLiteral("Размер медиа перед отправкой"));
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("media_quality_sheet_media_") + theme).isEmpty());
    media->close();
  }
}

// In a window of the default size, with the composer's longer texts: the sheet is as tall as its
// content, the subtitle right under the title with no gap, and the first option holds the
// keyboard's place; in both themes.
TEST(MediaQualitySheet, AsTallAsItsContentWithTheKeyboardOnTheFirstOption) {
  for (bool dark : {true, false}) {
    auto host = window(dark);
    host->resize(1200, 800);
    host->activateWindow();
    // hasFocus() is true only in the active window, so the focus check below would mean nothing
    // before activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get(), 2000));
    GlassOverlay* sheet = MediaQualitySheet::open(
        host.get(), MediaQualitySheetTexts{QStringLiteral("Размер медиа перед отправкой"),
                                           QStringLiteral("Изображения и видео будут адаптированы в фоне. Аудио и "
                                                          "файлы отправятся как есть."),
                                           true});
    // Lets pending layout and show events run before any geometry is read.
    QCoreApplication::processEvents();
    const QList<GlassText*> texts = sheet->findChildren<GlassText*>();
    ASSERT_EQ(texts.size(), 2);
    GlassText* title = texts[0];
    GlassText* subtitle = texts[1];
    // QRect::bottom() is y + height - 1, so texts that touch differ by 1 here, and the limit of 16
    // allows 15 px between them. The positions compare only while both texts have the same parent.
    EXPECT_LE(subtitle->y() - title->geometry().bottom(), 16) << "a gap under the title";
    for (GlassText* text : texts) EXPECT_LE(text->height(), text->heightForWidth(text->width()) + 2);
    QWidget* card = sheet->card();
    EXPECT_EQ(card->height(), card->heightForWidth(card->width()));
    auto* original = sheet->findChild<QAbstractButton*>(QStringLiteral("media_quality_original"));
    ASSERT_TRUE(original);
    EXPECT_TRUE(original->hasFocus());
    // Its focus ring shows which option Enter chooses: the accent along its left edge.
    const QImage drawn = original->grab().toImage();
    const QColor accent = glassStyleOf(original).tokens.accent;
    bool ring = false;
    // Looks at the first 8 logical pixels along the middle row. x is scaled to device pixels, at
    // ratio 2 giving 0, 2, 4 up to 14, while drawn.height() already counts device pixels. One
    // pixel within 40 levels of the accent in red, green and blue is enough, which leaves room for
    // blended edges.
    for (int x = 0; x < 8; ++x) {
      const QColor c = drawn.pixelColor(int(x * drawn.devicePixelRatio()), drawn.height() / 2);
      ring = ring || (std::abs(c.red() - accent.red()) < 40 && std::abs(c.green() - accent.green()) < 40 &&
                      std::abs(c.blue() - accent.blue()) < 40);
    }
    EXPECT_TRUE(ring);
    EXPECT_FALSE(
        saveScreenshot(host.get(), QStringLiteral("media_quality_sheet_default_size_") + (dark ? "dark" : "light"))
            .isEmpty());
    sheet->close();
  }
}

}  // namespace
