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

#include <memory>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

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

QStringList textsOf(GlassOverlay* o) {
  QStringList texts;
  for (GlassText* t : o->findChildren<GlassText*>()) texts << t->text();
  return texts;
}

TEST(MediaQualitySheet, EachTileGivesItsQuality) {
  auto host = window(true);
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
    auto answer = std::make_shared<Answer>();
    auto task = [](QWidget* w, std::shared_ptr<Answer> out) -> QCoro::Task<void> {
      auto ask = MediaQualitySheet::ask(w, MediaQualitySheetTexts{});
      *out = co_await std::move(ask);
    }(host.get(), answer);
    ASSERT_TRUE(waitUntil([&] { return host->findChild<GlassOverlay*>() != nullptr; }));
    QPointer<GlassOverlay> o = host->findChild<GlassOverlay*>();
    if (k.button) {
      o->findChild<QAbstractButton*>(k.button)->click();
    } else {
      QTest::keyClick(o, Qt::Key_Escape);
    }
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); })) << (k.button ? k.button : "Escape");
    EXPECT_EQ(**answer, k.quality) << (k.button ? k.button : "Escape");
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
    GlassOverlay* image = MediaQualitySheet::open(host.get(), MediaQualitySheetTexts{});
    EXPECT_EQ(textsOf(image),
              (QStringList{"Размер изображения перед отправкой", "Пузырь появится сразу, адаптация пойдёт в фоне."}));
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("media_quality_sheet_") + theme).isEmpty());
    image->close();
    GlassOverlay* media = MediaQualitySheet::open(
        host.get(), MediaQualitySheetTexts{QStringLiteral("Размер медиа перед отправкой"),
                                           QStringLiteral("Изображения и видео будут адаптированы в фоне."), true});
    EXPECT_EQ(textsOf(media).value(0), QStringLiteral("Размер медиа перед отправкой"));
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("media_quality_sheet_media_") + theme).isEmpty());
    media->close();
  }
}

}  // namespace
