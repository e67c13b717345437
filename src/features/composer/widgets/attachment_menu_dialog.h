#pragma once

#include <QCoroTask>

#include <optional>

class QWidget;

namespace tamrix {

class GlassOverlay;

// "Прикрепить": three round options, "Медиа", "Камера" and "Геопозиция", and "Отмена". A tapped
// option closes the dialog first; the caller then starts its action.
class AttachmentMenuDialog {
public:
  enum class Choice { media = 1, camera = 2, location = 3 };

  AttachmentMenuDialog() = delete;

  static GlassOverlay* open(QWidget* window);
  // None when cancelled or dismissed.
  static QCoro::Task<std::optional<Choice>> ask(QWidget* window);
};

}  // namespace tamrix
