#pragma once

#include <QObject>

#include "platform/QtTranslations.h"

namespace glimmora {

class CaptureSettings;

// Keeps Qt's own texts (its dialogs' buttons, the folder chooser) in the program's interface language,
// following every change of the language setting.
class QtTextsLanguage : public QObject {
  Q_OBJECT
 public:
  // folder: where Qt's catalogues are; empty for Qt's own translations folder.
  explicit QtTextsLanguage(CaptureSettings& settings, const QString& folder = {}, QObject* parent = nullptr);

 private:
  void apply();

  CaptureSettings& settings_;
  platform::QtTranslations translations_;
};

}  // namespace glimmora
