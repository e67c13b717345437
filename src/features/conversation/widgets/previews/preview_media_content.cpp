/*
 * Draws previews inside file message bubbles: the first lines of a text, a small table, or an
 * audio player. boxFor creates a row's entry on first sight and starts its load, answering with a
 * placeholder size while data is on its way. When the load ends, the entry's revision rises and
 * layoutChanged lets the row be measured again, now at its real height or with no box at all.
 * Painting and taps only look entries up, so boxFor has to come first.
 */
#include "features/conversation/widgets/previews/preview_media_content.h"

#include "design/design_tokens.h"
#include "design/glass_style.h"
#include "features/chat/data/mappers/message_file_facts.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/conversation/widgets/bubbles/preview_painting.h"
#include "features/conversation/widgets/previews/audio_player_widget.h"
#include "features/conversation/widgets/previews/document_inline_popup.h"
#include "services/urls/file_url_resolver.h"
#include "utils/map_readers.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tamrix {

namespace {

// Trimming makes a blank value count as missing, so callers that try several keys move on to the
// next one.
QString mediaContentText(const Json& map, const char* key) {
  return mapread::textOr(mapread::present(map, key)).trimmed();
}

QString fileName(const Json& info) {
  for (const char* key : {"name", "file_name", "fileName"}) {
    const QString name = mediaContentText(info, key);
    if (!name.isEmpty()) return name;
  }
  return {};
}

std::optional<QString> mimeOf(const Json& info) {
  for (const char* key : {"mime", "mime_type", "mimeType", "content_type"}) {
    const QString mime = mediaContentText(info, key);
    if (!mime.isEmpty()) return mime;
  }
  return std::nullopt;
}

QFont monoFont(double pixelSize, bool bold = false) {
  QFont font(QStringLiteral("monospace"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(qRound(pixelSize));
  font.setBold(bold);
  return font;
}

}  // namespace

// Shared between the entry map and a running load, so the load can finish writing even after the
// map is gone.
struct PreviewMediaContent::Entry {
  QString id;
  Kind kind = Kind::none;
  QString source;
  QString name;
  // Stays true until content came from the cache or a load ended, with or without a result.
  bool loading = true;
  bool started = false;
  std::optional<QString> text;
  std::optional<TextFilePreview::Table> table;
  std::unique_ptr<AudioPlayerWidget> audio;
  // Size from the last boxFor call; tap passes it on so the player places its controls for the
  // same box.
  QSizeF audioBox;
  int revision = 0;
};

PreviewMediaContent::PreviewMediaContent(Services services, QObject* parent)
    : MessageMediaContent(parent), _services(std::move(services)) {}

PreviewMediaContent::~PreviewMediaContent() = default;

// The audio type is tested before the name, and the name before the general body choice:
// "Report.CSV" sent as text/plain becomes a table, though bodyFor treats a .csv as text.
PreviewMediaContent::Kind PreviewMediaContent::kindFor(const Json& fileInfo) {
  const QString name = fileName(fileInfo).toLower();
  if (mimeOf(fileInfo).value_or(QString()).toLower().startsWith(QLatin1String("audio/"))) return Kind::audio;
  if (name.endsWith(QLatin1String(".csv")) || name.endsWith(QLatin1String(".tsv"))) return Kind::table;
  // PDFs and everything without a text form keep their own rows.
  return DocumentInlinePopup::bodyFor(name, mimeOf(fileInfo)) == DocumentInlinePopup::Body::text ? Kind::text
                                                                                                 : Kind::none;
}

// False for an unknown row as well as a loading one; a load that brought nothing still counts as
// settled.
bool PreviewMediaContent::isSettled(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it != _entries.constEnd() && !(*it)->loading;
}

AudioPlayerWidget* PreviewMediaContent::audioPlayer(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? nullptr : (*it)->audio.get();
}

bool PreviewMediaContent::tap(const QString& stableId, const QPointF& point) {
  const auto it = _entries.constFind(stableId);
  if (it == _entries.constEnd() || !(*it)->audio) return false;
  return (*it)->audio->tap(point, (*it)->audioBox);
}

// Returns the row's entry, building it once; later calls return the stored one without reading the
// message again. Refusals are not stored, so such a row is examined afresh on each call and can
// gain a preview once its file facts change.
PreviewMediaContent::Entry* PreviewMediaContent::_entryFor(const MessageBubbleRow& row) {
  const QString id = row.message.stableMessageId();
  if (auto it = _entries.constFind(id); it != _entries.constEnd()) return it->get();
  if (row.message.type != MessageType::file) return nullptr;
  const std::optional<Json> info = MessageFileFacts::fileInfo(row.message);
  if (!info) return nullptr;
  const Kind kind = kindFor(*info);
  if (kind == Kind::none) return nullptr;
  auto entry = std::make_shared<Entry>();
  entry->id = id;
  entry->kind = kind;
  entry->name = fileName(*info);
  QString source;
  // A copy on disk wins over any address; the addresses are read only when none of these paths
  // exists.
  for (const char* key : {"local_path", "localPath", "processed_path"}) {
    if (const auto local = MessageFileFacts::existingLocalFilePath(mediaContentText(*info, key))) {
      source = *local;
      break;
    }
  }
  if (source.isEmpty()) {
    for (const char* key : {"url", "download_url", "public_url"}) {
      source = mediaContentText(*info, key);
      if (!source.isEmpty()) break;
    }
    if (!source.isEmpty() && _services.resolveUrl) source = _services.resolveUrl(source);
  }
  // An encrypted file's bytes say nothing until decrypted: no preview of them.
  if (source.isEmpty() || mapread::isTrue(mapread::present(*info, "encrypted_payload"))) return nullptr;
  entry->source = source;
  _entries.insert(id, entry);
  if (kind == Kind::audio) {
    // The player shows only with a file address; it finds the local copy itself.
    QString url;
    for (const char* key : {"url", "download_url", "public_url"}) {
      url = mediaContentText(*info, key);
      if (!url.isEmpty()) break;
    }
    if (url.isEmpty()) {
      // The entry is already in the map here, so it must come out again, or the next call would
      // return an audio entry that has no player.
      _entries.remove(id);
      return nullptr;
    }
    if (_services.resolveUrl) url = _services.resolveUrl(url);
    AudioPlayerWidget::Services audio;
    audio.clock = _services.clock;
    audio.source = _services.audio;
    audio.session = _services.session;
    // Without a local copy, source was built from the same keys and the same resolver as url, so
    // the two match. A difference therefore means that source is a path on disk.
    const QString local = source != url ? source : QString();
    std::function<void()> download;
    // Captures the callback and the id by value, so the player's download action does not reach
    // back into this object.
    if (_services.download) download = [fn = _services.download, id] { fn(id); };
    entry->audio = std::make_unique<AudioPlayerWidget>(
        AudioPlayerWidget::Inputs{local.isEmpty() ? url : local, entry->name, row.isMine, download}, audio);
    entry->loading = false;
    // The player knows nothing of rows, so its plain change signal is turned into one that names
    // the row.
    connect(entry->audio.get(), &AudioPlayerWidget::changed, this, [this, id] { Q_EMIT rowChanged(id); });
    return entry.get();
  }
  _load(entry);
  return entry.get();
}

// Tries the cache first and starts the asynchronous load only on a miss.
void PreviewMediaContent::_load(const std::shared_ptr<Entry>& entry) {
  if (entry->started) return;
  entry->started = true;
  // Known previews draw in the first frame.
  if (entry->kind == Kind::text) {
    entry->text =
        TextFilePreview::cachedText(entry->source, TextFilePreview::kBubbleLines, TextFilePreview::kBubbleBytes);
    if (entry->text) entry->loading = false;
  } else {
    entry->table = TextFilePreview::cachedTable(entry->source);
    if (entry->table) entry->loading = false;
  }
  // A cache hit needs no signal or new revision: boxFor is still running and measures the finished
  // content right after this returns.
  if (!entry->loading) return;
  TextFilePreview::Headers headers;
  const std::optional<QString> token = _services.token ? _services.token() : std::nullopt;
  // The token goes only with sources that the resolver says need it; other addresses are requested
  // without the header.
  if (token && !token->isEmpty() && FileUrlResolver::requiresAuth(entry->source)) {
    headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
  }
  _run(QPointer<PreviewMediaContent>(this), entry, headers,
       TextFilePreview::Services{_services.clock, _services.isOwnUrl});
}

// Static, with a guarded pointer and a shared entry, because the object may be destroyed while the
// load is suspended. Everything needed after the wait is in the parameters.
QCoro::Task<void> PreviewMediaContent::_run(QPointer<PreviewMediaContent> self, std::shared_ptr<Entry> entry,
                                            TextFilePreview::Headers headers, TextFilePreview::Services services) {
  if (entry->kind == Kind::text) {
    auto loading = TextFilePreview::loadText(entry->source, headers, TextFilePreview::kBubbleLines,
                                             TextFilePreview::kBubbleBytes, services);
    entry->text = co_await loading;
  } else {
    auto loading = TextFilePreview::loadTable(entry->source, headers, services);
    entry->table = co_await loading;
  }
  // Set even when the load returned nothing. boxFor then gives no box, and the raised revision
  // tells the layout that the placeholder's height no longer holds.
  entry->loading = false;
  ++entry->revision;
  // The entry may be written without the object, but signals need it alive.
  if (!self) co_return;
  Q_EMIT self->layoutChanged();
  Q_EMIT self->changed();
}

// Each height is the header, the body and 8 pixels below it; paint subtracts the same amounts to
// find the body, so a change here must be made there too.
std::optional<MessageMediaBox> PreviewMediaContent::boxFor(const MessageBubbleRow& row) {
  Entry* entry = _entryFor(row);
  if (!entry) return std::nullopt;
  const double width = std::min(row.maxWidth, kWidth);
  if (entry->kind == Kind::audio) {
    // The player is given the row's full width limit and sizes itself; the kWidth cap applies to
    // text and tables only.
    entry->audioBox = AudioPlayerWidget::boxSize(row.maxWidth);
    return MessageMediaBox{entry->audioBox, true};
  }
  if (entry->kind == Kind::text) {
    // The placeholder reserves room for the full number of lines, so a short text shrinks the row
    // when it arrives.
    if (entry->loading) return MessageMediaBox{QSizeF(width, kHeader + TextFilePreview::kBubbleLines * 14 + 8), true};
    if (!entry->text || entry->text->isEmpty()) return std::nullopt;
    return MessageMediaBox{QSizeF(width, kHeader + textHeight(*entry->text, TextFilePreview::kBubbleLines) + 8), true};
  }
  if (entry->loading) return MessageMediaBox{QSizeF(width, kHeader + 60 + 8), true};
  if (!entry->table || entry->table->isEmpty()) return std::nullopt;
  return MessageMediaBox{QSizeF(width, kHeader + tableHeight(*entry->table) + 8), true};
}

int PreviewMediaContent::layoutRevision(const QString& stableId) const {
  const auto it = _entries.constFind(stableId);
  return it == _entries.constEnd() ? 0 : (*it)->revision;
}

// Counts at most maxLines lines, with 8 pixels above and below; paintText starts its first line at
// that same upper 8.
double PreviewMediaContent::textHeight(const QString& text, int maxLines) {
  const auto lines = static_cast<int>(std::min<qsizetype>(maxLines, TextFilePreview::splitLines(text).size()));
  return 8 + lines * kLineHeight + 8;
}

// The first row takes the heading height and the rest the row height: five rows give one heading
// and four rows. The lower bound keeps an empty table from subtracting a row.
double PreviewMediaContent::tableHeight(const TextFilePreview::Table& rows) {
  return kHeadingHeight + std::max<qsizetype>(0, rows.size() - 1) * kTableRowHeight;
}

// Own messages get white ink in both themes; only someone else's message in the light theme gets
// the dark ink.
QColor PreviewMediaContent::inkFor(bool mine, bool dark) {
  return mine || dark ? QColor(Qt::white) : GlassStyle::forDark(false).scheme.onSurface;
}

void PreviewMediaContent::paintHeader(QPainter& painter, const QRectF& box, const QString& name, const QColor& ink) {
  painter.save();
  PreviewPainting::paintDocumentIcon(painter, QRectF(box.left() + 8, box.top() + 8, 20, 24), ink);
  QFont font;
  font.setPixelSize(14);
  font.setWeight(QFont::Medium);
  painter.setFont(font);
  painter.setPen(ink);
  // The icon ends at 28, so text from 36 leaves a gap of 8, and a width reduced by 44 leaves 8 on
  // the right.
  const QRectF line(box.left() + 36, box.top(), box.width() - 44, kHeader);
  painter.drawText(
      line, Qt::AlignVCenter | Qt::AlignLeft,
      QFontMetricsF(font).elidedText(name.isEmpty() ? QStringLiteral("Файл") : name, Qt::ElideMiddle, line.width()));
  painter.restore();
}

void PreviewMediaContent::paintText(QPainter& painter, const QRectF& box, const QString& text, int maxLines,
                                    const QColor& ink) {
  painter.save();
  PreviewPainting::paintPanel(painter, box);
  const QFont font = monoFont(11);
  painter.setFont(font);
  QColor pen = ink;
  pen.setAlphaF(0.85);
  painter.setPen(pen);
  const QFontMetricsF metrics(font);
  const QStringList lines = TextFilePreview::splitLines(text);
  const int shown = static_cast<int>(std::min<qsizetype>(maxLines, lines.size()));
  QPainterPath clip;
  clip.addRoundedRect(box, PreviewPainting::kPanelRadius, PreviewPainting::kPanelRadius);
  painter.setClipPath(clip);
  for (int i = 0; i < shown; ++i) {
    const QRectF line(box.left() + 8, box.top() + 8 + i * kLineHeight, box.width() - 16, kLineHeight);
    QString shownLine = lines[i];
    // Done before measuring, so the elision works on the same characters that are drawn.
    shownLine.replace(u'\t', QStringLiteral("    "));
    painter.drawText(line, Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(shownLine, Qt::ElideRight, line.width()));
  }
  painter.restore();
}

void PreviewMediaContent::paintTable(QPainter& painter, const QRectF& box, const TextFilePreview::Table& rows,
                                     const QColor& primary, const QColor& ink) {
  // The cell loop takes the column count from the first row and indexes every row with it, so the
  // shaped rows must all be equally wide.
  const TextFilePreview::Table shaped = TextFilePreview::shapeTable(rows);
  if (shaped.isEmpty()) return;
  painter.save();
  PreviewPainting::paintPanel(painter, box);
  QPainterPath clip;
  clip.addRoundedRect(box, PreviewPainting::kPanelRadius, PreviewPainting::kPanelRadius);
  painter.setClipPath(clip);
  QColor heading = primary;
  heading.setAlphaF(0.12);
  painter.fillRect(QRectF(box.left(), box.top(), box.width(), kHeadingHeight), heading);
  const qsizetype columns = shaped.front().size();
  const double spacing = 14, margin = 10;
  // Three columns in a box 320 wide get (320 - 20 - 28) / 3, about 90.7 each. Twenty columns would
  // get 1.7 and are held at 8, so they run past the right edge, where the clip cuts them.
  const double cell = std::max(8.0, (box.width() - 2 * margin - spacing * (columns - 1)) / columns);
  for (qsizetype r = 0; r < shaped.size(); ++r) {
    const bool header = r == 0;
    // Row 1 starts right under the heading, and row 3 two row heights further down, in step with
    // tableHeight.
    const double top = header ? box.top() : box.top() + kHeadingHeight + (r - 1) * kTableRowHeight;
    const double height = header ? kHeadingHeight : kTableRowHeight;
    const QFont font = header ? [] {
      QFont f;
      f.setPixelSize(11);
      f.setBold(true);
      return f;
    }()
                              : monoFont(11);
    painter.setFont(font);
    QColor pen = ink;
    pen.setAlphaF(header ? 0.92 : 0.82);
    // Set anew for each row because the divider below leaves its own thin pen in the painter.
    painter.setPen(pen);
    const QFontMetricsF metrics(font);
    for (qsizetype c = 0; c < columns; ++c) {
      const QRectF at(box.left() + margin + c * (cell + spacing), top, cell, height);
      painter.drawText(at, Qt::AlignVCenter | Qt::AlignLeft, metrics.elidedText(shaped[r][c], Qt::ElideRight, cell));
    }
    // Dividers separate rows, so the last one has none at the panel's edge.
    if (r + 1 < shaped.size()) {
      QColor divider = ink;
      divider.setAlphaF(0.12);
      painter.setPen(QPen(divider, 0.5));
      painter.drawLine(QPointF(box.left(), top + height), QPointF(box.right(), top + height));
    }
  }
  painter.restore();
}

// Draws from the stored entry alone and starts no load. A row without an entry or with a null
// media box is left untouched, and a missing theme callback means dark.
void PreviewMediaContent::paint(QPainter& painter, const MessageBubbleRow& row, const MessageBubbleGeometry& geometry) {
  const auto it = _entries.constFind(row.message.stableMessageId());
  if (it == _entries.constEnd() || geometry.mediaBox.isNull()) return;
  const Entry& entry = **it;
  const QRectF box = geometry.mediaBox;
  // The player fills the whole box itself, so neither the file header nor the inset body applies
  // to it.
  if (entry.audio) {
    entry.audio->paint(painter, box, _services.dark ? _services.dark() : true);
    return;
  }
  const QColor ink = inkFor(row.isMine, _services.dark ? _services.dark() : true);
  paintHeader(painter, box, entry.name, ink);
  // Undoes the sums in boxFor: what remains is exactly the textHeight or tableHeight measured
  // there, inset by 8 on each side.
  const QRectF body(box.left() + 8, box.top() + kHeader, box.width() - 16, box.height() - kHeader - 8);
  if (entry.loading) {
    PreviewPainting::paintSmallSpinner(painter, body, _phase);
    return;
  }
  if (entry.kind == Kind::text && entry.text) {
    paintText(painter, body, *entry.text, TextFilePreview::kBubbleLines, ink);
  } else if (entry.kind == Kind::table && entry.table) {
    paintTable(painter, body, *entry.table, FixedColors::accentCyan(), ink);
  }
}

}  // namespace tamrix
