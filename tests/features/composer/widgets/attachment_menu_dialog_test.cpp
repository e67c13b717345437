// The attachment menu: which choice each option gives, none for "Отмена" and Escape, drawn in
// both themes.
#include "features/composer/widgets/attachment_menu_dialog.h"

#include "design/glass_theme_host.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace attachment_menu_dialog_test {

using namespace tamrix;
using namespace tamrix::testing;

namespace {

using Choice = AttachmentMenuDialog::Choice;

// Opens the attachment menu over a themed window and checks the answer that each way out of it
// gives. window() builds the host; for each case a small coroutine awaits
// AttachmentMenuDialog::ask and stores its result, while the test finds the overlay among the
// host's children and clicks a button or presses Escape. One host serves all the cases, so the
// overlay must be gone before the next case begins. The screenshot test opens the menu directly
// and saves it in both themes.
std::unique_ptr<GlassThemeHost> window(bool dark) {
  GlassStyle style = GlassStyle::forDark(dark);
  style.reduceAnimations = true;
  auto host = std::make_unique<GlassThemeHost>(style);
  QPalette background = host->palette();
  background.setColor(QPalette::Window, style.scheme.background);
  host->setPalette(background);
  host->setAutoFillBackground(true);
  host->resize(560, 420);
  host->show();
  return host;
}

TEST(AttachmentMenuDialog, EachOptionGivesItsChoice) {
  auto host = window(true);
  struct Case {
    const char* button;
    std::optional<Choice> choice;
  };
  // The null button name stands for Escape, which has no widget to look up.
  for (const Case& k : std::vector<Case>{{"attachment_menu_media", Choice::media},
                                         {"attachment_menu_camera", Choice::camera},
                                         {"attachment_menu_location", Choice::location},
                                         {"attachment_menu_cancel", std::nullopt},
                                         {nullptr, std::nullopt}}) {
    // The outer optional says whether an answer has come, the inner one is the answer: after a
    // cancel the outer holds a value and the inner is empty. The shared pointer keeps the slot
    // alive for the coroutine even if an ASSERT leaves the test early.
    auto answer = std::make_shared<std::optional<std::optional<Choice>>>();
    // Host and slot are passed as parameters, not captured: parameters are copied into the
    // coroutine's frame, while the lambda object itself is gone once this statement ends.
    auto task = [](QWidget* w, std::shared_ptr<std::optional<std::optional<Choice>>> out) -> QCoro::Task<void> {
      auto ask = AttachmentMenuDialog::ask(w);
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
    EXPECT_EQ(**answer, k.choice) << (k.button ? k.button : "Escape");
    // The deferred deletion is pushed through by hand. An overlay still present would be the one
    // findChild returns in the next case.
    ASSERT_TRUE(waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return !o;
    }));
  }
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
TEST(PicturesAttachmentMenuDialog, Screenshots) {
  for (bool dark : {true, false}) {
    auto host = window(dark);
    GlassOverlay* o = AttachmentMenuDialog::open(host.get());
    EXPECT_FALSE(saveScreenshot(host.get(), QStringLiteral("attachment_menu_") +
                                                (dark ? QStringLiteral("dark") : QStringLiteral("light")))
                     .isEmpty());
    o->close();
  }
}

}  // namespace

}  // namespace attachment_menu_dialog_test
