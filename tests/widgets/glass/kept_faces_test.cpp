// Controls laid over a scrolling list keep their face as a picture between paints. A picture kept
// past a change of what the face is drawn from would show the old look: after each change the
// control must look as one made in the new state does.
#include "design/glass_theme_host.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/header_icon_action.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

namespace kept_faces_test {
namespace {

using namespace tamrix;

GlassStyle instant(bool dark) {
  GlassStyle s = GlassStyle::forDark(dark);
  s.reduceAnimations = true;
  return s;
}

// The face as the backing store of a 2x screen gets it.
QImage faceOf(QWidget& widget) {
  QImage frame(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
  frame.setDevicePixelRatio(2);
  frame.fill(Qt::transparent);
  QPainter p(&frame);
  widget.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  return frame;
}

struct Case {
  const char* change;
  // Makes the control in the host, in the state before the change.
  std::function<QWidget*(QWidget* host)> make;
  // The change, applied to the control made by `make` (and to its host).
  std::function<void(QWidget* control, GlassThemeHost& host)> apply;
  bool toLight = false;
};

TEST(KeptFaces, AChangedControlLooksAsOneMadeInTheNewState) {
  const auto icon = [](QWidget* host) {
    auto* action = new HeaderIconAction(GlassIcon::search, QStringLiteral("Поиск"), [] {}, 24, std::nullopt, host);
    action->resize(44, 44);
    return action;
  };
  const auto button = [](QWidget* host) {
    auto* b = new AppButton(QStringLiteral("Отправить"), [] {}, AppButtonType::primary, AppButtonSize::medium, host);
    b->resize(180, 44);
    return b;
  };
  const auto lightTheme = [](QWidget*, GlassThemeHost& host) { host.setGlassStyle(instant(false)); };
  const Case cases[] = {
      {"an icon action after a theme switch", icon, lightTheme, true},
      {"an icon action given another icon",
       icon, [](QWidget* c, GlassThemeHost&) { static_cast<HeaderIconAction*>(c)->setIcon(GlassIcon::phone); }},
      {"an icon action given a colour",
       icon, [](QWidget* c, GlassThemeHost&) { static_cast<HeaderIconAction*>(c)->setColor(QColor(200, 40, 40)); }},
      {"an icon action resized", icon, [](QWidget* c, GlassThemeHost&) { c->resize(40, 40); }},
      {"a button after a theme switch", button, lightTheme, true},
      {"a button given another label",
       button, [](QWidget* c, GlassThemeHost&) { static_cast<AppButton*>(c)->setText(QStringLiteral("Готово")); }},
      {"a button that starts loading",
       button, [](QWidget* c, GlassThemeHost&) { static_cast<AppButton*>(c)->setLoading(true); }},
      {"a button given an icon",
       button, [](QWidget* c, GlassThemeHost&) { static_cast<AppButton*>(c)->setIcon(GlassIcon::check); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    GlassThemeHost host(instant(true));
    host.resize(240, 80);
    QWidget* control = c.make(&host);
    const QImage before = faceOf(*control);
    faceOf(*control);  // painted from the kept picture
    c.apply(control, host);
    const QImage after = faceOf(*control);
    EXPECT_NE(after, before) << "the change shows on the control";

    GlassThemeHost fresh(instant(!c.toLight));
    fresh.resize(240, 80);
    QWidget* made = c.make(&fresh);
    if (!c.toLight) c.apply(made, fresh);
    EXPECT_EQ(after, faceOf(*made));
  }
}

}  // namespace
}  // namespace kept_faces_test
