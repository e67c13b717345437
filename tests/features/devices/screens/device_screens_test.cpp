/*
 * Puts the device screens over real controllers with scripted ports, checks which body and which
 * lines they show, and saves a screenshot of each state in the dark and the light theme.
 * Short-lived states such as loading or importing are held in place by a latch that a port awaits,
 * and timed ones by a manual clock. Controllers and scanners are declared before the `Window`, so
 * the screen, which the window owns, is destroyed before the objects it points to.
 */
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "design/glass_theme_host.h"
#include "features/devices/controllers/camera_qr_scanner.h"
#include "features/devices/controllers/device_link_new_device_controller.h"
#include "features/devices/controllers/device_link_scan_controller.h"
#include "features/devices/controllers/devices_controller.h"
#include "features/devices/controllers/qr_scanner_sheet_controller.h"
#include "features/devices/screens/camera_preview_view.h"
#include "features/devices/screens/device_link_new_device_screen.h"
#include "features/devices/screens/device_link_scan_screen.h"
#include "features/devices/screens/devices_screen.h"
#include "features/devices/screens/qr_scanner_sheet.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/qr_decode.h"
#include "support/qr_video_frames.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/qr/qr_code_view.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tamrix;
using namespace std::chrono_literals;
using tamrix::testing::saveScreenshot;
using tamrix::testing::waitUntil;

namespace {

// All windows here share this style; with animations reduced, a saved picture depends less on the
// moment it is taken.
GlassStyle shotStyle(bool dark) {
  GlassStyle s = GlassStyle::forDark(dark);
  s.reduceAnimations = true;
  return s;
}

const char* themeName(bool dark) { return dark ? "dark" : "light"; }

struct Window {
  GlassThemeHost host;
  explicit Window(bool dark, QSize size = {440, 860}) : host(shotStyle(dark)) {
    host.resize(size);
    // A layout built with the host as its parent installs itself there, which is why
    // `host.layout()` is valid on the next line.
    new QVBoxLayout(&host);
    host.layout()->setContentsMargins(0, 0, 0, 0);
  }
  // Adding the screen to the layout makes the host its parent. That is why the tests create
  // screens with a bare `new` and never delete them.
  void put(QWidget* screen) {
    host.layout()->addWidget(screen);
    host.show();
  }
};

// `deviceType` is not set here, so it keeps the default of the session type, which a test below
// expects to be `macos`.
DeviceLinkSession sampleSession(const ManualClock& clock, bool withExpiry = true) {
  DeviceLinkSession session;
  session.pairingId = QStringLiteral("7c1e4c2e-8f0a-4b7e-9a51-0c3d2f6b9e11");
  session.pairingSecret = QStringLiteral("u0V9wF0s3gv9Ss9dR5xJ9aQ3iW8jE1tX9rN0tI4xL2e");
  session.deviceName = QStringLiteral("ThinkPad X1");
  // 272 seconds after the test's clock, which the screen shows as 04:32.
  if (withExpiry) session.expiresAt = clock.nowUtc().addSecs(4 * 60 + 32);
  session.serverUrl = QStringLiteral("https://api.tamrix.example");
  return session;
}

// The new device's screen over a controller whose ports the test holds: the start, the pull and
// the import each wait for the test when it says so.
struct NewDeviceRig {
  ManualClock clock;
  // Must be set unless the start is held or made to fail, because `startSession` dereferences it.
  std::optional<DeviceLinkSession> session;
  std::optional<QString> startFailure;
  bool holdStart = false;
  // Decides what each pull answers: approved with a package, or still waiting.
  bool approve = false;
  bool holdImport = false;
  int otherAccounts = 0;
  // One latch serves both the held start and the held import, so a release lets go of whichever is
  // waiting.
  std::shared_ptr<OneShotLatch<void>> held = std::make_shared<OneShotLatch<void>>();
  bool ending = false;
  std::unique_ptr<DeviceLinkNewDeviceController> controller;

  // A start or import still held when the test ends fails with the rig, so its frame ends too.
  ~NewDeviceRig() {
    // Set before the release because the waiting coroutine may resume at once. Without it a held
    // start would go on to read `session`, which the loading case never fills.
    ending = true;
    held->release();
  }

  // Has to run before a screen is built, since `controller` is null until then. The ports read the
  // rig's fields when they are called, so a field counts as it stands at that moment.
  void make() {
    DeviceLinkNewDeviceController::Ports p;
    p.startSession = [this]() -> QCoro::Task<DeviceLinkSession> {
      if (holdStart) co_await held->wait();
      if (ending) throw AppException(QStringLiteral("the test ended"));
      if (startFailure) throw AppException(*startFailure);
      DeviceLinkSession started = *session;
      co_return started;
    };
    p.pull = [this](DeviceLinkSession) -> QCoro::Task<Json> {
      // The package text is a dummy: `importPackage` below ignores its arguments, so nothing tries
      // to open it.
      if (approve) co_return Json{{"status", "approved"}, {"encrypted_package", "sealed"}};
      co_return Json{{"status", "waiting"}};
    };
    p.importPackage = [this](QString, QString) -> QCoro::Task<void> {
      if (holdImport) co_await held->wait();
      if (ending) throw AppException(QStringLiteral("the test ended"));
    };
    p.currentSlot = [] { return std::optional<QString>(QStringLiteral("AB12CD")); };
    p.activeAccountSlots = [this]() -> QCoro::Task<std::vector<QString>> {
      // The current slot is always in the list, so `otherAccounts = 1` gives two slots, and the
      // screen's label counts only the one that is not current.
      std::vector<QString> slots{QStringLiteral("AB12CD")};
      for (int i = 0; i < otherAccounts; ++i) slots.push_back(QStringLiteral("OTHER%1").arg(i));
      co_return slots;
    };
    p.go = [](QString) {};
    controller = std::make_unique<DeviceLinkNewDeviceController>(std::move(p), clock);
  }
};

// The texts the screen shows that start with `prefix`.
QStringList shownLines(QWidget* screen, const QString& prefix) {
  QStringList lines;
  // Visibility is judged relative to the screen, so texts in a body that is currently hidden are
  // left out.
  for (GlassText* text : screen->findChildren<GlassText*>())
    if (text->isVisibleTo(screen) && text->text().startsWith(prefix)) lines << text->text();
  return lines;
}

QImage drawnQr(QrCodeView* view) {
  // Twice the pixels with a device pixel ratio of 2: the view still paints in its own coordinates
  // and fills the image, but each module of the code gets more pixels for the decoder.
  QImage image(view->size() * 2, QImage::Format_RGB32);
  image.setDevicePixelRatio(2);
  QPainter painter(&image);
  view->render(&painter);
  return image;
}

TEST(DeviceLinkNewDeviceScreen, ItsStatesInBothThemesAndTheDrawnCodeReadsBack) {
  for (const bool dark : {true, false}) {
    const QString theme = QString::fromLatin1(themeName(dark));
    {
      NewDeviceRig rig;
      // The start never finishes in this block, so the screen stays in its loading state and no
      // session is needed.
      rig.holdStart = true;
      rig.make();
      Window window(dark);
      auto* screen = new DeviceLinkNewDeviceScreen(rig.controller.get());
      window.put(screen);
      rig.controller->begin();
      // Checked with no wait, so the loading body has to be there as soon as `begin()` returns.
      EXPECT_EQ(screen->shownBody(), QStringLiteral("loading"));
      saveScreenshot(&window.host, QStringLiteral("device_link_new_loading_") + theme);
    }
    {
      NewDeviceRig rig;
      rig.session = sampleSession(rig.clock);
      rig.otherAccounts = 1;
      rig.make();
      Window window(dark, {440, 1000});
      auto* screen = new DeviceLinkNewDeviceScreen(rig.controller.get());
      window.put(screen);
      rig.controller->begin();
      // The session and the account list come from different ports, so seeing one does not prove
      // the other has arrived; the wait covers both.
      ASSERT_TRUE(
          waitUntil([&] { return screen->shownBody() == QLatin1String("session") && screen->otherAccountsShown(); }));
      // An exact text can be compared because the manual clock has not moved since the session was
      // made.
      EXPECT_EQ(screen->remainingLine(), QStringLiteral("Осталось: 04:32"));
      EXPECT_EQ(screen->statusLine(), QStringLiteral("Ожидание подтверждения..."));
      EXPECT_EQ(screen->otherAccountsLabel(), QStringLiteral("Перейти к другим аккаунтам (1)"));
      // This machine by its system, not by the wire value it is sent as.
      EXPECT_EQ(rig.session->deviceType, QStringLiteral("macos"));
      EXPECT_EQ(shownLines(screen, QStringLiteral("Тип: ")), QStringList{QStringLiteral("Тип: Linux")});
      EXPECT_EQ(screen->qrView()->width(), DeviceLinkNewDeviceScreen::kQrSide);
      // Reads back the pixels the widget painted, not the string it was given. If nothing can be
      // decoded the comparison fails against `none` instead of dereferencing an empty optional.
      EXPECT_EQ(tamrix::testing::decodeQr(drawnQr(screen->qrView())).value_or("none").toStdString(),
                rig.session->qrString().toStdString());
      saveScreenshot(&window.host, QStringLiteral("device_link_new_qr_") + theme);

      // Moves the clock exactly to the expiry time, so the limit itself already counts as expired.
      rig.clock.advance(std::chrono::seconds(4 * 60 + 32));
      ASSERT_TRUE(waitUntil([&] { return rig.controller->state().expired; }));
      EXPECT_EQ(screen->remainingLine(), QStringLiteral("Срок действия истёк"));
      EXPECT_EQ(screen->statusLine(), QStringLiteral("Ожидание остановлено (QR истёк)"));
      saveScreenshot(&window.host, QStringLiteral("device_link_new_expired_") + theme);
    }
    {
      NewDeviceRig rig;
      rig.session = sampleSession(rig.clock);
      rig.approve = true;
      // The import waits on the latch until the rig is destroyed, which keeps the screen in the
      // importing state for the checks and the screenshot.
      rig.holdImport = true;
      rig.make();
      Window window(dark);
      auto* screen = new DeviceLinkNewDeviceScreen(rig.controller.get());
      window.put(screen);
      rig.controller->begin();
      // The pull runs on a timer: the helper waits for it to be set and then moves the clock by
      // 2000 ms. The approved answer then starts the import.
      ASSERT_TRUE(tamrix::testing::advanceWhenArmed(rig.clock, 2000ms));
      ASSERT_TRUE(waitUntil([&] { return rig.controller->state().importing; }));
      // Neither the countdown nor the waiting status has a place once the package is being
      // installed, so both lines are empty.
      EXPECT_TRUE(screen->remainingLine().isEmpty());
      EXPECT_TRUE(screen->statusLine().isEmpty());
      saveScreenshot(&window.host, QStringLiteral("device_link_new_importing_") + theme);
    }
    {
      NewDeviceRig rig;
      // The start port throws this before it touches `session`, so the missing session does no
      // harm.
      rig.startFailure = QStringLiteral("[503] Сервер временно недоступен. Повторите попытку.");
      rig.make();
      Window window(dark);
      auto* screen = new DeviceLinkNewDeviceScreen(rig.controller.get());
      window.put(screen);
      rig.controller->begin();
      ASSERT_TRUE(waitUntil([&] { return screen->shownBody() == QLatin1String("error"); }));
      saveScreenshot(&window.host, QStringLiteral("device_link_new_error_") + theme);
    }
  }
}

// Back asks "Прервать импорт ключей?" only while the package is installed.
TEST(DeviceLinkNewDeviceScreen, BackAsksOnlyWhileImporting) {
  NewDeviceRig rig;
  rig.session = sampleSession(rig.clock);
  rig.make();
  Window window(true);
  auto* screen = new DeviceLinkNewDeviceScreen(rig.controller.get());
  window.put(screen);
  // The spy has to exist before `requestBack()`, since it only sees signals sent after it was
  // connected.
  QSignalSpy leaving(screen, &DeviceLinkNewDeviceScreen::backRequested);
  rig.controller->begin();
  ASSERT_TRUE(waitUntil([&] { return screen->shownBody() == QLatin1String("session"); }));
  screen->requestBack();
  ASSERT_TRUE(waitUntil([&] { return leaving.count() == 1; }));
  // With no import running, back leaves straight away and no dialog is opened.
  EXPECT_FALSE(window.host.findChild<GlassOverlay*>());

  NewDeviceRig importing;
  importing.session = sampleSession(importing.clock);
  importing.approve = true;
  importing.holdImport = true;
  importing.make();
  Window second(true);
  auto* held = new DeviceLinkNewDeviceScreen(importing.controller.get());
  second.put(held);
  QSignalSpy heldLeaving(held, &DeviceLinkNewDeviceScreen::backRequested);
  importing.controller->begin();
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(importing.clock, 2000ms));
  ASSERT_TRUE(waitUntil([&] { return importing.controller->state().importing; }));
  held->requestBack();
  // The question appears as an overlay in the same window. As long as it is unanswered no back
  // signal is sent, which the next line checks.
  ASSERT_TRUE(waitUntil([&] { return second.host.findChild<GlassOverlay*>() != nullptr; }));
  EXPECT_EQ(heldLeaving.count(), 0);
  // At least two buttons, so the dialog offers a choice and not only an acknowledgement.
  EXPECT_TRUE(second.host.findChild<GlassOverlay*>()->findChildren<QAbstractButton*>().size() >= 2);
}

// The old device's screen: the scanner without a camera, the card while the status loads, the
// card with a failure that still offers "Разрешить".
TEST(DeviceLinkScanScreen, ItsStatesInBothThemes) {
  // Serves only to date the sample session; each scanner below gets a clock of its own.
  const ManualClock clock;
  const QString code = sampleSession(clock).qrString();
  for (const bool dark : {true, false}) {
    const QString theme = QString::fromLatin1(themeName(dark));
    auto held = std::make_shared<OneShotLatch<void>>();
    // Captured by reference while `p` is copied into each controller, so setting it later changes
    // what the third controller's status call does.
    bool failStatus = false;
    DeviceLinkScanController::Ports p;
    p.isOwnServer = [](QString) { return true; };
    p.status = [held, &failStatus](DeviceLinkQrPayload) -> QCoro::Task<Json> {
      // Thrown before the latch is awaited, so the failing case does not depend on whether it has
      // been released.
      if (failStatus) throw AppException(QStringLiteral("[404] Pairing session not found"));
      co_await held->wait();
      co_return Json::object();
    };
    p.approve = [](DeviceLinkQrPayload) -> QCoro::Task<void> { co_return; };
    {
      ManualClock scannerClock;
      CameraQrScanner scanner(scannerClock);
      scanner.start();
      DeviceLinkScanController controller(p);
      Window window(dark);
      // The third argument is a code handed in from outside. This one does not parse, so the
      // scanner stays up with the error line instead of going to the card.
      auto* screen = new DeviceLinkScanScreen(&controller, &scanner, QStringLiteral("не код"));
      window.put(screen);
      ASSERT_TRUE(waitUntil([&] { return !screen->errorLine().isEmpty(); }));
      EXPECT_TRUE(screen->errorLine().startsWith(QStringLiteral("Неверный QR: ")));
      EXPECT_EQ(screen->shownBody(), QStringLiteral("scanner"));
      saveScreenshot(&window.host, QStringLiteral("device_link_scan_scanner_") + theme);
    }
    {
      ManualClock scannerClock;
      CameraQrScanner scanner(scannerClock);
      DeviceLinkScanController controller(p);
      Window window(dark);
      auto* screen = new DeviceLinkScanScreen(&controller, &scanner, QString(code));
      window.put(screen);
      ASSERT_TRUE(waitUntil([&] { return screen->shownBody() == QLatin1String("approve"); }));
      // The card is shown before the status has come back: the port is still waiting on the latch.
      EXPECT_TRUE(controller.state().loadingStatus);
      saveScreenshot(&window.host, QStringLiteral("device_link_scan_loading_") + theme);
    }
    // The status still held ends once its controller is gone, so its frame does not outlive the test.
    held->release();
    {
      failStatus = true;
      ManualClock scannerClock;
      CameraQrScanner scanner(scannerClock);
      DeviceLinkScanController controller(p);
      Window window(dark);
      auto* screen = new DeviceLinkScanScreen(&controller, &scanner, QString(code));
      window.put(screen);
      // Waits for both conditions, so the button is checked after the failed status call has ended
      // and not while it is still under way.
      ASSERT_TRUE(waitUntil([&] { return controller.state().error.has_value() && !controller.state().loadingStatus; }));
      EXPECT_TRUE(screen->approveButton()->isEnabled());
      EXPECT_TRUE(screen->approveButton()->isVisibleTo(screen));
      saveScreenshot(&window.host, QStringLiteral("device_link_scan_error_") + theme);
    }
  }
}

// Without a camera the new device's code is read from a screenshot of it, or pasted.
TEST(DeviceLinkScanScreen, AScreenshotOrPastedTextOfTheCodeIsReadLikeACameraDetection) {
  const ManualClock clock;
  const QString code = sampleSession(clock).qrString();
  // Shared by both blocks and counted up once in each, which makes the total of 2 at the end proof
  // that the pasted text also led to a status request.
  int statusCalls = 0;
  DeviceLinkScanController::Ports p;
  p.isOwnServer = [](QString) { return true; };
  p.status = [&statusCalls](DeviceLinkQrPayload) -> QCoro::Task<Json> {
    ++statusCalls;
    co_return Json{{"device", {{"device_name", "ThinkPad X1"}, {"device_type", "macos"}}}};
  };
  ManualClock scannerClock;
  CameraQrScanner scanner(scannerClock);
  {
    DeviceLinkScanController controller(p);
    Window window(true);
    auto* screen = new DeviceLinkScanScreen(&controller, &scanner, std::nullopt);
    window.put(screen);
    screen->readImage(QrCodeView::renderImage(QStringLiteral("tamrix://contact/AB12CD"), 20));  // too small to read
    // Checked straight after `readImage()`, so the verdict on an unreadable picture is there
    // without waiting.
    EXPECT_EQ(screen->errorLine(), QString::fromUtf8(DeviceLinkScanController::kNoCodeInImage));
    // The code is placed in a larger 1280 by 720 picture, so the reader has to find it there and
    // not just decode a tight crop.
    const QImage shot = tamrix::testing::cameraShot(QrCodeView::renderImage(code, 400), QSize(1280, 720), 1.0, 5, 10);
    screen->readImage(shot);
    ASSERT_TRUE(waitUntil([&] { return controller.state().status.has_value(); }));
    EXPECT_EQ(screen->shownBody(), QStringLiteral("approve"));
    EXPECT_EQ(controller.deviceName(), QStringLiteral("ThinkPad X1"));
    // The asking desktop by the name the devices screen gives it, not by its wire value.
    EXPECT_EQ(shownLines(screen, QStringLiteral("Тип: ")), QStringList{QStringLiteral("Тип: Компьютер")});
  }
  {
    DeviceLinkScanController controller(p);
    Window window(true);
    auto* screen = new DeviceLinkScanScreen(&controller, &scanner, std::nullopt);
    window.put(screen);
    // The leading spaces are deliberate: pasted text is often padded, and it must still be read as
    // the code.
    QGuiApplication::clipboard()->setText(QStringLiteral("  ") + code);
    screen->pasteFromClipboard();
    ASSERT_TRUE(waitUntil([&] { return controller.state().status.has_value(); }));
    EXPECT_EQ(statusCalls, 2);
  }
}

TEST(DevicesScreen, TheListTheEmptyStateAndBothErrorsInBothThemes) {
  struct Case {
    const char* name;
    // Either returns the reply or throws. The throw happens inside the port's coroutine, so the
    // controller meets it as a failed request.
    std::function<Json()> reply;
    QString body;
  };
  const std::vector<Case> cases = {
      {"list",
       [] {
         // The third device is inactive and has neither a name nor a last activity. It covers the
         // missing fields, gets no revoke button, and explains why only two activity lines are
         // counted below.
         return Json::parse(R"({"devices": [
             {"device_id": "macos_thinkpad_k3j5", "device_name": "ThinkPad X1", "device_type": "macos", "is_active": true, "last_active_at": "2025-03-04T10:15:30Z"},
             {"device_id": "ios_a1b2", "device_name": "iPhone", "device_type": "ios", "is_active": true, "last_active_at": "2025-03-01T08:00:00Z"},
             {"device_id": "web_77", "device_type": "web", "is_active": false}]})");
       },
       QStringLiteral("list")},
      {"empty", [] { return Json::object(); }, QStringLiteral("empty")},
      {"error_network", []() -> Json { throw AppException(QStringLiteral("SocketException: Connection refused")); },
       QStringLiteral("error_network")},
      {"error_generic", []() -> Json { throw AppException(QStringLiteral("Сервер недоступен")); },
       QStringLiteral("error_generic")},
  };
  for (const bool dark : {true, false}) {
    for (const bool embedded : {false, true}) {
      for (const Case& c : cases) {
        // The embedded form is drawn only for the list, which leaves five pictures per theme: four
        // cases standalone and one embedded.
        if (embedded && QLatin1String(c.name) != QLatin1String("list")) continue;
        DevicesController::Ports p;
        auto reply = c.reply;
        p.listDevices = [reply]() -> QCoro::Task<Json> { co_return reply(); };
        // Matches the first device of the list, which makes that entry the current one and leaves
        // it without a revoke button.
        p.currentDeviceId = []() -> QCoro::Task<QString> { co_return QStringLiteral("macos_thinkpad_k3j5"); };
        DevicesController controller(std::move(p));
        Window window(dark, {440, 700});
        auto* screen = new DevicesScreen(&controller, embedded);
        window.put(screen);
        controller.load();
        ASSERT_TRUE(waitUntil([&] { return !controller.state().loading; })) << c.name;
        EXPECT_EQ(screen->shownBody(), c.body) << c.name;
        if (c.body == QLatin1String("list")) {
          // Only the other active device can be revoked.
          EXPECT_FALSE(screen->findChild<QWidget*>(QStringLiteral("revoke_macos_thinkpad_k3j5")));
          EXPECT_TRUE(screen->findChild<QWidget*>(QStringLiteral("revoke_ios_a1b2")));
          EXPECT_FALSE(screen->findChild<QWidget*>(QStringLiteral("revoke_web_77")));
          // The last activity as a date, not as the server's text.
          const QStringList active = shownLines(screen, QStringLiteral("Последняя активность: "));
          EXPECT_EQ(active.size(), 2);
          // Only the shape of the date is checked. The text is in local time and this test does
          // not fix the zone, so the exact hour depends on the machine.
          for (const QString& line : active)
            EXPECT_TRUE(
                QRegularExpression(QStringLiteral("^Последняя активность: \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$"))
                    .match(line)
                    .hasMatch())
                << line.toStdString();
        }
        // The name is built from case, form and theme, for example `devices_list_embedded_dark`,
        // so no picture overwrites another.
        saveScreenshot(&window.host,
                       QStringLiteral("devices_%1%2_%3")
                           .arg(QString::fromLatin1(c.name), embedded ? QStringLiteral("_embedded") : QString(),
                                QString::fromLatin1(themeName(dark))));
      }
    }
  }
}

// The sheet: the camera picture under the cyan aim, the aim green while a code is handed on, and
// the search over a picked picture.
TEST(QrScannerSheet, ScanningHandledAndSearchingAnImageInBothThemes) {
  tamrix::testing::TempDir temp;
  const QString picture = temp.file(QStringLiteral("picked.png"));
  // Written to disk because `openSearching` takes a path and not an image.
  ASSERT_TRUE(QrCodeView::renderImage(QStringLiteral("tamrix://contact/AB12CD"), 400).save(picture));
  for (const bool dark : {true, false}) {
    const QString theme = QString::fromLatin1(themeName(dark));
    ManualClock clock;
    CameraQrScanner scanner(clock);
    auto held = std::make_shared<OneShotLatch<void>>();
    QrScannerSheetController::Ports p;
    // Finishes only when the test releases the latch, which holds the sheet in its handled state
    // long enough for a screenshot.
    p.onScanned = [held](QString, bool) -> QCoro::Task<void> { co_await held->wait(); };
    QrScannerSheetController controller(std::move(p), clock);
    Window window(dark, {480, 900});
    auto* sheet = new QrScannerSheet(&controller, &scanner);
    // The sheet gets the size it would have in a window of this size, and the bottom alignment
    // below puts it at the lower edge.
    sheet->setFixedSize(QrScannerSheet::placement(QSize(480, 900)).size());
    window.host.layout()->setAlignment(Qt::AlignBottom);
    window.put(sheet);
    // Hands the scanner a frame directly, so the preview has a picture without any camera being
    // opened.
    scanner.handleFrame(tamrix::testing::nv12Frame(tamrix::testing::cameraShot(
        QrCodeView::renderImage(QStringLiteral("tamrix://contact/AB12CD"), 300), QSize(1280, 720), 1.0, 8, 12)));
    // The preview may be ready only some time after the frame was handed in, and a screenshot
    // taken earlier would show it empty.
    ASSERT_TRUE(waitUntil([&] { return !scanner.preview().isNull(); }));
    saveScreenshot(&window.host, QStringLiteral("qr_scanner_sheet_scanning_") + theme);
    // Reported to the controller directly, so the switch to the handled look does not depend on
    // the frame above being decoded. The check follows with no wait.
    controller.onDetected({QStringLiteral("tamrix://contact/AB12CD")});
    EXPECT_TRUE(sheet->preview()->handled());
    saveScreenshot(&window.host, QStringLiteral("qr_scanner_sheet_handled_") + theme);
    held->release();
    // Once the callback ends the aim goes back to scanning, ready for the next code.
    ASSERT_TRUE(waitUntil([&] { return !sheet->preview()->handled(); }));

    GlassOverlay* searching = QrScannerSheet::openSearching(&window.host, picture);
    // Waits until the overlay is fully open, so the screenshot does not catch it halfway.
    ASSERT_TRUE(waitUntil([&] { return searching->progress() >= 1.0; }));
    saveScreenshot(&window.host, QStringLiteral("qr_scanner_sheet_searching_") + theme);
    searching->close();
  }
}

}  // namespace
