/*
 * Builds a two-page widget and keeps it in step with its controller: a scanner page with the
 * camera preview, and an approval page for the device behind a code that was read. Codes reach the
 * controller from here as a picture picked from disk, the clipboard's content, or a code given to
 * the constructor and delivered after the first show. The controller's changed signal leads to
 * _render, which copies the state into widgets that were built once and picks the page by whether
 * a payload is present. The buttons call the controller and leave the widgets alone, so what they
 * cause comes back through that same signal.
 */
#include "features/devices/screens/device_link_scan_screen.h"

#include "core/frame_scheduler.h"
#include "design/glass_icons.h"
#include "design/glass_theme_host.h"
#include "features/devices/controllers/camera_qr_scanner.h"
#include "features/devices/controllers/device_link_scan_controller.h"
#include "features/devices/controllers/devices_controller.h"
#include "features/devices/screens/camera_preview_view.h"
#include "features/tasks/widgets/task_loading_spinner.h"
#include "services/media/qr_image_reader.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/app_bar/glass_back_button.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/liquid_glass_background.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tamrix {

namespace {

GlassText::ColorFn scanOnSurface() {
  return [](const GlassStyle& s) { return s.scheme.onSurface; };
}
GlassText::ColorFn scanMuted() {
  return [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; };
}
GlassText::ColorFn scanRed() {
  return [](const GlassStyle& s) { return s.scheme.error; };
}

}  // namespace

// Both pages are created here and stay for the screen's lifetime; _render later changes texts,
// visibility and the current page. The controller is held through a QPointer, so it may be null or
// go away first. In that case _render returns early and the stack stays on the page added first,
// the scanner.
DeviceLinkScanScreen::DeviceLinkScanScreen(DeviceLinkScanController* controller, CameraQrScanner* scanner,
                                           std::optional<QString> initialQr, QWidget* parent)
    : QWidget(parent), _controller(controller), _initialQr(std::move(initialQr)) {
  setObjectName(QStringLiteral("DeviceLinkScanScreen"));
  // Without an initial code the flag stays false and showEvent does nothing beyond the base class.
  _firstFramePending = _initialQr.has_value();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  GlassAppBar::Options bar;
  auto* back = new GlassBackButton([this] { Q_EMIT backRequested(); });
  back->setAccessibleName(QStringLiteral("Назад"));
  bar.leading = back;
  bar.titleText = QStringLiteral("Подключить устройство");
  // The button drops the code that was read and so leads back to the scanner page. _render hides
  // it while there is no payload, since there is nothing to reset then.
  _rescan = new HeaderIconAction(GlassIcon::search, QStringLiteral("Сканировать снова"), [this] {
    if (_controller) _controller->reset();
  });
  bar.actions = {_rescan};
  column->addWidget(new GlassAppBar(bar));

  auto* stackHost = new QWidget;
  _stack = new QStackedLayout(stackHost);
  column->addWidget(stackHost, 1);

  _scannerPage = new QWidget;
  {
    auto* body = new QVBoxLayout(_scannerPage);
    body->setContentsMargins(20, 12, 20, 20);
    body->setSpacing(12);
    auto* hint = new GlassText(QStringLiteral("Наведите камеру на QR-код, который показывает новое устройство."), 15,
                               500, scanOnSurface());
    hint->setAlignment(Qt::AlignCenter);
    body->addWidget(hint);
    _preview = new CameraPreviewView(scanner, false);
    body->addWidget(_preview, 1);
    _scannerError = new GlassText(QString(), 14, 500, scanRed());
    _scannerError->setAlignment(Qt::AlignCenter);
    body->addWidget(_scannerError);
    // Without a camera the code is read from a screenshot of it, picked or pasted.
    auto* images = new QHBoxLayout;
    images->setSpacing(10);
    images->addWidget(AppButton::secondary([this] { _pickImage(); }, QStringLiteral("Из файла"), GlassIcon::image), 1);
    images->addWidget(
        AppButton::secondary([this] { pasteFromClipboard(); }, QStringLiteral("Вставить"), GlassIcon::contentCopy), 1);
    body->addLayout(images);
  }
  _stack->addWidget(_scannerPage);

  _approvePage = new QWidget;
  {
    auto* body = new QVBoxLayout(_approvePage);
    body->setContentsMargins(20, 12, 20, 20);
    body->setSpacing(12);
    auto* card = new GlassCard;
    auto* cardBody = new QWidget;
    card->setChild(cardBody);
    auto* texts = new QVBoxLayout(cardBody);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(5);
    texts->addWidget(new GlassText(QStringLiteral("Запрос на подключение"), 16, 700, scanOnSurface()));
    _device = new GlassText(QString(), 14, 400, scanOnSurface());
    _type = new GlassText(QString(), 14, 400, scanMuted());
    _expires = new GlassText(QString(), 14, 400, scanMuted());
    texts->addWidget(_device);
    texts->addWidget(_type);
    texts->addWidget(_expires);
    texts->addWidget(
        new GlassText(QStringLiteral("После подтверждения новое устройство получит ключи и сможет работать автономно."),
                      13, 400, scanMuted()));
    body->addWidget(card);
    // The spinner and the actions take the same stretch below the card, and _render shows one of
    // them at a time. The card therefore keeps its place when loading ends.
    _spinner = new QWidget;
    auto* centre = new QVBoxLayout(_spinner);
    centre->addStretch();
    centre->addWidget(new TaskLoadingSpinner, 0, Qt::AlignCenter);
    centre->addStretch();
    body->addWidget(_spinner, 1);
    _actions = new QWidget;
    auto* actions = new QVBoxLayout(_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(10);
    _approveError = new GlassText(QString(), 14, 500, scanRed());
    _approveError->setAlignment(Qt::AlignCenter);
    actions->addWidget(_approveError);
    actions->addStretch();
    _approveButton = AppButton::primary(
        GlassIcon::check,
        [this] {
          if (_controller) _controller->approve();
        },
        QStringLiteral("Разрешить"), true, false, AppButtonSize::large);
    actions->addWidget(_approveButton);
    _cancelButton = AppButton::secondary(
        [this] {
          if (_controller) _controller->cancel();
        },
        QStringLiteral("Отмена"));
    _cancelButton->setFullWidth(true);
    actions->addWidget(_cancelButton);
    body->addWidget(_actions, 1);
  }
  _stack->addWidget(_approvePage);

  auto* background = new LiquidGlassBackground;
  background->setChild(content);
  root->addWidget(background);
  // The signal reports later changes, so the direct call after it is needed to show the state the
  // controller already has.
  if (_controller) connect(_controller, &DeviceLinkScanController::changed, this, &DeviceLinkScanScreen::_render);
  _render();
}

// Qt sends a show event whenever the widget is shown again, for example after being hidden. The
// flag is cleared before the callback is queued, so a second show cannot hand over the same code
// twice.
void DeviceLinkScanScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!_firstFramePending) return;
  // The handed-over code is read once the first frame is on the screen.
  _firstFramePending = false;
  // The callback runs later, when the screen may already be destroyed, so it holds a QPointer and
  // checks it before touching members.
  QPointer<DeviceLinkScanScreen> self(this);
  FrameScheduler::instance().addPostFrameCallback([self] {
    if (self && self->_controller && self->_initialQr) self->_controller->acceptHandedOver(*self->_initialQr);
  });
}

// Passes on whatever the reader finds. A picture without codes still reaches the controller, as an
// empty list, which leaves the reaction to that case to the controller.
void DeviceLinkScanScreen::readImage(const QImage& image) {
  if (!_controller) return;
  QStringList codes;
  for (const QString& code : QrImageReader::readCodes(image)) codes.append(code);
  _controller->onImageRead(codes);
}

// A picture wins over text when the clipboard offers both. Text is trimmed, so " abc\n" is passed
// on as "abc", and goes through the same entry point as codes read from images. With neither
// picture nor text the controller receives a list with one empty string, not an empty list.
void DeviceLinkScanScreen::pasteFromClipboard() {
  if (!_controller) return;
  const QClipboard* clipboard = QGuiApplication::clipboard();
  const QImage image = clipboard->image();
  if (!image.isNull()) {
    readImage(image);
    return;
  }
  _controller->onImageRead({clipboard->text().trimmed()});
}

// Opens the dialog without blocking; the result arrives through fileSelected, which is not emitted
// when the user cancels, so cancelling leaves the state as it was. The dialog is a child of the
// window, not of this screen, and deletes itself on closing.
void DeviceLinkScanScreen::_pickImage() {
  QPointer<DeviceLinkScanScreen> self(this);
  auto* dialog = new QFileDialog(window(), QStringLiteral("Выберите изображение"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setMimeTypeFilters({QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/webp"),
                              QStringLiteral("image/bmp")});
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& path) {
    if (!self || !self->_controller) return;
    QStringList codes;
    // A missing result is turned into an empty vector, so it looks to the controller just like a
    // picture without codes. value_or returns a vector of its own, which the loop keeps alive
    // while it runs.
    for (const QString& code : QrImageReader::readFileCodes(path).value_or(std::vector<QString>{})) codes.append(code);
    self->_controller->onImageRead(codes);
  });
  dialog->open();
}

// Answers from the stack itself, so it reports the page actually set by the last _render.
QString DeviceLinkScanScreen::shownBody() const {
  return _stack->currentWidget() == _approvePage ? QStringLiteral("approve") : QStringLiteral("scanner");
}

// The state has one error for both pages, so this text belongs to whichever page is current.
QString DeviceLinkScanScreen::errorLine() const {
  if (!_controller || !_controller->state().error) return {};
  return *_controller->state().error;
}

// Copies the whole state into the widgets on each change; no step relies on what was shown before.
// The payload decides the page, and the error goes to the label of that page.
void DeviceLinkScanScreen::_render() {
  if (!_controller) return;
  const DeviceLinkScanController::State& state = _controller->state();
  _rescan->setVisible(bool(state.payload));
  _rescan->setEnabled(!state.approving);
  // The early return leaves old texts on the approval page. They are out of sight there and are
  // rewritten below before that page matters again.
  if (!state.payload) {
    _scannerError->setVisible(bool(state.error));
    _scannerError->setText(state.error.value_or(QString()));
    _stack->setCurrentWidget(_scannerPage);
    return;
  }
  _stack->setCurrentWidget(_approvePage);
  _device->setText(QStringLiteral("Устройство: ") + _controller->deviceName());
  // Type and expiry are optional. Their labels are hidden when the value is missing, so the
  // fallback empty string set on them is not seen.
  const auto type = _controller->deviceType();
  _type->setVisible(bool(type));
  _type->setText(QStringLiteral("Тип: ") + DevicesController::platformLabel(type.value_or(QString())));
  const auto expires = _controller->expiresAt();
  _expires->setVisible(bool(expires));
  _expires->setText(QStringLiteral("Истекает: ") + expires.value_or(QString()));
  _spinner->setVisible(state.loadingStatus);
  _actions->setVisible(!state.loadingStatus);
  _approveError->setVisible(bool(state.error));
  _approveError->setText(state.error.value_or(QString()));
  // While an approval is running, approve, cancel and the rescan button above are all disabled. A
  // second approval or a reset cannot be started from these buttons until the controller reports
  // the end.
  _approveButton->setLoading(state.approving);
  _approveButton->setEnabled(!state.approving);
  _cancelButton->setEnabled(!state.approving);
}

}  // namespace tamrix
