// A lazy pane makes its content once, the first time it is shown or asked for, and not before.
#include "widgets/lazy_pane.h"

#include <QLabel>
#include <QStackedWidget>

#include <gtest/gtest.h>

namespace tamrix {
namespace {

TEST(LazyPane, MakesItsContentOnceWhenFirstShown) {
  int made = 0;
  QStackedWidget stack;
  stack.addWidget(new QLabel(QStringLiteral("first")));
  auto* pane = new LazyPane([&](QWidget* parent) -> QWidget* {
    ++made;
    return new QLabel(QStringLiteral("content"), parent);
  });
  stack.addWidget(pane);
  stack.resize(200, 100);
  stack.show();
  // Hidden behind the first page: nothing made.
  EXPECT_EQ(made, 0);
  EXPECT_FALSE(pane->hasContent());

  stack.setCurrentIndex(1);
  EXPECT_EQ(made, 1);
  ASSERT_TRUE(pane->hasContent());
  EXPECT_EQ(pane->content()->parentWidget(), pane);
  EXPECT_TRUE(pane->content()->isVisible());

  stack.setCurrentIndex(0);
  stack.setCurrentIndex(1);
  EXPECT_EQ(pane->content(), pane->findChild<QLabel*>());
  EXPECT_EQ(made, 1);
}

TEST(LazyPane, AskingForTheContentMakesItUnshown) {
  int made = 0;
  LazyPane pane([&](QWidget* parent) -> QWidget* {
    ++made;
    return made == 1 ? new QLabel(parent) : nullptr;
  });
  QWidget* content = pane.content();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(pane.content(), content);
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace tamrix
