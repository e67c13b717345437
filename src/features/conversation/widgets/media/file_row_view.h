#pragma once

#include "features/chat/domain/entities/message.h"
#include "features/conversation/message_rules/file_kind_rules.h"
#include "features/conversation/message_rules/file_row_state.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace tamrix {

struct GlassStyle;

// The file row of a file message, measured once per message revision and painted by the list: the
// document tile (or the kind icon of any other file), the compacted name with its trailing
// controls (error icon, progress ring or retry; download; more), the error, status and meta lines
// and the pipeline block. Hit regions tell the name, retry, download and more buttons from the rest
// of the row. No I/O: everything comes from the message.
class FileRowView {
public:
  enum class Target { none, row, name, retry, download, more };

  struct Inputs {
    Message message;
    bool mine = false;
    // The conversation offers the file's actions (not in selection mode).
    bool hasFileAction = true;
    bool canRetry = false;
    double maxWidth = 300;
  };

  static constexpr double kPadX = 8;
  static constexpr double kPadY = 6;
  static constexpr double kTile = 56;
  static constexpr double kKindCircle = 30;
  static constexpr double kGap = 10;
  static constexpr double kControl = 18;

  FileRowView(Inputs inputs, const GlassStyle& style);

  QSizeF size() const { return _size; }
  const QString& fileName() const { return _name; }
  const QString& shownName() const { return _shown; }
  bool nameCompacted() const { return _compacted; }
  const QString& extension() const { return _extension; }
  bool isDocument() const { return _document; }
  const FileKindRules::Tile& tile() const { return _tile; }
  FileKindRules::KindIcon kindIcon() const { return _kindIcon; }
  const std::optional<QString>& fileUrl() const { return _url; }
  const FileRowState& state() const { return _state; }
  bool progressRing() const { return _ring; }
  double progress() const { return _progress; }
  const QString& metaLine() const { return _meta; }
  // The leading tile's box in the row (a PDF page may be painted there).
  QRectF leadingBox() const { return _lead; }
  QRectF nameBox() const { return _nameBox; }
  QRectF statusBox() const { return _status; }
  QRectF downloadBox() const { return _download; }
  QRectF moreBox() const { return _more; }

  Target hit(const QPointF& point) const;

  // What a person reaches without a pointer, in the order the row reads: the row itself (its open
  // action, only with a URL), the shortened name, retry, download and "more"; each with its box in
  // the row and its accessible name.
  struct Control {
    Target target = Target::none;
    QRectF rect;
    QString name;
  };
  std::vector<Control> controls() const;

  // Paints the row at `box` (its size); `leading` may paint a document's picture in the tile's box
  // and returns false to keep the tile.
  void paint(QPainter& painter, const QRectF& box, const GlassStyle& style, double phase,
             const std::function<bool(QPainter&, const QRectF&)>& leading = {}) const;

  // The file's absolute URL: url, public_url, the metadata's file_url / fileUrl, else the first
  // attachment; none when blank.
  static std::optional<QString> resolveFileUrl(const Message& message);
  // The document tile of 56 × 56 and the enlarged card, in the kind's colour.
  static void paintTile(QPainter& painter, const QRectF& box, const FileKindRules::Tile& tile);
  static void paintBigChip(QPainter& painter, const QRectF& box, const QString& extension);

private:
  Inputs _inputs;
  QString _name;
  QString _shown;
  bool _compacted = false;
  QString _extension;
  QString _mime;
  bool _document = false;
  FileKindRules::Tile _tile;
  FileKindRules::KindIcon _kindIcon = FileKindRules::KindIcon::genericFile;
  std::optional<QString> _url;
  FileRowState _state;
  bool _ring = false;
  double _progress = 0;
  QString _meta;
  QString _errorShown;
  QSizeF _size;
  QRectF _lead, _nameBox, _status, _download, _more, _errorBox, _labelBox, _metaBox, _pipelineBox;
};

}  // namespace tamrix
