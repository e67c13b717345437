#pragma once

#include <QString>

#include <optional>

namespace tamrix {

// File names of 21 or more characters (UTF-16 units) shortened to exactly 20 with "…", keeping an
// extension of up to 11 letters readable; shorter names come back trimmed.
QString compactDisplayFileName(const std::optional<QString>& name);
// Whether `compactDisplayFileName` shortens the name (so the full one deserves a tooltip).
bool isCompactDisplayFileName(const QString& name);

}  // namespace tamrix
