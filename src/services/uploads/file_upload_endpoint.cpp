/*
 * Sends a file to one fixed path through the REST client; the shorter overload passes no options
 * of its own.
 */
#include "services/uploads/file_upload_endpoint.h"

#include "services/api/api_service.h"

namespace tamrix {

QString FileUploadEndpoint::path() { return QStringLiteral("/files/upload"); }

QCoro::Task<Json> FileUploadEndpoint::upload(QString filePath) const {
  return _api.uploadFile(path(), std::move(filePath));
}

QCoro::Task<Json> FileUploadEndpoint::upload(QString filePath, ApiUploadOptions options) const {
  return _api.uploadFile(path(), std::move(filePath), std::move(options));
}

}  // namespace tamrix
