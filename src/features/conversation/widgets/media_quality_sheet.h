#pragma once

#include "features/composer/controllers/chat_input_bar_state.h"

#include <QCoroTask>

#include <optional>

class QWidget;

namespace tamrix {

class GlassOverlay;

// The sheet asking how much a picture or video is adapted before it goes: "Оригинал", "Среднее"
// and "Сжатое", and "Отмена". Empty texts take the sheet's own title and subtitle.
class MediaQualitySheet {
public:
  MediaQualitySheet() = delete;

  static GlassOverlay* open(QWidget* window, const MediaQualitySheetTexts& texts);
  // None when cancelled or dismissed.
  static QCoro::Task<std::optional<MediaAttachmentQuality>> ask(QWidget* window, MediaQualitySheetTexts texts);
};

}  // namespace tamrix
