#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tamrix {

// One run of a message text: plain characters, or a link with its normal form.
struct LinkTextSegment {
  QString text;                // never null; the segments joined give back the text
  std::optional<QString> url;  // the normalised URL of a link segment; none for plain text

  bool isLink() const { return url.has_value(); }
  bool operator==(const LinkTextSegment&) const = default;
};

// Finds the links of message text and cuts it into plain and link segments for display. Static:
// the link pattern is compiled once per process.
class LinkPreviewService {
public:
  LinkPreviewService() = delete;

  // The canonical form of a link (http, https or tamrix, with a host), or none.
  static std::optional<QString> normalizeUrl(const QString& text);
  // Never empty; an empty text is one empty plain segment. Trailing punctuation of a match
  // follows it as a plain segment; adjacent plain segments are not merged.
  static QList<LinkTextSegment> splitTextWithLinks(const QString& text);
  // The normalised URL of the first link segment, or none.
  static std::optional<QString> extractFirstUrl(const QString& text);
};

}  // namespace tamrix
