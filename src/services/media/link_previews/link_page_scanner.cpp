/*
 * Turns the text of a page into preview data. The constructor makes a lower-case byte copy of the
 * same length and notes where the meta tags lie; searches run over that copy, and the values found
 * are cut from the original text at the same positions. For each field the candidates are read in
 * order of preference, the first that is not blank is chosen, and its entities are decoded before
 * it is shortened or resolved as an address. A bad character reference in a chosen value clears a
 * flag shared by the fields, which drops the whole preview.
 */
#include "services/media/link_previews/link_page_scanner.h"

#include <limits>

namespace tamrix {

namespace {

bool isQuote(char c) { return c == '"' || c == '\''; }
bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Replaces every `from` by `to`, left to right, in one pass.
void replaceAll(QString& text, QLatin1String from, QLatin1String to) { text.replace(from, to); }

// Text of spaces alone counts as empty, so a blank tag gives way to the next candidate.
std::optional<QString> firstNonEmpty(std::initializer_list<std::optional<QString>> values) {
  for (const auto& v : values) {
    if (!v) continue;
    const QString t = v->trimmed();
    if (!t.isEmpty()) return t;
  }
  return std::nullopt;
}

}  // namespace

// Only a view of the page is kept, so the text behind `html` must outlive the scanner.
LinkPageScanner::LinkPageScanner(QStringView html) : _html(html) {
  _folded.resize(static_cast<size_t>(html.size()));
  for (qsizetype i = 0; i < html.size(); ++i) {
    const char16_t u = html[i].unicode();
    char c = u < 0x80 ? static_cast<char>(u) : static_cast<char>(0x80);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    _folded[static_cast<size_t>(i)] = c;
  }
  const qsizetype n = html.size();
  qsizetype at = 0;
  while (at < n) {
    const qsizetype start = _find("<meta", at, n);
    if (start < 0) break;
    qsizetype end = _find(">", start + 5, n);
    // A tag that is never closed reaches to the end of the page.
    if (end < 0) end = n;
    _metaRuns.emplace_back(start, end);
    at = end + 1;
  }
}

// The needle must lie wholly inside [from, to), but the result counts from the start of the page,
// so it can be used in `_html` as well.
qsizetype LinkPageScanner::_find(std::string_view needle, qsizetype from, qsizetype to) const {
  if (from >= to) return -1;
  const std::string_view window(_folded.data() + from, static_cast<size_t>(to - from));
  const size_t at = window.find(needle);
  return at == std::string_view::npos ? -1 : from + static_cast<qsizetype>(at);
}

qsizetype LinkPageScanner::_skipSpace(qsizetype at) const {
  const qsizetype n = static_cast<qsizetype>(_folded.size());
  while (at < n && isAsciiSpace(_folded[static_cast<size_t>(at)])) ++at;
  return at;
}

// Only the attribute name has to lie before `to`; the spaces, "=" and value after it are bounded
// by the page end alone. A candidate that fails a step is left and the search goes on one
// character later. Since the comparison runs on the folded copy, a `value` with capitals would
// never match.
LinkPageScanner::Pair LinkPageScanner::_pair(qsizetype from, qsizetype to, std::string_view attribute,
                                             std::string_view value) const {
  const qsizetype n = static_cast<qsizetype>(_folded.size());
  for (qsizetype at = _find(attribute, from, to); at >= 0; at = _find(attribute, at + 1, to)) {
    qsizetype j = _skipSpace(at + static_cast<qsizetype>(attribute.size()));
    if (j >= n || _folded[static_cast<size_t>(j)] != '=') continue;
    j = _skipSpace(j + 1);
    if (j >= n || !isQuote(_folded[static_cast<size_t>(j)])) continue;
    ++j;
    const auto len = static_cast<qsizetype>(value.size());
    // The sum may not even equal `n`, because the closing quote needs one more character after the
    // value.
    if (j + len >= n || std::string_view(_folded.data() + j, value.size()) != value) continue;
    if (!isQuote(_folded[static_cast<size_t>(j + len)])) continue;
    return Pair{j + len + 1};
  }
  return {};
}

LinkPageScanner::Content LinkPageScanner::_content(qsizetype from, qsizetype to) const {
  const qsizetype n = static_cast<qsizetype>(_folded.size());
  for (qsizetype at = _find("content", from, to); at >= 0; at = _find("content", at + 1, to)) {
    qsizetype j = _skipSpace(at + 7);
    if (j >= n || _folded[static_cast<size_t>(j)] != '=') continue;
    j = _skipSpace(j + 1);
    if (j >= n || !isQuote(_folded[static_cast<size_t>(j)])) continue;
    const qsizetype begin = j + 1;
    // The value stops at the first quote of either kind; a value may hold ">". Values of two
    // candidates never overlap: the later one opens with a quote that ends the earlier.
    qsizetype end = begin;
    while (end < n && !isQuote(_folded[static_cast<size_t>(end)])) ++end;
    if (end >= n) return {};  // no closing quote anywhere after: no later candidate closes either
    // An empty value is passed over, so a later `content` in the range can still be found.
    if (end == begin) continue;
    return Content{begin, end, end + 1};
  }
  return {};
}

// Two passes over all tags: a tag with the pair before `content` wins even over an earlier tag
// that has them the other way round.
std::optional<QString> LinkPageScanner::meta(std::string_view attribute, std::string_view value) const {
  const qsizetype n = static_cast<qsizetype>(_folded.size());
  // The pair, then `content` later in the same tag.
  for (const auto& [start, end] : _metaRuns) {
    const Pair pair = _pair(start + 5, end, attribute, value);
    if (pair.end < 0) continue;
    const Content content = _content(pair.end, end);
    if (content.end < 0) continue;
    return _html.sliced(content.valueBegin, content.valueEnd - content.valueBegin).toString();
  }
  // `content` first, the pair after it, before the next ">".
  for (const auto& [start, end] : _metaRuns) {
    // End of the last stretch searched for the pair without success; it spares searching the same
    // characters again.
    qsizetype searchedTo = -1;
    for (qsizetype from = start + 5; from < end;) {
      const Content content = _content(from, end);
      if (content.end < 0) break;
      from = content.valueBegin;
      if (content.end < searchedTo) continue;  // its window lies inside one already searched
      // The value may itself hold ">", so the tag's noted end cannot serve here; the window ends
      // at the first ">" after the closing quote.
      qsizetype gt = _find(">", content.end, n);
      if (gt < 0) gt = n;
      if (_pair(content.end, gt, attribute, value).end >= 0) {
        return _html.sliced(content.valueBegin, content.valueEnd - content.valueBegin).toString();
      }
      searchedTo = gt;
    }
  }
  return std::nullopt;
}

// The text begins after the first ">", so attributes are allowed: `<title lang="en">Hi</title>`
// gives "Hi". Without a closing tag there is no title.
std::optional<QString> LinkPageScanner::title() const {
  const qsizetype n = static_cast<qsizetype>(_folded.size());
  const qsizetype open = _find("<title", 0, n);
  if (open < 0) return std::nullopt;
  const qsizetype gt = _find(">", open + 6, n);
  if (gt < 0) return std::nullopt;
  const qsizetype close = _find("</title>", gt + 1, n);
  if (close < 0) return std::nullopt;
  return _html.sliced(gt + 1, close - gt - 1).toString();
}

std::optional<QString> LinkPageScanner::decodeEntities(const QString& text) {
  QString s = text;
  // As this runs first, "&amp;lt;" becomes "&lt;" here and "<" in the next step.
  replaceAll(s, QLatin1String("&amp;"), QLatin1String("&"));
  replaceAll(s, QLatin1String("&lt;"), QLatin1String("<"));
  replaceAll(s, QLatin1String("&gt;"), QLatin1String(">"));
  replaceAll(s, QLatin1String("&quot;"), QLatin1String("\""));
  replaceAll(s, QLatin1String("&#39;"), QLatin1String("'"));
  replaceAll(s, QLatin1String("&nbsp;"), QLatin1String(" "));
  if (!s.contains(QLatin1String("&#"))) return s;
  QString out;
  out.reserve(s.size());
  qsizetype i = 0;
  while (i < s.size()) {
    if (s[i] == u'&' && i + 2 < s.size() && s[i + 1] == u'#') {
      qsizetype j = i + 2;
      while (j < s.size() && s[j] >= u'0' && s[j] <= u'9') ++j;
      // A decimal reference needs at least one digit and a closing semicolon.
      if (j > i + 2 && j < s.size() && s[j] == u';') {
        bool parsed = false;
        const qlonglong code = QStringView(s).sliced(i + 2, j - i - 2).toLongLong(&parsed);
        if (parsed) {
          // One reference past the last Unicode code point rejects the whole text, not just that
          // character.
          if (code > 0x10FFFF) return std::nullopt;
          const auto ucs4 = static_cast<char32_t>(code);
          // Code points above 0xFFFF take two UTF-16 units: 128512 becomes 0xD83D followed by
          // 0xDE00.
          if (QChar::requiresSurrogates(ucs4)) {
            out.append(QChar(QChar::highSurrogate(ucs4)));
            out.append(QChar(QChar::lowSurrogate(ucs4)));
          } else {
            out.append(QChar(static_cast<char16_t>(ucs4)));
          }
          i = j + 1;
          continue;
        }
      }
      // Not a usable reference, so what was read is copied unchanged: of "&#x41;" the "&#" goes
      // out here and the rest follows character by character. At least two characters are
      // consumed, so the loop moves on.
      out.append(QStringView(s).sliced(i, j - i));
      i = j;
      continue;
    }
    out.append(s[i]);
    ++i;
  }
  return out;
}

// `ok` is only ever set to false, never back to true, so one flag can gather the outcome of
// several calls.
std::optional<QString> LinkPageScanner::normalizeText(const std::optional<QString>& text, int limit, bool& ok) {
  if (!text) return std::nullopt;
  const auto decoded = decodeEntities(*text);
  if (!decoded) {
    ok = false;
    return std::nullopt;
  }
  QString out;
  out.reserve(decoded->size());
  bool space = false;
  for (const QChar c : *decoded) {
    if (c.isSpace()) {
      space = true;
      continue;
    }
    // A space is written only once a visible character follows it, which trims both ends as well:
    // "  a \n b " gives "a b".
    if (space && !out.isEmpty()) out.append(u' ');
    space = false;
    out.append(c);
  }
  if (out.isEmpty()) return std::nullopt;
  // The limit includes the ellipsis and counts UTF-16 units: with 120, a longer text keeps 119 and
  // gains "…".
  if (out.size() > limit) out = out.left(limit - 1) + QChar(0x2026);
  return out;
}

std::optional<QString> LinkPageScanner::resolveAgainst(const QUrl& page, const std::optional<QString>& candidate,
                                                       bool& ok) {
  if (!candidate || candidate->trimmed().isEmpty()) return std::nullopt;
  const auto decoded = decodeEntities(candidate->trimmed());
  if (!decoded) {
    ok = false;
    return std::nullopt;
  }
  const QUrl ref(*decoded, QUrl::TolerantMode);
  // An address that does not parse costs only the picture; `ok` stays as it was.
  if (!ref.isValid()) return std::nullopt;
  if (!ref.scheme().isEmpty()) return ref.toString();
  return page.resolved(ref).toString();
}

std::optional<LinkPreviewData> LinkPageScanner::extract(const QString& pageUrl, QStringView html) {
  const LinkPageScanner page(html);
  const QUrl url(pageUrl);
  bool ok = true;
  LinkPreviewData data;
  data.url = pageUrl;
  data.host = url.host();
  data.title = normalizeText(
      firstNonEmpty({page.meta("property", "og:title"), page.meta("name", "twitter:title"), page.title()}), kTitleLimit,
      ok);
  data.description =
      normalizeText(firstNonEmpty({page.meta("property", "og:description"), page.meta("name", "description"),
                                   page.meta("name", "twitter:description")}),
                    kDescriptionLimit, ok);
  // The host stands in for a missing site name, so it must be set before this.
  data.siteName = normalizeText(firstNonEmpty({page.meta("property", "og:site_name"), data.host}), kSiteNameLimit, ok);
  data.imageUrl = resolveAgainst(url,
                                 firstNonEmpty({page.meta("property", "og:image"), page.meta("name", "twitter:image"),
                                                page.meta("name", "twitter:image:src")}),
                                 ok);
  if (!ok || !data.hasContent()) return std::nullopt;
  return data;
}

}  // namespace tamrix
