#pragma once

#include <QString>

#include <optional>

namespace tamrix {

// An id as one percent-encoded path segment; nullopt for an empty id, "." or "..", which would
// address another resource than the one named.
std::optional<QString> encodeUrlPathSegment(const QString& id);

}  // namespace tamrix
