/*
 * Turns an upload function into the runner that the queue calls for each attempt: it checks the
 * local file, hands over the entry's fields and name, and sorts the answer into a result or an
 * exception. The overload for a client wraps that client in a guarded pointer and then takes the
 * same path, so both runners judge answers alike. Failures leave as exceptions, which reach the
 * caller when it awaits the task.
 */
#include "services/uploads/api_upload_runner.h"

#include "core/errors/api_exceptions.h"
#include "core/errors/app_exception.h"
#include "services/api/api_service.h"

#include <QFileInfo>
#include <QPointer>

namespace tamrix {
namespace {

QCoro::Task<Json> runUpload(UploadFileFunction uploadFile, PendingUpload entry, UploadProgress onProgress) {
  const QFileInfo file(entry.filePath);
  if (!file.exists() || !file.isFile()) {
    throw AppException(QStringLiteral("FileSystemException: source_missing, path = '%1'").arg(entry.filePath));
  }
  ApiUploadOptions options;
  if (entry.fields) options.fields = *entry.fields;
  options.fileName = entry.fileName;
  options.onProgress = [onProgress](qint64 sent, qint64 total) {
    if (onProgress) onProgress(sent, total);
  };
  auto uploading = uploadFile(entry.endpoint, entry.filePath, options);
  Json answer = co_await uploading;
  if (!answer.is_object()) co_return Json{{"raw", answer}};
  const auto ok = answer.find("ok");
  // Only a boolean false counts as a refusal: {"ok": 0} or an answer without `ok` is returned as a
  // success.
  if (ok != answer.end() && ok->is_boolean() && !ok->get<bool>()) {
    const auto error = answer.find("error");
    QString message = QStringLiteral("upload_logical_failure");
    if (error != answer.end() && !error->is_null()) {
      message = error->is_string() ? toQString(error->get<std::string>()) : QString::fromUtf8(dumpJson(*error));
    }
    throw AppException(message);
  }
  co_return answer;
}

QCoro::Task<Json> uploadThrough(QPointer<ApiService> api, QString endpoint, QString filePath,
                                ApiUploadOptions options) {
  // The QPointer turns null when the client is destroyed, so an attempt begun after that throws
  // here instead of calling a dead object.
  if (!api) throw ApiServiceOfflineException();
  auto uploading = api->uploadFile(endpoint, filePath, options);
  Json answer = co_await uploading;
  co_return answer;
}

}  // namespace

UploadRunner createApiUploadRunner(UploadFileFunction uploadFile) {
  return [uploadFile](PendingUpload entry, UploadProgress onProgress) {
    return runUpload(uploadFile, std::move(entry), std::move(onProgress));
  };
}

UploadRunner createApiUploadRunner(ApiService& api) {
  QPointer<ApiService> guarded(&api);
  return createApiUploadRunner([guarded](QString endpoint, QString filePath, ApiUploadOptions options) {
    return uploadThrough(guarded, std::move(endpoint), std::move(filePath), std::move(options));
  });
}

}  // namespace tamrix
