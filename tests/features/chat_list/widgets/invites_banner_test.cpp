// The pending-requests banner: its texts and accessible name follow the count, a tap reports
// itself, and screenshots in both themes.
#include "features/chat_list/widgets/invites_banner.h"

#include "design/glass_theme_host.h"
#include "support/screenshot.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

TEST(InvitesBannerTest, TextsFollowTheCountAndATapReports) {
  tamrix::GlassThemeHost host;
  auto* banner = new tamrix::InvitesBanner(3, &host);
  banner->resize(360, 64);
  EXPECT_EQ(banner->subtitle(), "Новых запросов: 3");
  banner->setCount(12);
  EXPECT_EQ(banner->paintedHostName(), "Запросы на общение. Новых запросов: 12");
  QSignalSpy taps(banner, &tamrix::InvitesBanner::tapped);
  const QPointF at(100, 30);
  QMouseEvent up(QEvent::MouseButtonRelease, at, banner->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(banner, &up);
  EXPECT_EQ(taps.count(), 1);
  banner->pressHost();
  EXPECT_EQ(taps.count(), 2);
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
TEST(PicturesInvitesBanner, BothThemes) {
  for (bool dark : {false, true}) {
    const auto style = tamrix::GlassStyle::forDark(dark);
    tamrix::GlassThemeHost root(style);
    root.setAutoFillBackground(true);
    QPalette pal = root.palette();
    pal.setColor(QPalette::Window, style.scheme.background);
    root.setPalette(pal);
    auto* column = new QVBoxLayout(&root);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(new tamrix::InvitesBanner(4, &root));
    root.resize(392, 96);
    EXPECT_FALSE(
        tamrix::testing::saveScreenshot(&root, QString("invites_banner_") + (dark ? "dark" : "light")).isEmpty());
  }
}
