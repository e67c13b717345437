/*
 * Lets the user pick one of their chats as the target for a shared payload. The state loads and
 * filters the chats; the search field sends it the query, and its changed signal makes
 * _rebuildTiles replace the whole tile list. A tile tap or the cancel button ends the sheet
 * through finished, and both check and set the same _finished flag, so the result is emitted at
 * most once.
 */
#include "features/chat_creation/widgets/share_target_sheet.h"

#include "widgets/avatars/cached_avatar.h"
#include "widgets/avatars/group_medals_avatar.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tamrix {
namespace {

QColor onSurface(const GlassStyle& s) { return s.scheme.onSurface; }
// Works on a copy of the colour, so lowering the alpha leaves the scheme untouched.
QColor secondary(const GlassStyle& s) {
  QColor c = s.scheme.onSurface;
  c.setAlphaF(0.6);
  return c;
}

}  // namespace

// The avatar service is kept as a reference and used for tiles built later, so it must outlive the
// sheet.
ShareTargetSheet::ShareTargetSheet(SharePayload payload, ShareTargetSheetState::Sources sources,
                                   AvatarCacheService& avatars, QWidget* parent)
    : QWidget(parent), _state(std::move(sources)), _payload(std::move(payload)), _avatars(avatars) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  // What is about to be sent.
  auto* preview = new GlassCard;
  auto* previewBody = new QWidget;
  preview->setChild(previewBody);
  preview->setPadding(QMargins(16, 16, 16, 16));
  auto* previewColumn = new QVBoxLayout(previewBody);
  previewColumn->setContentsMargins(0, 0, 0, 0);
  previewColumn->setSpacing(8);
  previewColumn->addWidget(new GlassText(QStringLiteral("Что отправляем"), 15, 700, onSurface));
  const QString summary = ShareTargetSheetState::payloadSummary(_payload);
  previewColumn->addWidget(
      new GlassText(summary.isEmpty() ? QStringLiteral("Контент не определён") : summary, 14, 400, secondary));
  // hasText() must be checked first, since the text is an optional that is dereferenced here. The
  // excerpt is limited to three lines so a long text does not push the chats far down.
  if (_payload.hasText()) {
    auto* text = new GlassText(_payload.text->trimmed(), 14, 400, onSurface);
    text->setMaxLines(3);
    previewColumn->addWidget(text);
  }
  column->addWidget(preview);

  GlassTextField::Options search;
  search.hint = QStringLiteral("Поиск чатов...");
  search.prefixIcon = GlassIcon::search;
  _search = new GlassTextField(search);
  column->addWidget(_search);
  _loading = new GlassText(QStringLiteral("Загрузка..."), 13, 400, secondary);
  column->addWidget(_loading);
  _empty = new GlassText(QStringLiteral("Чаты не найдены"), 14, 400, secondary);
  _empty->setAlignment(Qt::AlignHCenter);
  column->addWidget(_empty);
  auto* tiles = new QWidget;
  _tilesColumn = new QVBoxLayout(tiles);
  _tilesColumn->setContentsMargins(0, 0, 0, 0);
  _tilesColumn->setSpacing(10);
  column->addWidget(tiles);
  column->addStretch();

  // The flag is set before emitting, so a slot that leads back here finds the sheet already
  // finished. An empty optional tells the owner that no chat was chosen.
  auto* cancel = new GlassOutlineButton(QStringLiteral("Отмена"), [this] {
    if (_finished) return;
    _finished = true;
    Q_EMIT finished(std::nullopt);
  });
  GlassBottomSheet::Options options;
  options.icon = GlassIcon::chatBubble;
  options.title = QStringLiteral("Отправить в чат");
  options.maxSize = 0.85;
  options.minSize = 0.45;
  options.initialSize = 0.72;
  options.contentPadding = QMargins(16, 8, 16, 8);
  options.footer = cancel;
  _sheet = new GlassBottomSheet(options, content, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(_sheet);

  connect(_search, &GlassTextField::textChanged, this, [this](const QString& text) { _state.setQuery(text); });
  connect(&_state, &ShareTargetSheetState::changed, this, [this] { _rebuildTiles(); });
  // This first build shows the state as it stands before loading; later updates arrive through the
  // connection above, which has to exist before start().
  _rebuildTiles();
  _state.start();
}

// Builds a card for one chat, with either a group's member medals or a single avatar in a 44 by 44
// square, so titles line up across both kinds. The caller places the card in the layout and tracks
// it.
QWidget* ShareTargetSheet::_tileFor(const Json& chat) {
  auto* card = new GlassCard;
  auto* cardBody = new QWidget;
  card->setChild(cardBody);
  card->setPadding(QMargins(12, 10, 12, 10));
  auto* row = new QHBoxLayout(cardBody);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  const QString title = _state.titleOf(chat);
  if (ShareTargetSheetState::showsGroupMedals(chat)) {
    std::vector<GroupMedalMember> members;
    // A member lacking a picture address or a name gets an empty string for it and still takes its
    // place in the medals.
    for (const Json& member : _state.groupMembersOf(chat))
      members.push_back(
          {QString::fromStdString(member.value("avatar_url", "")), QString::fromStdString(member.value("name", ""))});
    auto* medals = new GroupMedalsAvatar(std::move(members), 44);
    medals->setFixedSize(44, 44);
    row->addWidget(medals);
  } else {
    CachedAvatarParams avatar;
    avatar.avatarUrl = _state.avatarUrlOf(chat);
    avatar.name = title;
    avatar.size = 44;
    auto* picture = new CachedAvatar(avatar, _avatars);
    picture->setFixedSize(44, 44);
    row->addWidget(picture);
  }
  auto* label = new GlassText(title, 15, 600, onSurface);
  label->setMaxLines(2);
  row->addWidget(label, 1);
  row->addWidget(new GlassText(QStringLiteral("›"), 20, 400, [](const GlassStyle&) {
    QColor c(Qt::white);
    c.setAlphaF(0.3);
    return c;
  }));
  // The id is worked out now and captured by value, because the chat object belongs to a list
  // local to _rebuildTiles and is gone by the time of a tap.
  const std::optional<int64_t> id = ShareTargetSheetState::chosenId(chat);
  card->setOnTap([this, id] {
    // A chat without an id still gets a tile, but tapping it does nothing.
    if (!id || _finished) return;
    _finished = true;
    Q_EMIT finished(id);
  });
  card->setAccessibleName(title);
  return card;
}

void ShareTargetSheet::_rebuildTiles() {
  // deleteLater waits for the event loop, so a tile whose own event handler led to this rebuild is
  // not destroyed while still running. The list is cleared at once, so tiles() returns just the
  // new ones.
  for (QWidget* tile : _tiles) tile->deleteLater();
  _tiles.clear();
  const std::vector<Json> chats = _state.filteredChats();
  for (const Json& chat : chats) {
    QWidget* tile = _tileFor(chat);
    _tilesColumn->addWidget(tile);
    _tiles.push_back(tile);
  }
  _loading->setVisible(_state.isLoading());
  // No chats while loading shows the loading line alone; no chats afterwards shows the empty text.
  // With chats present the empty text stays hidden, even if loading goes on.
  _empty->setVisible(!_state.isLoading() && chats.empty());
}

}  // namespace tamrix
