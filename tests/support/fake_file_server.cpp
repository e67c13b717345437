/*
 * Stores uploaded files in memory and serves them back by id or through expiring share links.
 * Uploads come in as multipart HTTP or over QUIC; both paths check the token, build a stored file
 * and meet in one accept step, which applies the scripted upload answers and assigns the id.
 * Downloads have a script queue of their own, which can drop the length, slow the body down or
 * deny the file. A slow download sends its first piece by itself and then depends on the test to
 * release the others.
 */
#include "support/fake_file_server.h"

#include "support/fake_auth_server.h"
#include "support/fake_quic_service.h"

#include <QUrl>

#include <algorithm>

namespace tamrix::testing {
namespace {

FakeResponse error(int status, const char* detail) { return FakeResponse::json(Json{{"detail", detail}}, status); }

// A Content-Disposition parameter ("name", "filename") of a part header.
QString parameter(const QByteArray& disposition, const QByteArray& key) {
  // The marker includes the opening quote, so just quoted values are found.
  const QByteArray marker = key + "=\"";
  qsizetype at = 0;
  while ((at = disposition.indexOf(marker, at)) >= 0) {
    // "name=" must not match the tail of "filename=".
    if (at == 0 || disposition[at - 1] == ' ' || disposition[at - 1] == ';') {
      const qsizetype start = at + marker.size();
      const qsizetype end = disposition.indexOf('"', start);
      return QUrl::fromPercentEncoding(disposition.mid(start, end - start));
    }
    at += marker.size();
  }
  return {};
}

}  // namespace

// Walks from delimiter to delimiter and returns the parts in body order. A missing boundary gives
// no parts, and a body cut off in the middle gives those completed before the cut.
std::vector<FakeFileServer::FormPart> FakeFileServer::parseMultipart(const RecordedRequest& request) {
  const QByteArray type = request.header("Content-Type");
  const qsizetype at = type.indexOf("boundary=");
  std::vector<FormPart> parts;
  if (at < 0) return parts;
  // Skips the 9 characters of "boundary=" and takes the rest of the header, so the boundary has to
  // be its last parameter.
  QByteArray boundary = type.mid(at + 9);
  if (boundary.startsWith('"')) boundary = boundary.mid(1, boundary.size() - 2);
  const QByteArray delimiter = "--" + boundary;
  qsizetype pos = request.body.indexOf(delimiter);
  while (pos >= 0) {
    pos += delimiter.size();
    // A delimiter followed by "--" closes the form; otherwise the two bytes skipped next are its
    // line end.
    if (request.body.mid(pos, 2) == "--") break;
    pos += 2;
    const qsizetype headEnd = request.body.indexOf("\r\n\r\n", pos);
    // The line break before a delimiter belongs to the delimiter and not to the content, so it is
    // part of the search. This also keeps the boundary text in the middle of a line from ending a
    // part.
    const qsizetype next = headEnd < 0 ? -1 : request.body.indexOf("\r\n" + delimiter, headEnd);
    if (headEnd < 0 || next < 0) break;
    FormPart part;
    for (const QByteArray& line : request.body.mid(pos, headEnd - pos).split('\n')) {
      const QByteArray trimmed = line.trimmed();
      if (trimmed.toLower().startsWith("content-disposition:")) {
        // 20 is the length of "content-disposition:", and 13 below that of "content-type:". Names
        // are compared in lower case, but the value is cut from the original line and keeps its
        // case.
        const QByteArray disposition = trimmed.mid(20).trimmed();
        part.name = parameter(disposition, "name");
        part.fileName = parameter(disposition, "filename");
      }
      if (trimmed.toLower().startsWith("content-type:")) part.contentType = trimmed.mid(13).trimmed();
    }
    // The 4 bytes are the blank line after the headers. With `headEnd` at 50 and `next` at 60, the
    // content is the 6 bytes from 54.
    part.body = request.body.mid(headEnd + 4, next - headEnd - 4);
    parts.push_back(part);
    // Steps over the line break to stand on the delimiter, as the top of the loop expects.
    pos = next + 2;
  }
  return parts;
}

void FakeFileServer::install(FakeService& service, FakeQuicService* quic) {
  service.on("POST", "/api/v1/files/upload", [this](const RecordedRequest& request) { return _upload(request); });
  service.on("GET", "/api/v1/files/*", [this](const RecordedRequest& request) { return _download(request); });
  // An upload must reach its own route above: here it would get 404, because `_createShareLink`
  // wants two path segments after the prefix and "upload" is one.
  service.on("POST", "/api/v1/files/*", [this](const RecordedRequest& request) { return _createShareLink(request); });
  service.on("GET", "/shared/*", [this](const RecordedRequest& request) { return _shared(request); });
  _service = &service;
  if (quic) installQuic(*quic);
}

void FakeFileServer::installQuic(FakeQuicService& quic) {
  quic.on("file_upload", "*", "/api/v1/files/upload", [this](const QuicExchange& exchange) {
    // Counted before any check, as in `_upload`, so refused attempts are included in the number.
    ++_uploads;
    const auto slot = _auth.slotOfToken(QString::fromStdString(exchange.auth.value("token", "")));
    FakeQuicResponse out;
    if (!slot) return FakeQuicResponse::json(Json{{"detail", FakeAuthServer::kInvalidToken}}, 401);
    StoredFile file;
    file.name = QString::fromStdString(exchange.request.value("filename", ""));
    file.mime = QString::fromStdString(exchange.request.value("content_type", ""));
    // The listener keeps the first MiB of a body: a larger file is refused rather than stored cut.
    if (exchange.bodyBytes > exchange.body.size()) {
      return FakeQuicResponse::json(Json{{"detail", "file larger than the loopback listener keeps"}}, 413);
    }
    file.bytes = exchange.body;
    file.fields = exchange.request.value("fields", Json::object());
    file.overQuic = true;
    // Status, body and delay are copied over one by one; anything else set on the HTTP answer does
    // not reach the QUIC client.
    const FakeResponse answer = _accept(*slot, std::move(file));
    out.status = answer.status;
    out.body = answer.body;
    out.delayMs = answer.delayMs;
    return out;
  });
}

void FakeFileServer::script(std::vector<Script> answers) {
  for (auto& answer : answers) _scripts.push_back(std::move(answer));
}

// Puts a file in place without an upload: the counter and the scripted answers are untouched. Ids
// come from the same counter as those of uploads, so the two cannot collide.
QString FakeFileServer::addFile(const QString& slot, const QByteArray& bytes, const QString& name,
                                const QString& mime) {
  StoredFile file;
  file.id = QStringLiteral("file-%1").arg(_nextId++);
  file.ownerSlot = slot;
  file.name = name;
  file.mime = mime;
  file.bytes = bytes;
  // Copied first, because the file and the id inside it are moved into the map on the next line.
  const QString id = file.id;
  _files.emplace(id, std::move(file));
  return id;
}

const FakeFileServer::StoredFile* FakeFileServer::file(const QString& id) const {
  auto it = _files.find(id);
  return it == _files.end() ? nullptr : &it->second;
}

FakeResponse FakeFileServer::_upload(const RecordedRequest& request) {
  ++_uploads;
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return error(401, FakeAuthServer::kInvalidToken);
  StoredFile file;
  bool hasFile = false;
  for (const FormPart& part : parseMultipart(request)) {
    // The part named "file" is the content and the others become text fields, where a repeated
    // name keeps its last value.
    if (part.name == QLatin1String("file")) {
      file.name = part.fileName;
      file.bytes = part.body;
      hasFile = true;
    } else {
      file.fields[toStd(part.name)] = part.body.toStdString();
    }
  }
  // The flag tells a missing file part from an empty one: a file of zero bytes is accepted.
  if (!hasFile) return error(422, FakeAuthServer::kBadRequest);
  // `file_mime` wins over `mime_type`, and with neither the type is empty. The part's own content
  // type is not consulted.
  file.mime = QString::fromStdString(file.fields.value("file_mime", file.fields.value("mime_type", "")));
  return _accept(*slot, std::move(file));
}

// Uses up one scripted answer per upload that got this far. The failure and okFalse kinds return
// before an id is assigned, so nothing is stored and the numbering has no gap: if the next id is
// file-3, it still is after a scripted failure.
FakeResponse FakeFileServer::_accept(const QString& slot, StoredFile file) {
  std::optional<Script> scripted;
  if (!_scripts.empty()) {
    scripted = _scripts.front();
    _scripts.pop_front();
  }
  if (scripted && scripted->kind == Script::Kind::failure) {
    return FakeResponse::json(Json{{"detail", "upload failed"}}, scripted->status).after(scripted->delayMs);
  }
  if (scripted && scripted->kind == Script::Kind::okFalse) {
    Json body{{"ok", false}};
    if (scripted->error) body["error"] = toStd(*scripted->error);
    return FakeResponse::json(body).after(scripted->delayMs);
  }
  file.id = QStringLiteral("file-%1").arg(_nextId++);
  file.ownerSlot = slot;
  const QString id = file.id;
  // Built before the file is moved into the map, since it reads the name, size and type from it.
  Json answer{{"ok", true},
              {"file", Json{{"id", toStd(id)},
                            {"url", toStd(QStringLiteral("/api/v1/files/%1/download").arg(id))},
                            {"name", toStd(file.name)},
                            {"size", file.bytes.size()},
                            {"mime", toStd(file.mime)}}}};
  // The file is stored even when the script then strips the id or replaces the whole body, so the
  // upload took place although the client's answer does not show it.
  _files.emplace(id, std::move(file));
  if (scripted && scripted->kind == Script::Kind::missingFileId) answer["file"].erase("id");
  if (scripted && scripted->kind == Script::Kind::body) answer = scripted->body;
  FakeResponse response = FakeResponse::json(answer);
  if (scripted) response.after(scripted->delayMs);
  return response;
}

FakeResponse FakeFileServer::_ranged(const RecordedRequest& request, const QByteArray& bytes, FakeResponse whole) {
  // One range "bytes=<first>-[<last>]"; anything else is answered whole, as servers may.
  const QByteArray range = request.header("Range").trimmed();
  if (!range.startsWith("bytes=") || range.contains(',')) return whole;
  const QList<QByteArray> ends = range.mid(6).split('-');
  // "bytes=0-99" splits into "0" and "99". A suffix range such as "bytes=-500" has an empty first
  // half and is answered whole.
  if (ends.size() != 2 || ends[0].isEmpty()) return whole;
  bool firstOk = false;
  const qint64 first = ends[0].toLongLong(&firstOk);
  bool lastOk = true;
  // An open end means up to the last byte: "bytes=4-" on 10 bytes becomes 4 to 9, so 6 bytes with
  // the header "bytes 4-9/10".
  qint64 last = ends[1].isEmpty() ? bytes.size() - 1 : ends[1].toLongLong(&lastOk);
  if (!firstOk || !lastOk || first < 0 || last < first) return whole;
  if (first >= bytes.size()) {
    FakeResponse none = FakeResponse::text({}, 416, "application/octet-stream");
    none.withHeader("Content-Range", "bytes */" + QByteArray::number(bytes.size()));
    return none;
  }
  // An end past the file is cut back: "bytes=8-99" on 10 bytes returns the 2 bytes 8 and 9.
  last = std::min<qint64>(last, bytes.size() - 1);
  FakeResponse part = FakeResponse::text(bytes.mid(first, last - first + 1), 206, "application/octet-stream");
  part.withHeader("Content-Range", "bytes " + QByteArray::number(first) + "-" + QByteArray::number(last) + "/" +
                                       QByteArray::number(bytes.size()));
  return part;
}

FakeResponse FakeFileServer::_download(const RecordedRequest& request) {
  ++_downloads;
  const QStringList parts = request.path.mid(QStringLiteral("/api/v1/files/").size()).split('/');
  if (parts.size() != 2 || parts[1] != QLatin1String("download")) return error(404, "Not Found");
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return error(401, FakeAuthServer::kInvalidToken);
  const StoredFile* stored = file(parts[0]);
  if (!stored) return error(404, "Файл не найден");
  // Someone other than the owner gets in just when `_carries` is set and agrees for this account
  // and file.
  if (stored->ownerSlot != *slot && !(_carries && _carries(*slot, stored->id)))
    return error(403, "Нет доступа к файлу");
  FakeResponse response = FakeResponse::text(stored->bytes, 200, "application/octet-stream");
  // Range headers count just while no download is scripted. The script is taken after the access
  // checks, so a request refused with 401, 403 or 404 above leaves the queue as it was.
  if (_downloadScripts.empty()) return _ranged(request, stored->bytes, std::move(response));
  const DownloadScript scripted = _downloadScripts.front();
  _downloadScripts.pop_front();
  switch (scripted.kind) {
    case DownloadScript::Kind::notFound:
      return error(404, "Файл не найден");
    case DownloadScript::Kind::noLength:
      // No length is set here, so the client learns where the body ends from the closed
      // connection. The bytes are captured by value because the stream runs after this method has
      // returned.
      response.stream = [bytes = stored->bytes](QTcpSocket* socket) {
        socket->write(bytes);
        socket->disconnectFromHost();
      };
      return response;
    case DownloadScript::Kind::slow:
      response.withHeader("Content-Length", QByteArray::number(stored->bytes.size()));
      // The chunk is at least 1 byte, since with 0 each release would send nothing and never
      // finish.
      response.stream = [this, bytes = stored->bytes,
                         chunk = std::max<qint64>(1, scripted.chunkBytes)](QTcpSocket* socket) {
        // There is one slot for a slow body, so a second slow download takes the place of an
        // unfinished one. Run them one at a time.
        _slow = SlowBody{socket, bytes, chunk, 0};
        releaseChunk();
      };
      return response;
  }
  return response;
}

void FakeFileServer::scriptDownloads(std::vector<DownloadScript> answers) {
  for (auto& answer : answers) _downloadScripts.push_back(answer);
}

// Returns false when there is nothing left to send. For 10 bytes in chunks of 4 the pieces are 4,
// 4 and 2: the download sends the first, two calls return true, and a third returns false. The
// connection is closed together with the last piece.
bool FakeFileServer::releaseChunk() {
  if (!_slow.socket || _slow.rest.isEmpty()) return false;
  _slow.socket->write(_slow.rest.left(_slow.chunkBytes));
  _slow.rest.remove(0, _slow.chunkBytes);
  ++_slow.sent;
  if (_slow.rest.isEmpty()) _slow.socket->disconnectFromHost();
  return true;
}

int64_t FakeFileServer::_nowMs() const { return (_clock ? *_clock : Clock::system()).nowMs(); }

FakeResponse FakeFileServer::_createShareLink(const RecordedRequest& request) {
  const QStringList parts = request.path.mid(QStringLiteral("/api/v1/files/").size()).split('/');
  if (parts.size() != 2 || parts[1] != QLatin1String("create-share-link")) return error(404, "Not Found");
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return error(401, FakeAuthServer::kInvalidToken);
  const StoredFile* stored = file(parts[0]);
  if (!stored) return error(404, "Файл не найден");
  // The same access rule as for a download, so a link can be made by anyone who could fetch the
  // file.
  if (stored->ownerSlot != *slot && !(_carries && _carries(*slot, stored->id)))
    return error(403, "Нет доступа к файлу");
  const QString token = QStringLiteral("share-%1").arg(_nextShare++);
  // The expiry is fixed as a point in time when the link is made. Each call makes a new token, and
  // earlier links keep their own expiry.
  _shares[token] = ShareLink{stored->id, _nowMs() + kShareLinkLifetimeMs};
  return FakeResponse::json(Json{{"share_url", toStd(_service->baseUrl() + QStringLiteral("/shared/") + token)}});
}

// Needs no sign-in: the token in the path is enough. Ranges and download scripts do not apply
// here, and the download counter does not move.
FakeResponse FakeFileServer::_shared(const RecordedRequest& request) {
  const QString token = request.path.mid(QStringLiteral("/shared/").size());
  auto it = _shares.find(token);
  if (it == _shares.end()) return error(404, "Not Found");
  // The link is already dead at the exact expiry time. It stays in the map, so it goes on
  // answering 410, while an unknown token gets 404.
  if (_nowMs() >= it->second.expiresAtMs) return error(410, "Ссылка истекла");
  const StoredFile* stored = file(it->second.fileId);
  if (!stored) return error(404, "Файл не найден");
  return FakeResponse::text(stored->bytes, 200, "application/octet-stream");
}

}  // namespace tamrix::testing
