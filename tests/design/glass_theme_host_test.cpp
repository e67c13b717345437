#include "design/glass_theme_host.h"

#include "platform/preferences.h"
#include "providers/theme_provider.h"
#include "support/manual_brightness.h"
#include "widgets/theme/glass_theme_follower.h"

#include <QEvent>
#include <QMainWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tamrix::glass_theme_host_test {
namespace {

// Counts the restyle announcements a view below the host receives.
class StyleChangeCounter : public QObject {
public:
  int count = 0;

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::StyleChange) ++count;
    return false;
  }
};

struct Window {
  QTemporaryDir dir;
  std::unique_ptr<platform::Preferences> prefs = platform::Preferences::open(dir.path());
  testing::ManualBrightness brightness{Brightness::dark};
  ThemeProvider theme{*prefs, brightness, dir.filePath("chat_backgrounds")};
  GlassThemeHost host;
  QWidget* view = new QWidget(&host);
  StyleChangeCounter restyles;
  int announced = 0;

  Window() {
    theme.loadTheme();
    GlassThemeFollower::follow(&host, &theme);
    view->installEventFilter(&restyles);
    QObject::connect(&host, &GlassThemeHost::glassStyleChanged, [this] { ++announced; });
  }
};

// Each appearance change either reaches the glass style, and then every view below is told, or
// leaves it as it was, and then no view is made to restyle, lay out and repaint for nothing.
TEST(GlassThemeHost, RestylesTheViewsOnlyWhenTheStyleChanged) {
  struct Case {
    const char* change;
    std::function<void(ThemeProvider&)> apply;
    bool restyles;
  };
  const Case cases[] = {
      {"interface scale", [](ThemeProvider& t) { t.setUiScale(1.2); }, false},
      {"the same interface scale again", [](ThemeProvider& t) { t.setUiScale(1.2); }, false},
      {"icon scale", [](ThemeProvider& t) { t.setIconScale(1.2); }, true},
      {"corner roundness", [](ThemeProvider& t) { t.setCornerRadius(0.1); }, true},
      {"light and dark", [](ThemeProvider& t) { t.toggleTheme(); }, true},
  };
  Window w;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const GlassStyle before = w.host.glassStyle();
    const int restyles = w.restyles.count, announced = w.announced;
    c.apply(w.theme);
    EXPECT_EQ(w.restyles.count > restyles, c.restyles);
    EXPECT_EQ(w.announced > announced, c.restyles);
    EXPECT_EQ(!(w.host.glassStyle() == before), c.restyles);
  }
  EXPECT_EQ(w.host.glassStyle().buttonScale, 1.2);
  EXPECT_FALSE(w.host.glassStyle().dark);
}

// A sheet or dialog is laid over the whole window, beside the window's central view, not inside
// it: it still takes the window's style, light or dark, and hears when the style changes.
TEST(GlassThemeHost, ViewsOverTheWindowTakeTheCentralHostsStyle) {
  QMainWindow window;
  auto* host = new GlassThemeHost(GlassStyle::forDark(false));
  window.setCentralWidget(host);
  auto* overlay = new QWidget(&window);
  auto* inside = new QWidget(overlay);
  StyleChangeCounter restyles;
  inside->installEventFilter(&restyles);

  EXPECT_FALSE(glassStyleOf(inside).dark);
  EXPECT_FALSE(glassStyleOf(&window).dark);
  host->setGlassStyle(GlassStyle::forDark(true));
  EXPECT_TRUE(glassStyleOf(inside).dark);
  EXPECT_EQ(restyles.count, 1);
}

}  // namespace
}  // namespace tamrix::glass_theme_host_test
