/*
 * Splits a text into adjoining slices that cover it without gap or overlap, each carrying the
 * merged formatting of the entities over it. Usable ranges are collected first with their ends in
 * a sorted set, then each pair of neighbouring boundaries is tested against those ranges.
 */
#include "features/conversation/message_rules/bot_text_slices.h"

#include <algorithm>
#include <set>

namespace tamrix {

// One unrevealed spoiler is enough to hide the slice, so overlapping spoilers must all be
// revealed; a slice without spoilers is never hidden.
bool BotTextSlice::hidden(const QSet<int>& revealed) const {
  return std::any_of(spoilers.begin(), spoilers.end(), [&](int i) { return !revealed.contains(i); });
}

QList<BotTextSlice> BotTextSlices::slice(const QString& text, const QList<MessageEntity>& entities) {
  QList<BotTextSlice> out;
  const int64_t length = text.size();
  if (length == 0) return out;

  struct Kept {
    int index;
    const MessageEntity* entity;
    int start;
    int end;
  };
  std::vector<Kept> kept;
  // The set sorts and drops duplicates, so no slice is empty. For length 10 and one bold entity
  // from 2 to 5, the slices are 0–2, 2–5 and 5–10.
  std::set<int> boundaries{0, static_cast<int>(length)};
  for (int i = 0; i < entities.size(); ++i) {
    const MessageEntity& e = entities[i];
    if (e.offset < 0 || e.length <= 0 || e.offset >= length) continue;
    const int start = static_cast<int>(e.offset);
    const int end = static_cast<int>(std::min(length, e.offset + e.length));
    // The index is that of the caller's list, so skipped entities do not shift the numbers.
    kept.push_back({i, &e, start, end});
    boundaries.insert(start);
    boundaries.insert(end);
  }

  for (auto it = boundaries.begin(); std::next(it) != boundaries.end(); ++it) {
    BotTextSlice s;
    s.start = *it;
    s.end = *std::next(it);
    bool linkSeen = false;
    for (const Kept& k : kept) {
      // Every kept start and end is a boundary, so an entity covers a slice wholly or not at all.
      if (k.start > s.start || k.end < s.end) continue;
      s.entities.append(k.index);
      const QString& type = k.entity->type;
      if (type == QLatin1String("bold")) {
        s.bold = true;
      } else if (type == QLatin1String("italic")) {
        s.italic = true;
      } else if (type == QLatin1String("underline")) {
        s.underline = true;
      } else if (type == QLatin1String("strikethrough")) {
        s.strikethrough = true;
      } else if (type == QLatin1String("code") || type == QLatin1String("pre")) {
        s.monospace = true;
      } else if (type == QLatin1String("text_link") || type == QLatin1String("url")) {
        s.linkColour = true;
        s.underline = true;
        // The first link settles the tap even when it has no URL; a later link's URL is not used.
        if (!linkSeen) {
          linkSeen = true;
          if (k.entity->url && !k.entity->url->isEmpty()) s.tapUrl = k.entity->url;
        }
      } else if (type == QLatin1String("mention") || type == QLatin1String("hashtag") ||
                 type == QLatin1String("email")) {
        s.linkColour = true;
        s.underline = true;
      } else if (type == QLatin1String("spoiler")) {
        s.spoilers.append(k.index);
      }
    }
    if (!s.tapUrl && !s.spoilers.isEmpty()) s.tapSpoiler = s.spoilers.first();
    out.append(s);
  }
  return out;
}

}  // namespace tamrix
