#pragma once

#include "models/app_language.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <map>

namespace tamrix {

class LanguageProvider;

// The `language` section of the split view: one radio row per language, the provider's current
// one marked; choosing a row sets the language, and the mark follows the provider.
class LanguagePane : public QWidget {
  Q_OBJECT
public:
  explicit LanguagePane(LanguageProvider* provider, QWidget* parent = nullptr);

  QAbstractButton* row(AppLanguage language) const { return _rows.at(language); }

private:
  void _refresh();

  QPointer<LanguageProvider> _provider;
  std::map<AppLanguage, QAbstractButton*> _rows;
};

}  // namespace tamrix
