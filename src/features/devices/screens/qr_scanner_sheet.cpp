/*
 * Opens a sheet at the bottom of a window that reads a QR code from the camera or from a chosen
 * picture. The static open function does the wiring: it creates the overlay, the scanner, the
 * controller and the sheet, and gives the controller its access to the camera, dialogs, toasts and
 * the caller's callback as a set of functions. Codes from the camera travel from the scanner's
 * detected signal to the controller, while the sheet's buttons call the controller directly. The
 * scanner and controller are children of the overlay and go away with it, so the functions hold
 * guarded pointers. Picking and analysing a picture are coroutines, which keep the interface
 * responsive meanwhile.
 */
#include "features/devices/screens/qr_scanner_sheet.h"

#include "design/design_tokens.h"
#include "design/glass_icons.h"
#include "design/glass_theme_host.h"
#include "features/devices/controllers/camera_qr_scanner.h"
#include "features/devices/controllers/qr_scanner_sheet_controller.h"
#include "features/devices/screens/camera_preview_view.h"
#include "features/tasks/widgets/task_loading_spinner.h"
#include "platform/app_paths.h"
#include "services/media/qr_image_reader.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace tamrix {

namespace {

// Selects the symbol that CameraButton paints; the two zoom values share one drawing.
enum class CameraIcon { gallery, torch, zoomOut, zoomIn };

// A round control holding one white icon.
class CameraButton : public QAbstractButton {
public:
  // The action is called without a test, so it must not be an empty function. The name serves as
  // both tooltip and accessible name, since the button shows no text.
  CameraButton(CameraIcon icon, const QString& name, std::function<void()> action, QWidget* parent = nullptr)
      : QAbstractButton(parent), _icon(icon) {
    setFixedSize(48, 48);
    setAccessibleName(name);
    setToolTip(name);
    setCursor(Qt::PointingHandCursor);
    GlassKeyActivation::install(this);
    connect(this, &QAbstractButton::clicked, this, [action] { action(); });
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(withAlpha(Qt::white, 0.35), 1));
    p.setBrush(withAlpha(Qt::black, isDown() ? 0.7 : 0.5));
    p.drawEllipse(box);
    // The sizes nest: the 48 px button less 1 px on each side gives a 46 px disc, and 13 px more
    // on each side leaves a 20 px square for the icon.
    const QRectF icon = box.adjusted(13, 13, -13, -13);
    const QColor white(Qt::white);
    switch (_icon) {
      case CameraIcon::gallery:
        paintGlassIcon(p, GlassIcon::image, icon, white);
        break;
      case CameraIcon::torch: {
        // The outline has six points and is symmetric under a half turn about the centre: each
        // offset such as +2 has its counterpart of -2 on the other side. Change such points in
        // pairs to keep the shape even.
        QPainterPath bolt;
        bolt.moveTo(icon.center().x() + 2, icon.top());
        bolt.lineTo(icon.left() + 3, icon.center().y() + 2);
        bolt.lineTo(icon.center().x(), icon.center().y() + 2);
        bolt.lineTo(icon.center().x() - 2, icon.bottom());
        bolt.lineTo(icon.right() - 3, icon.center().y() - 2);
        bolt.lineTo(icon.center().x(), icon.center().y() - 2);
        bolt.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(white);
        p.drawPath(bolt);
        break;
      }
      case CameraIcon::zoomOut:
      case CameraIcon::zoomIn: {
        p.setPen(QPen(white, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const QRectF lens(icon.left(), icon.top(), icon.width() * 0.72, icon.height() * 0.72);
        p.drawEllipse(lens);
        // The corner of the lens's bounding box lies outside the circle, so the handle starts 2 px
        // in from it. With a 20 px icon the lens has a radius of 7.2 px and the handle begins
        // about 7.35 px from its centre, which makes it touch the 2 px ring.
        p.drawLine(lens.bottomRight() - QPointF(2, 2), icon.bottomRight());
        const QPointF c = lens.center();
        p.drawLine(c - QPointF(4, 0), c + QPointF(4, 0));
        if (_icon == CameraIcon::zoomIn) p.drawLine(c - QPointF(0, 4), c + QPointF(0, 4));
        break;
      }
    }
    // Painted last so the ring is not covered by the disc, with half the box width as radius to
    // follow the circle.
    GlassFocusRing::paintFor(p, this, box, box.width() / 2);
  }

private:
  CameraIcon _icon;
};

// The sheet's own face: dark navy in the dark theme, white in the light one, rounded at the top.
class SheetFace : public QWidget {
public:
  using QWidget::QWidget;

protected:
  // The path rounds all four corners by 24 px. The colours are looked up at each paint, so the
  // face follows the style in force at that time.
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 24, 24);
    p.fillPath(path, s.dark ? FixedColors::darkSurface() : QColor(Qt::white));
    // The drag handle.
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(s.scheme.onSurfaceVariant, 0.4));
    // The handle is 40 px wide and centred: on a sheet 560 px wide it runs from 260 to 300.
    p.drawRoundedRect(QRectF(width() / 2.0 - 20, 8, 40, 4), 2, 2);
  }
};

// The violet border around the camera area.
class CameraFrame : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(FixedColors::accentViolet(), 2));
    p.setBrush(Qt::NoBrush);
    // Pulling the outline in by 1 px keeps the whole 2 px stroke inside the widget; on the edge
    // itself the outer half would be cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 22, 22);
  }
};

}  // namespace

// Shows the chosen picture with a spinner while it is being searched. The caller receives the open
// overlay and has to close it when the search ends, as nothing here does so. A picture that cannot
// be read leaves its area blank, and the card opens all the same.
GlassOverlay* QrScannerSheet::openSearching(QWidget* window, const QString& path) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54), false);
  auto* card = new SheetFace;
  card->setObjectName(QStringLiteral("QrImageSearchDialog"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(24, 24, 24, 20);
  column->setSpacing(12);
  auto* picture = new QWidget;
  picture->setFixedSize(200, 200);
  QImageReader reader(path);
  reader.setAutoTransform(true);
  // The picture is scaled while being read, to twice the 200 px it is shown at: 4000 by 3000
  // becomes 400 by 300. The bound is square, so the result still fits if the automatic transform
  // then turns it by a quarter.
  reader.setScaledSize(reader.size().scaled(400, 400, Qt::KeepAspectRatio));
  const QImage image = reader.read();
  class Picture : public QWidget {
  public:
    Picture(QImage image, QWidget* parent) : QWidget(parent), _image(std::move(image)) { setFixedSize(200, 200); }

  protected:
    void paintEvent(QPaintEvent*) override {
      if (_image.isNull()) return;
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      // Fits the picture into the square and centres it: 400 by 300 becomes 200 by 150, drawn 25
      // px from the top. The clip is made from this target, not from the widget, so the rounded
      // corners sit on the picture itself.
      const QSizeF fitted = QSizeF(_image.size()).scaled(size(), Qt::KeepAspectRatio);
      const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                          fitted.height());
      QPainterPath clip;
      clip.addRoundedRect(target, 12, 12);
      p.setClipPath(clip);
      p.drawImage(target, _image);
    }

  private:
    QImage _image;
  };
  // The holder is passed as parent and owns the new widget, so no pointer to it is kept.
  new Picture(image, picture);
  column->addWidget(picture, 0, Qt::AlignCenter);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(new TaskLoadingSpinner);
  row->addWidget(new GlassText(QStringLiteral("Поиск QR-кода..."), 14, 500,
                               [](const GlassStyle& s) { return s.scheme.onSurface; }));
  row->addStretch();
  column->addLayout(row);
  overlay->setCard(card,
                   [](const QSize& w, QWidget*) { return QRect(w.width() / 2 - 140, w.height() / 2 - 150, 280, 300); });
  overlay->open();
  return overlay;
}

namespace {

// Gives the chosen path, or nothing when the window is gone, the dialog is cancelled or no file is
// selected. The window comes as a QPointer by value, so the coroutine has its own guarded copy.
QCoro::Task<std::optional<QString>> pickImage(QPointer<QWidget> over) {
  if (!over) co_return std::nullopt;
  auto* dialog = new QFileDialog(over->window(), QStringLiteral("Выберите изображение"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setMimeTypeFilters({QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/webp"),
                              QStringLiteral("image/bmp"), QStringLiteral("image/gif")});
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog deletes itself on closing and can also go away with its window, so after the wait
  // it is reached through this guard and not through the raw pointer.
  QPointer<QFileDialog> guard(dialog);
  // open returns at once, unlike exec, and the coroutine then suspends until the dialog reports
  // that it has finished.
  dialog->open();
  auto finishing = qCoro(dialog, &QDialog::finished);
  const auto code = co_await std::move(finishing);
  if (!guard || code != QDialog::Accepted || guard->selectedFiles().isEmpty()) co_return std::nullopt;
  const QString picked = guard->selectedFiles().constFirst();
  co_return picked;
}

// Decoding runs on a pool thread so that a large picture does not freeze the interface. The path
// is taken by value and copied into the job, because a reference could dangle once the coroutine
// is suspended. A missing result from the reader is passed on unchanged.
QCoro::Task<std::optional<std::vector<QString>>> analyse(QString path) {
  auto reading =
      QtConcurrent::run(QThreadPool::globalInstance(), [path] { return QrImageReader::readFileCodes(path); });
  std::optional<std::vector<QString>> codes = co_await std::move(reading);
  co_return codes;
}

}  // namespace

// Lays out the sheet and connects it to the controller. The scanner goes straight to the preview
// and is not kept, and the controller is held through a QPointer; open makes the overlay the owner
// of both.
QrScannerSheet::QrScannerSheet(QrScannerSheetController* controller, CameraQrScanner* scanner, QWidget* parent)
    : QWidget(parent), _controller(controller) {
  setObjectName(QStringLiteral("QrScannerSheet"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  auto* face = new SheetFace;
  root->addWidget(face);
  auto* column = new QVBoxLayout(face);
  column->setContentsMargins(20, 22, 20, 16);
  column->setSpacing(12);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  // This is a header button used as a plain picture: its action is empty, and it takes no focus,
  // so the Tab key passes over it. The info icon near the bottom is treated the same way.
  auto* icon = new HeaderIconAction(GlassIcon::search, QString(), {});
  icon->setFocusPolicy(Qt::NoFocus);
  header->addWidget(icon, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(new GlassText(QStringLiteral("Сканировать QR-код"), 18, 700,
                                  [](const GlassStyle& s) { return s.scheme.onSurface; }));
  titles->addWidget(new GlassText(QStringLiteral("Наведите камеру на QR-код контакта"), 13, 400,
                                  [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; }));
  header->addLayout(titles, 1);
  auto* close = new HeaderIconAction(GlassIcon::close, QStringLiteral("Закрыть"), [this] { Q_EMIT closeRequested(); });
  header->addWidget(close, 0, Qt::AlignTop);
  column->addLayout(header);

  auto* frame = new CameraFrame;
  auto* frameLayout = new QVBoxLayout(frame);
  // The frame's stroke covers the outer 2 px, so a margin of 3 keeps the preview from painting
  // over it.
  frameLayout->setContentsMargins(3, 3, 3, 3);
  _preview = new CameraPreviewView(scanner, true);
  frameLayout->addWidget(_preview);
  column->addWidget(frame, 1);
  // The four buttons ride along the bottom edge of the camera area.
  auto* buttons = new QHBoxLayout(_preview);
  buttons->setContentsMargins(12, 0, 12, 14);
  QPointer<QrScannerSheetController> c = _controller;
  // Turns a controller method into a click action. The controller is tested at the moment of the
  // click, so a button pressed after it is gone does nothing.
  const auto run = [c](void (QrScannerSheetController::*method)()) {
    return [c, method] {
      if (c) (c.data()->*method)();
    };
  };
  auto* stack = new QVBoxLayout;
  stack->addStretch();
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(new CameraButton(CameraIcon::gallery, QStringLiteral("Выбрать изображение"),
                                  run(&QrScannerSheetController::pickFromGallery)));
  row->addStretch();
  row->addWidget(
      new CameraButton(CameraIcon::torch, QStringLiteral("Фонарик"), run(&QrScannerSheetController::toggleTorch)));
  row->addStretch();
  row->addWidget(
      new CameraButton(CameraIcon::zoomOut, QStringLiteral("Уменьшить"), run(&QrScannerSheetController::zoomOut)));
  row->addStretch();
  row->addWidget(
      new CameraButton(CameraIcon::zoomIn, QStringLiteral("Увеличить"), run(&QrScannerSheetController::zoomIn)));
  row->addStretch();
  stack->addLayout(row);
  buttons->addLayout(stack);

  auto* hint = new QHBoxLayout;
  hint->setSpacing(8);
  auto* info = new HeaderIconAction(GlassIcon::info, QString(), {}, 18);
  info->setFocusPolicy(Qt::NoFocus);
  hint->addStretch();
  hint->addWidget(info);
  hint->addWidget(new GlassText(QStringLiteral("Используйте зум для фокусировки на QR"), 13, 400,
                                [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; }));
  hint->addStretch();
  column->addLayout(hint);

  if (_controller) {
    // The preview learns of a handled code through this connection; the other parts of the sheet
    // do not change with the controller's state.
    connect(_controller, &QrScannerSheetController::changed, this, [this] {
      if (_controller) _preview->setHandled(_controller->handled());
    });
  }
}

// The sheet takes 70% of the window's height, stands on its bottom edge and is at most 560 px
// wide. A window of 1280 by 1000 gives a sheet of 560 by 700 at 360, 300; one 400 px wide is
// filled from side to side.
QRect QrScannerSheet::placement(const QSize& window) {
  const int height = int(window.height() * 0.7);
  const int width = std::min(window.width(), 560);
  return QRect((window.width() - width) / 2, window.height() - height, width, height);
}

// The scanner and the controller get the overlay as parent, and the sheet becomes its card. The
// caller gets the overlay back already open and with the controller started.
GlassOverlay* QrScannerSheet::open(QWidget* window, Clock& clock, OnScanned onScanned) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.6));
  auto* scanner = new CameraQrScanner(clock, overlay);
  // Two separate functions need the same progress overlay: one stores it, the other closes it. The
  // shared pointer gives them a common slot, and the QPointer inside becomes null if that overlay
  // is destroyed on its own.
  auto searching = std::make_shared<QPointer<GlassOverlay>>();
  QPointer<QWidget> over(window);
  QrScannerSheetController::Ports ports;
  QPointer<CameraQrScanner> camera(scanner);
  // The camera functions test the pointer, so a call that arrives after the overlay has taken the
  // scanner with it does nothing.
  ports.startCamera = [camera] {
    if (camera) camera->start();
  };
  ports.stopCamera = [camera] {
    if (camera) camera->stop();
  };
  ports.setZoom = [camera](double scale) {
    if (camera) camera->setZoomScale(scale);
  };
  ports.toggleTorch = [camera] {
    if (camera) camera->toggleTorch();
  };
  ports.pickImage = [over] { return pickImage(over); };
  // If the window is gone nothing is opened and the slot stays as it was, which closeProgress
  // copes with by testing it.
  ports.showProgress = [over, searching](QString path) {
    if (over) *searching = QrScannerSheet::openSearching(over->window(), path);
  };
  // Emptying the slot after closing makes a repeated call harmless.
  ports.closeProgress = [searching] {
    if (*searching) (*searching)->close();
    *searching = nullptr;
  };
  ports.analyse = [](QString path) { return analyse(std::move(path)); };
  ports.warningToast = [](QString text) { AppNotificationService::warning(text); };
  ports.errorToast = [](QString text) { AppNotificationService::error(text); };
  ports.onScanned = std::move(onScanned);
  ports.tempRoot = platform::AppPaths::privateTempDir();
  // The ports are moved into the controller, so they have to be complete by this point.
  auto* controller = new QrScannerSheetController(std::move(ports), clock, overlay);
  // Connected before begin is called, so the first code found already has a receiver.
  QObject::connect(scanner, &CameraQrScanner::detected, controller, &QrScannerSheetController::onDetected);
  auto* sheet = new QrScannerSheet(controller, scanner);
  QPointer<GlassOverlay> guard(overlay);
  QObject::connect(sheet, &QrScannerSheet::closeRequested, overlay, [guard] {
    if (guard) guard->close();
  });
  // Closing the overlay disposes the controller without waiting for its deletion. The raw pointer
  // in the lambda is valid because the controller is also the connection's context, and Qt drops
  // the connection when that object is destroyed.
  QObject::connect(overlay, &GlassOverlay::closed, controller, [controller] { controller->dispose(); });
  overlay->setCard(sheet, [](const QSize& w, QWidget*) { return QrScannerSheet::placement(w); });
  overlay->open();
  // Comes last, when the signals are connected, the sheet is in place and the overlay is open.
  controller->begin();
  return overlay;
}

}  // namespace tamrix
