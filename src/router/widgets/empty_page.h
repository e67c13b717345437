#pragma once

#include "router/page_spec.h"
#include "router/widgets/routed_page.h"

#include <QWidget>

namespace tamrix {

// The shell's empty page: stands in for the screen of a route until that screen exists. It only
// fills the window with the palette's window colour and keeps the page's values for whoever looks.
class EmptyPage : public QWidget, public RoutedPage {
  Q_OBJECT
public:
  explicit EmptyPage(const PageSpec& page, QWidget* parent = nullptr);

  void setPageSpec(const PageSpec& page) override { _page = page; }
  const PageSpec& pageSpec() const { return _page; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  PageSpec _page;
};

}  // namespace tamrix
