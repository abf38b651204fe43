#pragma once

#include <QString>
#include <memory>

class QTranslator;

namespace glimmora::platform {

// Qt's own texts (the standard buttons, the file dialogs) in one language: Qt's catalogue for it, installed
// into the application for as long as this object holds it.
class QtTranslations {
 public:
  // folder: where Qt's catalogues are; empty for Qt's own translations folder.
  explicit QtTranslations(QString folder = {});
  ~QtTranslations();
  QtTranslations(const QtTranslations&) = delete;
  QtTranslations& operator=(const QtTranslations&) = delete;

  // Installs the catalogue of a language code ("tr") in place of the one before. Without a catalogue
  // for the language (English has none to speak of) Qt's texts stay in English, and false is returned.
  bool setLanguage(const QString& code);
  // The language of the installed catalogue; empty when none is.
  QString language() const { return language_; }

 private:
  void remove();

  QString folder_;
  QString language_;
  std::unique_ptr<QTranslator> translator_;
};

}  // namespace glimmora::platform
