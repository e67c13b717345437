/*
 * Computes the rectangles and shortened texts of a message row, answers which part lies under a
 * point, and words the row for screen readers. `measure` works in two passes: it stacks the parts
 * from the column's own corner, a running `y` giving their tops and `natural` the widest of them,
 * then moves them to row coordinates once the column's width is known. `hitTest` reads the
 * resulting rectangles, so it expects points in row coordinates and the row that was measured.
 * `accessibleLabel` needs no geometry and works from the message alone.
 */
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"

#include "design/glass_style.h"
#include "features/chat/data/mappers/message_file_facts.h"
#include "features/conversation/widgets/bubbles/document_preview_thumbnail.h"
#include "features/conversation/widgets/bubbles/message_bubble_decoration.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

constexpr double kTextPadH = 12;
constexpr double kTextPadV = 8;
// The floor of the column's width: in a row too narrow for its margins and avatar the parts are
// still measured against 64 px, not against zero or a negative width.
constexpr double kMinContent = 64;
constexpr double kEmoji = 18;
constexpr double kInlineEmoji = 17;

// A missing name and one of spaces alone both give the fallback.
QString senderOr(const Message& m, const QString& fallback) {
  return m.senderName && !m.senderName->trimmed().isEmpty() ? m.senderName->trimmed() : fallback;
}

// An entry that is absent, not a string or blank gives an empty name, for which the callers put a
// label of their own.
QString fileName(const Message& m) {
  if (auto info = MessageFileFacts::fileInfo(m)) {
    if (auto it = info->find("name"); it != info->end() && it->is_string()) {
      const QString name = toQString(it->get<std::string>()).trimmed();
      if (!name.isEmpty()) return name;
    }
  }
  return {};
}

// Size and transfer status are each optional: one alone stands without the separator, and with
// neither the caption is empty, which `measure` takes as no second line.
QString fileCaption(const Message& m) {
  QStringList parts;
  if (auto info = MessageFileFacts::fileInfo(m)) {
    if (auto it = info->find("size"); it != info->end()) {
      if (auto size = MessageFileFacts::formatFileSize(*it)) parts << *size;
    }
  }
  if (auto label = MessageFileFacts::transferStatusLabel(m)) parts << *label;
  return parts.join(QStringLiteral(" • "));
}

QString mediaLabel(MessageType type) {
  return type == MessageType::video ? QStringLiteral("Видео") : QStringLiteral("Изображение");
}

// Lays glyphs out left to right, wrapping within `maxWidth`; returns their rectangles from (0, 0).
std::vector<QRectF> flowGlyphs(const std::vector<ReactionGroup>& groups, const QFontMetricsF& emoji,
                               const QFontMetricsF& count, double maxWidth, double gap, double lineGap,
                               double emojiSize) {
  std::vector<QRectF> rects;
  double x = 0;
  double y = 0;
  // A cell is 1.1 times the emoji size plus 4 px: 23.8 px high for 18 px emoji, 22.7 px for 17 px
  // ones.
  const double h = emojiSize * 1.1 + 4;
  for (const ReactionGroup& g : groups) {
    double w = emoji.horizontalAdvance(g.emoji) * 1.1 + 4;
    if (g.count > 1) w += 1 + count.horizontalAdvance(QStringLiteral("×") + QString::number(g.count));
    // With a width of 60, a gap of 6 and glyphs 28 px wide, the second would start at 34 and end
    // at 62, so it wraps. The test for x above 0 keeps a glyph wider than the whole line at the
    // line's start instead of leaving an empty line before it.
    if (x > 0 && x + w > maxWidth) {
      x = 0;
      y += h + lineGap;
    }
    rects.emplace_back(x, y, w, h);
    x += w + gap;
  }
  return rects;
}

// An empty list gives a null rectangle.
QRectF bounds(const std::vector<QRectF>& rects) {
  QRectF r;
  for (const QRectF& q : rects) r = r.isNull() ? q : r.united(q);
  return r;
}

}  // namespace

// Pixel sizes are whole numbers here, so 19.8 becomes 20 and 18.7 becomes 19. Without a family in
// the style the application's default one stays.
QFont MessageBubbleLayout::font(const GlassStyle& style, double pixels, int weight, bool italic) {
  QFont f;
  if (!style.fontFamily.isEmpty()) f.setFamily(style.fontFamily);
  f.setPixelSize(int(std::lround(pixels)));
  f.setWeight(QFont::Weight(weight));
  f.setItalic(italic);
  return f;
}

BubbleContentKind MessageBubbleLayout::contentKind(MessageType type) {
  switch (type) {
    // Only the fallback follows from the type; whether there is a player depends on the row, which
    // `measure` checks.
    case MessageType::voice:
      return BubbleContentKind::voiceFallback;
    case MessageType::image:
    case MessageType::video:
      return BubbleContentKind::media;
    case MessageType::file:
      return BubbleContentKind::file;
    case MessageType::system:
      return BubbleContentKind::system;
    case MessageType::call:
      return BubbleContentKind::call;
    case MessageType::text:
      break;
  }
  // Any other kind is drawn as text.
  return BubbleContentKind::text;
}

// Until the column is placed, the reply, forward, button and footer rectangles count from the
// column's left top corner, while what belongs to the content counts from the content's own
// corner. The order of the steps matters: heights add up in `y`, the column's width is the widest
// part's, and only then can an own message be set against the right edge.
MessageBubbleGeometry MessageBubbleLayout::measure(const MessageBubbleRow& row, double rowWidth,
                                                   const GlassStyle& style, const BubbleAppearance& appearance,
                                                   const QDateTime& now) {
  MessageBubbleGeometry g;
  const Message& m = row.message;
  g.kind = contentKind(m.type);
  // The player needs both its presence in the row and the voice data; with either missing the
  // labelled fallback stays.
  if (g.kind == BubbleContentKind::voiceFallback && row.hasVoicePlayer && row.voice) g.kind = BubbleContentKind::voice;
  // Reduced animations go in as `flat`, which in the decoration means a plain fill with neither
  // gradient nor shadow.
  g.decorationKey = MessageBubbleDecoration::key(style.dark, row.isMine, style.effectiveReduceAnimations(),
                                                 appearance.style, appearance.cornerFactor);
  const double avatarSpace = row.isMine ? 0 : kAvatar + kAvatarGap;
  const double ownSpace = row.isMine ? kOwnEndSpace : 0;
  const double available = std::max(kMinContent, rowWidth - 2 * kRowSide - avatarSpace - ownSpace);
  const double maxColumn = std::max(kMinContent, std::min(row.maxWidth, available));

  const QFontMetricsF small(font(style, 12));
  const QFontMetricsF smallBold(font(style, 12, QFont::Bold));
  const QFontMetricsF italic11(font(style, 11, QFont::Normal, true));
  const QFontMetricsF body(font(style, 15));
  const QFontMetricsF meta(font(style, 11));
  const QFontMetricsF notes(font(style, 10, QFont::Bold));

  // Widths first: each child's natural width, capped by the column.
  double y = 0;
  double natural = 0;
  const Message* replied = row.repliedTo();
  if (replied) {
    std::optional<QString> local;
    QString name;
    if (auto info = MessageFileFacts::fileInfo(*replied)) {
      // Both spellings are tried in this order and the first string found wins.
      for (const char* key : {"localPath", "local_path"}) {
        if (auto it = info->find(key); !local && it != info->end() && it->is_string())
          local = toQString(it->get<std::string>());
      }
      if (auto it = info->find("name"); it != info->end() && it->is_string()) name = toQString(it->get<std::string>());
    }
    // A file gone from the disk: the replied text, never a stale thumbnail or name.
    const bool fileThere = MessageFileFacts::existingLocalFilePath(local).has_value();
    g.replySender = senderOr(*replied, QStringLiteral("Пользователь"));
    g.replyText = fileThere && !name.isEmpty() ? name : replied->content;
    // The quoted file's tile and 8 px before the two lines, only while the file is there.
    const bool tile = fileThere && row.replyDocument;
    const double tileSpace = tile ? DocumentPreviewThumbnail::kSize.width() + 8 : 0;
    // The 8, 8 and 3 px taken off here are the 19 added back to the width below: in a 300 px
    // column without a tile the text has 281 px.
    const double inner = maxColumn - 8 - 8 - 3 - tileSpace;
    const QRectF text = small.boundingRect(QRectF(0, 0, inner, small.lineSpacing() * 2),
                                           Qt::TextWordWrap | Qt::TextWrapAnywhere, g.replyText);
    // The text is cut as if it were one line of twice the width, less 8 px because word wrapping
    // seldom fills the first line: 554 px for an inner width of 281.
    g.replyText = small.elidedText(g.replyText, Qt::ElideRight, inner * 2 - 8);
    const double w =
        std::min(maxColumn, std::max(smallBold.horizontalAdvance(g.replySender), text.width()) + 19 + tileSpace);
    const double lines = smallBold.height() + std::min(text.height(), small.lineSpacing() * 2);
    const double h = 8 + std::max(lines, tile ? DocumentPreviewThumbnail::kSize.height() : 0.0) + 8;
    g.reply = QRectF(0, y, std::max(w, 80.0), h);
    // Counted from the quote's corner for now; it is moved once the quote has its final place.
    if (tile) g.replyTile = QRectF(QPointF(11, 8), DocumentPreviewThumbnail::kSize);
    y += h + 4;
    // The quote's own width counts, not `w`, so that a short quote held at 80 px also widens the
    // column.
    natural = std::max(natural, g.reply.width());
  }
  if (m.isForwarded) {
    const QString from = m.forwardedFromSenderName ? m.forwardedFromSenderName->trimmed() : QString();
    g.forwardText = QStringLiteral("Переслано от ") + (from.isEmpty() ? QStringLiteral("Пользователь") : from);
    const double w = std::min(maxColumn, 16 + italic11.horizontalAdvance(g.forwardText));
    g.forwardText = italic11.elidedText(g.forwardText, Qt::ElideRight, w - 16);
    g.forward = QRectF(0, y, w, std::max(12.0, italic11.height()));
    y += g.forward.height() + 4;
    natural = std::max(natural, w);
  }

  // Kind content.
  const auto groups = groupReactions(m.reactions, row.currentUserId);
  const QFontMetricsF emojiMetrics(font(style, kEmoji));
  const QFontMetricsF inlineMetrics(font(style, kInlineEmoji));
  const QFontMetricsF countMetrics(font(style, 10, QFont::Bold));
  double contentW = 0;
  double contentH = 0;
  switch (g.kind) {
    case BubbleContentKind::text: {
      if (row.mediaBox && row.mediaBox->fillsBubble) {
        // A task card draws in the text's place (`TaskCardContent`), filling the bubble.
        contentW = std::min(maxColumn, row.mediaBox->size.width());
        contentH = row.mediaBox->size.height();
        g.mediaBox = QRectF(0, 0, contentW, contentH);
        break;
      }
      auto text = std::make_shared<TextBubbleGeometry>(TextBubbleLayout::measure(row, maxColumn, style));
      g.body = text->bodyLayout ? text->bodyLayout->text() : QString();
      g.contentText = text->body;
      if (!text->targets.isEmpty()) {
        // The links and ids, relative to the body, as the list's pointer handling reads them.
        g.linkedBody = text->bodyLayout;
        // Targets and taps are paired by order, with taps of other kinds skipped: for taps [other,
        // link, slotId], two targets take the taps at 1 and 2. This holds only while both lists
        // keep the same order. A target left without a tap gets an empty list of boxes, so
        // `linkTargets` and `linkRects` stay equally long and one index serves both.
        size_t next = 0;
        for (const LinkifiedTarget& t : std::as_const(text->targets)) {
          while (next < text->taps.size() && text->taps[next].kind != TextBubbleTap::Kind::link &&
                 text->taps[next].kind != TextBubbleTap::Kind::slotId)
            ++next;
          std::vector<QRectF> boxes;
          if (next < text->taps.size()) {
            // The body's corner is taken off here and `hitTest` adds the corner of `contentText`,
            // so these boxes need no move when the column is placed.
            for (const QRectF& b : text->taps[next++].boxes) boxes.push_back(b.translated(-text->body.topLeft()));
          }
          g.linkTargets.push_back(t);
          g.linkRects.push_back(std::move(boxes));
        }
      }
      if (!groups.empty()) {
        // Text messages carry their reactions inline, after the text, inside the bubble.
        const double inner = std::max(24.0, text->bubble.width() - 2 * kTextPadH);
        g.reactionsInline = true;
        // The glyphs may use the width of the column, not just that of the present bubble, so a
        // short text is widened before its reactions wrap. In a 300 px column a 100 px bubble with
        // a 150 px run grows to 174.
        g.reactionRects = flowGlyphs(groups, inlineMetrics, countMetrics, std::max(inner, maxColumn - 2 * kTextPadH), 4,
                                     2, kInlineEmoji);
        const QRectF run = bounds(g.reactionRects);
        // A decorated bubble ends with 8 px of padding below the text; the run starts 6 px under
        // the text itself, and growing the bubble by the run and that gap leaves the padding
        // beneath it.
        const double bottom = text->decorated ? text->bubble.bottom() - kTextPadV : text->bubble.bottom();
        g.reactionsBox = QRectF(text->bubble.left() + kTextPadH, bottom + 6, run.width(), run.height());
        if (text->bubble.width() < run.width() + 2 * kTextPadH) {
          text->bubble.setWidth(std::min(maxColumn, run.width() + 2 * kTextPadH));
          text->size.setWidth(std::max(text->size.width(), text->bubble.width()));
        }
        text->growBubble(run.height() + 6);
      }
      contentW = text->size.width();
      contentH = text->size.height();
      // The pointer is given away last: the size must be read before, and after the bubble has
      // grown.
      g.text = std::move(text);
      break;
    }
    case BubbleContentKind::voice: {
      auto voice = std::make_shared<VoiceMessageBubble::Geometry>(
          VoiceMessageBubble::measure(row, maxColumn, style, appearance.style, appearance.cornerFactor));
      contentW = voice->size.width();
      contentH = voice->size.height();
      g.voice = std::move(voice);
      break;
    }
    case BubbleContentKind::voiceFallback: {
      g.body = QStringLiteral("Голосовое сообщение");
      // The text starts at 8 + 20 + 8 = 36 and ends 8 px before the right edge, which makes the 44
      // taken off below.
      contentW = 8 + 20 + 8 + body.horizontalAdvance(g.body) + 8;
      contentH = 8 + std::max(20.0, body.height()) + 8;
      g.contentText = QRectF(36, 8, contentW - 44, contentH - 16);
      break;
    }
    case BubbleContentKind::media:
    case BubbleContentKind::file: {
      // Until the media and file contents exist, a labelled placeholder with the file facts.
      const QString name = fileName(m);
      g.body =
          g.kind == BubbleContentKind::file ? (name.isEmpty() ? QStringLiteral("Файл") : name) : mediaLabel(m.type);
      g.caption = fileCaption(m);
      const double textW = std::max(body.horizontalAdvance(g.body), meta.horizontalAdvance(g.caption));
      // The texts start at 12 + 28 + 10 = 50, and the closing 12 makes 62 px that they cannot use.
      // Facts 180 px wide in a 200 px column are thus cut to 138.
      contentW = std::min(maxColumn, 12 + 28 + 10 + textW + 12);
      g.body = body.elidedText(g.body, Qt::ElideMiddle, contentW - 62);
      g.caption = meta.elidedText(g.caption, Qt::ElideRight, contentW - 62);
      contentH = 10 + body.height() + (g.caption.isEmpty() ? 0 : meta.height() + 2) + 10;
      contentH = std::max(contentH, 48.0);
      g.contentText = QRectF(50, 10, contentW - 62, contentH - 20);
      if (row.mediaBox && row.mediaBox->fillsBubble) {
        // The media fills the bubble: the video's frame or player, no label.
        contentW = std::min(maxColumn, row.mediaBox->size.width());
        contentH = row.mediaBox->size.height();
        g.body.clear();
        g.caption.clear();
        g.contentText = QRectF();
        g.mediaBox = QRectF(0, 0, contentW, contentH);
      } else if (row.mediaBox) {
        // The document's leading picture in place of the icon, the facts beside it.
        const QSizeF box = row.mediaBox->size;
        const double textLeft = 8 + box.width() + 10;
        contentW = std::min(maxColumn, textLeft + textW + 12);
        // Both texts are fetched again in full, because `g.body` and `g.caption` were already cut
        // for the layout with the icon.
        g.body = body.elidedText(fileName(m).isEmpty() ? QStringLiteral("Файл") : fileName(m), Qt::ElideMiddle,
                                 contentW - textLeft - 12);
        g.caption = meta.elidedText(fileCaption(m), Qt::ElideRight, contentW - textLeft - 12);
        contentH = std::max(contentH, 8 + box.height() + 8);
        g.contentText = QRectF(textLeft, 10, contentW - textLeft - 12, contentH - 20);
        // The content is at least 16 px higher than the picture, so centring leaves 8 px or more
        // above it.
        g.mediaBox = QRectF(8, (contentH - box.height()) / 2, box.width(), box.height());
      }
      if (g.kind == BubbleContentKind::file && !(row.mediaBox && row.mediaBox->fillsBubble)) {
        // The 18 px "more" button at the row's end opens the message sheet.
        const double grown = std::min(maxColumn, contentW + 26);
        // Where the column has no room for it, the texts give way.
        const double roomW = g.contentText.width() - (contentW + 26 - grown);
        g.contentText.setWidth(roomW);
        g.body = body.elidedText(g.body, Qt::ElideMiddle, roomW);
        g.caption = meta.elidedText(g.caption, Qt::ElideRight, roomW);
        contentW = grown;
        g.more = QRectF(contentW - 12 - 18, (contentH - 18) / 2, 18, 18);
      }
      break;
    }
    case BubbleContentKind::system: {
      g.body = m.content;
      const QFontMetricsF sys(font(style, 13, QFont::Normal, true));
      // The height of 1e6 puts no practical limit on the wrapped lines; the 32 px are the 16 px
      // margins on both sides.
      const QRectF text =
          sys.boundingRect(QRectF(0, 0, maxColumn - 32, 1e6), Qt::TextWordWrap | Qt::AlignHCenter, g.body);
      contentW = text.width() + 32;
      contentH = std::ceil(text.height()) + 16;
      g.contentText = QRectF(16, 8, contentW - 32, contentH - 16);
      break;
    }
    case BubbleContentKind::call: {
      g.call = CallMessageData::fromJson(m.metadata ? *m.metadata : Json());
      g.callTitle = g.call->title(row.isMine);
      g.caption = g.call->subtitle();
      const QFontMetricsF title(font(style, 13, QFont::Medium));
      const double textW = std::max(title.horizontalAdvance(g.callTitle), meta.horizontalAdvance(g.caption));
      // The texts start at 12 + 30 + 10 = 52, and with the closing 12 that leaves them the
      // content's width less 64.
      contentW = std::min(maxColumn, 12 + 30 + 10 + textW + 12);
      g.callTitle = title.elidedText(g.callTitle, Qt::ElideRight, contentW - 64);
      contentH = 8 + std::max(30.0, title.height() + meta.height()) + 8;
      g.contentText = QRectF(52, 8, contentW - 64, contentH - 16);
      break;
    }
  }
  contentW = std::min(maxColumn, std::max(contentW, 40.0));
  g.content = QRectF(0, y, contentW, contentH);
  // These were measured from the content's top and now go below the quote and the forward line.
  // Moving a null rectangle leaves it null, since that depends on its size alone, so the later
  // `isNull` tests still tell absent parts.
  g.contentText.translate(0, y);
  g.mediaBox.translate(0, y);
  g.more.translate(0, y);
  if (g.reactionsInline) {
    // The box must move before its glyphs: they count from (0, 0) and take over its corner, which
    // by then includes `y`.
    g.reactionsBox.translate(0, y);
    for (QRectF& r : g.reactionRects) r.translate(g.reactionsBox.topLeft());
  }
  y += contentH;
  natural = std::max(natural, contentW);

  if (row.hasOpenInSourceChat) {
    const QFontMetricsF pill(font(style, 12, QFont::DemiBold));
    const double w = 10 + 14 + 6 + pill.horizontalAdvance(QStringLiteral("Показать в чате")) + 10;
    y += 8;
    g.showInChat = QRectF(0, y, w, 6 + std::max(14.0, pill.height()) + 6);
    y += g.showInChat.height() + 2;
    natural = std::max(natural, w);
  }

  // Footer: [notes pill] [edited mark] time [status | spinner | retry] [lock], one line. A voice
  // bubble shows its time, lock and tick itself: below it only a failed send's retry remains.
  const bool voiceFooter = g.kind != BubbleContentKind::voice || m.sendStatus == MessageSendStatus::failed;
  g.timeText = voiceFooter ? MessageFooterRules::formatTime(m.timestamp, now) : QString();
  // `fx` runs along the line as the left edge of the next part; a part that is absent takes no
  // room and leaves no gap.
  double fx = 4;
  const double lineH = std::max(14.0, meta.height());
  const double fy = y + 2;
  if (row.isSavedToNotes) {
    const double w = 6 + notes.horizontalAdvance(QStringLiteral("В заметках")) + 6;
    g.notesPill = QRectF(fx, fy + (lineH - (notes.height() + 4)) / 2, w, notes.height() + 4);
    fx += w + 6;
  }
  if (m.isEdited) {
    const QFontMetricsF mark(font(style, 11, QFont::Normal, true));
    g.edited = QRectF(fx, fy, mark.horizontalAdvance(kEditedMark) + 1, lineH);
    fx = g.edited.right() + 4;
  }
  g.time = QRectF(fx, fy, meta.horizontalAdvance(g.timeText) + 1, lineH);
  fx = g.time.right();
  if (row.isMine) {
    fx += 4;
    if (m.sendStatus == MessageSendStatus::failed) {
      const QFontMetricsF retry(font(style, 11, QFont::Medium));
      g.retry = QRectF(fx, fy, 14 + 2 + retry.horizontalAdvance(QStringLiteral("Повторить")) + 1, lineH);
      // The retry label stands in the status's place, so the lock after it is spaced from the same
      // rectangle.
      g.status = g.retry;
      g.displayStatus = MessageDisplayStatus::failed;
    } else if (m.sendStatus == MessageSendStatus::sending) {
      g.sendingSpinner = true;
      g.status = QRectF(fx, fy + (lineH - 12) / 2, 12, 12);
    } else {
      g.displayStatus = MessageFooterRules::displayStatus(m);
      g.status = QRectF(fx, fy + (lineH - 14) / 2, 14, 14);
    }
    fx = g.status.right();
  }
  if (m.isEncrypted) {
    fx += 4;
    g.lock = QRectF(fx, fy + (lineH - 12) / 2, 12, 12);
    fx = g.lock.right();
  }
  g.footer = QRectF(0, y, fx + 4, 2 + lineH);
  // A footer without size adds nothing to the column's height or width. `retry` needs no reset: it
  // is set only for a failed send, and that keeps `voiceFooter` true.
  if (!voiceFooter) {
    g.time = g.status = g.lock = QRectF();
    g.displayStatus.reset();
    g.sendingSpinner = false;
    g.footer = QRectF(0, y, 0, 0);
  }
  y += g.footer.height();
  natural = std::max(natural, g.footer.width());

  const double columnW = std::min(maxColumn, natural);
  const double columnH = y;
  double reactionSpace = 0;
  // Reactions under the bubble add to the row's height but not to the column, whose width they
  // leave alone.
  if (!groups.empty() && !g.reactionsInline) reactionSpace = kReactionsBelow;
  g.reactions = groups;

  // Place the column: own messages to the right (24 px before the edge), others after the avatar.
  const double columnLeft = row.isMine ? rowWidth - kRowSide - ownSpace - columnW : kRowSide + avatarSpace;
  const double top = kRowVertical;
  g.column = QRectF(columnLeft, top, columnW, columnH);
  // In a column 200 px wide starting at 100, a part 80 px wide moves by 220 in an own message,
  // ending at the right edge, and by 100 in another's.
  auto place = [&](QRectF& r, bool alignToSide) {
    if (r.isNull()) return;
    const double dx = row.isMine && alignToSide ? columnLeft + columnW - r.width() : columnLeft;
    r.translate(dx, top);
  };
  // What lies inside the content moves by the content's shift and not through `place`, which would
  // align each rectangle by its own width and tear it out of its position there.
  const double contentShift = row.isMine ? columnLeft + columnW - g.content.width() : columnLeft;
  place(g.reply, true);
  if (!g.replyTile.isNull()) g.replyTile.moveTopLeft(g.reply.topLeft() + QPointF(11, 8));
  place(g.forward, true);
  g.contentText.translate(contentShift, top);
  g.mediaBox.translate(contentShift, top);
  g.more.translate(contentShift, top);
  if (g.reactionsInline) {
    g.reactionsBox.translate(contentShift, top);
    for (QRectF& r : g.reactionRects) r.translate(contentShift, top);
  }
  g.content.translate(contentShift, top);
  place(g.showInChat, true);
  // The footer too moves as one block, which keeps the spacing between its parts.
  const double footerShift = row.isMine ? columnLeft + columnW - g.footer.width() : columnLeft;
  for (QRectF* r : {&g.notesPill, &g.edited, &g.time, &g.status, &g.retry, &g.lock}) {
    if (!r->isNull()) r->translate(footerShift, top);
  }
  g.footer.translate(footerShift, top);

  g.height = top + columnH + reactionSpace + kRowVertical;
  if (!groups.empty() && !g.reactionsInline) {
    // The overlay hangs 10 px below the column and 4 px outside its side edge, growing upwards.
    auto rects = flowGlyphs(groups, emojiMetrics, countMetrics, kReactionsMaxWidth, 6, 4, kEmoji);
    const QRectF box = bounds(rects);
    // The bottom is fixed and further rows climb over the column: two rows of 23.8 px with 4 px
    // between are 51.6 high, so with the 10 px overhang their top lies 41.6 px above the column's
    // bottom.
    const double bottom = g.column.bottom() + kReactionsOverhang;
    const double left = row.isMine ? g.column.right() + 4 - box.width() : g.column.left() - 4;
    g.reactionsBox = QRectF(left, bottom - box.height(), box.width(), box.height());
    for (QRectF& r : rects) r.translate(g.reactionsBox.topLeft());
    g.reactionRects = std::move(rects);
  }
  if (!row.isMine) {
    // Bottom-aligned with the column, 4 px above the row's bottom.
    g.avatar = QRectF(kRowSide, g.column.bottom() - kAvatar, kAvatar, kAvatar);
    // A column lower than the avatar would push it above the row's top margin, so it is held there
    // and reaches below the column instead.
    if (g.avatar.top() < top) g.avatar.moveTop(top);
  }
  if (!groups.empty()) {
    // Measured in the enlarged font, 18 × 1.1 rounded to 20 px or 17 × 1.1 to 19, and kept in the
    // order of `reactionRects`, so that one index fits both.
    const QFontMetricsF painted(font(style, (g.reactionsInline ? kInlineEmoji : kEmoji) * 1.1));
    for (const ReactionGroup& r : groups) g.reactionEmojiWidths.push_back(painted.horizontalAdvance(r.emoji));
  }
  g.highlight = QRectF(0, 0, rowWidth, g.height);
  return g;
}

// The order of the tests is the precedence where parts overlap: the reactions come first because
// they may lie over the column, and the column comes last because it contains most of the others.
MessageBubbleGeometry::HitResult MessageBubbleGeometry::hitTest(const QPointF& p, const MessageBubbleRow& row) const {
  for (size_t i = 0; i < reactionRects.size(); ++i) {
    // Without a reaction handler in the row a glyph counts as part of the column and carries no
    // index.
    if (reactionRects[i].contains(p))
      return {row.hasReaction ? Hit::reaction : Hit::column, row.hasReaction ? int(i) : -1};
  }
  if (!avatar.isNull() && avatar.contains(p)) return {row.hasAvatarTap ? Hit::avatar : Hit::none, -1};
  if (!retry.isNull() && retry.contains(p)) return {Hit::retry, -1};
  if (!reply.isNull() && reply.contains(p)) return {Hit::reply, -1};
  if (!showInChat.isNull() && showInChat.contains(p)) return {Hit::showInChat, -1};
  // A card that cannot call back falls through to the column.
  if (kind == BubbleContentKind::call && content.contains(p) && row.hasCallBack) return {Hit::callCard, -1};
  if (voice && voice->button.translated(content.topLeft()).adjusted(-4, -4, 4, 4).contains(p)) return {Hit::voicePlay, -1};
  // The 6 px margin makes the 18 px button answer within a 30 px square.
  if (!more.isNull() && more.adjusted(-6, -6, 6, 6).contains(p)) return {Hit::more, -1};
  for (size_t i = 0; i < linkRects.size(); ++i) {
    for (const QRectF& box : linkRects[i]) {
      if (box.translated(contentText.topLeft()).contains(p)) return {Hit::link, -1, int(i)};
    }
  }
  if (text) {
    if (const TextBubbleTap* tap = text->tapAt(p - content.topLeft())) {
      // Links and ids are answered by the loop above; one found here counts as the column.
      if (tap->kind != TextBubbleTap::Kind::link && tap->kind != TextBubbleTap::Kind::slotId)
        return {Hit::textTap, -1, -1, tap};
    }
  }
  // The second test takes in the gaps between overlaid glyphs and the strip hanging below the
  // column.
  if (column.contains(p) || (!reactionsInline && reactionsBox.contains(p))) return {Hit::column, -1};
  return {};
}

namespace {

QString spokenCallCard(const Message& m, bool own) {
  const CallMessageData call = CallMessageData::fromJson(m.metadata ? *m.metadata : Json());
  return call.title(own) + QStringLiteral(", ") + call.subtitle().replace(QStringLiteral(" • "), QStringLiteral(", "));
}

}  // namespace

// The parts are the sender, the kind, the text, the edited mark and the time. A plain text has no
// word for its kind: "Вы, Привет, в 14:05".
QString MessageBubbleLayout::accessibleLabel(const MessageBubbleRow& row) {
  const Message& m = row.message;
  QStringList parts;
  parts << (row.isMine ? QStringLiteral("Вы") : senderOr(m, QStringLiteral("Контакт")));
  switch (m.type) {
    case MessageType::voice:
      parts << QStringLiteral("голосовое сообщение");
      break;
    case MessageType::image:
      parts << QStringLiteral("изображение");
      break;
    case MessageType::video:
      parts << QStringLiteral("видео");
      break;
    case MessageType::file:
      parts << QStringLiteral("файл");
      break;
    case MessageType::system:
      parts << QStringLiteral("системное сообщение");
      break;
    case MessageType::call:
      parts << QStringLiteral("информация о звонке");
      break;
    case MessageType::text:
      break;
  }
  // A call card is read as it is painted: its title says the direction or the outcome, its
  // subtitle the kind and, for a completed call, the length; the label the mapper gave the
  // message ("📞 Звонок") says neither.
  QString text = m.type == MessageType::call ? spokenCallCard(m, row.isMine) : m.content.trimmed();
  // The limit counts UTF-16 units: a text of 300 is read as its first 240 and an ellipsis.
  if (text.size() > 240) text = text.left(240) + QStringLiteral("…");
  if (!text.isEmpty()) parts << text;
  if (m.isEdited) parts << kEditedMark;
  parts << QStringLiteral("в ") + m.timestamp.toLocalTime().toString(QStringLiteral("HH:mm"));
  return parts.join(QStringLiteral(", "));
}

}  // namespace tamrix
