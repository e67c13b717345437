#pragma once

#include <QColor>
#include <QString>

namespace tamrix {

// How a file row names and colours a file by its extension and type: the document tiles and
// large cards share one colour table; files that are no document get a small kind icon.
class FileKindRules {
public:
  enum class CardIcon { pdf, textDocument, table, slideShow, genericFile };
  enum class KindIcon { photo, musicNote, genericFile };

  struct Tile {
    QColor colour;
    QString label;  // the small tile's letters; empty for a name without an extension
    CardIcon icon = CardIcon::genericFile;
    bool operator==(const Tile&) const = default;
  };

  // The lower-cased part after the last "."; empty without one.
  static QString extension(const QString& fileName);
  static bool isDocument(const QString& extension);
  static bool isText(const QString& extension);
  static Tile tile(const QString& extension);
  // The leading icon of a file that is no document, by its MIME type.
  static KindIcon kindIcon(const QString& mime);
};

}  // namespace tamrix
