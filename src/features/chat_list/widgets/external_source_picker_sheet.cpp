/*
 * Builds the source picker as a two-row CompactMenuView inside a GlassBottomSheet, and turns the
 * integer action of a tapped row back into an ExternalSourcePickerAction for picked().
 */
#include "features/chat_list/widgets/external_source_picker_sheet.h"

#include "widgets/glass/surfaces/glass_bottom_sheet.h"

#include <QVBoxLayout>

namespace tamrix {

std::vector<CompactMenuSection> ExternalSourcePickerSheet::sections() {
  using A = ExternalSourcePickerAction;
  // One section with an empty title holds both rows. The second row is disabled and so takes no
  // taps, though it still carries its own action value.
  return {{QString(),
           {CompactMenuRow{GlassIcon::chatBubble, QStringLiteral("Telegram"), std::nullopt, QStringLiteral("public"),
                           true, int(A::telegramPublic)},
            CompactMenuRow{GlassIcon::lock, QStringLiteral("Мои каналы Telegram"), std::nullopt,
                           QStringLiteral("planned"), false, int(A::telegramAccountPlanned)}}}};
}

ExternalSourcePickerSheet::ExternalSourcePickerSheet(QWidget* parent) : QWidget(parent) {
  _content = new CompactMenuView(
      sections(), QStringLiteral("Сейчас доступен импорт публичного Telegram-канала по ссылке или @ref."), 10, 0.82);
  GlassBottomSheet::Options options;
  options.icon = GlassIcon::wifiTethering;
  options.title = QStringLiteral("Внешние каналы");
  options.maxSize = 0.44;
  options.minSize = 0.35;
  options.initialSize = 0.44;
  options.contentPadding = QMargins(16, 8, 16, 16);
  _sheet = new GlassBottomSheet(options, _content, this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(_sheet);
  // The cast undoes the int() in sections(), so each row's action has to stay a value of the enum.
  connect(_content, &CompactMenuView::actionChosen, this,
          [this](int action) { Q_EMIT picked(ExternalSourcePickerAction(action)); });
}

}  // namespace tamrix
