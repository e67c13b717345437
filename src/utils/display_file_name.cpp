/*
 * Shortens long file names for display, by the same length limit in both functions.
 */
#include "utils/display_file_name.h"

namespace tamrix {

QString compactDisplayFileName(const std::optional<QString>& name) {
  if (!name) return {};
  const QString text = name->trimmed();
  if (text.size() < 21) return text;
  const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
  // A leading or final dot starts no extension. "quarterly-report-2024.pdf" keeps 15 characters,
  // "…" and ".pdf": 20 in all.
  const bool keepsExtension = dot > 0 && dot < text.size() - 1 && text.size() - dot < 13;
  const QString ellipsis = QStringLiteral("…");
  if (keepsExtension) {
    const QString extension = text.mid(dot);
    return text.left(19 - extension.size()) + ellipsis + extension;
  }
  return text.left(19) + ellipsis;
}

bool isCompactDisplayFileName(const QString& name) {
  const QString text = name.trimmed();
  return !text.isEmpty() && text.size() >= 21;
}

}  // namespace tamrix
