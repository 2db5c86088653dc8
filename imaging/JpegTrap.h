#pragma once

// libjpeg reports an error by calling error_exit, which must not return: ours jumps back to the setjmp of the
// decode that is running. Warnings (a truncated file, extra bytes) are dropped: the picture still shows.

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE declared first

#include <jpeglib.h>

namespace jpegdecode {

// Lives in memory libjpeg has the address of, so its values are well defined after the long jump back.
struct Trap {
    jpeg_error_mgr err; // first: libjpeg hands its address back as the trap's
    std::jmp_buf jump;
    bool outOfMemory = false;
};

// Points cinfo's error handling at trap; call before jpeg_create_decompress (or _compress), then
// setjmp(trap.jump).
void arm(jpeg_decompress_struct& cinfo, Trap& trap);
void arm(jpeg_compress_struct& cinfo, Trap& trap);

} // namespace jpegdecode
