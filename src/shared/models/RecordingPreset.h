#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <optional>

namespace glimmora {

// A named bundle of recording and camera-overlay choices. The choice fields hold plain strings (raw
// values of the settings enums), neither checked nor converted.
struct RecordingPreset {
  QUuid id = QUuid::createUuid();
  QString name;
  bool isBuiltIn = false;
  QString recordingMode;
  QString videoFormat;
  QString videoCodec;
  QString videoQuality;
  qint64 frameRate = 0;
  bool captureSystemAudio = false;
  bool captureMicrophone = false;
  bool captureCamera = false;
  QString cameraShape;
  QString cameraBackgroundMode;
  double cameraBorderWidth = 0;
  QString cameraSize;
  QString cameraPosition;
  bool showMouseClicks = false;
  QString mouseClickStyle;
  bool highlightCursor = false;
  double cursorHighlightRadius = 0;

  // All 20 fields, in order; the doubles numerically.
  bool operator==(const RecordingPreset&) const = default;

  // One JSON object keyed by the field names, in field order; the id as upper-case UUID text. Absent
  // when a double is not finite.
  std::optional<QByteArray> encode() const;
  // Every one of the 20 keys is required with its field's JSON type; other keys are ignored.
  static std::optional<RecordingPreset> decode(const QByteArray& json);
};

}  // namespace glimmora
