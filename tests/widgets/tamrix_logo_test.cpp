#include "widgets/tamrix_logo.h"

#include "platform/asset_locator.h"
#include "platform/preferences.h"
#include "providers/app_icon_provider.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace tamrix {
namespace {

QImage paint(QWidget& widget) {
  QImage frame(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
  frame.setDevicePixelRatio(2);
  frame.fill(Qt::transparent);
  QPainter p(&frame);
  widget.render(&p);
  return frame;
}

class TamrixLogoTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    icons = std::make_unique<AppIconProvider>(*prefs);
  }
  testing::TempDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<AppIconProvider> icons;
};

TEST_F(TamrixLogoTest, ThePulsePaintsEachStepOnceAndDecodesTheArtworkOnce) {
  TamrixLogoAnimated logo(icons.get());
  // Two full pulses, in fine ticks as the animation delivers them.
  for (int cycle = 0; cycle < 2; ++cycle) {
    for (int tick = 0; tick <= 90; ++tick) {
      logo.setPhase(tick / 90.0);
      paint(logo);
    }
  }
  EXPECT_EQ(logo.decodeCount(), 1);
  EXPECT_EQ(logo.frameRebuildCount(), TamrixLogoAnimated::kGlowSteps + 1);

  // Hidden, it lets its steps go; shown again, it paints them anew from the decoded artwork.
  logo.show();
  logo.hide();
  logo.setPhase(0.5);
  paint(logo);
  EXPECT_EQ(logo.decodeCount(), 1);
  EXPECT_EQ(logo.frameRebuildCount(), TamrixLogoAnimated::kGlowSteps + 2);

  TamrixLogo still(60, std::nullopt, true, icons.get());
  for (double scale : {0.8, 0.9, 1.0}) {  // the entrance scale copies the layer
    still.setScale(scale);
    paint(still);
  }
  EXPECT_EQ(still.decodeCount(), 1);
}

TEST(AssetLocator, FindsAssetsInTheResourcesOrTheDataFolderNeverInTheWorkingDirectory) {
  testing::TempDir work;
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir().mkpath(work.path() + "/assets/images"));
  QImage(4, 4, QImage::Format_ARGB32).save(work.path() + "/assets/images/icon_default.png");
  ASSERT_TRUE(QDir::setCurrent(work.path()));
  // A file of that name in the working directory is not the program's artwork.
  EXPECT_TRUE(platform::AssetLocator::locate("assets/images/icon_default.png").isEmpty());
  // An absolute path is taken as it is, when it exists.
  EXPECT_EQ(platform::AssetLocator::locate(work.path() + "/assets/images/icon_default.png"),
            work.path() + "/assets/images/icon_default.png");
  EXPECT_TRUE(platform::AssetLocator::locate(work.path() + "/assets/images/none.png").isEmpty());
  QDir::setCurrent(previous);
  // Without artwork the logo draws the built-in one rather than nothing.
  TamrixLogo logo(60);
  const QImage frame = paint(logo);
  EXPECT_EQ(frame.pixelColor(60, 60).alpha(), 255);
}

}  // namespace
}  // namespace tamrix
