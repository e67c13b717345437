#pragma once

#include <QString>

class QWidget;

namespace tamrix {

class GlassOverlay;

// "Полное имя файла": the whole name of a file whose row shows it shortened, as selectable text,
// with "Копировать" (the name to the clipboard, the dialog closed, "Имя файла скопировано") and
// "Закрыть".
class FileNameDialog {
public:
  FileNameDialog() = delete;
  static GlassOverlay* open(QWidget* window, const QString& fileName);
};

}  // namespace tamrix
