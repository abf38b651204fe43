/*
 * Converts a preset to JSON and back, with encode() and decode() naming the same keys. Both work
 * through small lambdas that share an ok flag: one bad value does not stop the pass, but makes the
 * whole result absent at the end. A field added to one side must be added to the other, or presets
 * stop surviving the round trip.
 */
#include "shared/models/RecordingPreset.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "shared/utils/Json.h"

namespace glimmora {

// Writes the text by hand, because QJsonObject would sort the keys instead of keeping field order.
std::optional<QByteArray> RecordingPreset::encode() const {
  QByteArray out;
  bool first = true;
  bool ok = true;
  auto text = [&](const char* key, const QString& value) {
    json::appendKey(out, key, first);
    json::appendString(out, value);
  };
  auto flag = [&](const char* key, bool value) {
    json::appendKey(out, key, first);
    json::appendBool(out, value);
  };
  auto real = [&](const char* key, double value) {
    json::appendKey(out, key, first);
    // The append stands before && so that it runs even after an earlier failure; the other way
    // round, short-circuiting would skip it. An earlier false is kept.
    ok = json::appendNumber(out, value) && ok;
  };
  out.append('{');
  text("id", json::uuidString(id));
  text("name", name);
  flag("isBuiltIn", isBuiltIn);
  text("recordingMode", recordingMode);
  text("videoFormat", videoFormat);
  text("videoCodec", videoCodec);
  text("videoQuality", videoQuality);
  json::appendKey(out, "frameRate", first);
  json::appendInteger(out, frameRate);
  flag("captureSystemAudio", captureSystemAudio);
  flag("captureMicrophone", captureMicrophone);
  flag("captureCamera", captureCamera);
  text("cameraShape", cameraShape);
  text("cameraBackgroundMode", cameraBackgroundMode);
  real("cameraBorderWidth", cameraBorderWidth);
  text("cameraSize", cameraSize);
  text("cameraPosition", cameraPosition);
  flag("showMouseClicks", showMouseClicks);
  text("mouseClickStyle", mouseClickStyle);
  flag("highlightCursor", highlightCursor);
  real("cursorHighlightRadius", cursorHighlightRadius);
  out.append('}');
  // The partly built text is dropped here, so callers get a complete object or nothing.
  if (!ok) return std::nullopt;
  return out;
}

std::optional<RecordingPreset> RecordingPreset::decode(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  // Rejects malformed text and also valid JSON whose top level is an array, such as [].
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  RecordingPreset preset;
  bool ok = true;
  // The reader yields an optional, and its type must suit the field. An absent result leaves the
  // field at its default and clears ok, which no later success sets again.
  auto read = [&](const char* key, auto reader, auto& field) {
    const auto value = reader(object.value(QLatin1String(key)));
    if (value)
      field = *value;
    else
      ok = false;
  };
  // Replaces the random id that the default constructor gave the preset, so a decoded preset keeps
  // its stored identity.
  read("id", json::uuid, preset.id);
  read("name", json::string, preset.name);
  read("isBuiltIn", json::boolean, preset.isBuiltIn);
  read("recordingMode", json::string, preset.recordingMode);
  read("videoFormat", json::string, preset.videoFormat);
  read("videoCodec", json::string, preset.videoCodec);
  read("videoQuality", json::string, preset.videoQuality);
  read("frameRate", json::integer, preset.frameRate);
  read("captureSystemAudio", json::boolean, preset.captureSystemAudio);
  read("captureMicrophone", json::boolean, preset.captureMicrophone);
  read("captureCamera", json::boolean, preset.captureCamera);
  read("cameraShape", json::string, preset.cameraShape);
  read("cameraBackgroundMode", json::string, preset.cameraBackgroundMode);
  read("cameraBorderWidth", json::number, preset.cameraBorderWidth);
  read("cameraSize", json::string, preset.cameraSize);
  read("cameraPosition", json::string, preset.cameraPosition);
  read("showMouseClicks", json::boolean, preset.showMouseClicks);
  read("mouseClickStyle", json::string, preset.mouseClickStyle);
  read("highlightCursor", json::boolean, preset.highlightCursor);
  read("cursorHighlightRadius", json::number, preset.cursorHighlightRadius);
  if (!ok) return std::nullopt;
  return preset;
}

}  // namespace glimmora
