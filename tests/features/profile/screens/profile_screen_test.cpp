// The own profile screen: the missing-slot view and its reset, the fields and Save, keyboard and
// accessible names of every control, the QR card as a 3x picture, screenshots in both themes.
#include "features/profile/screens/profile_screen.h"

#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/profile/screens/profile_avatar_header.h"
#include "features/profile/screens/profile_tone_button.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "support/toast_recorder.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/confirm_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using tamrix::Json;
using tamrix::ProfileController;
using tamrix::ProfilePorts;
using tamrix::ProfileScreen;
using tamrix::testing::runTask;

namespace {

// The ports read and write these fields, so a test changes a field to change an answer and reads
// the counters to see what the controller asked for. Most of the lambdas hold a pointer to this
// object, so it must outlive any controller built from its ports.
struct Session {
  std::optional<QString> slot = QStringLiteral("ANNA01");
  Json user = Json{{"display_name", "Анна Каренина"}, {"about", "Люблю поезда и длинные письма."}};
  int resets = 0;
  int confirms = 0;
  QStringList navigated;

  // The slot and the user are read at the moment of the call, not when the ports are built. The
  // avatars port stays unset here; the gallery pictures below assign their own.
  ProfilePorts ports() {
    ProfilePorts p;
    p.slotId = [this] { return slot; };
    p.user = [this]() -> std::optional<Json> { return user; };
    p.card = [](QString slot, std::optional<QString>) -> QCoro::Task<QString> {
      co_return QStringLiteral("tamrix://contact?data=") + slot;
    };
    p.fullReset = [this]() -> QCoro::Task<void> {
      ++resets;
      co_return;
    };
    p.navigate = [this](QString location) { navigated << location; };
    // Counts the question and answers no, so an action that asks first stops there and leaves
    // resets at 0.
    p.confirm = [this](QString, QString, QString) -> QCoro::Task<bool> {
      ++confirms;
      co_return false;
    };
    return p;
  }
};

class ProfileScreenTest : public ::testing::Test {
protected:
  tamrix::ManualClock clock;
  // Built after the clock it refers to; swapping the two members would bind it to a clock that
  // does not exist yet.
  tamrix::testing::ToastRecorder toasts{clock};
  Session session;
};

TEST_F(ProfileScreenTest, WithoutASlotIdOnlyTheResetShowsAndItDoesNotAsk) {
  session.slot.reset();
  ProfileController controller(session.ports(), clock);
  tamrix::GlassThemeHost root;
  // The host owns the screen as its Qt parent. It is declared after the controller, so it goes
  // first and takes the screen with it while the controller the screen points at is still alive.
  auto* screen = new ProfileScreen(&controller, nullptr, &root);
  root.resize(600, 700);
  screen->setGeometry(root.rect());
  EXPECT_EQ(screen->header(), nullptr);
  auto* reset = root.findChild<tamrix::AppButton*>("profile_new_account");
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->accessibleName(), "Создать новый аккаунт");
  reset->click();
  // The navigation is awaited before the counters are read, since the reset runs as a coroutine
  // and need not be finished when click() returns.
  EXPECT_TRUE(tamrix::testing::waitUntil([&] { return !session.navigated.isEmpty(); }));
  EXPECT_EQ(session.resets, 1);
  EXPECT_EQ(session.confirms, 0);
  EXPECT_EQ(session.navigated, QStringList{"/onboarding"});
}

TEST_F(ProfileScreenTest, EditsOfferSaveEveryControlIsNamedAndTheAboutFieldStopsAt160) {
  ProfileController controller(session.ports(), clock);
  tamrix::GlassThemeHost root;
  auto* screen = new ProfileScreen(&controller, nullptr, &root);
  root.resize(900, 1600);
  screen->setGeometry(root.rect());
  // A child of a window that was never shown reports isVisible() as false, so without this the
  // Save check before the edit would pass for nothing and the one after it would fail.
  root.show();
  controller.start();
  EXPECT_TRUE(tamrix::testing::waitUntil([&] { return !controller.state().qrLoading; }));
  EXPECT_FALSE(screen->saveButton()->isVisible());
  EXPECT_EQ(screen->nameField()->text(), "Анна Каренина");

  auto* name = qobject_cast<QLineEdit*>(screen->nameField()->editor());
  ASSERT_NE(name, nullptr);
  // QPointer turns null when its object is deleted. If the edit made the screen replace the field,
  // the ASSERT below stops the test before the dead editor is used.
  QPointer<QLineEdit> typed(name);
  QTest::keyClicks(name, "!");
  EXPECT_TRUE(screen->saveButton()->isVisible());
  // The screen follows its state without rebuilding the fields under the person typing.
  ASSERT_TRUE(typed);
  EXPECT_EQ(screen->nameField()->editor(), typed.data());
  EXPECT_EQ(controller.nameText(), typed->text());

  auto* about = qobject_cast<QPlainTextEdit*>(screen->aboutField()->editor());
  ASSERT_NE(about, nullptr);
  // 170 letters go in and 160 must remain, both in the field and in the controller's copy, so the
  // limit cannot be a matter of display alone.
  about->setPlainText(QString(170, QLatin1Char('a')));
  EXPECT_EQ(screen->aboutField()->text().size(), 160);
  EXPECT_EQ(controller.aboutText().size(), 160);

  // Every control takes the keyboard and has a name a screen reader reads.
  for (QAbstractButton* control : root.findChildren<QAbstractButton*>()) {
    // Controls hidden in the current state are left out, as nobody can reach them by keyboard.
    if (!control->isVisibleTo(&root)) continue;
    // Tests the Tab bit alone: StrongFocus contains it and passes, while ClickFocus, which only
    // takes the mouse, gives 0 and fails.
    EXPECT_NE(control->focusPolicy() & Qt::TabFocus, 0) << control->objectName().toStdString();
    EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
  }
  EXPECT_NE(screen->header()->focusPolicy() & Qt::TabFocus, 0);

  // Enter on an account action asks first.
  screen->deleteButton()->setFocus();
  QTest::keyClick(screen->deleteButton(), Qt::Key_Return);
  // The confirm port has answered no by now, so the reset count checked next shows that a refusal
  // deletes nothing.
  EXPECT_TRUE(tamrix::testing::waitUntil([&] { return session.confirms == 1; }));
  EXPECT_EQ(session.resets, 0);
}

TEST_F(ProfileScreenTest, TheQrCardRendersAtThreeTimesItsSize) {
  ProfileController controller(session.ports(), clock);
  tamrix::GlassThemeHost root;
  auto* screen = new ProfileScreen(&controller, nullptr, &root);
  root.resize(700, 1600);
  screen->setGeometry(root.rect());
  root.show();
  // Runs the QR task to its end first, so the card has a code to draw when it is rendered.
  runTask(controller.generateQrData());
  const QImage picture = QImage::fromData(screen->renderQrCard(), "PNG");
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), screen->qrCard()->size() * 3);
  // White around the code, dark modules inside it.
  EXPECT_EQ(picture.pixelColor(30, picture.height() / 2), QColor(Qt::white));
}

TEST(ProfileScreenLayout, TheContentStopsAt1080PixelsWide) {
  // The margin is 24 until the content reaches 1080: 1128 - 2 * 24 = 1080 is the last width with
  // the plain margin. Beyond it the spare width is halved, (1480 - 1080) / 2 = 200.
  EXPECT_EQ(ProfileScreen::sideMargin(800), 24);
  EXPECT_EQ(ProfileScreen::sideMargin(1128), 24);
  EXPECT_EQ(ProfileScreen::sideMargin(1480), 200);
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
using PicturesProfileScreenTest = ProfileScreenTest;
// The alias gives the pictures a suite name of their own, so a test filter can run or skip them
// apart from the checks that share the fixture.
TEST_F(PicturesProfileScreenTest, ScreenshotsInBothThemes) {
  for (bool dark : {false, true}) {
    for (const char* kind : {"profile", "gallery", "gallery_error", "drop", "missing_key", "delete_dialog"}) {
      auto style = tamrix::GlassStyle::forDark(dark);
      // The dialog is pictured where it comes to rest.
      style.reduceAnimations = QString(kind) == "delete_dialog";
      tamrix::GlassThemeHost root(style);
      root.setAutoFillBackground(true);
      QPalette pal = root.palette();
      pal.setColor(QPalette::Window, style.scheme.background);
      root.setPalette(pal);
      root.resize(900, 1700);
      ProfilePorts ports = session.ports();
      if (QString(kind) == "missing_key")
        ports.card = [](QString, std::optional<QString>) -> QCoro::Task<QString> {
          throw std::runtime_error("no key");
          // Never reached, but a co_return in the body is what makes the lambda a coroutine.
          // Without it the exception would leave at the call instead of through the task.
          co_return QString();
        };
      if (QString(kind) == "gallery")
        ports.avatars = []() -> QCoro::Task<Json> {
          Json list = Json::array();
          for (int i = 1; i <= 3; ++i)
            list.push_back(
                Json{{"id", i}, {"avatar_url", QString("/a/%1.png").arg(i).toStdString()}, {"is_main", i == 1}});
          co_return Json{{"avatars", list}};
        };
      if (QString(kind) == "gallery_error")
        ports.avatars = []() -> QCoro::Task<Json> {
          throw std::runtime_error("[503] Сервер временно недоступен");
          co_return Json();
        };
      ProfileController controller(ports, clock);
      auto* screen = new ProfileScreen(&controller, nullptr, &root);
      screen->setGeometry(root.rect());
      root.show();
      // The loading steps are run one by one instead of through start(), so the QR code and the
      // gallery have settled before the picture is taken.
      controller.loadUserData();
      runTask(controller.generateQrData());
      runTask(controller.reloadGallery());
      if (QString(kind) == "drop") {
        controller.setDragOver(true);
        controller.editName(QStringLiteral("Анна"));
      }
      if (QString(kind) == "delete_dialog") {
        tamrix::ConfirmDialog::Options options;
        options.title = QStringLiteral("Удалить аккаунт?");
        options.message = QStringLiteral(
            "Это действие необратимо!\n\n• Все ваши данные будут удалены\n• Ваш ID будет освобождён\n• Ваши чаты "
            "будут удалены");
        options.confirmLabel = QStringLiteral("Удалить навсегда");
        options.titleIcon = tamrix::GlassIcon::warning;
        tamrix::ConfirmDialog::open(&root, options);
        // Lets the freshly opened dialog handle its pending layout and paint events before the
        // host is captured.
        QApplication::processEvents();
      }
      // Six kinds in two themes give twelve different names, such as profile_drop_dark, so no
      // picture overwrites another.
      const QString name = QString("profile_%1_%2").arg(kind).arg(dark ? "dark" : "light");
      EXPECT_FALSE(tamrix::testing::saveScreenshot(&root, name).isEmpty());
    }
  }
}

}  // namespace
