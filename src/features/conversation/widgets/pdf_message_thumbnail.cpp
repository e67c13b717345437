/*
 * Turns an attachment into a local file after the first paint and then swaps the placeholder for a
 * preview of it. `paintEvent` queues `_resolve`, which starts `_run` once; that coroutine waits
 * for the resolver and then sets either the file and preview or the failed state.
 */
#include "features/conversation/widgets/pdf_message_thumbnail.h"

#include <QTimer>

namespace tamrix {

namespace {

// Built on first use, so it does not depend on the order in which static objects are set up.
PdfMessageThumbnail::Resolver& defaultResolver() {
  static PdfMessageThumbnail::Resolver resolver;
  return resolver;
}

}  // namespace

void PdfMessageThumbnail::setDefaultResolver(Resolver resolver) { defaultResolver() = std::move(resolver); }

// The default resolver is copied here, so setting another later does not reach views that already
// exist.
PdfMessageThumbnail::PdfMessageThumbnail(Params params, PlaceholderFactory placeholder, Resolver resolver,
                                         QWidget* parent)
    : QWidget(parent),
      _params(std::move(params)),
      _makePlaceholder(std::move(placeholder)),
      _resolver(resolver ? std::move(resolver) : defaultResolver()) {
  setFixedSize(_params.size.toSize());
  if (_makePlaceholder) {
    _placeholder = _makePlaceholder();
    if (_placeholder) {
      _placeholder->setParent(this);
      _placeholder->setGeometry(rect());
    }
  }
}

void PdfMessageThumbnail::paintEvent(QPaintEvent*) {
  // Resolution starts after the first frame, once.
  if (!_resolving) QTimer::singleShot(0, this, &PdfMessageThumbnail::_resolve);
}

void PdfMessageThumbnail::_resolve() {
  // Several paints may queue this before the first call runs; only that one gets through.
  if (_resolving) return;
  _resolving = true;
  if (!_resolver) {
    _failed = true;
  } else {
    // The coroutine gets its own copies and a weak pointer, because the view may be destroyed
    // while the file is awaited.
    _run(QPointer<PdfMessageThumbnail>(this), _resolver, _params);
    return;
  }
  if (_placeholder) setFixedSize(_placeholder->sizeHint().expandedTo(QSize(1, 1)));
}

QCoro::Task<void> PdfMessageThumbnail::_run(QPointer<PdfMessageThumbnail> self, Resolver resolver, Params params) {
  std::optional<QString> file;
  try {
    auto resolving = resolver(params.source, params.fileInfo, params.authToken, params.fileName);
    file = co_await resolving;
  } catch (...) {
  }
  // No member may be touched after the wait before this check.
  if (!self) co_return;
  // An exception from the resolver left `file` empty, so it ends here as a failure.
  if (!file) {
    self->_failed = true;
    // The placeholder alone, without the sized box.
    if (self->_placeholder) {
      const QSize own = self->_placeholder->sizeHint().expandedTo(QSize(1, 1));
      self->setFixedSize(own);
      self->_placeholder->setGeometry(QRect(QPoint(), own));
    }
    self->update();
    co_return;
  }
  self->_file = file;
  // The preview takes the placeholder over and shows it until its page is there.
  QWidget* placeholder = self->_placeholder;
  self->_preview = new PdfThumbnailPreview(*file, params.size, params.fit, placeholder, self);
  self->_preview->setGeometry(self->rect());
  self->_preview->show();
}

}  // namespace tamrix
