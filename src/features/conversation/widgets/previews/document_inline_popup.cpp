/*
 * Shows a local file in a popup over a window: a PDF in a page viewer, text in a read-only editor,
 * and other types as a generated picture. open() puts the popup with its loading view into an
 * overlay, and only then does _start() choose the body from the name and MIME type. Views are
 * exchanged through _show(), which discards the one before. When no picture can be had, a fallback
 * view offers Quick Look, the default application and sharing. Steps that finish later hold a
 * QPointer to the popup, because it can be closed while they wait.
 */
#include "features/conversation/widgets/previews/document_inline_popup.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/media/file_open_guard.h"
#include "features/conversation/widgets/bubbles/preview_painting.h"
#include "services/host/native_document_actions_service.h"
#include "services/host/native_document_thumbnail_service.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_spinner.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPdfDocument>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QStackedLayout>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace tamrix {

namespace {

constexpr double kRadius = 16;
// Used both for the header's fixed height and for the separator line in paintEvent(), so the two
// stay aligned.
constexpr int kInlinePopupHeader = 48;

// The leading dot is part of each entry because bodyFor() compares name endings: without it, "c"
// would also match report.doc.
const QStringList& textExtensions() {
  static const QStringList list = {
      QStringLiteral(".txt"),  QStringLiteral(".md"),    QStringLiteral(".json"), QStringLiteral(".xml"),
      QStringLiteral(".yaml"), QStringLiteral(".yml"),   QStringLiteral(".csv"),  QStringLiteral(".log"),
      QStringLiteral(".dart"), QStringLiteral(".swift"), QStringLiteral(".kt"),   QStringLiteral(".js"),
      QStringLiteral(".ts"),   QStringLiteral(".py"),    QStringLiteral(".go"),   QStringLiteral(".rs"),
      QStringLiteral(".c"),    QStringLiteral(".h"),     QStringLiteral(".cpp"),  QStringLiteral(".java"),
  };
  return list;
}

QString pdfErrorText(QPdfDocument::Error error) {
  switch (error) {
    case QPdfDocument::Error::FileNotFound:
      return QStringLiteral("file not found");
    case QPdfDocument::Error::InvalidFileFormat:
      return QStringLiteral("invalid file format");
    case QPdfDocument::Error::IncorrectPassword:
      return QStringLiteral("incorrect password");
    case QPdfDocument::Error::UnsupportedSecurityScheme:
      return QStringLiteral("unsupported security scheme");
    case QPdfDocument::Error::DataNotYetAvailable:
      return QStringLiteral("data not yet available");
    default:
      return QStringLiteral("unknown error");
  }
}

// The host's picture fitted into the area, zoomed between 1× and 4× by the wheel.
class ZoomedImage : public QWidget {
public:
  explicit ZoomedImage(QImage image, QWidget* parent = nullptr) : QWidget(parent), _image(std::move(image)) {}

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 400×200 picture in a 200×200 widget is fitted to 200×100, and to 400×200 at zoom 2. The
    // offsets then turn negative, which keeps the picture centred while its edges are cut off.
    QSizeF fitted = QSizeF(_image.size()).scaled(size(), Qt::KeepAspectRatio) * _zoom;
    const QRectF box(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.drawImage(box, _image);
  }
  void wheelEvent(QWheelEvent* event) override {
    // The factors are inverse to each other, so one step in and one step out return to the same
    // size: 1 × 1.25 × 0.8 = 1. The clamp stops at the fitted size and at four times that.
    _zoom = std::clamp(_zoom * (event->angleDelta().y() > 0 ? 1.25 : 0.8), 1.0, 4.0);
    update();
    // Accepting the event keeps the wheel from also scrolling a parent widget.
    event->accept();
  }

private:
  QImage _image;
  double _zoom = 1;
};

// The document icon of the fallback view, 64 points, in the theme's primary colour.
class DocumentIcon : public QWidget {
public:
  explicit DocumentIcon(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(64, 64); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    PreviewPainting::paintDocumentIcon(p, rect(), glassStyleOf(this).scheme.primary);
  }
};

// Redraws its spinner about 30 times a second. The timer is a child of the view, so the animation
// ends when _show() replaces the view and it is deleted.
class LoadingView : public QWidget {
public:
  explicit LoadingView(QWidget* parent = nullptr) : QWidget(parent) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] {
      _phase += 0.05;
      update();
    });
    timer->start(33);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(width() / 2.0 - 14, height() / 2.0 - 14, 28, 28);
    paintGlassSpinner(p, box, glassStyleOf(this).scheme.primary, 3, _phase);
  }

private:
  double _phase = 0;
};

GlassText* text(const QString& value, double size, int weight, GlassText::ColorFn color) {
  return new GlassText(value, size, weight, std::move(color));
}

}  // namespace

// PDF is tested first and either sign is enough: a file named a.pdf sent as text/plain opens as a
// PDF. Name endings are tried after the MIME type, so notes.txt with an unhelpful type still
// counts as text. A missing type becomes an empty string, which matches none of the tests.
DocumentInlinePopup::Body DocumentInlinePopup::bodyFor(const QString& name, const std::optional<QString>& mimeType) {
  const QString mime = mimeType.value_or(QString()).toLower();
  const QString lower = name.toLower();
  if (mime == QLatin1String("application/pdf") || lower.endsWith(QLatin1String(".pdf"))) return Body::pdf;
  if (mime.startsWith(QLatin1String("text/")) || mime == QLatin1String("application/json") ||
      mime == QLatin1String("application/xml")) {
    return Body::text;
  }
  for (const QString& ext : textExtensions()) {
    if (lower.endsWith(ext)) return Body::text;
  }
  return Body::thumbnail;
}

// An empty optional means failure and comes with a reason. A file with no content is a success
// with an empty string, so callers must test the optional and not the length.
DocumentInlinePopup::TextRead DocumentInlinePopup::readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {std::nullopt, file.errorString()};
  const qint64 size = file.size();
  // A file of exactly the limit is still read whole and must be valid UTF-8.
  if (size <= kMaxTextBytes) {
    const QByteArray bytes = file.readAll();
    // In stateless mode an incomplete sequence at the end of the data counts as an error.
    // Otherwise the decoder would hold it back for a next call that does not come.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    // The error flag is only meaningful after decode() has run over the bytes.
    if (decoder.hasError()) return {std::nullopt, QStringLiteral("FormatException: invalid UTF-8 byte sequence")};
    return {decoded, {}};
  }
  // Past 1 MiB a cut could fall inside a character: the head is shown byte by byte.
  const QByteArray head = file.read(kMaxTextBytes);
  // Latin-1 maps each byte to one character, so this step cannot fail. The size is filled into the
  // note alone, before the two are joined, so a %1 inside the file's own text is left untouched. A
  // file of 3,145,728 bytes is reported as 3072 KB.
  return {
      QString::fromLatin1(head) + QStringLiteral("\n\n... (файл обрезан, показано 1024 KB из %1 KB)").arg(size / 1024),
      {}};
}

DocumentInlinePopup* DocumentInlinePopup::open(QWidget* window, const QString& name, const QString& path,
                                               const std::optional<QString>& mimeType, Services services) {
  // A directory or a path that does not exist gives null here, before any overlay is made. Callers
  // have to check for that.
  if (!window || path.isEmpty() || !QFileInfo(path).isFile()) return nullptr;
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.6));
  auto* popup = new DocumentInlinePopup(name, path, mimeType, std::move(services));
  // The popup needs its overlay to close itself and to wait for the closing in _quickLook().
  popup->_overlay = overlay;
  overlay->setCard(popup, [](const QSize& w, QWidget*) {
    // A window of 1000×800 gives a card of 880×560 at (60, 120).
    const QSize size(qRound(w.width() * 0.88), qRound(w.height() * 0.70));
    return QRect(QPoint((w.width() - size.width()) / 2, (w.height() - size.height()) / 2), size);
  });
  // This is a copy, so the reduced shadows apply to this card and leave the window's own style
  // unchanged.
  GlassStyle soft = glassStyleOf(window);
  soft.reduceShadows = true;
  overlay->setCardShadows(kRadius, GlassDialog::frameShadows(soft));
  overlay->open();
  // Called after the popup is in its open overlay, since the PDF branch loads at once, replaces
  // the loading view and reads the theme through the popup.
  popup->_start();
  return popup;
}

// The strings are taken by value, as the coroutine stays suspended for as long as the popup is
// open. It finishes at once when nothing could be opened.
QCoro::Task<void> DocumentInlinePopup::show(QWidget* window, QString name, QString path,
                                            std::optional<QString> mimeType, Services services) {
  DocumentInlinePopup* popup = open(window, name, path, mimeType, std::move(services));
  if (!popup) co_return;
  // Held as a QPointer, because the overlay may be destroyed independently of this coroutine.
  QPointer<GlassOverlay> overlay = popup->overlay();
  co_await GlassOverlay::result(overlay);
}

// Only builds the header and the loading view; the file is not touched until _start().
DocumentInlinePopup::DocumentInlinePopup(const QString& name, const QString& path,
                                         const std::optional<QString>& mimeType, Services services, QWidget* parent)
    : QWidget(parent), _name(name), _path(path), _mimeType(mimeType), _services(std::move(services)) {
  setObjectName(QStringLiteral("document_inline_popup"));
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget;
  header->setFixedHeight(kInlinePopupHeader);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 0, 8, 0);
  auto* title = text(name, 15, QFont::DemiBold, [](const GlassStyle& s) { return s.scheme.onSurface; });
  title->setSingleLine(true);
  row->addWidget(title, 1);
  QPointer<DocumentInlinePopup> self(this);
  auto* close = new AppButton(
      QString(),
      [self] {
        // The button's callback checks the QPointer, so a click delivered after the popup is gone
        // has no effect.
        if (self) self->closePopup();
      },
      AppButtonType::tertiary, AppButtonSize::small);
  close->setIcon(GlassIcon::close);
  close->setObjectName(QStringLiteral("document_popup_close"));
  close->setToolTip(QStringLiteral("Закрыть"));
  close->setAccessibleName(QStringLiteral("Закрыть превью"));
  row->addWidget(close);
  column->addWidget(header);
  auto* holder = new QWidget;
  _body = new QStackedLayout(holder);
  column->addWidget(holder, 1);
  _show(View::loading, _loadingView());
}

QWidget* DocumentInlinePopup::_loadingView() { return new LoadingView; }

void DocumentInlinePopup::closePopup() {
  // The check for closing keeps a second click during the closing from calling close() again.
  if (_overlay && !_overlay->isClosing()) _overlay->close();
}

void DocumentInlinePopup::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // After the first frame the dialog takes the keyboard, so Escape reaches its layer.
  QPointer<DocumentInlinePopup> self(this);
  // The popup is the timer's context object, so the call is dropped if it is destroyed first.
  // Focus is taken only when no child of the popup has claimed it already.
  QTimer::singleShot(0, this, [self] {
    if (self && !self->focusWidget()) self->setFocus(Qt::OtherFocusReason);
  });
}

void DocumentInlinePopup::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath panel;
  panel.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  p.fillPath(panel, s.scheme.surface);
  p.setPen(QPen(s.scheme.outlineVariant, 0.5));
  // The half pixel puts the line within the header's last row, just above the body.
  p.drawLine(QPointF(0, kInlinePopupHeader - 0.5), QPointF(width(), kInlinePopupHeader - 0.5));
}

// Takes over the content widget and keeps a single one in the stack. takeAt() hands over the
// layout item but not its widget, so the two are released separately. deleteLater() keeps the old
// view valid until control returns to the event loop, in case one of its handlers is still
// running.
void DocumentInlinePopup::_show(View view, QWidget* content) {
  _view = view;
  while (QLayoutItem* old = _body->takeAt(0)) {
    if (QWidget* w = old->widget()) w->deleteLater();
    delete old;
  }
  _body->addWidget(content);
  _body->setCurrentWidget(content);
}

void DocumentInlinePopup::_showError(const QString& message) {
  _error = message;
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setAlignment(Qt::AlignCenter);
  auto* line = text(message, 14, QFont::Normal, [](const GlassStyle& s) { return s.scheme.error; });
  line->setAlignment(Qt::AlignCenter);
  line->setObjectName(QStringLiteral("document_popup_error"));
  column->addWidget(line);
  _show(View::error, box);
}

void DocumentInlinePopup::_start() {
  // The loading runs once for each popup; a second call would replace a view already in use.
  if (_started) return;
  _started = true;
  switch (bodyFor(_name, _mimeType)) {
    case Body::pdf: {
      // The popup owns the document, because setDocument() only makes the viewer refer to it. It
      // therefore has to live as long as the viewer does.
      auto* document = new QPdfDocument(this);
      const QPdfDocument::Error error = document->load(_path);
      if (error != QPdfDocument::Error::None) {
        _showError(QStringLiteral("Не удалось открыть PDF: ") + pdfErrorText(error));
        return;
      }
      auto* viewer = new QPdfView;
      viewer->setDocument(document);
      QPalette palette = viewer->palette();
      // QPdfView fills the area around its pages with the palette's Dark colour, so this makes the
      // surroundings match the popup.
      palette.setColor(QPalette::Dark, glassStyleOf(this).scheme.surface);
      viewer->setPalette(palette);
      _show(View::pdf, viewer);
      return;
    }
    case Body::text: {
      // Read after the loading view had its frame.
      QPointer<DocumentInlinePopup> self(this);
      QTimer::singleShot(0, this, [self] {
        if (!self) return;
        const TextRead read = readText(self->_path);
        // Tests for a failed read, not for missing content: an empty file goes on to an empty text
        // view.
        if (!read.text) {
          self->_showError(QStringLiteral("Не удалось прочитать файл: ") + read.error);
          return;
        }
        self->_text = *read.text;
        auto* view = new QPlainTextEdit;
        view->setObjectName(QStringLiteral("document_popup_text"));
        view->setReadOnly(true);
        // Set after setReadOnly(), which replaces the interaction flags with its own.
        view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(13);
        view->setFont(mono);
        view->setFrameShape(QFrame::NoFrame);
        view->document()->setDocumentMargin(12);
        view->setPlainText(self->_text);
        self->_show(View::text, view);
      });
      return;
    }
    case Body::thumbnail:
      _loadThumbnail(QPointer<DocumentInlinePopup>(this));
      return;
  }
}

// The popup is used without a check up to the first wait, because _start() passes a live one.
// Without a thumbnail service there is no wait at all, and the fallback replaces the loading view
// directly.
QCoro::Task<void> DocumentInlinePopup::_loadThumbnail(QPointer<DocumentInlinePopup> self) {
  std::optional<QByteArray> bytes;
  if (NativeDocumentThumbnailService* thumbnails = self->_services.thumbnails) {
    try {
      auto generating = thumbnails->generate(self->_path, QSizeF(kThumbnailWidth, kThumbnailHeight));
      bytes = co_await generating;
    } catch (...) {
      // A failed generation is treated like a missing picture, so it leads to the fallback and not
      // to the error view.
      bytes.reset();
    }
  }
  // The popup may have been closed during the wait, so this comes before any use of its members.
  if (!self) co_return;
  QImage image;
  // Data that cannot be decoded leaves the image null, so missing, empty and unreadable bytes all
  // meet in the one test below.
  if (bytes && !bytes->isEmpty()) image.loadFromData(*bytes);
  if (image.isNull()) {
    self->_showFallback();
    co_return;
  }
  self->_show(View::image, new ZoomedImage(image));
}

// Builds the view for a file with no picture. Each button's callback captures a QPointer, and the
// two coroutines started from here receive their own copy of it, so they do not depend on the
// button that started them.
void DocumentInlinePopup::_showFallback() {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setAlignment(Qt::AlignCenter);
  column->setSpacing(12);
  auto* icon = new DocumentIcon;
  column->addWidget(icon, 0, Qt::AlignHCenter);
  auto* name = text(_name, 15, QFont::DemiBold, [](const GlassStyle& s) { return s.scheme.onSurface; });
  name->setAlignment(Qt::AlignCenter);
  name->setMaxLines(2);
  column->addWidget(name);
  auto* note = text(QStringLiteral("Превью для этого типа документа недоступно внутри чата. Откройте в системном "
                                   "приложении для просмотра."),
                    13, QFont::Normal, [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; });
  note->setAlignment(Qt::AlignCenter);
  column->addWidget(note);
  QPointer<DocumentInlinePopup> self(this);
  auto* quickLook = new AppButton(QStringLiteral("Открыть Quick Look"), [self] {
    if (self) _quickLook(self);
  });
  quickLook->setIcon(GlassIcon::search);
  quickLook->setObjectName(QStringLiteral("document_popup_quick_look"));
  auto* openDefault = new AppButton(
      QStringLiteral("Открыть в системе для редактирования"),
      [self] {
        if (self) _openWithDefault(self);
      },
      AppButtonType::tertiary);
  openDefault->setIcon(GlassIcon::chevronRight);
  openDefault->setObjectName(QStringLiteral("document_popup_open_default"));
  auto* share = new AppButton(
      QStringLiteral("Поделиться"),
      [self] {
        if (!self || !self->_services.actions) return;
        // Not waited for, and its failure not reported.
        self->_services.actions->shareFile(self->_path);
      },
      AppButtonType::tertiary);
  share->setIcon(GlassIcon::appGrid);
  share->setObjectName(QStringLiteral("document_popup_share"));
  for (QWidget* button :
       {static_cast<QWidget*>(quickLook), static_cast<QWidget*>(openDefault), static_cast<QWidget*>(share)}) {
    column->addWidget(button, 0, Qt::AlignHCenter);
  }
  _show(View::fallback, box);
}

// Returns true when the file was refused, and the caller then has to stop. Quick Look and the
// default application both ask this first, so on a refusal the user sees a notification and the
// popup stays open.
bool DocumentInlinePopup::_refuseRunnable() const {
  if (!FileOpenGuard::needsConfirmation(_path)) return false;
  AppNotificationService::error(QStringLiteral("Этот тип файла нельзя открыть из чата"));
  return true;
}

QCoro::Task<void> DocumentInlinePopup::_quickLook(QPointer<DocumentInlinePopup> self) {
  if (self->_refuseRunnable()) co_return;
  // What is needed later is copied out before the wait, since closing the overlay can destroy the
  // popup. After that point self is not used again.
  const QString path = self->_path;
  const QString name = self->_name;
  NativeQuickLookService* quickLook = self->_services.quickLook;
  QPointer<GlassOverlay> overlay = self->_overlay;
  // The dialog is gone before Quick Look comes up.
  if (overlay) {
    // The wait is set up before close() is called, so it is in place even if the overlay finishes
    // at once.
    auto closing = GlassOverlay::result(overlay);
    overlay->close();
    co_await closing;
  }
  if (quickLook) {
    auto previewing = quickLook->preview(path, name);
    co_await previewing;
  }
}

QCoro::Task<void> DocumentInlinePopup::_openWithDefault(QPointer<DocumentInlinePopup> self) {
  // The refusal is tested first, so its notification appears even when there is no actions
  // service. Without the service nothing else happens.
  if (self->_refuseRunnable() || !self->_services.actions) co_return;
  auto opening = self->_services.actions->openWithDefault(self->_path);
  const bool opened = co_await opening;
  // Once the popup is gone or on its way out, the outcome is no longer reported. Otherwise only a
  // failure is shown, and the popup stays open in both cases.
  if (!self || (self->_overlay && self->_overlay->isClosing())) co_return;
  if (!opened) AppNotificationService::error(QStringLiteral("Не удалось открыть документ"));
}

}  // namespace tamrix
