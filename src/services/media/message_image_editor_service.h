#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

class QObject;

namespace tamrix {

// The crop step offered for a freshly taken photo. A desktop has no cropper of its own: `edit`
// gives the file back unchanged, at once and without any view.
class MessageImageEditorService {
public:
  MessageImageEditorService() = delete;
  // The edited file, or none when the user cancelled.
  static QCoro::Task<std::optional<QString>> edit(QObject* context, QString path);
};

}  // namespace tamrix
