#pragma once

#include "services/uploads/upload_queue_service.h"

#include <QCoroTask>

namespace tamrix {

class ApiService;
struct ApiUploadOptions;

// The shape of `ApiService::uploadFile`.
using UploadFileFunction =
    std::function<QCoro::Task<Json>(QString endpoint, QString filePath, ApiUploadOptions options)>;

// The queue's runner over an upload function: the entry's file to its endpoint with a copy of its
// fields and the client's size-based time-out; progress goes to the queue. A missing file fails
// with "source_missing"; an answer with `ok` false fails with its `error` (or
// "upload_logical_failure"); an answer that is not a map comes back as {"raw": answer}.
UploadRunner createApiUploadRunner(UploadFileFunction uploadFile);
// The same over a client that may go away first (its uploads then fail as offline).
UploadRunner createApiUploadRunner(ApiService& api);

}  // namespace tamrix
