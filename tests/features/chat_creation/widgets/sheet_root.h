#pragma once

#include "design/glass_style.h"
#include "design/glass_theme_host.h"

#include <QPalette>
#include <QWidget>

namespace tamrix::testing {

// A root in the given theme with the app's background, as the creation sheets sit over the chat
// list, 480 × 900.
struct SheetRoot {
  explicit SheetRoot(bool dark) : host(GlassStyle::forDark(dark)) {
    host.setAutoFillBackground(true);
    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, GlassStyle::forDark(dark).scheme.background);
    host.setPalette(pal);
    host.resize(480, 900);
  }
  void place(QWidget* sheet) {
    sheet->setParent(&host);
    sheet->setGeometry(0, 0, 480, 900);
    sheet->show();
  }
  GlassThemeHost host;
};

}  // namespace tamrix::testing
