/*
 * Opens the call back dialog in a window kept off the screen, chooses in it as a user would and
 * checks what reaches the callback. Each check waits for the overlay's closed signal first, since
 * closing may take time.
 */
#include "features/conversation/widgets/bubbles/call_back_dialog.h"

#include "design/glass_theme_host.h"
#include "widgets/glass/surfaces/glass_action_list.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace call_back_dialog_test {

using namespace tamrix;

namespace {

TEST(CallBackDialog, ARowClosesTheDialogThenCallsBackWithItsVideoFlag) {
  // Each row gets its own window and dialog, because a choice closes the dialog.
  for (int row : {0, 1}) {
    GlassThemeHost window(GlassStyle::darkStyle());
    window.resize(480, 760);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
    std::vector<bool> calls;
    // A QPointer turns null if the overlay is deleted on closing, where a plain pointer would
    // dangle.
    QPointer<GlassOverlay> overlay = CallBackDialog::open(&window, [&calls](bool video) { calls.push_back(video); });
    auto* options = window.findChild<GlassActionList*>(QStringLiteral("call_back_options"));
    ASSERT_NE(options, nullptr);
    ASSERT_EQ(options->rowCount(), 2);
    QSignalSpy closed(overlay.data(), &GlassOverlay::closed);
    QTest::mouseClick(options->row(row), Qt::LeftButton);
    // The signal may come during the click itself; waiting then would look for a second one and
    // time out.
    ASSERT_TRUE(closed.count() > 0 || closed.wait(3000));
    // Exactly one call: false for row 0, true for row 1.
    EXPECT_EQ(calls, std::vector<bool>{row == 1});
  }
}

TEST(CallBackDialog, CancelCallsNothing) {
  GlassThemeHost window(GlassStyle::forDark(false));
  window.resize(480, 760);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.show();
  int calls = 0;
  QPointer<GlassOverlay> overlay = CallBackDialog::open(&window, [&calls](bool) { ++calls; });
  QAbstractButton* cancel = nullptr;
  for (auto* b : window.findChildren<QAbstractButton*>())
    if (b->text() == QStringLiteral("Отмена")) cancel = b;
  ASSERT_NE(cancel, nullptr);
  QSignalSpy closed(overlay.data(), &GlassOverlay::closed);
  cancel->click();
  ASSERT_TRUE(closed.count() > 0 || closed.wait(3000));
  EXPECT_EQ(calls, 0);
}

}  // namespace

}  // namespace call_back_dialog_test
