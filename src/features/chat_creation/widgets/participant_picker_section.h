#pragma once

#include "features/chat_creation/widgets/chat_participant_picker.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace tamrix {

class GlassOutlineButton;
class GlassText;
class SheetContactsLoad;

// The contacts part of a creation sheet: the loading line, the participant picker, the retry of a
// failed load and the last operation's error, following the sheet's contacts load.
class ParticipantPickerSection : public QWidget {
  Q_OBJECT
public:
  ParticipantPickerSection(ChatParticipantPicker::Texts texts, ChatParticipantSelectionMode mode,
                           std::function<void()> retry, QWidget* parent = nullptr);

  ChatParticipantPicker* picker() const { return _picker; }
  void sync(const SheetContactsLoad& contacts, const QString& emptyText, const QStringList& selected, bool enabled,
            const std::optional<QString>& error);

private:
  GlassText* _loadingLine;
  ChatParticipantPicker* _picker;
  GlassOutlineButton* _retry;
  GlassText* _error;
};

}  // namespace tamrix
