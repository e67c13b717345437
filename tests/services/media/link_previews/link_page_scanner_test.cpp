/*
 * Checks how a link preview is drawn from raw HTML, from single steps up to a whole page. The
 * first tests call the scanner's tag, title and text functions on small snippets; the later ones
 * go through extract(), which combines them and resolves addresses against one fixed page. Most
 * cases are table rows that print their input on failure. An empty result means "nothing usable",
 * while a bad character reference is reported separately and costs the page its preview. The last
 * test feeds long runs of unclosed tags. The tests share nothing but the constant page address.
 */
#include "services/media/link_previews/link_page_scanner.h"

#include <gtest/gtest.h>

namespace link_page_scanner_test {

using namespace tamrix;

namespace {

// The path matters for relative images: against "/p/q", "r.png" becomes "/p/r.png", while "/i.png"
// starts at the host's root.
const QString kPage = QStringLiteral("https://a.example/p/q");

std::optional<LinkPreviewData> extract(const QString& html) { return LinkPageScanner::extract(kPage, html); }

TEST(LinkPageScanner, MetaTagsInEitherOrderAndQuotes) {
  // Tag and attribute names and the wanted value match in any case, with spaces allowed around
  // "=". An empty `content` is passed over rather than returned: alone it gives nothing, and
  // followed by a second `content` it gives that one.
  const struct {
    const char* html;
    const char* attribute;
    const char* value;
    std::optional<QString> expected;
  } cases[] = {
      {R"(<meta property="og:title" content="Hello">)", "property", "og:title", QStringLiteral("Hello")},
      {R"(<META Property = 'OG:Title'  CONTENT = "Case">)", "property", "og:title", QStringLiteral("Case")},
      {R"(<meta content="First" property="og:title">)", "property", "og:title", QStringLiteral("First")},
      // A double-quoted value ends at the apostrophe inside it.
      {R"(<meta property="og:title" content="It's here">)", "property", "og:title", QStringLiteral("It")},
      // `content` belongs to the same tag: the next tag's content is not borrowed.
      {R"(<meta property="og:title"><meta content="other">)", "property", "og:title", std::nullopt},
      // The second form only when no tag has the first.
      {R"(<meta content="late" name="description"><meta name="description" content="early">)", "name", "description",
       QStringLiteral("early")},
      // The value must be the whole quoted text.
      {R"(<meta name="twitter:image:src" content="src.png">)", "name", "twitter:image", std::nullopt},
      {R"(<meta name="twitter:image:src" content="src.png">)", "name", "twitter:image:src", QStringLiteral("src.png")},
      {R"(<meta property="og:title" content="">)", "property", "og:title", std::nullopt},
      {R"(<meta property="og:title" content="" content="second">)", "property", "og:title", QStringLiteral("second")},
      // A value may hold ">", and an unclosed tag reaches to the end of the page.
      {R"(<meta property="og:title" content="a > b">)", "property", "og:title", QStringLiteral("a > b")},
      {R"(<meta <meta property="og:title" content="unclosed")", "property", "og:title", QStringLiteral("unclosed")},
      {R"(<meta property="og:title" content="no closing quote)", "property", "og:title", std::nullopt},
      {R"(<link property="og:title" content="not meta">)", "property", "og:title", std::nullopt},
  };
  for (const auto& c : cases) {
    const QString html = QString::fromUtf8(c.html);
    const LinkPageScanner page(html);
    EXPECT_EQ(page.meta(c.attribute, c.value), c.expected) << c.html;
  }
}

TEST(LinkPageScanner, TitleElement) {
  // The first title wins, and its tag may have capitals and attributes. The line break stays in
  // the result, because title() returns the raw text and leaves the tidying to normalizeText().
  // Without a closing tag there is no title.
  const struct {
    const char* html;
    std::optional<QString> expected;
  } cases[] = {
      {"<html><TITLE lang=\"en\">Line\none</title><title>second</title>", QStringLiteral("Line\none")},
      {"<title>never closed", std::nullopt},
      {"<title", std::nullopt},
      {"no title", std::nullopt},
  };
  for (const auto& c : cases) {
    const QString html = QString::fromUtf8(c.html);
    EXPECT_EQ(LinkPageScanner(html).title(), c.expected) << c.html;
  }
}

TEST(LinkPageScanner, EntitiesAndNormalisation) {
  // "&amp;" is decoded before the other entities, so "&amp;quot;" turns into "&quot;" and then
  // into a quotation mark. Decimal references are decoded, hexadecimal ones stay as text, and so
  // does a number too long to read. The limit includes the ellipsis: "abcdef" cut to 5 is four
  // letters and "…".
  const struct {
    const char* text;
    int limit;
    std::optional<QString> expected;
  } cases[] = {
      {"&amp;quot;x&amp;quot;", 120, QStringLiteral("\"x\"")},
      {"&amp;lt;b&gt;", 120, QStringLiteral("<b>")},
      {"caf&#233; &#xE9;", 120, QStringLiteral("café &#xE9;")},
      {"&#128512;", 120, QString::fromUtf8("😀")},
      {"&#99999999999999999999999; kept", 120, QStringLiteral("&#99999999999999999999999; kept")},
      {"&#12 no end &copy;", 120, QStringLiteral("&#12 no end &copy;")},
      {"  a \n\t b&nbsp;&nbsp;c  ", 120, QStringLiteral("a b c")},
      {" \n ", 120, std::nullopt},
      {"abcdef", 5, QStringLiteral("abcd…")},
      {"abcde", 5, QStringLiteral("abcde")},
  };
  for (const auto& c : cases) {
    bool ok = true;
    EXPECT_EQ(LinkPageScanner::normalizeText(QString::fromUtf8(c.text), c.limit, ok), c.expected) << c.text;
    // Text that is blank after trimming gives no value but is no failure, so `ok` must stay true
    // for that row as well.
    EXPECT_TRUE(ok) << c.text;
  }
  bool ok = true;
  // 1114112 is 0x110000, one past the last Unicode code point. Unlike the overlong number above,
  // it is read as a number and then fails, which clears `ok`.
  EXPECT_EQ(LinkPageScanner::normalizeText(QStringLiteral("&#1114112;"), 120, ok), std::nullopt);
  EXPECT_FALSE(ok);
}

TEST(LinkPageScanner, PreviewOfAPage) {
  const QString title120(120, u'x');
  // One character over the limit of 120. The leading "y" shows that the cut is made at the end:
  // 119 characters stay and the ellipsis is the 120th.
  const QString title121 = QStringLiteral("y") + QString(120, u'x');
  const auto preview = extract(QStringLiteral(R"(<head><title>Fallback</title>
    <meta name="twitter:title" content="Twitter title">
    <meta property="og:title" content="  Open   &amp;amp; graph ">
    <meta name="description" content="Plain description">
    <meta property="og:site_name" content="Site">
    <meta name="twitter:image" content="/i.png?a=1&amp;b=2"></head>)"));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->url, kPage);
  EXPECT_EQ(preview->host, QStringLiteral("a.example"));
  // "og:title" wins although the Twitter title and the title element come earlier in the page.
  // "&amp;amp;" loses one level and becomes "&amp;", not a bare "&".
  EXPECT_EQ(preview->title, QStringLiteral("Open &amp; graph"));
  EXPECT_EQ(preview->description, QStringLiteral("Plain description"));
  EXPECT_EQ(preview->siteName, QStringLiteral("Site"));
  // The address is decoded before it is resolved, so "&amp;" between the parameters becomes "&".
  EXPECT_EQ(preview->imageUrl, QStringLiteral("https://a.example/i.png?a=1&b=2"));

  // A title or an image alone is enough for a preview, and the site name falls back to the page's
  // host. An address starting with "//" takes the page's scheme.
  const struct {
    QString html;
    std::optional<QString> title;
    std::optional<QString> image;
    std::optional<QString> siteName;
  } cases[] = {
      {QStringLiteral("<title>") + title120 + QStringLiteral("</title>"), title120, std::nullopt,
       QStringLiteral("a.example")},
      {QStringLiteral("<title>") + title121 + QStringLiteral("</title>"), title121.left(119) + QChar(0x2026),
       std::nullopt, QStringLiteral("a.example")},
      {QStringLiteral(R"(<meta property="og:image" content="//cdn.example/i.png">)"), std::nullopt,
       QStringLiteral("https://cdn.example/i.png"), QStringLiteral("a.example")},
      {QStringLiteral(R"(<meta property="og:image" content="r.png">)"), std::nullopt,
       QStringLiteral("https://a.example/p/r.png"), QStringLiteral("a.example")},
      {QStringLiteral(R"(<meta property="og:image" content="http://other.example/x.png">)"), std::nullopt,
       QStringLiteral("http://other.example/x.png"), QStringLiteral("a.example")},
  };
  for (const auto& c : cases) {
    const auto p = extract(c.html);
    ASSERT_TRUE(p) << c.html.toStdString();
    EXPECT_EQ(p->title, c.title) << c.html.toStdString();
    EXPECT_EQ(p->imageUrl, c.image) << c.html.toStdString();
    EXPECT_EQ(p->siteName, c.siteName) << c.html.toStdString();
  }
}

TEST(LinkPageScanner, PagesWithoutAPreview) {
  // A site name alone is not enough, and neither is a blank title. One reference beyond the
  // Unicode range spoils the whole page, even when the text around it is readable.
  const char* pages[] = {
      R"(<meta property="og:site_name" content="Only a site">)",
      "<title> \n </title>",
      "<title>Bad &#1114112; reference</title>",
      R"(<meta property="og:description" content="&#99999999;">)",
      "",
  };
  for (const char* html : pages) EXPECT_EQ(extract(QString::fromUtf8(html)), std::nullopt) << html;
}

TEST(LinkPageScanner, HostileMetaRunsStillFindTheTag) {
  // Fifty thousand unclosed tags, then a real one: found, and the same as a regular page.
  QString html;
  // The run is 250,000 characters without a ">". Scanning to the end again from each start would
  // take some six billion steps, so the search has to avoid rescanning.
  for (int i = 0; i < 50'000; ++i) html += QStringLiteral("<meta");
  html += QStringLiteral(R"( property="og:title" content="Found">)");
  EXPECT_EQ(LinkPageScanner(html).meta("property", "og:title"), QStringLiteral("Found"));
  QString content;
  // The same strain on the form with `content` first: 20,000 candidates stand before the one
  // `name` that completes them.
  for (int i = 0; i < 20'000; ++i) content += QStringLiteral(R"(<meta content="c" )");
  EXPECT_EQ(LinkPageScanner(content + QStringLiteral(R"(name="description">)")).meta("name", "description"),
            QStringLiteral("c"));
}

}  // namespace

}  // namespace link_page_scanner_test
