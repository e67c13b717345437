#pragma once

#include "router/page_spec.h"
#include "router/widgets/routed_page.h"

#include <QWidget>

class QLabel;

namespace tamrix {

// The router's error page for an unknown location or a failed redirect: it shows the router's error.
class RouterErrorPage : public QWidget, public RoutedPage {
  Q_OBJECT
public:
  explicit RouterErrorPage(const PageSpec& page, QWidget* parent = nullptr);

  void setPageSpec(const PageSpec& page) override;
  QString message() const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QLabel* _message;
};

}  // namespace tamrix
