#pragma once

#include <QCoroTask>
#include <QFileInfo>
#include <QString>

#include <optional>

namespace tamrix {

// The local file a stored path or file URI of an attachment names: an absolute path (trimmed) or
// a "file://" URI with a local path form; none for blank text, relative paths and other schemes.
// Whether the file exists is not checked. Throws `AppException` for a file URI with a host, a
// query or a fragment.
std::optional<QFileInfo> resolveLocalMediaFile(const std::optional<QString>& text);
// The same, only when the file exists.
QCoro::Task<std::optional<QFileInfo>> resolveExistingLocalMediaFile(std::optional<QString> text);

}  // namespace tamrix
