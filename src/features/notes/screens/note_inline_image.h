#pragma once

#include "services/notes/note_entry_file.h"

#include <QImage>
#include <QMap>
#include <QWidget>

#include <functional>
#include <optional>

namespace tamrix {

class CachedMediaImage;

// One picture of a note: a server picture through the media image view (with the bearer header
// only for our own file API), a local one decoded once from its file; clipped to corners of 10,
// cover-scaled to the width and at most 260 high; the broken placeholder when it cannot be had.
// Pressing it asks for the full-screen preview.
class NoteInlineImage : public QWidget {
  Q_OBJECT
public:
  static constexpr int kMaxHeight = 260;
  static constexpr int kPlaceholderHeight = 120;
  static constexpr double kRadius = 10;

  // `resolved`: the place the stored path points to; `headers` for a server picture.
  NoteInlineImage(NoteEntryFile file, QString resolved, std::optional<QMap<QString, QString>> headers,
                  QWidget* parent = nullptr);

  const QString& resolvedPath() const { return _resolved; }
  bool isRemote() const { return _remote != nullptr; }
  bool isBroken() const { return !_remote && _image.isNull(); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {240, heightForWidth(240)}; }

Q_SIGNALS:
  void previewRequested(const QString& path, const QString& title);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  NoteEntryFile _file;
  QString _resolved;
  QImage _image;
  CachedMediaImage* _remote = nullptr;
};

}  // namespace tamrix
