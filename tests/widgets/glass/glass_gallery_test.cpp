// Renders every family of the glass kit in the light and the dark style into
// build/screenshots/glass_<family>_<light|dark>.png, so a person can look at them.
#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "layout/avatar_shape_metrics.h"
#include "services/connectivity/connection_status_line_controller.h"
#include "services/connectivity/local_connection_status_source.h"
#include "support/screenshot.h"
#include "widgets/app_bar/calendar_date_range_popover.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/app_bar/glass_back_button.h"
#include "widgets/app_bar/header_connection_line.h"
#include "widgets/app_bar/searchable_glass_app_bar.h"
#include "widgets/avatars/group_medals_avatar.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/liquid_glass_background.h"
#include "widgets/glass/states/chat_tile_skeleton.h"
#include "widgets/glass/states/contact_tile_skeleton.h"
#include "widgets/glass/states/empty_state.h"
#include "widgets/glass/states/error_state.h"
#include "widgets/glass/states/glass_info_box.h"
#include "widgets/glass/states/glass_warning_box.h"
#include "widgets/glass/states/message_bubble_skeleton.h"
#include "widgets/glass/states/skeleton_box.h"
#include "widgets/glass/surfaces/adaptive_action_surface.h"
#include "widgets/glass/surfaces/confirm_dialog.h"
#include "widgets/glass/surfaces/glass_action_list.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

namespace glass_gallery_test {

using namespace std::chrono_literals;

namespace {

using namespace tamrix;

// The sheets and the expected colours come from the same call: the states test reads
// scheme.onSurface from a fresh galleryStyle(dark), so a change made here reaches both sides of
// that comparison.
GlassStyle galleryStyle(bool dark) {
  GlassStyle s = GlassStyle::forDark(dark);
  s.reduceAnimations = true;  // overlays and fades at their end state
  return s;
}

// A sheet: a style host over the liquid background, with a content column.
struct Sheet {
  // The only owning pointer of the sheet. The raw pointers below are borrowed, and this struct
  // never deletes them itself.
  std::unique_ptr<GlassThemeHost> host;
  LiquidGlassBackground* background = nullptr;
  QWidget* content = nullptr;
  QVBoxLayout* column = nullptr;

  // Built in a fixed order: the host gets its size first, because the background takes its
  // geometry from the host's rect, and the content goes in once its column exists.
  explicit Sheet(bool dark, QSize size) : host(std::make_unique<GlassThemeHost>(galleryStyle(dark))) {
    host->resize(size);
    background = new LiquidGlassBackground(host.get());
    // Copied once. Nothing here follows a later resize, so the size given to the constructor is
    // the size of the picture.
    background->setGeometry(host->rect());
    content = new QWidget;
    column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(14);
    background->setChild(content);
  }
  QWidget* window() const { return host.get(); }
};

GlassTextField::Options fieldOptions(const QString& label, const QString& hint, GlassIcon icon) {
  GlassTextField::Options o;
  o.label = label;
  o.hint = hint;
  o.prefixIcon = icon;
  return o;
}

// The colour is a function of the style rather than a fixed value, so the same caption suits both
// themes. The widget has no parent yet; the layout it is added to gives it one.
QWidget* caption(const QString& text) {
  auto* t = new GlassText(text, 12, 600, [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.55); });
  t->setSingleLine(true);
  return t;
}

// Lines widgets up from the left and takes them over as children of the new row. The widgets
// passed in must therefore not sit in another layout that still needs them.
QWidget* rowOf(std::initializer_list<QWidget*> widgets, int spacing = 12) {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  for (QWidget* x : widgets) row->addWidget(x, 0, Qt::AlignVCenter);
  // The stretch swallows the spare width; without it the widgets would be spread over the whole
  // row.
  row->addStretch(1);
  return w;
}

// The window drawn as the screenshot draws it: at twice the pixels.
QImage render(QWidget* window) {
  // Sized in device pixels: a 720 x 620 window gives an image of 1440 x 1240. With the ratio of 2
  // set before the painter starts, the window still paints in its own logical coordinates.
  QImage image(window->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2.0);
  // A new QImage holds undefined pixels, so it is cleared before anything is blended into it.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  window->render(&painter);
  return image;
}

// The largest difference of one channel; antialiasing and blending stay well under the margins
// the checks below use.
int difference(QColor a, QColor b) {
  // Alpha counts as a channel too, and the result lies between 0 and 255. For example (10, 20, 30,
  // 255) against (10, 26, 28, 255) gives 6, the largest single step, not the sum 8.
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()),
                   std::abs(a.alpha() - b.alpha())});
}
// The same over the colour alone: a translucent ink blended over the backdrop lands near its own
// colour, fully opaque.
int colourDifference(QColor a, QColor b) {
  // Both are copies, so the callers' colours keep their alpha. Making the two equal here leaves
  // only red, green and blue to decide the result.
  a.setAlpha(255);
  b.setAlpha(255);
  return difference(a, b);
}

// A sheet as its PNG holds it, read back, beside the liquid background alone: a point that
// shows the backdrop unchanged was not painted by anything on the sheet.
struct Shot {
  QString name;
  // Borrowed from the sheet, and used again after the save for mapping points and for rendering. A
  // Shot must not be used once its Sheet is gone.
  QWidget* window = nullptr;
  QImage image;
  // Has the same pixel grid as the image, so one pixel position can be looked up in both.
  QImage backdrop;

  // Turns a point in the widget's coordinates into a pixel of the doubled image. The point is
  // rounded to a whole logical pixel before it is mapped, so the result has even coordinates: (12,
  // 22.5) in a widget at (24, 40) becomes (36, 63) and then pixel (72, 126).
  QPoint pixel(const QWidget* widget, QPointF at) const {
    return (QPointF(widget->mapTo(window, at.toPoint())) * 2).toPoint();
  }
  QColor at(const QImage& of, const QWidget* widget, QPointF point) const {
    return of.pixelColor(pixel(widget, point));
  }

  // `widget` covered the backdrop at `point` (in its own coordinates).
  void expectPaintedAt(const QWidget* widget, QPointF point, int margin = 6) const {
    // Compares with the bare backdrop at the same pixel, so it proves that something was painted
    // but not what. The margin keeps tiny rendering differences from counting as paint.
    EXPECT_GE(difference(at(image, widget, point), at(backdrop, widget, point)), margin)
        << name.toStdString() << ": nothing painted at " << point.x() << "," << point.y() << " of "
        << widget->metaObject()->className();
  }
  // The colour `expected` fills `widget` at `point`.
  void expectColourAt(const QWidget* widget, QPointF point, QColor expected, int tolerance = 8) const {
    // Alpha is compared as well, so `expected` should be the colour as it ends up on the sheet.
    const QColor seen = at(image, widget, point);
    EXPECT_LE(difference(seen, expected), tolerance)
        << name.toStdString() << ": " << seen.name(QColor::HexArgb).toStdString() << " instead of "
        << expected.name(QColor::HexArgb).toStdString() << " in " << widget->metaObject()->className();
  }
  // Somewhere inside `widget` a pixel is within `tolerance` of `expected` (text, icons).
  void expectColourIn(const QWidget* widget, QColor expected, int tolerance = 16) const {
    // The widget's rectangle in image pixels. It has to lie inside the window, as the loops read
    // each pixel of it without a bounds check.
    const QRect area(pixel(widget, {0, 0}), widget->size() * 2);
    // Starts at the largest possible difference, so an empty area fails the check instead of
    // passing it.
    int best = 255;
    // QRect's bottom and right are the last row and column inside the rectangle, hence the <= in
    // both loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x)
        best = std::min(best, colourDifference(image.pixelColor(x, y), expected));
    }
    EXPECT_LE(best, tolerance) << name.toStdString() << ": " << expected.name(QColor::HexArgb).toStdString()
                               << " nowhere in " << widget->metaObject()->className();
  }
  // An overlay's card covers what lies under it with its surface (`inset` from its left edge at
  // mid height, clear of its content) and its content; a modal one's barrier also tints the
  // window (a popover's is clear).
  void expectOverlay(GlassOverlay* overlay, double inset, bool tinted = true) const {
    // A failed ASSERT leaves this method only; the test that called it goes on.
    ASSERT_TRUE(overlay && overlay->card()) << name.toStdString();
    QWidget* card = overlay->card();
    const QPointF cardPoint(inset, card->height() / 2.0);
    // The live window is drawn again without the card, which separates what the card paints from
    // what the barrier paints. The saved image already holds both, so the overlay must still be
    // open and unchanged since the save.
    card->hide();
    const QImage barrierOnly = render(window);
    // Puts the card back, so the overlay is left as it was found.
    card->show();
    const QRect area(pixel(card, {0, 0}), card->size() * 2);
    int strongest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x)
        strongest = std::max(strongest, difference(image.pixelColor(x, y), barrierOnly.pixelColor(x, y)));
    }
    // One strongly changed pixel is enough. Text or an icon gives such contrast, while the card's
    // surface alone need only differ by 4 in the last check.
    EXPECT_GE(strongest, 60) << name.toStdString() << ": the card's content is missing";
    if (tinted) {
      // The point (2, 2) lies in the column's margins of 24 and 16, clear of the sheet's own
      // widgets, so a change there comes from the barrier.
      EXPECT_GE(difference(at(barrierOnly, window, {2, 2}), at(backdrop, window, {2, 2})), 6)
          << name.toStdString() << ": no barrier over the window";
    }
    // Measured against the barrier-only picture and not the backdrop, or the barrier's tint would
    // pass for the card's surface. With an inset of 12 and a card 200 high the point is (12, 100).
    EXPECT_GE(difference(at(image, card, cardPoint), at(barrierOnly, card, cardPoint)), 4)
        << name.toStdString() << ": the card painted nothing at " << cardPoint.x() << "," << cardPoint.y();
  }
};

// Hands the path back through a pointer because gtest's ASSERT macros only compile in functions
// that return void. On failure the path stays empty and the caller carries on.
void write(Sheet& sheet, const QString& name, QString* path) {
  *path = tamrix::testing::saveScreenshot(sheet.window(), name, sheet.window()->size());
  ASSERT_FALSE(path->isEmpty()) << name.toStdString();
  // A floor on the file size in bytes, to catch a picture that was created but holds next to
  // nothing.
  EXPECT_GT(QFileInfo(*path).size(), 1000) << name.toStdString();
}

// Every control a person can use on a sheet is a node of the accessibility tree with a name
// and, while enabled, the Press action; every button widget shown is reached through the tree.
void expectAccessibleControls(const QString& sheet, QWidget* window) {
  // Objects met on the walk, compared with the window's buttons at the end. Nodes without a
  // QObject behind them are still checked but cannot be recorded here.
  std::set<const QObject*> reached;
  const QString press = QAccessibleActionInterface::pressAction();
  // A std::function rather than auto, because the lambda calls itself through the captured
  // reference. `shown` is passed down so that a node without a widget of its own inherits the
  // visibility of the nearest node above that has one.
  std::function<void(QAccessibleInterface*, bool, int)> walk = [&](QAccessibleInterface* node, bool shown, int depth) {
    // Stops a tree that loops back on itself from recursing without end. It leaves this one call,
    // so sibling branches are still walked.
    ASSERT_LT(depth, 64) << sheet.toStdString();
    if (QObject* o = node->object()) {
      reached.insert(o);
      // isVisibleTo asks whether the widget would show if the window did, so it also works for a
      // window that is not on the screen. A widget decides for itself here and overrides the
      // inherited value.
      if (o->isWidgetType()) shown = static_cast<QWidget*>(o)->isVisibleTo(window);
    }
    const QAccessible::Role role = node->role();
    // These roles promise that a control can be pressed. A node with another role that offers the
    // action anyway is caught by `pressable` below.
    const bool pressRole = role == QAccessible::Button || role == QAccessible::CheckBox ||
                           role == QAccessible::RadioButton || role == QAccessible::ListItem;
    QAccessibleActionInterface* actions = node->actionInterface();
    const bool pressable = actions && actions->actionNames().contains(press);
    // Text fields are included for their name only; the Press action is asked of the press roles.
    if (shown && (pressRole || pressable || role == QAccessible::EditableText)) {
      // A nameless node cannot identify itself in the message, so its role number and its parent's
      // name stand in for it.
      const QString what = sheet + QStringLiteral(": role %1 under ").arg(int(role)) +
                           (node->parent() ? node->parent()->text(QAccessible::Name) : QString());
      EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty()) << what.toStdString();
      // A disabled control is excused from the action but not from having a name.
      if (pressRole && !node->state().disabled) {
        EXPECT_TRUE(pressable) << what.toStdString();
      }
    }
    for (int i = 0; i < node->childCount(); ++i) {
      if (QAccessibleInterface* child = node->child(i)) walk(child, shown, depth + 1);
    }
  };
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window);
  ASSERT_TRUE(root);
  walk(root, true, 0);
  // The walk can only judge what the tree contains. This second pass starts from the widgets and
  // finds a visible button that the tree leaves out.
  for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    if (button->isVisibleTo(window)) {
      EXPECT_TRUE(reached.count(button)) << sheet.toStdString() << ": " << button->text().toStdString();
    }
  }
}

// Writes the picture, reads it back, draws the backdrop and checks accessibility, in that order.
// `dark` only picks the file name here, so it must be the value the sheet was built with. Overlays
// have to be opened before this call to be in the picture.
Shot save(Sheet& sheet, const QString& family, bool dark) {
  Shot shot;
  shot.name = QStringLiteral("glass_%1_%2").arg(family, dark ? "dark" : "light");
  shot.window = sheet.window();
  QString path;
  write(sheet, shot.name, &path);
  // Read from disk, so the pixel checks judge the file a person will open. If writing failed, the
  // path is empty and the image null, and the size check below fails too.
  shot.image = QImage(path);
  // The pixel lookups in Shot double each coordinate and depend on this exact size.
  EXPECT_EQ(shot.image.size(), sheet.window()->size() * 2) << shot.name.toStdString();
  // The background fills the host from its top left corner, so this picture and the window share
  // one origin.
  shot.backdrop = sheet.background->renderBackdrop(sheet.background->rect(), 2.0);
  // Matches the image read back from the PNG, which carries a ratio of 1.
  shot.backdrop.setDevicePixelRatio(1.0);
  expectAccessibleControls(shot.name, sheet.window());
  return shot;
}

// The parameter is true for the dark theme and false for the light one.
class GlassGallery : public ::testing::TestWithParam<bool> {};

TEST_P(GlassGallery, Surfaces) {
  const bool dark = GetParam();
  Sheet sheet(dark, {720, 620});
  sheet.column->addWidget(caption("GlassContainer · GlassCard · GlassCard highlighted"));
  auto* container = new GlassContainer;
  container->setPadding(QMargins(16, 16, 16, 16));
  // The bottom margin of 26 is the same on all three surfaces, and the check at the end of the
  // test subtracts it. Change them together.
  container->setMargin(QMargins(4, 0, 4, 26));
  container->setChild(new GlassText("GlassContainer: заливка без размытия фона", 14, 500,
                                    [](const GlassStyle& s) { return s.scheme.onSurface; }));
  auto* card = new GlassCard;
  card->setMargin(QMargins(4, 0, 4, 26));
  card->setOnTap([] {});
  card->setChild(
      new GlassText("GlassCard с действием", 14, 500, [](const GlassStyle& s) { return s.scheme.onSurface; }));
  auto* selected = new GlassCard;
  selected->setHighlighted(true);
  selected->setMargin(QMargins(4, 0, 4, 26));
  selected->setChild(
      new GlassText("Выбранная карточка", 14, 500, [](const GlassStyle& s) { return s.scheme.onSurface; }));
  sheet.column->addWidget(container);
  sheet.column->addWidget(card);
  sheet.column->addWidget(selected);
  sheet.column->addWidget(caption("Skeletons"));
  sheet.column->addWidget(new ChatTileSkeleton);
  sheet.column->addWidget(new ContactTileSkeleton);
  sheet.column->addWidget(new MessageBubbleSkeleton(false));
  sheet.column->addWidget(new MessageBubbleSkeleton(true));
  sheet.column->addStretch(1);
  // Fixes the phase so that the skeletons do not depend on when the picture is taken. It runs
  // after they have been added, since findChildren only sees widgets already under the content.
  for (auto* box : sheet.content->findChildren<SkeletonBox*>()) box->setPhase(0.25);
  const Shot shot = save(sheet, "surfaces", dark);
  // Right of the short texts, halfway down each surface (above its bottom margin).
  for (QWidget* surface : std::initializer_list<QWidget*>{container, card, selected}) {
    // Half of what remains above the bottom margin: a surface 76 high is sampled at (76 - 26) / 2
    // = 25, not at 38.
    shot.expectPaintedAt(surface, {surface->width() - 40.0, (surface->height() - 26) / 2.0});
  }
}

TEST_P(GlassGallery, AppBars) {
  const bool dark = GetParam();
  // Clock, source and controller are declared before the sheet, so they are destroyed after it and
  // the bars never outlive what they were given.
  ManualClock clock;
  LocalConnectionStatusSource source(clock);
  source.setStatus(AppConnectionStatus::waitingNetwork);
  ConnectionStatusLineController line(source, clock);
  // Must be set before the bars are built, as the bar with the connection line is not handed a
  // controller of its own. The setting is static and is undone at the end of the test.
  HeaderConnectionLine::setDefaultController(&line);
  Sheet sheet(dark, {720, 640});
  sheet.column->addWidget(caption("GlassAppBar: back, title, subtitle, actions"));
  GlassAppBar::Options plain;
  plain.leading = new GlassBackButton([] {});
  plain.titleText = "Настройки интерфейса";
  plain.subtitle = "Тема, масштаб и углы";
  plain.actions = {new HeaderIconAction(GlassIcon::settings, "Настройки", [] {})};
  sheet.column->addWidget(new GlassAppBar(plain));
  sheet.column->addWidget(caption("GlassAppBar: connection line, backdrop blur"));
  GlassAppBar::Options blurred;
  blurred.leading = new GlassBackButton([] {});
  blurred.titleText = "Анна Петрова";
  blurred.showConnectionLine = true;
  blurred.backdropBlur = true;
  blurred.barHeight = 68;
  sheet.column->addWidget(new GlassAppBar(blurred));
  sheet.column->addWidget(caption("GlassAppBar: compact"));
  GlassAppBar::Options compact;
  compact.titleText = "Чаты";
  compact.compact = true;
  sheet.column->addWidget(new GlassAppBar(compact));
  sheet.column->addWidget(caption("SearchableGlassAppBar: normal · search · compact"));
  SearchableGlassAppBar::Config normal;
  normal.title = "Чаты";
  normal.searchHint = "Поиск чатов";
  normal.onSearchChanged = [](const QString&) {};
  normal.actions = {new HeaderIconAction(GlassIcon::personAdd, "Добавить", [] {})};
  sheet.column->addWidget(new SearchableGlassAppBar(normal, nullptr, clock));
  SearchableGlassAppBar::Config searching = normal;
  // The copy of `normal` also copied the pointer to its action button, which already belongs to
  // the first bar. Clearing the list keeps one widget from being placed in two bars.
  searching.actions = {};
  searching.searchQuery = QStringLiteral("отчёт");
  searching.showDateRangeButton = true;
  searching.historyKey = "chats";
  sheet.column->addWidget(new SearchableGlassAppBar(searching, nullptr, clock));
  SearchableGlassAppBar::Config compactBar = normal;
  // Cleared for the same reason as above: the button belongs to the first bar.
  compactBar.actions = {};
  compactBar.compactInline = true;
  compactBar.showDateRangeButton = true;
  compactBar.filtersActive = true;
  // Counted from the moment of the run, so pictures from different days may show different dates.
  compactBar.dateRange = DateRange{QDateTime::currentDateTime().addDays(-3), QDateTime::currentDateTime()};
  compactBar.onDateRangeChanged = [](const std::optional<DateRange>&) {};
  sheet.column->addWidget(new SearchableGlassAppBar(compactBar, nullptr, clock));
  sheet.column->addStretch(1);
  const Shot shot = save(sheet, "app_bars", dark);
  for (auto* bar : sheet.content->findChildren<GlassAppBar*>())
    shot.expectPaintedAt(bar, {bar->width() * 0.6, bar->height() / 2.0});
  // The controller is a local variable. Left in place, the static pointer would dangle for the
  // tests that follow.
  HeaderConnectionLine::setDefaultController(nullptr);
}

TEST_P(GlassGallery, Dialogs) {
  const bool dark = GetParam();
  Sheet sheet(dark, {720, 520});
  // Gives the dialog something to cover, so the picture shows how the barrier and the card sit
  // over content.
  sheet.column->addWidget(new ChatTileSkeleton);
  sheet.column->addStretch(1);
  // Opened before the save with animations reduced, so the overlay is already in its end state
  // when it is drawn.
  GlassOverlay* overlay = ConfirmDialog::open(
      sheet.window(),
      {"Удалить чат?", "Вся переписка будет удалена без возможности восстановления.", {}, {}, GlassIcon::deleteBin});
  const Shot shot = save(sheet, "dialogs", dark);
  shot.expectOverlay(overlay, 12);
}

// Returns `count` ordinary items followed by one without a callback and one with its last flag
// set, so actionList(2) has four rows and actionList(3) five.
QWidget* actionList(int count) {
  std::vector<GlassActionItem> items;
  const GlassIcon icons[] = {GlassIcon::personAdd, GlassIcon::chatBubble, GlassIcon::phone, GlassIcon::settings};
  const char* labels[] = {"Новый контакт", "Новый чат", "Позвонить", "Настройки"};
  // The index wraps round the four icons and labels, so a count above four repeats them from the
  // start instead of reading past the arrays.
  for (int i = 0; i < count; ++i) items.push_back({icons[i % 4], labels[i % 4], [] {}, false});
  items.push_back({GlassIcon::lock, "Недоступно", {}, false});
  items.push_back({GlassIcon::deleteBin, "Удалить", [] {}, true});
  return new GlassActionList(std::move(items), [] {});
}

// Three overlays in three scopes: each sheet is destroyed with its overlay before the next is
// built, and each writes its own file.
TEST_P(GlassGallery, SheetsAndActionSurfaces) {
  const bool dark = GetParam();
  {
    Sheet sheet(dark, {720, 560});
    sheet.column->addStretch(1);
    AdaptiveActionSurfaceOptions o;
    o.title = "Аккаунты";
    o.icon = GlassIcon::switchAccount;
    o.desktopWidth = 440;
    o.maxHeightFactor = 0.9;
    o.contentPadding = QMargins(12, 12, 12, 12);
    // Builders return a new widget on each call, so no list is shared between surfaces.
    o.builder = [](auto) { return actionList(3); };
    GlassOverlay* overlay = openAdaptiveActionSurface(sheet.window(), o, true);
    // The temporary Shot lives to the end of this statement, while the sheet it points into is
    // still alive.
    save(sheet, "action_surface_panel", dark).expectOverlay(overlay, 8);
  }
  {
    Sheet sheet(dark, {720, 560});
    auto* anchor = new AppButton("Открыть меню", [] {});
    sheet.column->addWidget(rowOf({anchor}));
    sheet.column->addStretch(1);
    // Set before show(), which would otherwise put a real window on the screen.
    sheet.window()->setAttribute(Qt::WA_DontShowOnScreen);
    sheet.window()->show();  // lays the anchor out
    AdaptiveActionSurfaceOptions o;
    o.title = "Действия";
    o.icon = GlassIcon::appGrid;
    o.desktopWidth = 320;
    o.maxHeightFactor = 0.6;
    // The popover is placed by this button, so the button needs its final position before the
    // surface is opened.
    o.anchor = anchor;
    o.desktopMode = AdaptiveActionSurfaceDesktopMode::popover;
    o.contentPadding = QMargins(12, 12, 12, 12);
    o.builder = [](auto) { return actionList(2); };
    GlassOverlay* overlay = openAdaptiveActionSurface(sheet.window(), o, true);
    // The popover's barrier is clear, so the tint check is switched off; the card itself is still
    // checked.
    save(sheet, "action_surface_popover", dark).expectOverlay(overlay, 8, false);
  }
  {
    Sheet sheet(dark, {720, 560});
    sheet.column->addStretch(1);
    AdaptiveActionSurfaceOptions o;
    o.title = "Входящие заявки в контакты";
    o.icon = GlassIcon::personAdd;
    o.maxHeightFactor = 0.55;
    o.minHeightFactor = 0.28;
    o.initialHeightFactor = 0.4;
    o.contentPadding = QMargins(16, 8, 16, 8);
    o.builder = [](auto) { return actionList(2); };
    o.bottomBar = [](auto) {
      auto* bar = new QWidget;
      auto* row = new QHBoxLayout(bar);
      row->setContentsMargins(16, 8, 16, 12);
      row->addWidget(AppButton::secondary([] {}, "Закрыть"));
      return bar;
    };
    // The last argument is false here and true for the two surfaces above.
    GlassOverlay* overlay = openAdaptiveActionSurface(sheet.window(), o, false);
    save(sheet, "bottom_sheet", dark).expectOverlay(overlay, 8);
  }
}

TEST_P(GlassGallery, ButtonsFieldsAndNotices) {
  const bool dark = GetParam();
  Sheet sheet(dark, {720, 880});
  sheet.column->addWidget(caption("AppButton: primary small/medium/large, loading, secondary, tertiary, green, red"));
  sheet.column->addWidget(rowOf({AppButton::primary(
                                     GlassIcon::check, [] {}, "Готово", false, false, AppButtonSize::small),
                                 AppButton::primary(
                                     GlassIcon::none, [] {}, "Продолжить"),
                                 AppButton::primary(
                                     GlassIcon::personAdd, [] {}, "Добавить", false, false, AppButtonSize::large),
                                 AppButton::primary(
                                     GlassIcon::refresh, [] {}, "Загрузка", false, true)}));
  sheet.column->addWidget(rowOf({new AppButton(
                                     "Вторичная", [] {}, AppButtonType::secondary),
                                 new AppButton(
                                     "Текстовая", [] {}, AppButtonType::tertiary),
                                 new AppButton(
                                     "Принять", [] {}, AppButtonType::success),
                                 new AppButton(
                                     "Отклонить", [] {}, AppButtonType::danger)}));
  sheet.column->addWidget(AppButton::secondary([] {}, "На всю ширину"));
  sheet.column->addWidget(caption("GlassGradientButton: active, loading, disabled · GlassOutlineButton"));
  auto* loading = new GlassGradientButton(GlassIcon::check, "Сохранить", [] {});
  // Set after construction, while the twin beside it keeps the normal state, so the two can be
  // compared in the picture.
  loading->setLoading(true);
  sheet.column->addWidget(
      rowOf({new GlassGradientButton(GlassIcon::check, "Сохранить", [] {}), loading,
             new GlassGradientButton(GlassIcon::check, "Сохранить", {}), new GlassOutlineButton("Отмена", [] {})}));
  sheet.column->addWidget(caption("GlassTextField: label + hint, error, disabled"));
  sheet.column->addWidget(new GlassTextField(fieldOptions("Название темы", "Моя тема", GlassIcon::none)));
  GlassTextField::Options withError = fieldOptions("Slot ID", "ABC123", GlassIcon::search);
  // An empty result means the text is valid. "AB1" has three characters instead of six, so the
  // field gets the message.
  withError.validator = [](const QString& t) {
    return t.size() == 6 ? std::nullopt : std::optional<QString>("Нужно шесть символов");
  };
  auto* errorField = new GlassTextField(withError);
  errorField->setText("AB1");
  // Run by hand, since nobody edits or submits the field here; the error has to be present before
  // the picture is taken.
  errorField->validate();
  sheet.column->addWidget(errorField);
  GlassTextField::Options disabled = fieldOptions("Пароль", "", GlassIcon::lock);
  disabled.enabled = false;
  disabled.obscure = true;
  auto* disabledField = new GlassTextField(disabled);
  disabledField->setText("secret");
  sheet.column->addWidget(disabledField);
  sheet.column->addWidget(caption("GlassWarningBox · GlassInfoBox"));
  sheet.column->addWidget(new GlassWarningBox(GlassIcon::warning, QColor::fromRgba(0xFFFF5252),
                                              "Тема \"Моя тема\" будет удалена без возможности восстановления."));
  sheet.column->addWidget(
      new GlassInfoBox(GlassIcon::info, "Резервная копия зашифрована", "Ключ хранится только на ваших устройствах"));
  sheet.column->addStretch(1);
  const Shot shot = save(sheet, "buttons_fields", dark);
  // Filled buttons: their fill left of the label, at mid height.
  int filled = 0;
  // Finds the buttons at any depth, including those inside rows and the loading one.
  for (auto* button : sheet.content->findChildren<AppButton*>()) {
    const QColor fill = AppButton::backgroundFor(button->type(), dark);
    // A fully transparent background means the type has no fill, so there is no colour to look
    // for.
    if (fill.alpha() == 0) continue;
    shot.expectColourAt(button, {5, button->height() / 2.0}, fill);
    ++filled;
  }
  // Without this count the test would pass even if no button had been checked, for example if each
  // fill came back transparent.
  EXPECT_GT(filled, 0);
  // Sampled 12 from the right edge at mid height, away from the label, hint and prefix icon at the
  // other end.
  for (auto* field : sheet.content->findChildren<GlassTextField*>())
    shot.expectPaintedAt(field, {field->width() - 12.0, field->height() / 2.0});
}

TEST_P(GlassGallery, EmptyErrorAndLoadingStates) {
  const bool dark = GetParam();
  Sheet sheet(dark, {1080, 760});
  // Created without a parent; the widgets get theirs when the grid is added to the column below.
  auto* grid = new QGridLayout;
  grid->setSpacing(8);
  grid->addWidget(EmptyState::chats(), 0, 0);
  grid->addWidget(EmptyState::contacts([] {}), 0, 1);
  grid->addWidget(EmptyState::searchEmpty("отчёт"), 0, 2);
  grid->addWidget(ErrorState::generic({}, [] {}), 1, 0);
  grid->addWidget(ErrorState::network([] {}), 1, 1);
  grid->addWidget(ErrorState::permission(), 1, 2);
  // The stretch of 1 gives the grid the height that is left over, which the six states share.
  sheet.column->addLayout(grid, 1);
  const Shot shot = save(sheet, "states", dark);
  // Looks for the style's text colour somewhere in each state. The comparison ignores alpha, so
  // translucent ink that blends to a near shade can still count.
  for (int i = 0; i < grid->count(); ++i)
    shot.expectColourIn(grid->itemAt(i)->widget(), galleryStyle(dark).scheme.onSurface, 12);
}

// Paints a hexagon-clipped tile, as round video messages are cut.
class HexagonTile : public QWidget {
public:
  // The fixed size belongs to the avatars test, which samples this tile at its centre (55, 45) and
  // at its corner (1, 1). Resizing it means moving those points.
  explicit HexagonTile(double radius) : _radius(radius) { setFixedSize(110, 90); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = roundedHexagonPath(size(), _radius);
    // Runs from corner to corner, so the centre holds the mean of the two stops: (0 + 138) / 2 =
    // 69, (217 + 43) / 2 = 130 and (255 + 226) / 2 = 240.5, which is the 0x45, 0x82, 0xF0 expected
    // there.
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, QColor::fromRgba(0xFF00D9FF));
    g.setColorAt(1, QColor::fromRgba(0xFF8A2BE2));
    p.fillPath(path, g);
  }

private:
  // Handed to the path as it is; the avatars test passes 100 on purpose, more than the tile can
  // round.
  double _radius;
};

TEST_P(GlassGallery, Avatars) {
  const bool dark = GetParam();
  Sheet sheet(dark, {620, 300});
  sheet.column->addWidget(caption("GroupMedalsAvatar: 1, 2, 3, 5 and 7 members"));
  auto members = [](int n) {
    std::vector<GroupMedalMember> m;
    // Seven names, so n may not exceed 7. The third is empty, which puts a nameless member into
    // each group of three or more.
    const char* names[] = {"Анна Петрова", "Борис", "", "Дина Ким", "Егор", "Фёдор", "Глеб"};
    for (int i = 0; i < n; ++i) m.push_back({QString(), names[i]});
    return m;
  };
  sheet.column->addWidget(
      rowOf({new GroupMedalsAvatar(members(1)), new GroupMedalsAvatar(members(2)), new GroupMedalsAvatar(members(3)),
             new GroupMedalsAvatar(members(5)), new GroupMedalsAvatar(members(7))},
            28));
  sheet.column->addWidget(caption("RoundedHexagonClipper: radius 0, 18 and past d/4"));
  auto* hexagon = new HexagonTile(18);
  sheet.column->addWidget(rowOf({new HexagonTile(0), hexagon, new HexagonTile(100)}, 24));
  sheet.column->addStretch(1);
  const Shot shot = save(sheet, "avatars", dark);
  // The gradient's middle at the centre; the corner is cut away and shows the backdrop.
  shot.expectColourAt(hexagon, {55, 45}, QColor::fromRgb(0x45, 0x82, 0xF0), 12);
  // The same pixel in the image and in the backdrop must agree almost exactly, which shows that
  // the clip really leaves the corner unpainted.
  EXPECT_LE(difference(shot.at(shot.image, hexagon, {1, 1}), shot.at(shot.backdrop, hexagon, {1, 1})), 3);
  for (auto* avatar : sheet.content->findChildren<GroupMedalsAvatar*>())
    shot.expectPaintedAt(avatar, {avatar->width() / 2.0, avatar->height() / 2.0});
}

TEST_P(GlassGallery, CalendarPopover) {
  const bool dark = GetParam();
  Sheet sheet(dark, {720, 560});
  sheet.column->addWidget(new ChatTileSkeleton);
  sheet.column->addStretch(1);
  // The range moves with the current day, from nine days ago to three days ago, so it may span two
  // months on some runs.
  const QDate today = QDate::currentDate();
  const DateRange range{today.addDays(-9).startOfDay(), today.addDays(-3).startOfDay()};
  // The 40 x 40 rectangle stands in for the button that would open the picker; it ends at x = 640,
  // inside the 720 wide window.
  GlassOverlay* overlay = openCompactDateRangePicker(sheet.window(), QRect(600, 24, 40, 40), range, "ru");
  save(sheet, "calendar_popover", dark).expectOverlay(overlay, 8, false);
}

TEST_P(GlassGallery, ConnectionLine) {
  const bool dark = GetParam();
  Sheet sheet(dark, {520, 300});
  ManualClock clock;
  // Held by pointer so that the objects stay where they are when the vectors grow; the controllers
  // and lines are given their addresses.
  std::vector<std::unique_ptr<LocalConnectionStatusSource>> sources;
  std::vector<std::unique_ptr<ConnectionStatusLineController>> lines;
  for (auto status : {AppConnectionStatus::connecting, AppConnectionStatus::waitingNetwork,
                      AppConnectionStatus::serverUnreachable, AppConnectionStatus::sessionExpired}) {
    sources.push_back(std::make_unique<LocalConnectionStatusSource>(clock));
    sources.back()->setStatus(status);
    // Ages the status by three seconds before its controller is created. The clock is shared, so
    // by the end of the loop the first status is twelve seconds old and the last three.
    clock.advance(3000ms);
    lines.push_back(std::make_unique<ConnectionStatusLineController>(*sources.back(), clock));
    auto* block = new QWidget;
    auto* col = new QVBoxLayout(block);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* title = new GlassText("Чаты", 18, 700, [](const GlassStyle& s) { return s.scheme.onSurface; });
    title->setSingleLine(true);
    col->addWidget(title);
    // Takes its controller directly, so four lines with different states can stand on one sheet
    // without the static default.
    col->addWidget(new HeaderConnectionLine(true, lines.back().get()));
    sheet.column->addWidget(block);
  }
  sheet.column->addStretch(1);
  const Shot shot = save(sheet, "connection_line", dark);
  // The lines come back in the order they were added, which is what lets the loop below pair them
  // with the controllers by index.
  const auto shown = sheet.content->findChildren<HeaderConnectionLine*>();
  ASSERT_EQ(shown.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    // Guards the dereference that follows: a controller that shows no status has no colour to
    // compare.
    ASSERT_TRUE(lines[i]->shownStatus()) << i;
    shot.expectColourIn(shown[static_cast<int>(i)], lines[i]->shownStatus()->color);
  }
}

// A focused control wears the ring; its unfocused twin beside it does not.
TEST_P(GlassGallery, FocusRing) {
  const bool dark = GetParam();
  Sheet sheet(dark, {720, 300});
  sheet.column->addWidget(caption("Keyboard focus: the focused button wears the ring, its twin does not"));
  auto* focused = AppButton::primary(
      GlassIcon::check, [] {}, "Готово");
  // Built with the same arguments as the focused button, so the focus is the one intended
  // difference between them.
  auto* twin = AppButton::primary(
      GlassIcon::check, [] {}, "Готово");
  auto* outline = new GlassOutlineButton("Отмена", [] {});
  auto* icon = new HeaderIconAction(GlassIcon::settings, "Настройки", [] {});
  sheet.column->addWidget(rowOf({focused, twin, outline, icon}));
  sheet.column->addWidget(actionList(2));
  sheet.column->addStretch(1);
  // Drawn off screen like every sheet, as the active window a person types in.
  sheet.window()->setAttribute(Qt::WA_DontShowOnScreen);
  sheet.window()->show();
  // A widget only has focus while its window is active, so this comes before setFocus, and both
  // steps are asserted.
  QApplication::setActiveWindow(sheet.window());
  ASSERT_TRUE(sheet.window()->isActiveWindow());
  // The reason is given as Tab, so the button is focused as it would be from the keyboard.
  focused->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(focused->hasFocus());
  const Shot shot = save(sheet, "focus_ring", dark);
  const double y = focused->height() / 2.0;
  int strongest = 0;
  // Scans a strip at the left edge, because the ring's exact position is not assumed. Shot rounds
  // to whole logical pixels, so the steps cover x = 1 to 5, most of them twice.
  for (double x = 0.5; x <= 4.5; x += 0.5) {
    strongest =
        std::max(strongest, difference(shot.at(shot.image, focused, {x, y}), shot.at(shot.image, twin, {x, y})));
  }
  EXPECT_GE(strongest, 60) << shot.name.toStdString() << ": no ring on the focused button";
  // Further in, at x = 12, the two buttons must look the same, so the difference found above
  // belongs to the edge and not to a changed fill.
  EXPECT_LE(difference(shot.at(shot.image, focused, {12, y}), shot.at(shot.image, twin, {12, y})), 3);
}

// Runs each test once per theme, with names that end in /light and /dark.
INSTANTIATE_TEST_SUITE_P(Themes, GlassGallery, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace

}  // namespace glass_gallery_test
