#pragma once

#include "services/notes/note_entry_file.h"

#include <QMap>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class NoteInlineImage;

// A note's pictures in note order: one alone at full width, more in rows of two sharing the width
// with a gap of 4, an odd last one on a row of its own at full width.
class NoteImageGrid : public QWidget {
  Q_OBJECT
public:
  static constexpr int kGap = 4;
  using Resolve = std::function<QString(const QString& stored)>;
  using HeadersFor = std::function<std::optional<QMap<QString, QString>>(const QString& url)>;

  NoteImageGrid(std::vector<NoteEntryFile> images, Resolve resolve, HeadersFor headers, QWidget* parent = nullptr);

  const std::vector<NoteInlineImage*>& images() const { return _images; }
  // The pictures' rectangles at `width`, in note order.
  std::vector<QRect> layoutFor(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {240, heightForWidth(240)}; }

Q_SIGNALS:
  void previewRequested(const QString& path, const QString& title);

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  std::vector<NoteInlineImage*> _images;
};

}  // namespace tamrix
