#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace tamrix {

class AppButton;
class GlassTextField;
class MiniAppsCatalogController;

// The catalog sheet's content: who it is for and the busy circle, the search field, the nine
// category chips, and the body the controller's state asks for (progress, network error with a
// retry, empty catalog, no match with "Сбросить", or the sections of tiles).
class MiniAppsCatalogSheet : public QWidget {
  Q_OBJECT
public:
  explicit MiniAppsCatalogSheet(MiniAppsCatalogController& controller, QWidget* parent = nullptr);

  MiniAppsCatalogController& controller() const { return _controller; }
  GlassTextField* searchField() const { return _search; }

private:
  void _rebuild();
  void _rebuildChips();
  void _rebuildBody();

  MiniAppsCatalogController& _controller;
  QLabel* _subtitle;
  QProgressBar* _busy;
  GlassTextField* _search;
  QWidget* _chipsHolder;
  QHBoxLayout* _chipRows[2] = {nullptr, nullptr};
  std::vector<AppButton*> _chips;
  QString _chipsFor;
  QVBoxLayout* _bodyColumn;
  QWidget* _body = nullptr;
  int _bodyShape = -1;
  QString _bodyKey;
};

}  // namespace tamrix
