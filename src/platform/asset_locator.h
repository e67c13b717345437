#pragma once

#include <QString>
#include <QStringList>

namespace tamrix::platform {

// Where the program's own artwork lives: compiled into the Qt resources (`:/assets/...`), or in
// the installed data folder (`<prefix>/share/tamrix/assets/...`, next to the executable or in the
// system's data folders). Never relative to the working directory, which is the user's business.
class AssetLocator {
public:
  AssetLocator() = delete;

  // The readable file for an asset named like `assets/images/icon_default.png`; empty when the
  // program carries no such asset. An absolute path or a resource path is taken as it is.
  static QString locate(const QString& asset);
  // The folders searched after the resources, in order.
  static QStringList dataFolders();
};

}  // namespace tamrix::platform
