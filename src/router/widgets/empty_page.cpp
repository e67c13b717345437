#include "router/widgets/empty_page.h"

#include "design/glass_theme_host.h"

#include <QPainter>

namespace tamrix {

EmptyPage::EmptyPage(const PageSpec& page, QWidget* parent) : QWidget(parent), _page(page) {
  setObjectName(QString::fromLatin1(screenKindName(page.screen)));
  setAutoFillBackground(false);
}

void EmptyPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The theme's background, so a route whose screen is not there yet still looks like the window.
  painter.fillRect(rect(), glassStyleOf(this).scheme.background);
}

}  // namespace tamrix
