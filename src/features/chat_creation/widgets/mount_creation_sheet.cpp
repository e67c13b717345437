/*
 * Builds the bottom sheet around the given content and footer and makes it the single item of the
 * host's layout.
 */
#include "features/chat_creation/widgets/mount_creation_sheet.h"

#include "features/chat_creation/widgets/sheet_action_footer.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"

#include <QVBoxLayout>

namespace tamrix {

GlassBottomSheet* mountCreationSheet(QWidget* host, QWidget* content, SheetActionFooter* footer, GlassIcon icon,
                                     QString title, double maxSize) {
  GlassBottomSheet::Options options;
  options.icon = icon;
  options.title = std::move(title);
  options.maxSize = maxSize;
  options.minSize = 0.35;
  options.initialSize = 0.62;
  options.contentPadding = QMargins(16, 8, 16, 8);
  options.footer = footer;
  auto* sheet = new GlassBottomSheet(options, content, host);
  // The host must not have a layout yet, because Qt refuses a second one on the same widget. The
  // layout also makes the sheet follow the host's size.
  auto* outer = new QVBoxLayout(host);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(sheet);
  return sheet;
}

}  // namespace tamrix
