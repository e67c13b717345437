#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

namespace tamrix {

class ApiService;
struct ApiUploadOptions;

// The service's one upload endpoint, `POST /files/upload`: chat files and voices, shared and
// forwarded files, the notes' files, chat photos and the upload queue's entries all go up here, over
// QUIC where the routing sends uploads there and as multipart otherwise (the REST client decides),
// with the caller's fields, progress and time-out. Holds only a reference to the REST client, so a
// temporary serves one upload.
class FileUploadEndpoint {
public:
  // What a queued upload names as its endpoint when it names none.
  static QString path();

  explicit FileUploadEndpoint(ApiService& api) : _api(api) {}

  QCoro::Task<Json> upload(QString filePath) const;
  QCoro::Task<Json> upload(QString filePath, ApiUploadOptions options) const;

private:
  ApiService& _api;
};

}  // namespace tamrix
