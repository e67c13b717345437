#pragma once

#include "features/contacts/screens/contacts_page.h"
#include "features/contacts/screens/user_profile_sheet.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;
class ContactsScreen;
class PagePorts;
struct ContactsScreenMemory;

// Builds the contacts screen over the window's services: embedded (the main screen's contacts tab,
// the split view's contacts list) or as the stand-alone `/contacts` page.
class ContactsScreenFactory {
public:
  // The split view opens a chosen chat in its detail pane; elsewhere the conversation opens.
  using ChatSelected = std::function<void(int64_t chatId, const QString& title, const std::optional<QString>& avatar)>;
  // Opens the contact QR scanner over `window`; `handled` runs once a code it read was dealt with.
  // The add surface offers it beside the slot id field.
  using ScanQr = std::function<void(QPointer<QWidget> window, std::function<void()> handled)>;

  ContactsScreenFactory() = delete;

  static QWidget* create(const PagePorts& pages, Clock& clock, double topInset, ChatSelected onChatSelected,
                         QWidget* parent, ScanQr scanQr = {});
  // `memory` keeps the last search and scroll offset of every stand-alone page of the process.
  static QWidget* createStandalone(const PagePorts& pages, Clock& clock, ContactsPage::Ports ports,
                                   ContactsScreenMemory* memory, QWidget* parent, ScanQr scanQr = {});
  // What a user profile sheet opened from a conversation, the chat info members or a chat row
  // needs to load the person and share into a chat, as the contacts screen's own sheet does.
  static UserProfileSheet::Loading profileSheetLoading(const PagePorts& pages);

private:
  static ContactsScreen* _body(const PagePorts& pages, Clock& clock, double topInset, ChatSelected onChatSelected,
                               ContactsScreenMemory* memory, QWidget* parent, ScanQr scanQr);
};

}  // namespace tamrix
