#pragma once

#include "services/media/link_previews/link_preview_data.h"

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrix {

// Reads the preview of a web page from its meta tags and title in time linear in the page: no
// backtracking pattern runs over the page text, whose sender is anyone on the web. It gives what
// the meta and title patterns of the preview rules would give: letter case ignored, a `<meta` tag
// reaching to its first ">", the attribute pair before `content` first and after it second.
class LinkPageScanner {
public:
  static constexpr int kTitleLimit = 120;
  static constexpr int kDescriptionLimit = 220;
  static constexpr int kSiteNameLimit = 60;

  explicit LinkPageScanner(QStringView html);

  // The raw `content` of the first `<meta` tag whose `attribute` has the quoted `value` (both in
  // lower case here), or none.
  std::optional<QString> meta(std::string_view attribute, std::string_view value) const;
  // The raw text of the first `<title>` element, or none.
  std::optional<QString> title() const;

  // The preview of the page `pageUrl` (normalised) from its text; none when it has no title,
  // description or picture, or when a decimal character reference lies beyond Unicode.
  static std::optional<LinkPreviewData> extract(const QString& pageUrl, QStringView html);

  // "&amp;" first, then the other five named references, then decimal ones; none when a decimal
  // reference names no Unicode character (a run of digits too long for 64 bits stays as it is).
  static std::optional<QString> decodeEntities(const QString& text);
  // Entities decoded, whitespace runs made one space, trimmed; longer than `limit` becomes its
  // first `limit` − 1 characters and "…". Empty gives none; `ok` goes false on a bad reference.
  static std::optional<QString> normalizeText(const std::optional<QString>& text, int limit, bool& ok);
  // The picture address against the page: relative, root-relative and scheme-relative references
  // resolved, absolute ones kept.
  static std::optional<QString> resolveAgainst(const QUrl& page, const std::optional<QString>& candidate, bool& ok);

private:
  struct Pair {
    qsizetype end = -1;  // just past the closing quote
  };
  struct Content {
    qsizetype valueBegin = -1;
    qsizetype valueEnd = -1;
    qsizetype end = -1;  // just past the closing quote
  };
  // The first `attribute = "value"` starting in [from, to).
  Pair _pair(qsizetype from, qsizetype to, std::string_view attribute, std::string_view value) const;
  // The first well-formed `content = "…"` starting in [from, to).
  Content _content(qsizetype from, qsizetype to) const;
  qsizetype _find(std::string_view needle, qsizetype from, qsizetype to) const;
  qsizetype _skipSpace(qsizetype at) const;

  QStringView _html;
  // The page with ASCII letters in lower case and every other non-ASCII unit as 0x80, one byte
  // per UTF-16 unit, so positions are shared and searches run over bytes.
  std::string _folded;
  // Each `<meta` that follows a ">" (or the start) with the first ">" after it: a later `<meta`
  // before the same ">" can match only where this one matches too.
  std::vector<std::pair<qsizetype, qsizetype>> _metaRuns;
};

}  // namespace tamrix
