#pragma once

#include <QSize>
#include <QString>

class QWidget;

namespace tamrix::testing {

// Renders `widget` offscreen at `size` and writes `<build>/screenshots/<name>.png`, so a person
// can look at it. Returns the file path; empty when it could not be written.
QString saveScreenshot(QWidget* widget, const QString& name, QSize size = {});

}  // namespace tamrix::testing
