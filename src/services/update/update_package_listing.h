#pragma once

#include <QString>

#include <vector>

namespace tamrix {

// What a package holds, as `tar --list --verbose --quoting-style=c` tells it, checked before
// anything of it is extracted: every entry lies in one folder at the top of the archive, and no
// symbolic or hard link points out of that folder (an entry written through such a link would
// land wherever it points).
class UpdatePackageListing {
public:
  UpdatePackageListing() = delete;

  struct Entry {
    QChar type;    // '-' file, 'd' folder, 'l' symbolic link, 'h' hard link, or another kind
    QString name;  // as in the archive, "./" in front removed
    QString link;  // the target of a link
    bool operator==(const Entry&) const = default;
  };

  // The arguments that make `tar` print such a listing of `package`.
  static QStringList listArguments(const QString& package);
  // Throws `AppException` "Unexpected entry in the update package: …" on a line it cannot read.
  static std::vector<Entry> parse(const QString& listing);
  // The one top folder; throws `AppException` ("Unexpected entry in the update package: …", or
  // "The update package is empty") when an entry is of another kind than file, folder or link,
  // lies outside that folder, or links out of it.
  static QString topFolder(const std::vector<Entry>& entries);
};

}  // namespace tamrix
