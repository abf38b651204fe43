/*
 * Settles the storage location once at construction and replaces the preset list or selection on
 * request.
 */
#include "shared/models/PresetManager.h"

#include <QDir>

#include "platform/Paths.h"

namespace glimmora {

PresetManager::PresetManager(const QString& storagePath, QObject* parent)
    : QObject(parent),
      storageURL_(QUrl::fromLocalFile(
          storagePath.isEmpty()
              ? QDir(platform::paths::configHome()).filePath(QStringLiteral("glimmora/RecordingPresets.json"))
              : storagePath)) {}

void PresetManager::setPresets(QList<RecordingPreset> presets) {
  // Emitted first, so a directly connected slot that calls presets() still sees the old list.
  emit objectWillChange();
  presets_ = std::move(presets);
}

void PresetManager::setSelectedPresetID(std::optional<QUuid> id) {
  emit objectWillChange();
  selectedPresetID_ = id;
}

}  // namespace glimmora
