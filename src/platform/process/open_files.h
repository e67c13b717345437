#pragma once

#include <QStringList>

namespace tamrix::platform {

// The files this process holds open right now (a player reading a video, a writer), as canonical
// paths: what a clean-up of a folder must leave alone while it is in use.
class OpenFiles {
public:
  OpenFiles() = delete;

  // From the process's own descriptor table; empty where the system does not show it.
  static QStringList ofThisProcess();
};

}  // namespace tamrix::platform
