#include "widgets/lazy_pane.h"

#include <QVBoxLayout>

namespace tamrix {

LazyPane::LazyPane(Factory factory, QWidget* parent) : QWidget(parent), _factory(std::move(factory)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

QWidget* LazyPane::content() {
  if (!_content && _factory) {
    Factory factory = std::exchange(_factory, nullptr);
    _content = factory(this);
    if (_content) {
      layout()->addWidget(_content);
      // A child made while (or after) its parent is shown stays hidden unless shown itself.
      if (isVisible()) _content->show();
    }
  }
  return _content;
}

void LazyPane::showEvent(QShowEvent* event) {
  content();
  QWidget::showEvent(event);
}

}  // namespace tamrix
