#pragma once

// A thumbnail decoder for tests that records each picture it decodes and the thread it ran on, and can hold
// decodes at a gate the test opens.

#include "thumbs/ThumbPrefetch.h"
#include "thumbs/ThumbnailDecoder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <map>

// A decoder that records every call and the thread it ran on; files named in `gated` wait until opened.
struct RecordingDecoder {
    QMutex mutex;
    std::map<QString, int> calls;
    std::map<QString, int> onUiThread;
    QStringList order; // the files in the order their decodes began
    QStringList gated;
    bool gateAll = false;
    QSemaphore gate;
    std::atomic<int> waiting{0};
    std::atomic<int> finished{0};
    std::function<void()> afterGate; // runs once a gated decode has passed the gate

    ThumbDecoder decoder() {
        return [this](const QString& path, int w, int h, QRgb bg, bool orient) {
            bool gatedFile = false;
            {
                QMutexLocker lock(&mutex);
                ++calls[path];
                order << path;
                if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++onUiThread[path];
                gatedFile = gateAll || gated.contains(QFileInfo(path).fileName());
            }
            if (gatedFile) {
                ++waiting;
                gate.acquire();
                --waiting;
                if (afterGate) afterGate();
            }
            ThumbnailResult r = decodeThumbnail(path, w, h, bg, orient);
            ++finished;
            return r;
        };
    }
    int callsFor(const QString& path) {
        QMutexLocker lock(&mutex);
        return calls.count(path) ? calls[path] : 0;
    }
    int total() {
        QMutexLocker lock(&mutex);
        return sum(calls);
    }
    QStringList started() {
        QMutexLocker lock(&mutex);
        return order;
    }
    int uiThreadCalls() {
        QMutexLocker lock(&mutex);
        return sum(onUiThread);
    }

private:
    static int sum(const std::map<QString, int>& counts) {
        int n = 0;
        for (const auto& [file, count] : counts)
            n += count;
        return n;
    }
};

// The recording decoder in place for the scope; the pool is emptied before the real decoder comes back.
struct DecoderScope {
    explicit DecoderScope(RecordingDecoder& d) : depth(ThumbPrefetch::instance().depth()) {
        ThumbPrefetch::instance().setDecoder(d.decoder());
    }
    ~DecoderScope() {
        ThumbPrefetch::instance().shutdown();
        ThumbPrefetch::instance().setDecoder({});
        ThumbPrefetch::instance().setDepth(depth);
    }
    const int depth;
};
