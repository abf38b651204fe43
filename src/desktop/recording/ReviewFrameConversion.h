#pragma once

#include <QImage>

class QVideoFrame;

namespace glimmora {

// A decoded frame of the review window's player as RGB32, converted on the CPU for YUV 4:2:0 (planar or
// NV12) as the FFmpeg decoder gives them; any other layout goes through Qt's own conversion. `reuse` is
// filled when it fits. With `halfSize` (a frame shown at half its size or less) each 2x2 block of a YUV
// frame becomes one pixel.
QImage reviewFrameImage(const QVideoFrame& frame, QImage reuse = {}, bool halfSize = false);

}  // namespace glimmora
