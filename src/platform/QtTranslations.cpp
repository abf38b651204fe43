/*
 * Keeps at most one Qt catalogue installed in the application, exchanged by setLanguage() and
 * withdrawn on destruction.
 */
#include "platform/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace glimmora::platform {

QtTranslations::QtTranslations(QString folder)
    : folder_(folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : std::move(folder)) {}

QtTranslations::~QtTranslations() { remove(); }

void QtTranslations::remove() {
  if (translator_) QCoreApplication::removeTranslator(translator_.get());
  translator_.reset();
  language_.clear();
}

bool QtTranslations::setLanguage(const QString& code) {
  if (translator_ && code == language_) return true;
  // The old catalogue goes first, so a failure below leaves none installed and language() empty.
  remove();
  auto translator = std::make_unique<QTranslator>();
  // qtbase holds the texts of the widgets and dialogs this program shows.
  if (code.isEmpty() || !translator->load(QStringLiteral("qtbase_") + code, folder_)) return false;
  if (!QCoreApplication::installTranslator(translator.get())) return false;
  // Kept only once installed; on the earlier returns the local pointer deletes it.
  translator_ = std::move(translator);
  language_ = code;
  return true;
}

}  // namespace glimmora::platform
