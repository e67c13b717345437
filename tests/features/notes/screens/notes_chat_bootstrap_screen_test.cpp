// The "/notes" page as a person sees it: the spinner, the error view in both themes, and its two
// buttons reached and pressed from the keyboard.
#include "features/notes/screens/notes_chat_bootstrap_screen.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/notes/screens/notes_bootstrap_spinner.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "widgets/glass/app_button.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Both the pictures and the keyboard test put the screen into this state. The spinner needs no
// counterpart: it is what a new screen shows before setState is called.
const NotesChatBootstrap::State kError{NotesChatBootstrap::Phase::error, NotesChatBootstrap::kErrorMessage};

TEST(NotesChatBootstrapScreen, ScreenshotsOfTheSpinnerAndTheErrorInBothThemes) {
  for (bool dark : {false, true}) {
    for (const bool error : {false, true}) {
      const GlassStyle style = GlassStyle::forDark(dark);
      GlassThemeHost root(style);
      root.resize(420, 640);
      // The screen belongs to root, which deletes it at the end of the turn, so each picture
      // starts from a new screen.
      auto* screen = new NotesChatBootstrapScreen(&root);
      screen->setGeometry(root.rect());
      if (error) screen->setState(kError);
      root.show();
      // isVisible is true only once the window itself is shown, so these checks have to come after
      // show.
      EXPECT_EQ(screen->spinner()->isVisible(), !error);
      EXPECT_EQ(static_cast<NotesBootstrapSpinner*>(screen->spinner())->isTurning(), !error)
          << "the spinner turns only while it is shown";
      const QString name =
          QStringLiteral("notes_bootstrap_%1_%2").arg(error ? "error" : "spinner").arg(dark ? "dark" : "light");
      EXPECT_FALSE(saveScreenshot(&root, name).isEmpty());
    }
  }
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
  // The filter has no parent and sits on the test's stack. Declared after the window, it is
  // destroyed first, and Qt then drops it from the widget.
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

protected:
  // Returning false passes the event on, so the widget still paints as usual while it is being
  // counted.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

TEST(NotesChatBootstrapScreen, TheSpinnerRepaintsOnlyItself) {
  GlassThemeHost root(GlassStyle::forDark(false));
  root.resize(420, 640);
  auto* screen = new NotesChatBootstrapScreen(&root);
  screen->setGeometry(root.rect());
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  // Lets the first paints of the whole window pass before the counters are attached; they would
  // otherwise be charged to the page.
  QApplication::processEvents();
  PaintCounter page(screen);
  PaintCounter spinner(screen->spinner());
  // Three paints show that the spinner keeps moving and was not just drawn once.
  ASSERT_TRUE(waitUntil([&] { return spinner.count >= 3; })) << "it turns";
  // Qt normally paints the parent again beneath a child that lets it show through, so this count
  // would rise with the spinner if it did not cover its own background.
  EXPECT_EQ(page.count, 0) << "the page behind it is not painted again";
}

TEST(NotesChatBootstrapScreen, BothButtonsWorkFromTheKeyboard) {
  GlassThemeHost root(GlassStyle::forDark(true));
  root.resize(420, 640);
  auto* screen = new NotesChatBootstrapScreen(&root);
  screen->setGeometry(root.rect());
  root.show();
  // A widget gets the keyboard focus only in the active window, and the hasFocus checks below rely
  // on that.
  QApplication::setActiveWindow(&root);
  screen->setState(kError);
  QSignalSpy retry(screen, &NotesChatBootstrapScreen::retryRequested);
  QSignalSpy back(screen, &NotesChatBootstrapScreen::cancelRequested);
  screen->backButton()->setFocus();
  ASSERT_TRUE(waitUntil([&] { return screen->backButton()->hasFocus(); }));
  QTest::keyClick(screen->backButton(), Qt::Key_Space);
  EXPECT_EQ(back.count(), 1);
  // Tab goes to whichever widget has the focus, and the retry button is never focused directly, so
  // reaching it proves the tab order from the back button.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_TRUE(waitUntil([&] { return screen->retryButton()->hasFocus(); })) << "Tab reaches \"Повторить\"";
  QTest::keyClick(screen->retryButton(), Qt::Key_Space);
  EXPECT_EQ(retry.count(), 1);
  EXPECT_EQ(screen->retryButton()->text(), "Повторить");
  EXPECT_EQ(screen->backButton()->text(), "Назад");
}

}  // namespace
