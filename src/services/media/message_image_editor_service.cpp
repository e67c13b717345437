/*
 * Awaits nothing and ignores the context, so the path comes straight back.
 */
#include "services/media/message_image_editor_service.h"

namespace tamrix {

QCoro::Task<std::optional<QString>> MessageImageEditorService::edit(QObject* context, QString path) {
  (void)context;
  co_return path;
}

}  // namespace tamrix
