/*
 * Shows a fixed-width column of lists beside a detail area that takes the remaining width. The
 * lists live in a stack and are only switched, while the detail is built anew whenever its key
 * changes. A controller holds the selection, and its detailChanged signal leads to _rebuildDetail,
 * which picks the pane to build. Panes act back on the controller through guarded callbacks, so a
 * pane can cause its own replacement.
 */
#include "app_shell/screens/desktop_split_view.h"

#include "app_shell/open_conversation.h"
#include "app_shell/screens/chat_info_screen_factory.h"
#include "app_shell/screens/conversation_page.h"
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/main_screen/controllers/settings_sections.h"
#include "features/settings/widgets/settings_section_registry.h"
#include "providers/interface_settings_provider.h"
#include "providers/theme_provider.h"
#include "router/widgets/empty_page.h"
#include "screens/settings/panes/storage_pane.h"
#include "strings/tr.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tamrix {

namespace {

PageSpec pageFor(ScreenKind screen) {
  PageSpec page;
  page.screen = screen;
  return page;
}

// A centred column of at most `maxWidth`, or the whole width.
QWidget* centred(QWidget* content, std::optional<int> maxWidth, const QMargins& margins, QWidget* parent) {
  auto* frame = new QWidget(parent);
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(margins);
  if (maxWidth) content->setMaximumWidth(*maxWidth);
  row->addStretch(maxWidth ? 1 : 0);
  // The 1:100:1 stretches let the content grow to its maximum first and split the rest evenly. In
  // a 1000 px row with a maximum of 820 the content stops at 820 and each side gets 90; in a 600
  // px row it takes nearly everything. Without a maximum the side stretches are 0.
  row->addWidget(content, maxWidth ? 100 : 1);
  row->addStretch(maxWidth ? 1 : 0);
  return frame;
}

// The settings glyph before a titled section's title, 22 px in the primary colour.
class TitleIcon : public QWidget {
public:
  TitleIcon() { setFixedSize(22, 22); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The colour is looked up at paint time, so a repaint is enough to follow a theme change.
    paintGlassIcon(p, GlassIcon::settings, QRectF(rect()), glassStyleOf(this).scheme.primary);
  }
};

// Returned without a parent; the caller has to put it in a layout, which then adopts it.
QWidget* hintCard() {
  auto* card = new GlassCard;
  card->setObjectName(QStringLiteral("section_hint"));
  auto* cardBody = new QWidget;
  auto* inner = new QVBoxLayout(cardBody);
  inner->setContentsMargins(0, 0, 0, 0);
  card->setPadding(QMargins(16, 16, 16, 16));
  card->setChild(cardBody);
  inner->addWidget(new GlassText(tamrix::tr(QStringLiteral("desktop_select_section_left_hint")), 14, 400,
                                 [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; }));
  return card;
}

}  // namespace

DesktopSplitView::DesktopSplitView(const DesktopSplitViewController::Inputs& inputs, PagePorts pages,
                                   Conversations conversations, const SettingsSectionRegistry& sections,
                                   double headerHeight, QWidget* parent)
    : QWidget(parent),
      _controller(new DesktopSplitViewController(inputs, this)),
      _pages(std::move(pages)),
      _conversations(std::move(conversations)),
      _sections(sections),
      _headerHeight(headerHeight) {
  setObjectName(QStringLiteral("DesktopSplitView"));
  _masterStack = new QStackedWidget(this);
  _masterStack->setObjectName(QStringLiteral("master_pane"));
  // The four lists are built at once and stay alive while hidden. Until the lists exist each
  // is the shell's empty page.
  const ScreenKind lists[] = {ScreenKind::chatList, ScreenKind::call, ScreenKind::contacts, ScreenKind::main};
  // The stack index, the position in _masters and the tab number are one and the same.
  // setMasterPane and the tab switching depend on that, so the order of the list above must not
  // change alone.
  for (size_t i = 0; i < _masters.size(); ++i) {
    _masters[i] = new EmptyPage(pageFor(lists[i]), _masterStack);
    _masters[i]->setObjectName(QStringLiteral("master_list_%1").arg(i));
    _masterStack->addWidget(_masters[i]);
  }
  _detailHost = new QWidget(this);
  _detailHost->setObjectName(QStringLiteral("detail_pane"));
  auto* detailLayout = new QVBoxLayout(_detailHost);
  detailLayout->setContentsMargins(0, 0, 0, 0);
  connect(_controller, &DesktopSplitViewController::detailChanged, this, &DesktopSplitView::_rebuildDetail);
  connect(_controller, &DesktopSplitViewController::selectedChatChanged, this, &DesktopSplitView::selectedChatChanged);
  // Out-of-range tabs are pulled to the nearest list: -1 shows pane 0 and 5 shows pane 3.
  _masterStack->setCurrentIndex(std::clamp(inputs.activeTab, 0, 3));
  // The signal reports later changes only, so the first detail is built by hand. It needs the
  // host's layout, which is why this comes last.
  _rebuildDetail();
}

void DesktopSplitView::setMasterPane(int tab, QWidget* pane) {
  // A refused pane is neither adopted nor deleted; it stays with the caller.
  if (tab < 0 || tab >= int(_masters.size()) || !pane) return;
  // Inserting and removing pages shifts the stack's current index. Replacing tab 1 while it is
  // shown pushes the old pane to index 2 and then removes it, so the index is saved here and
  // restored at the end.
  const int current = _masterStack->currentIndex();
  QWidget* old = _masters[size_t(tab)];
  _masterStack->insertWidget(tab, pane);
  _masterStack->removeWidget(old);
  // Removing a page from the stack does not delete it, so the old pane has to be disposed of
  // separately.
  old->deleteLater();
  pane->setObjectName(QStringLiteral("master_list_%1").arg(tab));
  _masters[size_t(tab)] = pane;
  _masterStack->setCurrentIndex(current);
}

void DesktopSplitView::takeInputs(const DesktopSplitViewController::Inputs& inputs, double headerHeight) {
  const bool heightChanged = headerHeight != _headerHeight;
  _headerHeight = headerHeight;
  _masterStack->setCurrentIndex(std::clamp(inputs.activeTab, 0, 3));
  // Header height is built into the panes, so a new height must force a rebuild even for the same
  // selection. If the controller signals a change while taking the inputs, that rebuild stores the
  // new key and the call below returns early; otherwise the call below does the work.
  if (heightChanged) _shownKey.clear();
  _controller->takeInputs(inputs);
  if (heightChanged) _rebuildDetail();
}

void DesktopSplitView::_rebuildDetail() {
  using Detail = DesktopSplitViewController::Detail;
  const Detail detail = _controller->detail();
  // The key names the kind of pane and its id. "chat:12" and "info:12" differ, so switching
  // between them rebuilds, while a signal that changes only the title of chat 12 keeps the pane
  // and its state. Each key has a prefix, so a cleared _shownKey never matches.
  QString key;
  switch (detail) {
    case Detail::settings:
      key = QStringLiteral("settings:") + _controller->settingsSection();
      break;
    case Detail::placeholder:
      key = QStringLiteral("placeholder:%1").arg(_controller->activeTab());
      break;
    case Detail::chatInfo:
      key = QStringLiteral("info:%1").arg(_controller->selectedChatId().value_or(0));
      break;
    case Detail::conversation:
      key = QStringLiteral("chat:%1").arg(_controller->selectedChatId().value_or(0));
      break;
  }
  if (key == _shownKey && _detail) return;
  _shownKey = key;
  if (_detail) {
    // Off screen at once: the old pane goes with the next turn of the event loop.
    _detail->hide();
    // The rebuild may have been started by a callback of this very pane, such as closing the chat
    // info, so deleting it on the spot would destroy a widget whose handler is still running.
    _detail->deleteLater();
  }
  _detail = nullptr;
  // The pointer belongs to the page just dropped. Only the conversation branch sets it again, so
  // it is null while another kind of pane is shown.
  _conversation = nullptr;

  QWidget* content = nullptr;
  switch (detail) {
    case Detail::settings:
      content = _buildSettingsDetail(_detailHost);
      break;
    case Detail::placeholder:
      content = _buildPlaceholder(_detailHost);
      break;
    case Detail::chatInfo: {
      if (_pages) {
        ChatInfoScreenArgs args;
        args.chatId = _controller->selectedChatId().value_or(0);
        args.title = _controller->selectedTitle();
        args.type = _controller->chatType();
        args.avatarUrl = _controller->avatarUrl();
        args.pinnedAt = _controller->pinnedAt();
        args.mutedUntil = _controller->mutedUntil();
        args.initialTab = QStringLiteral("members");
        args.embedded = true;
        ChatInfoScreenFactory::Options options;
        QPointer<DesktopSplitViewController> controller(_controller);
        // The controller is guarded because the pane holding this callback lives on until the
        // event loop deletes it.
        options.close = [controller] {
          if (controller) controller->closeChatInfo();
        };
        options.topInset = _headerHeight;
        options.navigation = _navigation;
        content = ChatInfoScreenFactory::create(_pages, std::move(args), std::move(options), _detailHost);
      } else {
        content = new EmptyPage(pageFor(ScreenKind::chatConversation), _detailHost);
        content->setObjectName(QStringLiteral("chat_info"));
      }
      break;
    }
    case Detail::conversation: {
      const ChatOpenRequest& request = _controller->conversationRequest();
      PageSpec page = pageFor(ScreenKind::chatConversation);
      page.args = request;
      // The same conversation page as the conversation route, scoped to this pane and keyed by
      // the chat id: a new chat gives a new page, the old one goes with its pane.
      if (_pages && _conversations && request.chatId > 0) {
        ConversationPage::Options options;
        options.embedded = true;
        options.embeddedTopInset = 68;
        options.navigation = _navigation;
        options.theme = _theme;
        options.interface = _interface;
        // "Свойства чата" shows the chat's info in this pane.
        QPointer<DesktopSplitViewController> controller(_controller);
        options.onOpenChatInfo = [controller](std::optional<QString> avatarUrl) {
          if (controller) controller->onConversationInfoRequested(avatarUrl);
        };
        // The result is used at once, so the factory must return a page and not null.
        ConversationPage* conversation = _conversations(request, options, _detailHost);
        conversation->setPageSpec(page);
        _conversation = conversation->conversation();
        content = conversation;
      } else {
        // The empty page still receives the request in its page spec. This branch covers missing
        // services and a chat id of 0 or less.
        content = new EmptyPage(page, _detailHost);
        content->setObjectName(QStringLiteral("conversation"));
      }
      break;
    }
  }
  _detail = content;
  _detailHost->layout()->addWidget(content);
  // A child made under a parent already on screen starts hidden, so it is shown explicitly.
  content->show();
}

QWidget* DesktopSplitView::_buildSettingsDetail(QWidget* parent) {
  const QString section = _controller->settingsSection();
  const SettingsSections::Frame frame = SettingsSections::frameOf(section);
  // The registry may return null, and what it builds has no parent yet. Each path below either
  // places the widget in a layout or disposes of it. The cast that follows accepts null as well.
  QWidget* built = _sections.build(section, nullptr);
  if (auto* storage = qobject_cast<StoragePane*>(built)) {
    // The media library card shows the library in this pane, at full width.
    QPointer<DesktopSplitViewController> controller(_controller);
    storage->setOpenMediaLibrary([controller] {
      if (controller) controller->onSettingsSectionSelected(QStringLiteral("media_library"));
    });
  }
  if (frame == SettingsSections::Frame::ownHeader && built) {
    // Such a section brings its own title, so it only gets margins. With a header of 60 the
    // content starts at 68, and it is limited to 820 px unless the section asks for the full
    // width.
    auto* holder = centred(built, SettingsSections::fullWidth(section) ? std::nullopt : std::optional<int>(820),
                           QMargins(12, int(_headerHeight) + 8, 12, 12), parent);
    holder->setObjectName(QStringLiteral("section_") + section);
    return holder;
  }
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* titleRow = new QHBoxLayout;
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(10);
  titleRow->addWidget(new TitleIcon, 0, Qt::AlignVCenter);
  auto* title = new GlassText(SettingsSections::titleOf(section), 22, 700,
                              [](const GlassStyle& s) { return s.scheme.onSurface; });
  title->setObjectName(QStringLiteral("section_title"));
  titleRow->addWidget(title, 1);
  layout->addLayout(titleRow);
  layout->addSpacing(16);
  // The hint stands in when nothing was built or the frame is not the titled kind.
  layout->addWidget(built && frame == SettingsSections::Frame::titled ? built : hintCard());
  // No layout took this widget over, so it would otherwise be left without an owner.
  if (built && frame != SettingsSections::Frame::titled) built->deleteLater();
  layout->addStretch(1);
  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName(QStringLiteral("section_") + section);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setStyleSheet(QStringLiteral("background: transparent;"));
  // The header height is part of the scrolled content's top margin: with a header of 60 the title
  // starts at 84, and on scrolling the content can move up under the header. The scroll area takes
  // ownership, hence the null parent.
  scroll->setWidget(centred(column, 820, QMargins(24, int(_headerHeight) + 24, 24, 36), nullptr));
  return scroll;
}

QWidget* DesktopSplitView::_buildPlaceholder(QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("placeholder"));
  auto* column = new QVBoxLayout(box);
  // This stretch and the equal one after the text keep it vertically centred.
  column->addStretch(1);
  auto* text = new GlassText(DesktopSplitViewController::placeholderText(_controller->activeTab()), 16, 500,
                             [](const GlassStyle& s) {
                               QColor c = s.scheme.onSurface;
                               c.setAlphaF(0.35f);
                               return c;
                             });
  text->setObjectName(QStringLiteral("placeholder_text"));
  // Centred inside the full width rather than laid out at its own width: a text that wraps then
  // gets the height of its lines (the calls tab's hint was cut to half a line).
  text->setAlignment(Qt::AlignHCenter);
  column->setContentsMargins(24, 0, 24, 0);
  column->addWidget(text);
  column->addStretch(1);
  return box;
}

void DesktopSplitView::resizeEvent(QResizeEvent*) { _layout(); }

void DesktopSplitView::_layout() {
  const int master = int(DesktopSplitViewController::kMasterWidth);
  _masterStack->setGeometry(0, 0, master, height());
  // One pixel is left free between the panes for the line drawn in paintEvent. If the master width
  // were 320 in a 1000 px window, the detail would start at 321 and be 679 wide. The lower bound
  // of 0 covers windows narrower than the master column.
  _detailHost->setGeometry(master + 1, 0, std::max(0, width() - master - 1), height());
}

void DesktopSplitView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const GlassStyle& s = glassStyleOf(this);
  QColor fill = s.scheme.surface;
  fill.setAlphaF(s.dark ? 0.6f : 0.85f);
  const int master = int(DesktopSplitViewController::kMasterWidth);
  // Only the master strip and the dividing line are painted here; the detail area gets no fill
  // from this widget. The line's position must match the gap left in _layout.
  p.fillRect(QRect(0, 0, master, height()), fill);
  QColor border = s.scheme.onSurface;
  border.setAlphaF(0.06f);
  p.fillRect(QRect(master, 0, 1, height()), border);
}

}  // namespace tamrix
