#pragma once

namespace glimmora::platform {

// Makes Qt Multimedia use its FFmpeg backend, whatever QT_MEDIA_BACKEND says: the GStreamer one crashes
// in its player's constructor where plugin packages are missing, and the recorder writes through
// FFmpeg anyway. Runs before the application object is made (Qt reads the variable once); a preset
// other value is logged.
void selectMediaBackend();

}  // namespace glimmora::platform
