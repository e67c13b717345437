#pragma once

#include <QCoroTask>
#include <QString>

#include <cstdint>

namespace tamrix {

// A verified package the program does not install by itself: it runs from a system install.
struct UpdateReadyNotice {
  QString version;
  QString file;
  int64_t sizeBytes = 0;
  QString sha256;
  // Where the running program is installed (the folder holding its bin/), empty when unknown.
  QString prefix;
  bool operator==(const UpdateReadyNotice&) const = default;
};

// Where the updater hands such an installer to the person: the window shows it in the file
// manager, copies its path and opens the ready dialog. Completes when the dialog is open.
class UpdateReadyPresenter {
public:
  virtual ~UpdateReadyPresenter() = default;
  virtual QCoro::Task<void> present(UpdateReadyNotice notice) = 0;
};

}  // namespace tamrix
