/*
 * Shows a blank page in the palette's window colour, with the object name taken from the page's
 * screen kind.
 */
#include "widgets/empty_page.h"

#include <QPainter>

namespace tamrix {

EmptyPage::EmptyPage(const PageSpec& page, QWidget* parent) : QWidget(parent), _page(page) {
  setObjectName(QString::fromLatin1(screenKindName(page.screen)));
  setAutoFillBackground(false);
}

void EmptyPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
}

}  // namespace tamrix
