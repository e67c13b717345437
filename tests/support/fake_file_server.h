#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "support/fake_service.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace tamrix::testing {

class FakeAuthServer;
class FakeQuicService;

// The service's file endpoints for the accounts of a `FakeAuthServer`: `POST /files/upload`
// (multipart over HTTP, and the "file_upload" exchange of the QUIC listener) stores the file for
// the uploading account and answers {"ok": true, "file": {"id", "url", "name", "size", "mime"}};
// `GET /files/<id>/download` gives the bytes to the uploader and to members of a chat that
// carries the file (the `carriesFile` question, answered by the chat server), with their
// Content-Length (one "Range" of bytes answered 206 with its Content-Range), 403 to anyone else
// and 404 for an unknown id. Tests script the next upload
// answers and the next download answers.
class FakeFileServer {
public:
  struct StoredFile {
    QString id;
    QString ownerSlot;
    QString name;
    QString mime;
    QByteArray bytes;
    Json fields = Json::object();  // the form fields, as text
    bool overQuic = false;
  };
  // What the next upload answers instead of storing the file normally.
  struct Script {
    enum class Kind { okFalse, missingFileId, failure, slow, body } kind = Kind::failure;
    int status = 500;              // failure
    std::optional<QString> error;  // okFalse: the `error` member (none: no member)
    int delayMs = 0;               // the answer comes this late (slow: after the file was stored)
    Json body = nullptr;           // body: the answer, once the file was stored
    Script after(int ms) const {
      Script later = *this;
      later.delayMs = ms;
      return later;
    }
  };
  static Script okFalse(std::optional<QString> error) { return {Script::Kind::okFalse, 200, std::move(error), 0}; }
  static Script missingFileId() { return {Script::Kind::missingFileId, 200, std::nullopt, 0}; }
  static Script failure(int status = 500) { return {Script::Kind::failure, status, std::nullopt, 0}; }
  static Script slow(int delayMs) { return {Script::Kind::slow, 200, std::nullopt, delayMs}; }
  static Script answering(Json body) { return {Script::Kind::body, 200, std::nullopt, 0, std::move(body)}; }

  // Whether `slot` is a member of a chat with a message that carries the file.
  using CarriesFile = std::function<bool(const QString& slot, const QString& fileId)>;

  explicit FakeFileServer(FakeAuthServer& auth) : _auth(auth) {}

  // Installs the routes; this object must outlive them.
  void install(FakeService& service, FakeQuicService* quic = nullptr);
  // The QUIC listener's "file_upload" exchange only (a listener started after `install`).
  void installQuic(FakeQuicService& quic);
  void setCarriesFile(CarriesFile carries) { _carries = std::move(carries); }
  // `POST /files/<id>/create-share-link` (for whoever may download the file) answers a
  // `share_url` that serves the bytes without authorisation for an hour of `clock` (the system
  // clock when none is set), 410 after.
  void setClock(Clock* clock) { _clock = clock; }
  static constexpr int64_t kShareLinkLifetimeMs = 60 * 60 * 1000;

  void script(std::vector<Script> answers);

  // What the next downloads of a stored file answer, once the caller may have it: the bytes
  // without a Content-Length (the body ends when the connection closes), the bytes with their
  // length `chunkBytes` at a time (the first at once, each next one when the test calls
  // `releaseChunk`), or 404 as if the file were gone.
  struct DownloadScript {
    enum class Kind { noLength, slow, notFound } kind = Kind::notFound;
    qint64 chunkBytes = 0;
  };
  static DownloadScript noLength() { return {DownloadScript::Kind::noLength, 0}; }
  static DownloadScript slowBody(qint64 chunkBytes) { return {DownloadScript::Kind::slow, chunkBytes}; }
  static DownloadScript notFound() { return {DownloadScript::Kind::notFound, 0}; }
  void scriptDownloads(std::vector<DownloadScript> answers);
  // Sends the next chunk of the slow body under way; false when none is waiting.
  bool releaseChunk();
  // Chunks of the slow body sent so far.
  int chunksSent() const { return _slow.sent; }
  // Stores a file as if `slot` had uploaded it; gives its id.
  QString addFile(const QString& slot, const QByteArray& bytes, const QString& name, const QString& mime = {});
  const StoredFile* file(const QString& id) const;
  const std::map<QString, StoredFile>& files() const { return _files; }
  // Upload requests that reached the service, scripted ones included.
  int uploadRequests() const { return _uploads; }
  int downloadRequests() const { return _downloads; }

  // The parts of a multipart/form-data body: (name, file name or empty, body).
  struct FormPart {
    QString name;
    QString fileName;
    QByteArray contentType;
    QByteArray body;
  };
  static std::vector<FormPart> parseMultipart(const RecordedRequest& request);

private:
  FakeResponse _upload(const RecordedRequest& request);
  FakeResponse _download(const RecordedRequest& request);
  // The part a "Range" header asks for (206 with its Content-Range, 416 past the end), else `whole`.
  static FakeResponse _ranged(const RecordedRequest& request, const QByteArray& bytes, FakeResponse whole);
  FakeResponse _createShareLink(const RecordedRequest& request);
  FakeResponse _shared(const RecordedRequest& request);
  int64_t _nowMs() const;
  // Stores or answers by script; `ok` false when the file was not stored.
  FakeResponse _accept(const QString& slot, StoredFile file);

  FakeAuthServer& _auth;
  CarriesFile _carries;
  std::deque<Script> _scripts;
  std::map<QString, StoredFile> _files;
  int _nextId = 1;
  int _uploads = 0;
  int _downloads = 0;
  struct ShareLink {
    QString fileId;
    int64_t expiresAtMs = 0;
  };
  std::map<QString, ShareLink> _shares;
  int _nextShare = 1;
  Clock* _clock = nullptr;
  FakeService* _service = nullptr;
  std::deque<DownloadScript> _downloadScripts;
  struct SlowBody {
    QPointer<QTcpSocket> socket;
    QByteArray rest;
    qint64 chunkBytes = 0;
    int sent = 0;
  } _slow;
};

}  // namespace tamrix::testing
