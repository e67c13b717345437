// The permission rationale sheet and the missing-permissions dialog: their answers, the rows they
// show, the panes their buttons open, and screenshots in both themes.
#include "design/glass_theme_host.h"
#include "support/atspi_reader.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/screenshot.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/permissions/missing_permissions_dialog.h"
#include "widgets/permissions/permission_rationale_sheet.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::GlassOverlay;
using tamrix::MissingPermissionsDialog;
using tamrix::PermissionRationaleSheet;
using tamrix::testing::runTask;

namespace {

// Only reduceAnimations differs from the stock light or dark style, so the surfaces keep the
// theme's own look in the screenshots.
tamrix::GlassStyle instant(bool dark = true) {
  tamrix::GlassStyle s = tamrix::GlassStyle::forDark(dark);
  s.reduceAnimations = true;
  return s;
}

// Overlays that are closing are skipped because a dismissed surface can still be a child of the
// host when the next one opens in the same window. Only direct children count, so a surface has to
// be parented to the host itself. The result is null when nothing is open, and callers check for
// that.
GlassOverlay* activeOverlay(QWidget* host) {
  GlassOverlay* found = nullptr;
  for (auto* o : host->findChildren<GlassOverlay*>(Qt::FindDirectChildrenOnly))
    if (!o->isClosing()) found = o;
  return found;
}

// Collects texts at any depth and whether or not they are visible, since findChildren ignores
// visibility. The order of the search is kept, and the tests below read the order of the rows from
// it.
QStringList textsIn(QWidget* root) {
  QStringList out;
  for (auto* t : root->findChildren<tamrix::GlassText*>()) out << t->text();
  return out;
}

struct Window {
  tamrix::GlassThemeHost host;
  explicit Window(bool dark = true, QSize size = {800, 720}) : host(instant(dark)) {
    host.resize(size);
    // Has to be set before show(): the host then counts as shown and its children are laid out,
    // yet no window appears on the screen.
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
  }
};

TEST(PermissionRationaleSheet, ContinueIsYesAndEverythingElseIsNo) {
  Window w;
  // Gives one answer to a fresh sheet and returns what its task yields. The overlay must already
  // exist when show() returns, because it is looked up before the task is run. The action
  // therefore comes first, and runTask then collects the result within two seconds.
  auto answer = [&](std::function<void(GlassOverlay*)> act) {
    auto task = PermissionRationaleSheet::show(&w.host);
    GlassOverlay* overlay = activeOverlay(&w.host);
    EXPECT_TRUE(overlay);
    if (overlay) act(overlay);
    return runTask(std::move(task), 2000ms);
  };
  auto press = [](const char* name) {
    // Captures the bare pointer, which is enough because the names passed in are string literals
    // and outlive the lambda.
    return [name](GlassOverlay* o) { o->findChild<QAbstractButton*>(name)->click(); };
  };
  EXPECT_TRUE(answer(press("continue")));
  EXPECT_FALSE(answer(press("skip")));
  EXPECT_FALSE(answer([](GlassOverlay* o) { QTest::keyClick(o, Qt::Key_Escape); }));
  // Counts on the corner point (3, 3) being clear of the card, so that the click falls on the area
  // around it.
  EXPECT_FALSE(answer([](GlassOverlay* o) { QTest::mouseClick(o, Qt::LeftButton, {}, QPoint(3, 3)); }));
  // Nowhere to show it: no answer but no.
  EXPECT_FALSE(runTask(PermissionRationaleSheet::show(nullptr)));

  // The texts are read from a sheet that has no host and is never shown, so its rows have to be
  // built by the constructor.
  PermissionRationaleSheet sheet;
  const QStringList texts = textsIn(&sheet);
  for (const char* text : {"Несколько разрешений", "Уведомления", "Микрофон", "Камера",
                           "Сейчас система спросит про несколько разрешений. Вот зачем они нужны:"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
  // The rows in their order: notifications, microphone, camera.
  EXPECT_LT(texts.indexOf("Уведомления"), texts.indexOf("Микрофон"));
  // indexOf gives -1 for a missing text, which would pass as "before" a text that is there; the
  // contains checks above report such a gap.
  EXPECT_LT(texts.indexOf("Микрофон"), texts.indexOf("Камера"));
}

TEST(PermissionViews, TheSheetNamesOnlyWhatIsAskedAndBothNameThisDesktopsSettings) {
  // Each pair holds the names asked for and the row titles expected. An empty list stands for all
  // three rows, not for none.
  const std::pair<QStringList, QStringList> rows[] = {
      {{}, {"Уведомления", "Микрофон", "Камера"}},
      {{"microphone"}, {"Микрофон"}},
      {{"notification", "camera"}, {"Уведомления", "Камера"}},
  };
  const QStringList titles{"Уведомления", "Микрофон", "Камера"};
  for (const auto& [names, shown] : rows) {
    PermissionRationaleSheet sheet(names);
    QStringList found;
    // Keeps the titles and drops the other texts of the sheet. Because the order is preserved, the
    // comparison below fails on a row out of place as well as on a missing or extra one.
    for (const QString& text : textsIn(&sheet))
      if (titles.contains(text)) found << text;
    EXPECT_EQ(found, shown) << names.join(", ").toStdString();
  }
  Window w;
  auto dialog = MissingPermissionsDialog::show(&w.host, {"microphone"}, {});
  GlassOverlay* overlay = activeOverlay(&w.host);
  ASSERT_TRUE(overlay);
  QStringList texts = textsIn(overlay);
  PermissionRationaleSheet sheet;
  // Puts the texts of both surfaces in one list, so the ban on foreign names below covers the
  // sheet as well as the dialog.
  texts << textsIn(&sheet);
  EXPECT_TRUE(texts.contains(MissingPermissionsDialog::kSettingsPath));
  EXPECT_TRUE(texts.contains(PermissionRationaleSheet::kSettingsNote));
  for (const QString& text : std::as_const(texts)) {
    // These are substring searches, so a name buried in a longer sentence is caught too, while the
    // two checks above need a whole text to match.
    for (const char* other : {"macOS", "Android", "System Settings", "Privacy & Security"})
      EXPECT_FALSE(text.contains(QLatin1String(other))) << text.toStdString();
  }
  // Answering and then running the task to its end lets the dialog finish while its host still
  // exists.
  overlay->findChild<QAbstractButton*>("later")->click();
  runTask(std::move(dialog), 2000ms);
}

TEST(MissingPermissionsDialog, OnlyTheNeededRowsAndTheirPanes) {
  // Rows come out as microphone, camera, notification whatever the order of the needs, and a name
  // without a row is dropped: "bluetooth" alone gives an empty list.
  const std::pair<QStringList, QStringList> rows[] = {
      {{"notification", "camera", "microphone"}, {"microphone", "camera", "notification"}},
      {{"camera"}, {"camera"}},
      {{"bluetooth"}, {}},
  };
  for (const auto& [needs, expected] : rows) EXPECT_EQ(MissingPermissionsDialog::rowsFor(needs), expected);

  Window w;
  // One record serves both dialogs of this test and is never cleared, so the later checks compare
  // the whole history of opened panes.
  QStringList opened;
  auto opener = [&](const QString& pane) { opened << pane; };
  auto task = MissingPermissionsDialog::show(&w.host, {"camera"}, opener);
  GlassOverlay* overlay = activeOverlay(&w.host);
  ASSERT_TRUE(overlay);
  // A row is found by its object name, which is the permission's name.
  EXPECT_TRUE(overlay->findChild<QWidget*>("camera"));
  EXPECT_FALSE(overlay->findChild<QWidget*>("microphone"));
  EXPECT_FALSE(overlay->findChild<QWidget*>("notification"));
  EXPECT_TRUE(textsIn(overlay).contains("Для видеозвонков"));
  // A row's button opens its pane and leaves the dialog open.
  overlay->findChild<QAbstractButton*>("open_camera")->click();
  EXPECT_EQ(opened, QStringList{"Camera"});
  EXPECT_FALSE(overlay->isClosing());
  // The general settings button goes to the Microphone pane even though this dialog lists only the
  // camera. It also ends the dialog, which lets the task below finish.
  overlay->findChild<QAbstractButton*>("open_settings")->click();
  runTask(std::move(task), 2000ms);
  EXPECT_EQ(opened, (QStringList{"Camera", "Microphone"}));

  auto later = MissingPermissionsDialog::show(&w.host, {"microphone", "notification"}, opener);
  overlay = activeOverlay(&w.host);
  ASSERT_TRUE(overlay);
  overlay->findChild<QAbstractButton*>("later")->click();
  runTask(std::move(later), 2000ms);
  // Still the two panes from the first dialog: "later" closes without calling the opener.
  EXPECT_EQ(opened.size(), 2);
}

TEST(MissingPermissionsDialog, NoWindowOrAHiddenOneShowsNothing) {
  tamrix::testing::LogCapture log;
  EXPECT_EQ(MissingPermissionsDialog::open(nullptr, {"camera"}, {}), nullptr);
  EXPECT_EQ(log.warningsWith("⚠️ macOS permissions dialog skipped: no Navigator in context").size(), 1);
  // The host is never shown, which is a different refusal from having no host and has its own
  // warning. Each message is therefore expected exactly once.
  tamrix::GlassThemeHost hidden;
  EXPECT_EQ(MissingPermissionsDialog::open(&hidden, {"camera"}, {}), nullptr);
  EXPECT_EQ(log.warningsWith("⚠️ macOS permissions dialog skipped: context not mounted").size(), 1);
  EXPECT_TRUE(hidden.findChildren<GlassOverlay*>().isEmpty());
}

TEST(PermissionViews, ScreenshotsInBothThemes) {
  for (bool dark : {false, true}) {
    const QString theme = dark ? "dark" : "light";
    {
      // Every surface gets a new window in its own scope, so nothing left of the previous one can
      // show in the picture.
      Window w(dark);
      GlassOverlay* overlay = PermissionRationaleSheet::open(&w.host);
      ASSERT_TRUE(tamrix::testing::waitUntil([&] { return overlay->card()->isVisible(); }));
      // Lets pending layout and paint events run before the window is captured.
      QCoreApplication::processEvents();
      EXPECT_FALSE(tamrix::testing::saveScreenshot(&w.host, "permission_rationale_sheet_" + theme).isEmpty());
    }
    {
      Window w(dark);
      GlassOverlay* overlay =
          MissingPermissionsDialog::open(&w.host, {"microphone", "camera", "notification"}, [](const QString&) {});
      ASSERT_TRUE(overlay);
      QCoreApplication::processEvents();
      EXPECT_FALSE(tamrix::testing::saveScreenshot(&w.host, "missing_permissions_dialog_" + theme).isEmpty());
    }
  }
}

// The sheet's and the dialog's actions as a screen reader and the keyboard meet them: push buttons
// under their names, focusable, and Tab steps from the first to each of them in turn within the
// surface. Runs in the `.atspi` entry, on a virtual display with the accessibility bus.
TEST(AtSpiPermissionViews, TheActionsArePushButtonsThatTabReaches) {
  namespace atspi = tamrix::testing::atspi;
  if (!atspi::onAccessibilityBus())
    GTEST_SKIP() << "needs the accessibility bus: run through tests/support/with_accessibility_bus.sh";
  // The actions are listed in Tab order, and the first must be the one focused on opening, since
  // the loop below compares positions.
  struct Case {
    const char* surface;
    std::function<GlassOverlay*(QWidget*)> open;
    QStringList actions;
  };
  // One needed permission gives one row with its own open button, so the dialog has three actions:
  // that button and the two of the dialog itself.
  const Case cases[] = {
      {"rationale sheet",
       [](QWidget* w) { return PermissionRationaleSheet::open(w, {}); },
       {"Пропустить", "Продолжить"}},
      {"missing permissions dialog",
       [](QWidget* w) { return MissingPermissionsDialog::open(w, {"microphone"}, [](const QString&) {}); },
       {"Открыть", "Позже", "Открыть настройки"}},
  };
  QDBusConnection bus = atspi::connectReader(QStringLiteral("tamrix-permissions-reader"));
  ASSERT_TRUE(bus.isConnected());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.surface);
    // Shown for real, unlike Window above, because keyboard focus needs an active window.
    tamrix::GlassThemeHost window(instant());
    window.resize(800, 720);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    // The surface is opened only once accessibility is active in this process, as the lookups that
    // follow depend on it.
    ASSERT_TRUE(tamrix::testing::waitUntil([] { return QAccessible::isActive(); }, 10000ms));
    GlassOverlay* overlay = c.open(&window);
    ASSERT_TRUE(overlay);
    for (const QString& action : c.actions) {
      const std::optional<atspi::Node> node = atspi::findInPrograms(bus, action, 15000ms);
      ASSERT_TRUE(node) << "no node named " << action.toStdString();
      EXPECT_EQ(atspi::roleName(bus, *node), "push button") << action.toStdString();
      EXPECT_TRUE(atspi::hasState(bus, *node, atspi::State::focusable)) << action.toStdString();
    }
    // The first action has the focus when the surface opens; Tab reaches every other in turn and
    // comes back round, never leaving the surface. The reader sees the focus where the keys put it.
    QStringList reached;
    // Runs one step more than there are actions, to see the return to the start. With two actions
    // the steps 0, 1 and 2 record first, second, first.
    for (int step = 0; step <= int(c.actions.size()); ++step) {
      auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
      ASSERT_TRUE(focused) << "the focus left the buttons at step " << step;
      ASSERT_TRUE(overlay->isAncestorOf(focused));
      reached << focused->text();
      const std::optional<atspi::Node> node = atspi::findInPrograms(bus, focused->text(), 15000ms);
      ASSERT_TRUE(node);
      // The state is polled because it is read over the bus and may trail the focus change in the
      // widget.
      EXPECT_TRUE(
          tamrix::testing::waitUntil([&] { return atspi::hasState(bus, *node, atspi::State::focused); }, 5000ms))
          << focused->text().toStdString();
      QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(reached.mid(0, c.actions.size()), c.actions);
    EXPECT_EQ(reached.back(), c.actions.front()) << "Tab comes back to the first action";
    overlay->close();
  }
}

}  // namespace
