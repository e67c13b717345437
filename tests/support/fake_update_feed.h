#pragma once

#include "core/json.h"
#include "support/fake_service.h"
#include "support/update_signing_key.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace tamrix::testing {

// The update side of the loopback service: releases (from a folder given at start, added by tests
// or by the development-only `POST /dev/releases`) served as the public release catalog, the web
// site's `/downloads/` index, the package files themselves (HEAD, 200, one byte range answered 206
// with its Content-Range, 416 for a range past the end) with their signature files beside them
// (`<package>.sig`, `<package>.sha256`), and the API's update check. Size and SHA-256 come from the
// bytes. Tests script what the next file downloads do: drop the connection after some bytes, stall
// after some bytes, or ignore the range.
class FakeUpdateFeed {
public:
  struct Release {
    QString version;
    int64_t build = 0;
    QByteArray bytes;  // in memory, or
    QString path;      // a file on disk (large images stream from it)
    bool available = true;
    // The release's signature files; when empty, those of a file's folder (`<path>.sig`, as the
    // release step writes them), else the feed's signing key's, else none (an unsigned release).
    QByteArray checksum;
    QByteArray signature;
    static Release of(QString version, int64_t build, QByteArray bytes) {
      Release release;
      release.version = std::move(version);
      release.build = build;
      release.bytes = std::move(bytes);
      return release;
    }
    QString fileName() const { return QStringLiteral("tamrix-linux-x86_64-v") + version + QStringLiteral(".tar.gz"); }
  };
  struct Script {
    enum class Kind { dropAfter, stallAfter, ignoreRange, status } kind = Kind::dropAfter;
    int64_t bytes = 0;  // dropAfter, stallAfter: how many body bytes go out first
    int status = 500;   // status
  };
  static Script dropAfter(int64_t bytes) { return {Script::Kind::dropAfter, bytes}; }
  static Script stallAfter(int64_t bytes) { return {Script::Kind::stallAfter, bytes}; }
  static Script ignoringRange() { return {Script::Kind::ignoreRange}; }
  static Script failing(int status) { return {Script::Kind::status, 0, status}; }

  // Installs the routes; this object must outlive them.
  void install(FakeService& service);
  // Every "tamrix-linux-x86_64-v<version>.tar.gz" (build 0) of `folder`; the count found.
  int loadFolder(const QString& folder);
  void addRelease(Release release) { _releases.push_back(std::move(release)); }
  // Signs the releases that bring no signature of their own with `key` (none: they go unsigned).
  void signWith(const UpdateSigningKey* key) { _signer = key; }
  void clearReleases() { _releases.clear(); }

  // The catalog's answer instead of the one built from the releases (null: built again).
  void setCatalog(Json body) { _catalog = std::move(body); }
  void failCatalog(int status) { _catalogStatus = status; }
  // The index page's text instead of the one built from the releases.
  void setIndexPage(std::optional<QByteArray> page) { _indexPage = std::move(page); }
  // HEAD answers leave out Content-Length.
  void setHeadWithoutLength(bool without) { _headWithoutLength = without; }
  void script(std::vector<Script> next);

  QString downloadUrl(const Release& release) const;
  static QString sha256Of(const QByteArray& bytes);
  static QString sha256OfFile(const QString& path);
  // Connections held open by a stall; closing them ends the stalled answers.
  void releaseStalls();

private:
  Json _catalogJson() const;
  QByteArray _indexHtml() const;
  FakeResponse _file(const RecordedRequest& request);
  FakeResponse _apiCheck(const RecordedRequest& request) const;
  FakeResponse _signatureFile(const QString& name) const;
  const Release* _find(const QString& fileName) const;

  FakeService* _service = nullptr;
  std::vector<Release> _releases;
  std::deque<Script> _scripts;
  Json _catalog = nullptr;
  int _catalogStatus = 200;
  std::optional<QByteArray> _indexPage;
  bool _headWithoutLength = false;
  const UpdateSigningKey* _signer = nullptr;
  std::vector<QPointer<QTcpSocket>> _stalled;
  // Digests of image files by "path|size|modified", so a catalog request does not hash them again.
  mutable std::map<QString, QString> _fileDigests;
};

}  // namespace tamrix::testing
