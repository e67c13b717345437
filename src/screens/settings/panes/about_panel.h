#pragma once

#include <QWidget>

namespace tamrix {

// The `about` section of the split view: the running version's card with its release notes, then
// the change history bundled with the program (the first 30 entries, the first marked current).
class AboutPanel : public QWidget {
  Q_OBJECT
public:
  explicit AboutPanel(QWidget* parent = nullptr);
};

}  // namespace tamrix
