#pragma once

#include "features/chat_list/widgets/compact_menu_view.h"

namespace tamrix {

class GlassBottomSheet;

enum class ExternalSourcePickerAction { telegramPublic, telegramAccountPlanned };

// The picker of the kind of external source to connect, on a glass bottom sheet "Внешние
// каналы": public Telegram channels, and the planned account channels shown but not offered.
class ExternalSourcePickerSheet : public QWidget {
  Q_OBJECT
public:
  explicit ExternalSourcePickerSheet(QWidget* parent = nullptr);

  static std::vector<CompactMenuSection> sections();
  GlassBottomSheet* sheet() const { return _sheet; }
  CompactMenuView* content() const { return _content; }

Q_SIGNALS:
  void picked(tamrix::ExternalSourcePickerAction action);

private:
  CompactMenuView* _content;
  GlassBottomSheet* _sheet;
};

}  // namespace tamrix
