#pragma once

#include <QImage>
#include <QSize>

namespace glimmora {

// The image steps of the camera pipeline, as plain functions (no state, any thread). Each may be given
// an image to reuse: when no one else holds it, the result is written into its memory, so that a
// stream of frames does not take fresh pages for every frame.
namespace camera_frame {

// Left to right: pixel x of the result is pixel (width - 1 - x) of the frame. Premultiplied ARGB.
QImage mirrored(const QImage& frame, QImage* reuse = nullptr);

// The mask as one 8-bit component per pixel, scaled (bilinear) to the frame's size.
QImage maskScaledTo(const QImage& mask, QSize size, QImage* reuse = nullptr);

// Per pixel: the frame where the mask is 255, the background where it is 0, mixed in between (on
// premultiplied colour). The background must have the frame's size; a null background is clear.
QImage blendWithMask(const QImage& frame, const QImage& background, const QImage& scaledMask,
                     QImage* reuse = nullptr);

// A Gaussian blur of standard deviation `radius` pixels, cropped to the image's extent: what lies
// outside the image counts as clear, so the edges fade. Computed at reduced scale with box passes,
// which looks the same as the full Gaussian at this radius for a fraction of its cost.
QImage gaussianBlurred(const QImage& image, double radius, QImage* reuse = nullptr);

inline constexpr double kBlurRadius = 20;

}  // namespace camera_frame

}  // namespace glimmora
