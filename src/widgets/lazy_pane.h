#pragma once

#include <QWidget>

#include <functional>

namespace tamrix {

// A pane whose content is made the first time it is shown (or asked for), not with the pane: a
// split view's hidden master lists (the contact book's, with a row per contact) cost nothing at
// start. The content fills the pane.
class LazyPane : public QWidget {
  Q_OBJECT
public:
  using Factory = std::function<QWidget*(QWidget* parent)>;

  explicit LazyPane(Factory factory, QWidget* parent = nullptr);

  // The content, made now if it was not yet; null when the factory made none.
  QWidget* content();
  bool hasContent() const { return _content != nullptr; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  Factory _factory;
  QWidget* _content = nullptr;
};

}  // namespace tamrix
