#pragma once

#include "features/main_screen/controllers/update_files_pane_model.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace tamrix {

// The `updates` section of the split view: the files in the updater's folder with their state and
// the one action each allows, the available release when it is not on disk yet, and the
// updater's error. Without an updater only the files on disk are shown.
class UpdateFilesPane : public QWidget {
  Q_OBJECT
public:
  UpdateFilesPane(UpdateProvider* updates, QString folder, QWidget* parent = nullptr);

  const std::vector<UpdateLocalArtifact>& files() const { return _files; }
  // Reads the folder again and rebuilds.
  void reload();

private:
  void _rebuild();
  void _delete(const UpdateLocalArtifact& file);

  QPointer<UpdateProvider> _updates;
  QString _folder;
  std::vector<UpdateLocalArtifact> _files;
  QVBoxLayout* _rows = nullptr;
};

}  // namespace tamrix
