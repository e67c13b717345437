/*
 * Cuts a text into plain and linked segments in one pass of a single pattern. `at` holds the end
 * of the last link emitted, and whatever lies between it and the next accepted link becomes a
 * plain segment, so no text is lost apart from the scheme dropped from a shown web address.
 */
#include "features/notes/controllers/note_text_links.h"

#include <QRegularExpression>

namespace tamrix {

std::vector<NoteTextLinks::Segment> NoteTextLinks::segments(const QString& text) {
  static const QRegularExpression pattern(
      QStringLiteral(
          R"((?<web>(?:https?://|www\.)[^\s<>"]+)|(?<mail>[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+))"),
      QRegularExpression::CaseInsensitiveOption);
  std::vector<Segment> out;
  qsizetype at = 0;
  auto it = pattern.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    QString found = m.captured(0);
    // A sentence's full stop after an address stays text.
    while (found.endsWith(QLatin1Char('.'))) found.chop(1);
    if (found.isEmpty()) continue;
    QUrl url;
    QString shown = found;
    if (!m.captured(QStringLiteral("web")).isEmpty()) {
      const bool bare = found.startsWith(QLatin1String("www."), Qt::CaseInsensitive);
      url = QUrl(bare ? QStringLiteral("https://") + found : found, QUrl::StrictMode);
      if (!bare) shown = found.mid(found.indexOf(QLatin1String("://")) + 3);
    } else {
      url = QUrl(QStringLiteral("mailto:") + found, QUrl::StrictMode);
    }
    // `at` stays where it was, so a rejected match falls into the next plain run.
    if (!url.isValid()) continue;
    if (m.capturedStart() > at) out.push_back(Segment{text.mid(at, m.capturedStart() - at), {}});
    out.push_back(Segment{shown, url});
    at = m.capturedStart() + found.size();
  }
  if (at < text.size()) out.push_back(Segment{text.mid(at), {}});
  return out;
}

}  // namespace tamrix
