/*
 * Builds the sheet's widgets once and from then on keeps them a mirror of _state. Edits, taps and
 * button presses are passed to _state; its changed signal runs _sync(), which writes texts,
 * visibility and enabled flags back to the widgets. The candidate rows are the exception to the
 * fixed tree: _rebuildCandidates() replaces them when the list or the selection differs from what
 * they were built for. The result leaves through _state's finished signal, which is forwarded as
 * the sheet's own.
 */
#include "features/chat_creation/widgets/telegram_public_import_sheet.h"

#include "features/chat_creation/widgets/mount_creation_sheet.h"
#include "features/chat_creation/widgets/sheet_action_footer.h"
#include "features/composer/widgets/input_history_suggestions.h"
#include "services/search/recent_input_history_service.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"

#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

namespace tamrix {
namespace {

QColor publicImportOnSurface(const GlassStyle& s) { return s.scheme.onSurface; }
QColor publicImportSecondary(const GlassStyle& s) {
  QColor c = s.scheme.onSurface;
  c.setAlphaF(0.62);
  return c;
}

// Without a history service the column gets no suggestions row, so the constructor can call this
// for its fields without checking.
void addRecents(QVBoxLayout* column, RecentInputHistoryService* history, const char* key, GlassTextField* field) {
  if (!history) return;
  column->addWidget(new InputHistorySuggestions(*history, QString::fromLatin1(key),
                                                qobject_cast<QLineEdit*>(field->editor()), 5,
                                                QStringLiteral("Недавние значения")));
}

// A summary of nothing but whitespace counts as missing and gives way to the latest post's
// preview. The result can still be empty, and both callers then show no summary line.
QString summaryOf(const TelegramChannelCandidate& candidate) {
  const QString summary = candidate.summary.value_or(QString()).trimmed();
  return summary.isEmpty() ? candidate.latestPostPreview.value_or(QString()).trimmed() : summary;
}

}  // namespace

TelegramPublicImportSheet::TelegramPublicImportSheet(TelegramPublicImportSheetState::Operations operations,
                                                     Clock& clock, RecentInputHistoryService* history,
                                                     std::optional<QString> initialQuery, QWidget* parent)
    : QWidget(parent), _state(std::move(operations), clock, history, initialQuery) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  _searchButton = new HeaderIconAction(GlassIcon::search, QStringLiteral("Найти"), [this] { _state.resolveNow(); });
  GlassTextField::Options link;
  link.label = QStringLiteral("@channel или https://t.me/channel");
  link.prefixIcon = GlassIcon::chatBubble;
  link.suffix = _searchButton;
  _link = new GlassTextField(link);
  // Set before textChanged is connected further down, so the initial text does not come back to
  // _state as an edit.
  _link->setText(_state.linkText());
  column->addWidget(_link);
  addRecents(column, history, "telegram_link", _link);
  auto* hint = new GlassText(
      QStringLiteral("Вставь ссылку или @username. Данные канала подтянутся автоматически до создания чата."), 13, 400,
      publicImportSecondary);
  column->addWidget(hint);

  _invitePanel = new GlassCard;
  auto* invitePanelBody = new QWidget;
  _invitePanel->setChild(invitePanelBody);
  _invitePanel->setPadding(QMargins(14, 12, 14, 12));
  auto* invite = new QVBoxLayout(invitePanelBody);
  invite->setContentsMargins(0, 0, 0, 0);
  _inviteHeading = new GlassText(QString(), 14, 700, publicImportOnSurface);
  invite->addWidget(_inviteHeading);
  invite->addWidget(new GlassText(QStringLiteral("Сейчас автодобавление стабильно работает для публичных каналов. Эту "
                                                 "ссылку можно скопировать или открыть во внешнем Telegram."),
                                  13, 400, publicImportSecondary));
  auto* inviteButtons = new QHBoxLayout;
  inviteButtons->addWidget(new GlassOutlineButton(QStringLiteral("Скопировать"), [this] {
    // The parse is read at the moment of the click, so the button copies the link as _state knows
    // it then, not as it was when the panel was built. Without a parse the clipboard is left
    // alone.
    if (const auto& parse = _state.linkParse()) QGuiApplication::clipboard()->setText(parse->canonicalUrl);
  }));
  inviteButtons->addWidget(new GlassOutlineButton(QStringLiteral("Открыть"), [this] {
    const auto& parse = _state.linkParse();
    if (!parse) return;
    // Strict parsing and the scheme check keep malformed or scheme-less text from being handed to
    // the desktop as something to open; the press then does nothing.
    const QUrl url(parse->canonicalUrl, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) QDesktopServices::openUrl(url);
  }));
  invite->addLayout(inviteButtons);
  column->addWidget(_invitePanel);

  _preview = new GlassCard;
  auto* previewBody = new QWidget;
  _preview->setChild(previewBody);
  _preview->setPadding(QMargins(14, 12, 14, 12));
  auto* preview = new QVBoxLayout(previewBody);
  preview->setContentsMargins(0, 0, 0, 0);
  _previewTitle = new GlassText(QString(), 16, 700, publicImportOnSurface);
  _previewUsername = new GlassText(QString(), 13, 600, [](const GlassStyle& s) { return s.accent; });
  _previewSummary = new GlassText(QString(), 13, 400, publicImportSecondary);
  _previewSummary->setMaxLines(3);
  preview->addWidget(_previewTitle);
  preview->addWidget(_previewUsername);
  preview->addWidget(_previewSummary);
  column->addWidget(_preview);

  _candidatesHeading = new GlassText(QStringLiteral("Найдено несколько каналов"), 15, 700, publicImportOnSurface);
  column->addWidget(_candidatesHeading);
  _candidatesBox = new QWidget;
  _candidatesColumn = new QVBoxLayout(_candidatesBox);
  _candidatesColumn->setContentsMargins(0, 0, 0, 0);
  _candidatesColumn->setSpacing(6);
  column->addWidget(_candidatesBox);

  GlassTextField::Options title;
  title.label = QStringLiteral("Название в Tamrix");
  title.prefixIcon = GlassIcon::stickyNote;
  _title = new GlassTextField(title);
  column->addWidget(_title);
  addRecents(column, history, "telegram_title", _title);
  GlassTextField::Options description;
  description.label = QStringLiteral("Описание");
  description.prefixIcon = GlassIcon::stickyNote;
  description.maxLines = 3;
  _description = new GlassTextField(description);
  column->addWidget(_description);
  addRecents(column, history, "telegram_description", _description);

  auto* limitRow = new QHBoxLayout;
  limitRow->addWidget(new GlassText(QStringLiteral("Загрузить постов"), 14, 500, publicImportOnSurface), 1);
  _limit = new QComboBox;
  // Each entry carries its number as item data next to the visible text, so the value can be read
  // back without parsing the label, and findData() can turn a limit into its row.
  for (int value : TelegramPublicImportSheetState::kImportLimits) _limit->addItem(QString::number(value), value);
  _limit->setCurrentIndex(_limit->findData(_state.importLimit()));
  limitRow->addWidget(_limit);
  column->addLayout(limitRow);
  column->addWidget(new GlassText(QStringLiteral("Импортируются только публичные каналы. После добавления канал будет "
                                                 "обновляться через обычный refresh чата."),
                                  12, 400, publicImportSecondary));
  _message = new GlassText(QString(), 13, 600, [](const GlassStyle& s) { return s.scheme.error; });
  column->addWidget(_message);
  column->addStretch();

  _footer = new SheetActionFooter(QStringLiteral("Добавить"), 0.45);
  _sheet = mountCreationSheet(this, content, _footer, GlassIcon::chatBubble, QStringLiteral("Telegram канал"), 0.88);

  connect(_link, &GlassTextField::textChanged, this, [this](const QString& text) { _state.setLinkText(text); });
  connect(_title, &GlassTextField::textChanged, this, [this](const QString& text) { _state.setTitleText(text); });
  connect(_description, &GlassTextField::textChanged, this,
          [this](const QString& text) { _state.setDescriptionText(text); });
  // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex().
  // _sync() can therefore set the row without the value returning here as a new choice.
  connect(_limit, &QComboBox::activated, this,
          [this](int index) { _state.setImportLimit(_limit->itemData(index).toInt()); });
  connect(_footer, &SheetActionFooter::cancelled, this, [this] { _state.cancel(); });
  connect(_footer, &SheetActionFooter::submitted, this, [this] { _state.submit(); });
  // Connected once all the widgets exist, because _sync() touches nearly every one of them.
  connect(&_state, &TelegramPublicImportSheetState::changed, this, [this] { _sync(); });
  connect(&_state, &TelegramPublicImportSheetState::finished, this, &TelegramPublicImportSheet::finished);
  // Brings the widgets in line with the starting state; without this call the invite panel, the
  // preview and the message would stay visible and empty until the first change.
  _sync();
}

// Qt sends a show event again whenever a hidden widget is shown again, so the flag makes sure
// _state.shown() runs for the first one only.
void TelegramPublicImportSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_shownOnce) return;
  _shownOnce = true;
  _state.shown();
}

// Makes the rows match the candidates and the selection, with the selected channel identified by
// its sourceRef. The rows are built from scratch rather than updated, since the marker and its
// colour are fixed when a row is created.
void TelegramPublicImportSheet::_rebuildCandidates() {
  const std::optional<QString> selected =
      _state.selectedCandidate() ? std::optional<QString>(_state.selectedCandidate()->sourceRef) : std::nullopt;
  // _sync() comes here on every state change, including those that have nothing to do with
  // candidates. Leaving early keeps the existing rows instead of recreating them each time.
  if (_rowsFor == _state.candidates() && _rowsSelected == selected) return;
  _rowsFor = _state.candidates();
  _rowsSelected = selected;
  // A tap on a row calls into _state, whose change may lead back here while that row is still
  // handling the tap. deleteLater() puts the deletion off until control returns to the event loop.
  for (GlassCard* row : _candidateRows) row->deleteLater();
  // Cleared at once, so candidateRows() does not hand out rows that are waiting to be deleted.
  _candidateRows.clear();
  // A single candidate leaves nothing to choose, so it gets no row. The remembered list and
  // selection are already updated, and the next unchanged sync returns early.
  if (_rowsFor.size() < 2) return;
  for (const TelegramChannelCandidate& candidate : _rowsFor) {
    auto* row = new GlassCard;
    auto* rowBody = new QWidget;
    row->setChild(rowBody);
    row->setPadding(QMargins(12, 8, 12, 8));
    auto* line = new QHBoxLayout(rowBody);
    line->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    auto* title = new GlassText(candidate.title, 14, 600, publicImportOnSurface);
    title->setSingleLine(true);
    texts->addWidget(title);
    texts->addWidget(new GlassText(QStringLiteral("@") + candidate.username, 12, 500, publicImportSecondary));
    const QString summary = summaryOf(candidate);
    if (!summary.isEmpty()) {
      auto* text = new GlassText(summary, 12, 400, publicImportSecondary);
      text->setMaxLines(2);
      texts->addWidget(text);
    }
    line->addLayout(texts, 1);
    const bool chosen = selected && *selected == candidate.sourceRef;
    line->addWidget(new GlassText(chosen ? QStringLiteral("●") : QStringLiteral("○"), 16, 700,
                                  [chosen](const GlassStyle& s) { return chosen ? s.accent : s.scheme.onSurface; }));
    row->setHighlighted(chosen);
    row->setAccessibleName(candidate.title);
    // The candidate is captured by value: the loop variable refers into _rowsFor, which the next
    // rebuild overwrites.
    row->setOnTap([this, candidate] { _state.chooseCandidate(candidate); });
    _candidatesColumn->addWidget(row);
    _candidateRows.push_back(row);
  }
}

// Writes the whole state into the widgets, whatever part of it changed, so it can be called at any
// time and in any number. The link field is the one input whose text is not written back; it gets
// its text in the constructor and from the user.
void TelegramPublicImportSheet::_sync() {
  const bool busy = _state.isSubmitting();
  // An explicit search is offered only when there is text to look up and no lookup is running.
  _searchButton->setVisible(!_state.isResolving() && !_state.linkText().trimmed().isEmpty());
  for (GlassTextField* field : {_link, _title, _description}) field->setEnabled(!busy);
  _limit->setEnabled(!busy);
  const std::optional<QString> inviteHeading = _state.invitePanelHeading();
  _invitePanel->setVisible(inviteHeading.has_value());
  _inviteHeading->setText(inviteHeading.value_or(QString()));
  const auto& selected = _state.selectedCandidate();
  _preview->setVisible(selected.has_value());
  // With no selection the old texts stay in the labels, which does no harm because the whole card
  // is hidden.
  if (selected) {
    _previewTitle->setText(selected->title);
    _previewUsername->setText(QStringLiteral("@") + selected->username);
    const QString summary = summaryOf(*selected);
    _previewSummary->setText(summary);
    _previewSummary->setVisible(!summary.isEmpty());
  }
  _candidatesHeading->setVisible(_state.candidates().size() > 1);
  _rebuildCandidates();
  // Filled from a candidate: the fields follow without counting as the user's edit.
  if (_title->text() != _state.titleText()) {
    // This point is reached only when the field and the state differ. While the state holds what
    // the user typed, the field is not rewritten, so the cursor stays where it is.
    const QSignalBlocker quiet(_title);
    _title->setText(_state.titleText());
  }
  if (_description->text() != _state.descriptionText()) {
    const QSignalBlocker quiet(_description);
    _description->setText(_state.descriptionText());
  }
  _limit->setCurrentIndex(_limit->findData(_state.importLimit()));
  _message->setText(_state.message().value_or(QString()));
  _message->setVisible(_state.message().has_value());
  // Both flags are passed on separately; the footer combines them itself and refuses to submit
  // while busy.
  _footer->setCanSubmit(_state.canSubmit());
  _footer->setBusy(busy);
}

}  // namespace tamrix
