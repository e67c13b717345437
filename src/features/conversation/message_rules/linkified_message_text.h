#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tamrix {

// A tappable stretch of a linkified text; positions count UTF-16 code units of the shown text.
struct LinkifiedTarget {
  enum class Kind { link, slotId };
  Kind kind = Kind::link;
  int start = 0;
  int length = 0;
  QString target;  // the normalised URL of a link, the upper-cased slot id of an id

  bool operator==(const LinkifiedTarget&) const = default;
};

// The body of an ordinary text bubble: the text with its web and contact links and the
// six-character contact ids after "ID:" marked as tappable. Built once per message change; the
// layout styles the targets and its hit test reads `targetAt`. Pure.
struct LinkifiedMessageText {
  QString text;                    // as shown: the ids upper-cased, otherwise the input
  QList<LinkifiedTarget> targets;  // in text order, never overlapping

  // The target under a position of the shown text, or none.
  std::optional<LinkifiedTarget> targetAt(int position) const;

  bool operator==(const LinkifiedMessageText&) const = default;

  // An id inside a link is part of the link, not a target of its own.
  static LinkifiedMessageText build(const QString& text);
};

}  // namespace tamrix
