#pragma once

#include <QThread>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

// Runs fn(firstRow, endRow) over bands of a picture's scan lines, one band per core, the calling thread
// taking the first. Small pictures stay on the calling thread: starting threads would cost more.
template <typename Fn> void forRowBands(int rows, qint64 pixels, Fn&& fn) {
    constexpr qint64 kMinPixelsToSplit = 256 * 1024;
    const int cores = std::clamp(QThread::idealThreadCount(), 1, 8);
    const int bands = pixels < kMinPixelsToSplit ? 1 : std::min(cores, std::max(rows, 1));
    if (bands <= 1) {
        fn(0, rows);
        return;
    }
    std::vector<std::thread> helpers;
    helpers.reserve(bands - 1);
    const auto bandStart = [&](int b) { return int(qint64(rows) * b / bands); };
    for (int b = 1; b < bands; ++b) {
        const int from = bandStart(b), to = bandStart(b + 1);
        try {
            helpers.emplace_back([&fn, from, to] { fn(from, to); });
        } catch (const std::system_error&) {
            fn(from, to); // no thread to be had: this band on the calling thread
        }
    }
    fn(0, bandStart(1));
    for (std::thread& t : helpers)
        t.join();
}
