#pragma once

#include "services/uploads/pending_upload.h"

#include <QObject>

namespace tamrix {

// The states of one queue entry as they change, for whoever watches it. Owned by the queue, which
// keeps it until the entry is removed; `closed` tells the watchers that no state will follow.
class UploadWatch : public QObject {
  Q_OBJECT
public:
  explicit UploadWatch(QString uuid, QObject* parent = nullptr) : QObject(parent), _uuid(std::move(uuid)) {}
  const QString& uuid() const { return _uuid; }

Q_SIGNALS:
  void changed(const tamrix::PendingUpload& entry);
  void closed();

private:
  QString _uuid;
};

}  // namespace tamrix
