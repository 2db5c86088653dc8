#pragma once

// The bodies of the fuzz targets, shared with the unit test that replays the corpus and every crasher.
// Each aborts on a broken promise (an Ok result without a picture, a thumbnail outside its box).

#include <cstddef>
#include <cstdint>

namespace fuzzentry {

// Whether the input gave a picture. Both read pictures as the program does with every setting on: EXIF
// applied (orientation and summary) and HEIC/HEIF and WebP taken.
bool thumbnail(const uint8_t* data, size_t size);
bool picture(const uint8_t* data, size_t size);
// The input as an EXIF block (with or without its "Exif\0\0" header): whether anything was read from it.
bool exif(const uint8_t* data, size_t size);
// The reduction by 8 from the block means (baseline or progressive), straight on the bytes (no file, no gate
// on the header's size: only the decode memory limit the program gives it): whether it gave a picture. A
// picture it gives has libjpeg's 1/8 size.
bool eighth(const uint8_t* data, size_t size);
// Whether the input was read as a configuration file.
bool ini(const uint8_t* data, size_t size);

} // namespace fuzzentry
