#pragma once

class QImage;

namespace qvarn {

// Blurs the image in place with a Gaussian of the given standard deviation in pixels; pixels
// beyond the edges count as transparent. The image is converted to premultiplied ARGB first
// so colour does not bleed from transparent pixels.
void gaussianBlur(QImage& image, double sigma);

}  // namespace qvarn
