/*
 * Shows the router's error as one centred label with selectable text, filled from the page's
 * arguments at construction and again on each new spec.
 */
#include "router/widgets/router_error_page.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tamrix {

RouterErrorPage::RouterErrorPage(const PageSpec& page, QWidget* parent) : QWidget(parent), _message(new QLabel(this)) {
  setObjectName(QString::fromLatin1(screenKindName(ScreenKind::routerError)));
  _message->setWordWrap(true);
  _message->setAlignment(Qt::AlignCenter);
  _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addWidget(_message);
  setPageSpec(page);
}

void RouterErrorPage::setPageSpec(const PageSpec& page) {
  // When argsAs gives null the label is cleared, so no message from an earlier spec stays on the
  // screen.
  const auto* args = page.argsAs<RouterErrorArgs>();
  _message->setText(args ? args->message : QString());
}

QString RouterErrorPage::message() const { return _message->text(); }

void RouterErrorPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
}

}  // namespace tamrix
