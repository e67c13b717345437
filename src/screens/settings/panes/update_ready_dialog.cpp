/*
 * Builds the dialog that presents a downloaded package together with the command for unpacking it
 * by hand. build() lays out the fields of the notice and wraps them in a GlassDialog, while open()
 * adds the overlay and the link from the close button to it. The button has to exist before the
 * overlay does, so open() passes its callback a shared holder and fills that in afterwards.
 */
#include "screens/settings/panes/update_ready_dialog.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/main_screen/controllers/update_files_pane_model.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtMath>

namespace tamrix {

namespace {

// For short values that wrap at blanks; long unbroken ones go through copyableField(), where the
// caption is a separate label and stays out of the selection.
QLabel* field(const QString& name, const QString& value, QWidget* parent) {
  QLabel* label = SettingsPageFrame::text(name + QStringLiteral(": ") + value, 13, parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// A path or a digest, read and copied as it is: selectable plain text that breaks wherever a line
// must (neither has a blank to break at), so what is copied is the value and nothing else.
QWidget* copyableField(const QString& name, const QString& value, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  QLabel* caption = SettingsPageFrame::text(name + QLatin1Char(':'), 13, holder);
  caption->setWordWrap(false);
  row->addWidget(caption, 0, Qt::AlignTop);
  auto* text = new QTextEdit(holder);
  text->setObjectName(QStringLiteral("update_ready_value"));
  text->setReadOnly(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setFrameShape(QFrame::NoFrame);
  // Neither scroll bar is needed: lines wrap at the widget's width and the height follows the
  // document.
  text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text->setLineWrapMode(QTextEdit::WidgetWidth);
  // A SHA-256 in hex is 64 characters without a blank, so wrapping at word boundaries alone would
  // let it run past the edge.
  text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  text->document()->setDocumentMargin(0);
  QFont font = text->font();
  font.setPixelSize(13);
  text->setFont(font);
  // The colour is written into the style sheet as text once, from the parent's style at this
  // moment. HexArgb keeps the alpha, which the default name() would drop.
  const GlassStyle& style = glassStyleOf(parent);
  text->setStyleSheet(QStringLiteral("QTextEdit { color: %1; background: transparent; }")
                          .arg(style.scheme.onSurface.name(QColor::HexArgb)));
  text->viewport()->setAutoFillBackground(false);
  // The vertical policy is Fixed because the height is set by hand, first to one line and then by
  // the handler below.
  text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  text->setPlainText(value);
  // As tall as its lines at the width it is given.
  QObject::connect(text->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, text,
                   [text](const QSizeF& size) { text->setFixedHeight(qCeil(size.height()) + 2 * text->frameWidth()); });
  // One line is the starting height, until the document is laid out at its real width and the
  // handler above takes over. It rounds up so that the last line is not cut: with no frame, a
  // document 47.2 high gives 48.
  text->setFixedHeight(QFontMetrics(font).lineSpacing());
  row->addWidget(text, 1);
  return holder;
}

}  // namespace

QString UpdateReadyDialog::title(const UpdateReadyNotice& notice) {
  return QStringLiteral("Обновление ") + notice.version + QStringLiteral(" скачано и проверено");
}

QString UpdateReadyDialog::manualInstallText(const UpdateReadyNotice& notice) {
  // An empty prefix falls back to /usr/local, in the explanation as well as in the command. For
  // the file /tmp/a.tar.gz and no prefix the command reads: sudo tar -xzf "/tmp/a.tar.gz" -C
  // "/usr/local" --strip-components=1. The quotes keep a path with blanks in one argument, and the
  // last option drops the archive's top folder so that its contents land directly in the prefix.
  const QString prefix = notice.prefix.isEmpty() ? QStringLiteral("/usr/local") : notice.prefix;
  return QStringLiteral("Tamrix установлен в папку, куда программа сама не пишет (") + prefix +
         QStringLiteral(
             "), поэтому обновление не ставится автоматически. Установите его так же, как программу: "
             "закройте Tamrix и распакуйте архив в эту папку командой\nsudo tar -xzf \"") +
         notice.file + QStringLiteral("\" -C \"") + prefix + QStringLiteral("\" --strip-components=1");
}

GlassDialog* UpdateReadyDialog::build(QWidget* window, const UpdateReadyNotice& notice, std::function<void()> onClose) {
  // Made inside the window so that its texts take the window's style; the dialog takes it over.
  auto* content = new QWidget(window);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(copyableField(QStringLiteral("Файл"), notice.file, content));
  column->addWidget(field(QStringLiteral("Размер"), UpdateFilesPaneModel::formatSize(notice.sizeBytes), content));
  column->addWidget(copyableField(QStringLiteral("SHA-256"), notice.sha256, content));
  QLabel* manual = SettingsPageFrame::text(manualInstallText(notice), 14, content, true);
  manual->setWordWrap(true);
  column->addSpacing(4);
  column->addWidget(manual);
  // The callback is moved into the button, so onClose must not be used after this line.
  auto* close = new GlassGradientButton(GlassIcon::check, QStringLiteral("Закрыть"), std::move(onClose));
  auto* dialog = new GlassDialog(GlassIcon::cloudDone, std::nullopt, title(notice), content, {close});
  dialog->setObjectName(QStringLiteral("update_ready_dialog"));
  return dialog;
}

GlassOverlay* UpdateReadyDialog::open(QWidget* window, const UpdateReadyNotice& notice) {
  // The close callback is made before the overlay exists and runs after this function has
  // returned, so it cannot refer to a local. It shares this pointer, which is null until the
  // overlay is stored below and null again once the overlay is destroyed; a click in either state
  // does nothing.
  auto holder = std::make_shared<QPointer<GlassOverlay>>();
  GlassDialog* dialog = build(window, notice, [holder] {
    if (*holder) (*holder)->close();
  });
  GlassOverlay* overlay = GlassDialog::open(window, dialog);
  *holder = overlay;
  return overlay;
}

}  // namespace tamrix
