/*
 * Runs each libFuzzer input through the EXIF entry, under one QGuiApplication created beforehand.
 */
#include "fuzz/FuzzEntries.h"

#include <QGuiApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzentry::exif(data, size);
    return 0;
}
