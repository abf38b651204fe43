/*
 * Overwrites the media backend variable in the process environment, first logging a preset that is
 * neither empty nor ffmpeg, since the old value is lost afterwards.
 */
#include "platform/MediaBackend.h"

#include <QByteArray>
#include <QtGlobal>
#include <string>

#include "platform/SystemLog.h"

namespace glimmora::platform {

void selectMediaBackend() {
  static constexpr char kName[] = "QT_MEDIA_BACKEND";
  const QByteArray preset = qgetenv(kName);
  if (!preset.isEmpty() && preset != "ffmpeg") {
    static const SystemLog log("com.glimmora", "Media");
    log.info("QT_MEDIA_BACKEND=" + preset.toStdString() + " is not used: playback goes through FFmpeg");
  }
  qputenv(kName, "ffmpeg");
}

}  // namespace glimmora::platform
