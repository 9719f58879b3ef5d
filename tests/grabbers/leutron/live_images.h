// Reading what the live window showed and saved: 8-bit grey bitmap files (the snapshots), xwd
// window dumps, and whether an image is the simulation's test pattern. Shared by the live-window
// tests over our Xlib layer and under Wine.
#ifndef MEXPLUGINS_TESTS_LIVE_IMAGES_H
#define MEXPLUGINS_TESTS_LIVE_IMAGES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lvsim.h"

namespace liveimages {

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline uint32_t be32(const std::vector<uint8_t>& b, std::size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// A grey image, row by row from the top.
struct Grey {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// An 8-bit bitmap file with a grey colour table, as the snapshots are.
inline ::testing::AssertionResult readBitmap(const std::string& path, Grey* image) {
    std::vector<uint8_t> b = readFile(path);
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return ::testing::AssertionFailure() << path << ": no bitmap";
    uint32_t offset = le32(b, 10);
    int32_t width = static_cast<int32_t>(le32(b, 18));
    int32_t height = static_cast<int32_t>(le32(b, 22));
    uint16_t bits = static_cast<uint16_t>(b[28] | b[29] << 8);
    if (bits != 8 || width <= 0 || height == 0) return ::testing::AssertionFailure() << path << ": not 8-bit";
    bool topDown = height < 0;
    image->width = width;
    image->height = topDown ? -height : height;
    std::size_t stride = (static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
    if (b.size() < offset + stride * image->height) return ::testing::AssertionFailure() << path << ": short";
    image->pixels.clear();
    for (int y = 0; y < image->height; ++y) {
        int row = topDown ? y : image->height - 1 - y;
        for (int x = 0; x < width; ++x) {
            uint8_t index = b[offset + row * stride + x];
            const uint8_t* colour = &b[54 + 4 * index];
            if (colour[0] != colour[1] || colour[1] != colour[2])
                return ::testing::AssertionFailure() << path << ": colour " << int(index) << " is not grey";
            image->pixels.push_back(colour[0]);
        }
    }
    return ::testing::AssertionSuccess();
}

// A window dump of xwd in a true-colour visual, as grey levels (red, green and blue equal): the
// whole dump, or the rectangle of it at (left, top) of the size given.
inline ::testing::AssertionResult readWindowDump(const std::string& path, Grey* image, int left = 0, int top = 0,
                                                 int width = -1, int height = -1) {
    std::vector<uint8_t> b = readFile(path);
    if (b.size() < 100) return ::testing::AssertionFailure() << path << ": no window dump";
    uint32_t headerSize = be32(b, 0), byteOrder = be32(b, 28), bitsPerPixel = be32(b, 44), bytesPerLine = be32(b, 48),
             colours = be32(b, 76);
    const int dumpWidth = static_cast<int>(be32(b, 16));
    const int dumpHeight = static_cast<int>(be32(b, 20));
    // Window dumps come with 32 bits per pixel, dumps of the root window may come with 24.
    if (bitsPerPixel != 32 && bitsPerPixel != 24)
        return ::testing::AssertionFailure() << path << ": " << bitsPerPixel << " bits per pixel";
    const uint32_t pixelBytes = bitsPerPixel / 8;
    image->width = width < 0 ? dumpWidth : width;
    image->height = height < 0 ? dumpHeight : height;
    if (left < 0 || top < 0 || left + image->width > dumpWidth || top + image->height > dumpHeight)
        return ::testing::AssertionFailure() << path << ": the rectangle lies outside the dump";
    std::size_t data = headerSize + 12u * colours;
    if (b.size() < data + static_cast<std::size_t>(bytesPerLine) * dumpHeight)
        return ::testing::AssertionFailure() << path << ": short";
    image->pixels.clear();
    for (int y = top; y < top + image->height; ++y) {
        for (int x = left; x < left + image->width; ++x) {
            std::size_t at = data + static_cast<std::size_t>(y) * bytesPerLine + pixelBytes * x;
            uint32_t pixel = 0;
            for (uint32_t k = 0; k < pixelBytes; ++k)
                pixel |= static_cast<uint32_t>(b[at + k]) << 8 * (byteOrder == 0 ? k : pixelBytes - 1 - k);
            uint8_t red = pixel >> 16 & 0xFF, green = pixel >> 8 & 0xFF, blue = pixel & 0xFF;
            if (red != green || green != blue)
                return ::testing::AssertionFailure() << path << ": pixel (" << x << ", " << y << ") is not grey";
            image->pixels.push_back(red);
        }
    }
    return ::testing::AssertionSuccess();
}

// The image is the test pattern of one image number k in full (camera frame from (0, 0)); gives k
// modulo 256, which is all the 8-bit pattern shows of it.
inline ::testing::AssertionResult showsPattern(const Grey& image, uint32_t* k) {
    // 29 * 53 = 1537 = 1 modulo 256: 53 undoes the factor of k.
    uint32_t found = (53u * static_cast<uint8_t>(image.at(0, 0))) & 0xFF;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.at(x, y) != lvsim::patternPixel(found, static_cast<uint32_t>(y), static_cast<uint32_t>(x)))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << int(image.at(x, y)) << ", not of pattern " << found;
    *k = found;
    return ::testing::AssertionSuccess();
}

}  // namespace liveimages

#endif
