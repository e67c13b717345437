#pragma once

#include "features/contacts/controllers/contact_details_sources.h"
#include "features/contacts/controllers/conversation_profile_rules.h"
#include "features/contacts/controllers/user_profile_sheet_loader.h"
#include "features/contacts/controllers/user_profile_sheet_model.h"

#include <QWidget>

#include <functional>

namespace tamrix {

class AvatarCacheService;
class GlassOverlay;
class GlassText;

// The quick profile of another user as a bottom sheet: the avatar header with its page counter
// and caption, the name, slot id, presence and trust chips, the profile text and role, the
// e-mail and phone, and the column of actions. It carries out none of the opener's actions: a row
// that leaves the sheet closes it first and then runs the opener's callback.
class UserProfileSheet : public QWidget {
  Q_OBJECT
public:
  static constexpr double kBarrierDark = 0.55;
  static constexpr double kBarrierLight = 0.25;

  struct Actions {
    std::function<void()> message;
    std::function<void()> openProfile;
    // Shows the authorised QR card over the sheet (the model then holds its key).
    std::function<void(const ContactPublicKey&)> showAuthorizedQr;
    std::function<void()> showQrFallback;  // run after the sheet closed when it cannot show the card
    std::function<void(const QString& text)> shareInApp;
    std::function<void(const QString& text)> shareExternal;
    std::function<void()> call;
    std::function<void()> edit;
    std::function<void()> remove;
    std::function<void(const QString& slotId)> copySlotId;
    std::function<void(int pageIndex)> viewAvatars;
  };

  UserProfileSheet(const UserProfileSheetModel& model, Actions actions, std::function<void()> close,
                   AvatarCacheService& avatars, QWidget* parent = nullptr);

  const UserProfileSheetModel& model() const { return _model; }
  // What was learnt since it opened: the rows are drawn anew.
  void setModel(const UserProfileSheetModel& model);

  static GlassOverlay* open(QWidget* window, AvatarCacheService& avatars, const UserProfileSheetModel& model,
                            Actions actions);
  // The sheet over what `loader` knows now, following it as it loads; the overlay owns the loader.
  static GlassOverlay* open(QWidget* window, AvatarCacheService& avatars, UserProfileSheetLoader* loader,
                            Actions actions);

  // What the conversation, the chat info members and the chat list's direct rows offer.
  struct OpenerActions {
    std::function<void()> writeMessage;
    std::function<void()> showQr;  // the authorised QR card, shown over the sheet
    std::function<void()> call;
  };
  // What lets a conversation-side sheet learn the person by itself, handed to its screen by the
  // code that builds the window's services: the sheet's ports and the share into a chat.
  struct Loading {
    ContactDetailsSources::SheetPorts ports;
    std::function<void(QWidget* window, const QString& text)> shareInApp;
    // Pushes the person's contact details page on the window's router.
    std::function<void(const Json& person)> openProfile;
  };
  // The map of the person the opener knows, completed with its derived facts.
  static Json personOf(const ProfileSheetVM& vm);
  // The sheet of a profile a conversation-side opener resolved; "Открыть профиль" pushes the
  // contact details page of the person through `loading`, text shares open a mail message. With
  // `loading` it reads the gallery, book entry, profile text and stored key itself and shares into
  // a chat; without it, it shows only what the opener knew.
  static GlassOverlay* openFromProfile(QWidget* window, AvatarCacheService& avatars, const ProfileSheetVM& vm,
                                       OpenerActions actions, const Loading& loading = {});

private:
  void _build();
  QWidget* _header();
  QWidget* _actionRow(const QString& objectName, const QString& label, int icon, bool enabled,
                      std::function<void()> onTap, bool danger = false);
  std::function<void()> _closingThen(std::function<void()> action) const;

  UserProfileSheetModel _model;
  Actions _actions;
  std::function<void()> _close;
  AvatarCacheService& _avatars;
};

}  // namespace tamrix
