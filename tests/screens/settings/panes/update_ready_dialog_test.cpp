// The ready dialog of a package whose signature held, which a system install does not take by itself; screenshots in
// build/screenshots/ update_ready_dialog_<light|dark>.png.
#include "screens/settings/panes/update_ready_dialog.h"

#include "design/glass_theme_host.h"
#include "support/screenshot.h"
#include "widgets/glass/surfaces/glass_dialog.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

#include <gtest/gtest.h>

using tamrix::GlassStyle;
using tamrix::GlassThemeHost;
using tamrix::UpdateReadyDialog;

namespace {

TEST(UpdateReadyDialog, ShowsTheFileItsSizeAndDigestAndSaysToInstallByHand) {
  const tamrix::UpdateReadyNotice notice{
      QStringLiteral("1.6.0"), QStringLiteral("/home/me/.local/share/tamrix/updates/tamrix-linux-x86_64-1.6.0.tar.gz"),
      52428800, QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"),
      QStringLiteral("/usr/local")};
  for (const bool dark : {false, true}) {
    GlassThemeHost host(GlassStyle::forDark(dark));
    host.resize(480, 520);
    int closes = 0;
    tamrix::GlassDialog* dialog = UpdateReadyDialog::build(&host, notice, [&] { ++closes; });
    dialog->setParent(&host);
    dialog->setGeometry(tamrix::GlassDialog::placement(host.size(), dialog));
    host.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->title(), QStringLiteral("Обновление 1.6.0 скачано и проверено"));
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
    const QString all = texts.join('\n');
    EXPECT_TRUE(all.contains(QStringLiteral("50.0 MB"))) << all.toStdString();
    // The path and the digest are copied as they are: what the clipboard gets is the value alone.
    QStringList values;
    QStringList copied;
    for (QTextEdit* value : dialog->findChildren<QTextEdit*>()) {
      values << value->toPlainText();
      value->selectAll();
      value->copy();
      copied << QGuiApplication::clipboard()->text();
      QTextCursor cursor = value->textCursor();
      cursor.clearSelection();
      value->setTextCursor(cursor);
      // Broken over lines where the width ends, never wider than the dialog.
      EXPECT_LE(value->document()->size().width(), value->width() + 1);
    }
    EXPECT_EQ(values, (QStringList{notice.file, notice.sha256}));
    EXPECT_EQ(copied, values);
    // Why it is not installed by itself, and the command that installs it where the program is.
    EXPECT_TRUE(all.contains(QStringLiteral("Tamrix установлен в папку, куда программа сама не пишет (/usr/local)")))
        << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("sudo tar -xzf \"") + notice.file +
                             QStringLiteral("\" -C \"/usr/local\" --strip-components=1")))
        << all.toStdString();
    auto buttons = dialog->findChildren<QAbstractButton*>();
    ASSERT_EQ(buttons.size(), 1);
    QTest::mouseClick(buttons.front(), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    tamrix::testing::saveScreenshot(&host, dark ? "update_ready_dialog_dark" : "update_ready_dialog_light");
  }
}

}  // namespace
