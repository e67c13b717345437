#pragma once

#include <QWidget>

namespace tamrix {

// The solid rounded frame of an anchored menu's entries, so the rows under the menu do not show
// through it: the surface colour inside a faint accent outline, the entries 4 px in.
class AnchoredMenuFrame : public QWidget {
public:
  explicit AnchoredMenuFrame(QWidget* list);

protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tamrix
