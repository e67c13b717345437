#pragma once

#include <QString>
#include <QUrl>

#include <vector>

namespace tamrix {

// A note's text cut into plain runs and links: web addresses (shown without "http://" or
// "https://", a leading "www." kept) and e-mail addresses (opened as "mailto:"); a period that
// ends an address is not part of it.
class NoteTextLinks {
public:
  struct Segment {
    QString text;
    // Empty for plain text.
    QUrl url;
    bool operator==(const Segment&) const = default;
  };

  static std::vector<Segment> segments(const QString& text);
};

}  // namespace tamrix
