/*
 * Covers the JSON form of a recording preset and the change signal of the manager that holds
 * presets. One filled-in sample feeds the tests: it is encoded, parsed into a JSON object, altered
 * by one key and decoded again, so a rejection can be traced to that single change. Encoding and
 * decoding both report failure through an empty result.
 */
#include "shared/models/RecordingPreset.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <cmath>

#include "shared/models/PresetManager.h"

namespace glimmora {
namespace {

RecordingPreset sample() {
  RecordingPreset p;
  // The quotes make the round trip depend on correct JSON escaping.
  p.name = QStringLiteral("Tutorial \"HD\"");
  p.isBuiltIn = true;
  p.recordingMode = QStringLiteral("screenAndCamera");
  p.videoFormat = QStringLiteral("mp4");
  p.videoCodec = QStringLiteral("av1-not-a-codec");  // kept as it stands
  p.videoQuality = QStringLiteral("high");
  p.frameRate = 60;
  p.captureSystemAudio = true;
  p.captureMicrophone = false;
  p.captureCamera = true;
  p.cameraShape = QStringLiteral("circle");
  p.cameraBackgroundMode = QStringLiteral("blurred");
  // The sum is 0.30000000000000004 as a double, not 0.3, so a writer that rounds to fewer digits
  // fails the round trip.
  p.cameraBorderWidth = 0.1 + 0.2;
  p.cameraSize = QStringLiteral("medium");
  p.cameraPosition = QStringLiteral("bottomRight");
  p.showMouseClicks = true;
  p.mouseClickStyle = QStringLiteral("ripple");
  p.highlightCursor = false;
  p.cursorHighlightRadius = 24.5;
  return p;
}

QJsonObject encodedObject(const RecordingPreset& preset) {
  const auto json = preset.encode();
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed encode is recorded
  // here and the caller gets an empty object.
  EXPECT_TRUE(json);
  return QJsonDocument::fromJson(json.value_or(QByteArray())).object();
}

TEST(RecordingPresetTest, RoundTripsWithAllTwentyKeys) {
  const RecordingPreset preset = sample();
  const auto json = preset.encode();
  ASSERT_TRUE(json);
  EXPECT_EQ(RecordingPreset::decode(*json), preset);
  const QJsonObject object = encodedObject(preset);
  // The 19 fields set in sample() plus the id.
  EXPECT_EQ(object.size(), 20);
  EXPECT_EQ(object.value("id").toString(), preset.id.toString(QUuid::WithoutBraces).toUpper());
  EXPECT_EQ(object.value("frameRate").toInteger(), 60);
  EXPECT_TRUE(object.value("isBuiltIn").isBool());
  // Key order has to be read from the raw bytes, since QJsonObject sorts its keys: id comes first
  // and cursorHighlightRadius last, with no white space between.
  EXPECT_TRUE(json->startsWith("{\"id\":"));
  EXPECT_TRUE(json->endsWith("\"cursorHighlightRadius\":24.5}"));
}

TEST(RecordingPresetTest, DecodingNeedsEveryKeyWithItsType) {
  const QJsonObject good = encodedObject(sample());
  QJsonObject extra = good;
  extra.insert("favourite", true);
  // An unknown key is ignored, so both texts decode to the same preset, id included.
  EXPECT_EQ(RecordingPreset::decode(QJsonDocument(extra).toJson()),
            RecordingPreset::decode(QJsonDocument(good).toJson()));

  QJsonObject missing = good;
  missing.remove("cursorHighlightRadius");
  EXPECT_FALSE(RecordingPreset::decode(QJsonDocument(missing).toJson()));

  // JSON types are not converted: 1 is no boolean, "60" is no number, and 29.97 is a number but no
  // whole frame rate.
  const std::pair<const char*, QJsonValue> mistyped[] = {
      {"isBuiltIn", 1},           {"frameRate", 29.97}, {"frameRate", "60"},      {"name", QJsonValue::Null},
      {"cameraBorderWidth", "2"}, {"id", "not-a-uuid"}, {"captureCamera", "true"}};
  for (const auto& [key, value] : mistyped) {
    QJsonObject broken = good;
    broken.insert(QLatin1String(key), value);
    EXPECT_FALSE(RecordingPreset::decode(QJsonDocument(broken).toJson())) << key;
  }
  EXPECT_FALSE(RecordingPreset::decode("[]"));
}

TEST(RecordingPresetTest, Equality) {
  RecordingPreset a = sample();
  RecordingPreset b = a;
  EXPECT_EQ(a, b);
  b.id = QUuid::createUuid();
  EXPECT_NE(a, b);
  RecordingPreset c = a;
  // Doubles are compared exactly, so even a difference of 0.0000001 counts.
  c.cursorHighlightRadius = 24.5000001;
  EXPECT_NE(a, c);
  EXPECT_NE(RecordingPreset().id, RecordingPreset().id);
}

TEST(RecordingPresetTest, NonFiniteNumberCannotBeEncoded) {
  RecordingPreset p = sample();
  p.cameraBorderWidth = std::nan("");
  // JSON has no way to write NaN, so the whole encode fails rather than dropping or replacing the
  // value.
  EXPECT_FALSE(p.encode());
}

TEST(PresetManagerTest, AnnouncesEveryWrite) {
  PresetManager manager(QStringLiteral("/tmp/presets.json"));
  QSignalSpy spy(&manager, &PresetManager::objectWillChange);
  manager.setPresets({sample()});
  manager.setSelectedPresetID(manager.presets().first().id);
  manager.setSelectedPresetID(manager.presets().first().id);
  // One signal for the list and two for the selection: setting the same id again is announced too.
  EXPECT_EQ(spy.count(), 3);
  EXPECT_EQ(manager.selectedPresetID(), manager.presets().first().id);
  EXPECT_EQ(manager.storageURL(), QUrl::fromLocalFile("/tmp/presets.json"));
  EXPECT_TRUE(PresetManager().storageURL().toLocalFile().endsWith("/glimmora/RecordingPresets.json"));
}

}  // namespace
}  // namespace glimmora
