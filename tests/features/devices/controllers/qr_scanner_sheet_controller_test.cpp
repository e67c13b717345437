/*
 * Drives the QR scanner sheet's controller through recording callbacks and a manual clock, so
 * zoom, live detection and picture picking run without a camera or a file dialog. A test sets the
 * picked file, the analysis or the latch on `Sheet` before the action that reads them, advances
 * the clock past the delayed steps, and then compares the counters and recorded texts. The last
 * test leaves the controller out and reads picture files with the shared reader.
 */
#include "features/devices/controllers/qr_scanner_sheet_controller.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "services/media/qr_image_reader.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"
#include "widgets/qr/qr_code_view.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

using namespace tamrix;
using namespace std::chrono_literals;
using tamrix::testing::advanceWhenArmed;
using tamrix::testing::waitUntil;

namespace {

// The sheet's controller with everything it reaches recorded; the picked image, the analysis and
// the opener's callback are the test's to decide.
struct Sheet {
  ManualClock clock;
  tamrix::testing::TempDir temp;
  int cameraStarts = 0;
  int cameraStops = 0;
  std::vector<double> zooms;
  bool zoomFails = false;
  // Left empty, the picker behaves as if the user had cancelled it.
  std::optional<QString> picked;
  // Has to be set before a picture is picked, since calling an empty `std::function` throws. An
  // empty optional means the file gave no result.
  std::function<std::optional<std::vector<QString>>(const QString& path)> analysis;
  std::vector<QString> analysed;
  std::vector<QString> scanned;
  std::vector<bool> fromCameras;  // per scanned text: the camera's, or a picture's
  std::vector<QString> warnings;
  std::vector<QString> errors;
  int progressShown = 0;
  int progressClosed = 0;
  std::shared_ptr<OneShotLatch<void>> callbackDone;  // none: the callback finishes at once
  // Declared last so that it is destroyed first, while the clock and the recorders its callbacks
  // write to still exist.
  std::unique_ptr<QrScannerSheetController> controller;

  // Every callback captures `this`, so a `Sheet` has to stay where it was built.
  Sheet() {
    QrScannerSheetController::Ports p;
    p.startCamera = [this] { ++cameraStarts; };
    p.stopCamera = [this] { ++cameraStops; };
    p.setZoom = [this](double scale) {
      // Recorded before the throw, so a refused zoom still shows up in the list.
      zooms.push_back(scale);
      if (zoomFails) throw AppException(QStringLiteral("zoom"));
    };
    p.pickImage = [this]() -> QCoro::Task<std::optional<QString>> {
      std::optional<QString> chosen = picked;
      co_return chosen;
    };
    p.showProgress = [this](QString) { ++progressShown; };
    p.closeProgress = [this] { ++progressClosed; };
    p.analyse = [this](QString path) -> QCoro::Task<std::optional<std::vector<QString>>> {
      analysed.push_back(path);
      // Checked during the analysis because the copy is gone afterwards. ASSERT cannot be used
      // here: it expands to a plain `return`, which a coroutine does not allow.
      EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
      co_return analysis(path);
    };
    p.warningToast = [this](QString text) { warnings.push_back(text); };
    p.errorToast = [this](QString text) { errors.push_back(text); };
    p.onScanned = [this](QString text, bool fromCamera) -> QCoro::Task<void> {
      scanned.push_back(text);
      fromCameras.push_back(fromCamera);
      // The local copy of the pointer keeps the latch alive in this frame even after the test
      // resets `callbackDone`.
      if (auto latch = callbackDone) co_await latch->wait();
    };
    p.tempRoot = temp.path();
    controller = std::make_unique<QrScannerSheetController>(std::move(p), clock);
  }

  // Lists the temporary scan folders still on disk; an empty result means the controller has
  // cleaned up after itself.
  QStringList scanFolders() const {
    return QDir(temp.path()).entryList({QStringLiteral("qr_scan_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
  }
};

TEST(QrScannerSheetController, ZoomStepsStayInRangeAndTheTimerStillSetsItsZoom) {
  Sheet sheet;
  sheet.controller->begin();
  EXPECT_EQ(sheet.cameraStarts, 1);
  // Before the 800 ms timer: the step starts from 0.0.
  sheet.controller->zoomIn();
  EXPECT_DOUBLE_EQ(sheet.controller->zoom(), 0.1);
  // The timer sets 0.3 outright rather than adding to the 0.1 already reached, and so overrides
  // the earlier step.
  ASSERT_TRUE(advanceWhenArmed(sheet.clock, 800ms));
  EXPECT_DOUBLE_EQ(sheet.controller->zoom(), 0.3);
  EXPECT_EQ(sheet.zooms, (std::vector<double>{0.1, 0.3}));

  // From 0.3, seven steps of 0.1 reach 1.0 and the other five change nothing. On the way down ten
  // steps reach 0.0 and the last two are held there.
  for (int i = 0; i < 12; ++i) sheet.controller->zoomIn();
  EXPECT_DOUBLE_EQ(sheet.controller->zoom(), 1.0);
  for (int i = 0; i < 12; ++i) sheet.controller->zoomOut();
  EXPECT_DOUBLE_EQ(sheet.controller->zoom(), 0.0);
  // A zoom the camera refuses still moves the value.
  sheet.zoomFails = true;
  sheet.controller->zoomIn();
  EXPECT_DOUBLE_EQ(sheet.controller->zoom(), 0.1);
}

TEST(QrScannerSheetController, OneCodeAtATimeAndAnEmptyTextIsHandedOnLive) {
  Sheet sheet;
  sheet.callbackDone = std::make_shared<OneShotLatch<void>>();
  // The latch keeps the first callback unfinished, so the second text arrives while `handled()` is
  // true. It is dropped rather than queued: it does not appear after the release either.
  sheet.controller->onDetected({QStringLiteral("первый")});
  sheet.controller->onDetected({QStringLiteral("второй")});
  EXPECT_TRUE(sheet.controller->handled());
  EXPECT_EQ(sheet.scanned, std::vector<QString>{QStringLiteral("первый")});
  sheet.callbackDone->release();
  ASSERT_TRUE(waitUntil([&] { return !sheet.controller->handled(); }));
  sheet.callbackDone.reset();
  // A list holding one empty text is a detection and is handed on, whereas an empty list is none
  // and is ignored. Hence exactly one more entry below.
  sheet.controller->onDetected({QString()});
  sheet.controller->onDetected({});
  ASSERT_TRUE(waitUntil([&] { return !sheet.controller->handled(); }));
  EXPECT_EQ(sheet.scanned, (std::vector<QString>{QStringLiteral("первый"), QString()}));
  // What the camera read is said to be the camera's.
  EXPECT_EQ(sheet.fromCameras, (std::vector<bool>{true, true}));
}

// A picked picture is copied as `qr_image.jpg` into a fresh `qr_scan_` folder that goes again
// whatever the analysis gives; with no code the camera comes back with the warning.
TEST(QrScannerSheetController, APickedImageIsAnalysedAsATemporaryCopyThatIsAlwaysRemoved) {
  struct Case {
    const char* name;
    std::function<std::optional<std::vector<QString>>(const QString&)> analysis;
    std::vector<QString> scanned;
    // True where no usable code was found: the warning is shown and the camera started again.
    bool warned;
  };
  const std::vector<Case> cases = {
      {"code in the copy",
       [](const QString&) { return std::vector<QString>{QStringLiteral("код")}; },
       {QStringLiteral("код")},
       false},
      {"only at its own path",
       [](const QString& path) -> std::optional<std::vector<QString>> {
         // No result for the copy makes the controller try the picked file at its own path, where
         // this analysis then gives a code.
         if (path.endsWith(QLatin1String("qr_image.jpg"))) return std::nullopt;
         return std::vector<QString>{QStringLiteral("свой")};
       },
       {QStringLiteral("свой")},
       false},
      {"empty text", [](const QString&) { return std::vector<QString>{QString()}; }, {}, true},
      {"analysis fails",
       [](const QString&) -> std::optional<std::vector<QString>> { throw AppException("сбой"); },
       {},
       true},
  };
  for (const Case& c : cases) {
    // A fresh sheet for each case, so the counters start at zero and no folder is left from the
    // case before.
    Sheet sheet;
    const QString image = sheet.temp.file(QStringLiteral("photo.png"));
    ASSERT_TRUE(QrCodeView::renderImage(QStringLiteral("x"), 100).save(image));
    sheet.picked = image;
    sheet.analysis = c.analysis;
    sheet.controller->pickFromGallery();
    // Checked without waiting: the camera is stopped before `pickFromGallery()` returns.
    EXPECT_EQ(sheet.cameraStops, 1) << c.name;
    // The analysis sits behind a 300 ms timer, so nothing is read until the clock is moved past
    // it.
    ASSERT_TRUE(advanceWhenArmed(sheet.clock, 300ms)) << c.name;
    ASSERT_TRUE(waitUntil([&] { return sheet.progressClosed == 1; })) << c.name;
    ASSERT_FALSE(sheet.analysed.empty()) << c.name;
    // The copy is tried first in every case; only the second case goes on to another path.
    EXPECT_EQ(QFileInfo(sheet.analysed[0]).fileName(), QStringLiteral("qr_image.jpg")) << c.name;
    EXPECT_TRUE(QFileInfo(sheet.analysed[0]).dir().dirName().startsWith(QStringLiteral("qr_scan_"))) << c.name;
    EXPECT_TRUE(sheet.scanFolders().isEmpty()) << c.name;
    EXPECT_TRUE(QFileInfo::exists(image)) << "the picked file itself stays";
    EXPECT_EQ(sheet.scanned, c.scanned) << c.name;
    // A picture's code never counts as read by the camera.
    EXPECT_EQ(sheet.fromCameras, std::vector<bool>(c.scanned.size(), false)) << c.name;
    EXPECT_EQ(sheet.progressShown, 1) << c.name;
    if (c.warned) {
      EXPECT_EQ(sheet.warnings, std::vector<QString>{QString::fromUtf8(QrScannerSheetController::kNotFound)}) << c.name;
      // `begin()` is not called in this test, so the one start counted is the restart after the
      // failed search.
      EXPECT_EQ(sheet.cameraStarts, 1) << c.name;
    } else {
      EXPECT_TRUE(sheet.warnings.empty()) << c.name;
    }
    EXPECT_TRUE(sheet.errors.empty()) << c.name;
  }
}

TEST(QrScannerSheetController, ACancelledPickerRestartsTheCameraWithoutAToast) {
  Sheet sheet;
  // `picked` was left empty, so this takes the cancelled path: the camera stops for the picker and
  // starts again without any progress being shown.
  sheet.controller->pickFromGallery();
  ASSERT_TRUE(waitUntil([&] { return sheet.cameraStarts == 1; }));
  EXPECT_EQ(sheet.cameraStops, 1);
  EXPECT_TRUE(sheet.warnings.empty());
  EXPECT_TRUE(sheet.errors.empty());
  EXPECT_EQ(sheet.progressShown, 0);
}

// The shared reader over a real picture file: the code's text, and an empty text as it is.
TEST(QrScannerSheetController, TheSharedReaderGivesEveryCodeOfAPictureFile) {
  tamrix::testing::TempDir temp;
  const QString path = temp.file(QStringLiteral("code.jpg"));
  QImage big = QrCodeView::renderImage(QStringLiteral("tamrix://contact/AB12CD"), 2400);
  // Saved as JPEG, so the reader has to cope with lossy edges, not just a perfect bitmap.
  ASSERT_TRUE(big.save(path, "JPEG", 92));
  EXPECT_EQ(QrImageReader::readFileCodes(path), std::vector<QString>{QStringLiteral("tamrix://contact/AB12CD")});
  // A file that cannot be read gives an empty optional, which callers can tell from a list of
  // codes.
  EXPECT_FALSE(QrImageReader::readFileCodes(temp.file(QStringLiteral("missing.png"))));
}

}  // namespace
