#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <map>

namespace tamrix::testing {

class FakeService;

// Profile pictures as a server stores them, served without authorisation under a path prefix
// ("/avatars/" by default) to GET and HEAD alike, with the validators an avatar cache checks: an
// `ETag` made from the stored bytes and the `Last-Modified` of the moment they were stored. A
// replaced picture therefore has a new ETag at the next HEAD; the same bytes stored again keep it.
class FakeAvatarHost {
public:
  // Installs the routes on `service`; this object must outlive them.
  void install(FakeService& service, const QString& prefix = QStringLiteral("/avatars/"));

  // Stores (or replaces) the picture at `path` ("/avatars/<name>").
  void put(const QString& path, const QByteArray& bytes, const QByteArray& mime = "image/png");
  bool remove(const QString& path) { return _stored.erase(path) > 0; }
  static QByteArray etagOf(const QByteArray& bytes);

  int fetches(const QString& path) const { return _count(_gets, path); }
  int heads(const QString& path) const { return _count(_heads, path); }

private:
  struct Stored {
    QByteArray bytes;
    QByteArray mime;
    QDateTime modified;
  };
  static int _count(const std::map<QString, int>& counts, const QString& path) {
    const auto it = counts.find(path);
    return it == counts.end() ? 0 : it->second;
  }

  std::map<QString, Stored> _stored;
  std::map<QString, int> _gets;
  std::map<QString, int> _heads;
};

}  // namespace tamrix::testing
