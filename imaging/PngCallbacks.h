#pragma once

// The libpng callbacks both PNG readers use: reading from a Qt device, quiet warnings, errors that jump back
// to the reader's setjmp.

#include <png.h>

namespace pngdecode {

// Reads from the QIODevice given to png_set_read_fn; a short read is an error.
void readFromDevice(png_structp png, png_bytep data, png_size_t length);
// Warnings (a bad ancillary chunk) are not worth a line on the console.
void onWarning(png_structp, png_const_charp);
[[noreturn]] void onError(png_structp png, png_const_charp);

} // namespace pngdecode
