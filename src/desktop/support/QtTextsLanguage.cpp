/*
 * Maps the language setting to a Qt translation catalogue, once at construction and again after
 * each settings announcement.
 */
#include "desktop/support/QtTextsLanguage.h"

#include "shared/models/AppLanguage.h"
#include "shared/models/CaptureSettings.h"

namespace glimmora {

QtTextsLanguage::QtTextsLanguage(CaptureSettings& settings, const QString& folder, QObject* parent)
    : QObject(parent), settings_(settings), translations_(folder) {
  apply();
  // A turn later: the announcement comes before the value is stored.
  connect(&settings_, &CaptureSettings::objectWillChange, this, &QtTextsLanguage::apply,
          Qt::QueuedConnection);
}

void QtTextsLanguage::apply() {
  const QString code = localeIdentifier(settings_.appLanguage());
  // English is requested as an empty language name instead of a code.
  if (code == QLatin1String("en")) {
    translations_.setLanguage(QString());
  } else if (code != translations_.language()) {
    // An unchanged code is skipped, so unrelated announcements cause no reload.
    translations_.setLanguage(code);
  }
}

}  // namespace glimmora
