/*
 * Finds links in message text with one pattern and cuts the text at them. Each match first gives
 * up its trailing punctuation, and what remains is a link only if normalizeUrl accepts it. The
 * search for the first URL runs the same split, so both agree on what counts as a link.
 */
#include "services/media/link_previews/link_preview_service.h"

#include <QRegularExpression>
#include <QUrl>

namespace tamrix {

namespace {

// No word boundary: a link may begin inside a word.
const QRegularExpression& urlPattern() {
  static const QRegularExpression re(QStringLiteral(R"(((?:https?:\/\/|www\.|tamrix:\/\/)[^\s<>"]+))"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

bool isTrailingPunctuation(QChar c) {
  static const QString set = QStringLiteral(".,!?;:)]}'\"");
  return set.contains(c);
}

}  // namespace

std::optional<QString> LinkPreviewService::normalizeUrl(const QString& text) {
  QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  // Without a scheme QUrl would read the whole text as a path and find no host.
  if (t.startsWith(QLatin1String("www."))) t.prepend(QStringLiteral("https://"));
  const QUrl url(t, QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("tamrix")) {
    return std::nullopt;
  }
  return url.toString(QUrl::FullyEncoded);
}

QList<LinkTextSegment> LinkPreviewService::splitTextWithLinks(const QString& text) {
  QList<LinkTextSegment> out;
  if (text.isEmpty()) {
    out.append(LinkTextSegment{QString(QLatin1String("")), std::nullopt});
    return out;
  }
  qsizetype last = 0;
  auto it = urlPattern().globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    if (m.capturedStart() > last) out.append({text.mid(last, m.capturedStart() - last), std::nullopt});
    QString link = m.captured(0);
    qsizetype cut = link.size();
    while (cut > 0 && isTrailingPunctuation(link.at(cut - 1))) --cut;
    const QString trailing = link.mid(cut);
    link.truncate(cut);
    if (const auto normal = normalizeUrl(link)) {
      out.append({link, normal});
    } else if (!link.isEmpty()) {
      out.append({link, std::nullopt});
    }
    if (!trailing.isEmpty()) out.append({trailing, std::nullopt});
    last = m.capturedEnd();
  }
  if (last < text.size()) out.append({text.mid(last), std::nullopt});
  return out;
}

std::optional<QString> LinkPreviewService::extractFirstUrl(const QString& text) {
  for (const auto& segment : splitTextWithLinks(text)) {
    if (segment.url) return segment.url;
  }
  return std::nullopt;
}

}  // namespace tamrix
