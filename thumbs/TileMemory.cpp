#include "TileMemory.h"

#include <QMutex>

#include <atomic>
#include <malloc.h>
#include <map>
#include <sys/mman.h>
#include <vector>

namespace tilememory {

namespace {

constexpr size_t kSlabBytes = 8u << 20; // four huge pages

struct Slab {
    char* base;
    size_t blockBytes;
    int used = 0;
    std::vector<int> freeBlocks;
};

class Pool {
public:
    void* take(size_t bytes) {
        QMutexLocker lock(&mutex_);
        auto& slabs = bySize_[bytes];
        for (Slab* s : slabs) {
            if (!s->freeBlocks.empty()) return claim(s);
        }
        const size_t blocks = kSlabBytes / bytes;
        if (blocks == 0) return nullptr;
        void* mem = mmap(nullptr, kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED) return nullptr;
        madvise(mem, kSlabBytes, MADV_HUGEPAGE);
        auto* s = new Slab{static_cast<char*>(mem), bytes, 0, {}};
        for (int i = int(blocks) - 1; i >= 0; --i)
            s->freeBlocks.push_back(i);
        slabs.push_back(s);
        reserved_ += kSlabBytes;
        return claim(s);
    }

    void give(void* p, size_t bytes) {
        QMutexLocker lock(&mutex_);
        auto& slabs = bySize_[bytes];
        for (auto it = slabs.begin(); it != slabs.end(); ++it) {
            Slab* s = *it;
            char* c = static_cast<char*>(p);
            if (c < s->base || c >= s->base + kSlabBytes) continue;
            s->freeBlocks.push_back(int((c - s->base) / bytes));
            // An empty slab goes back to the system, so a change of tile size does not strand memory.
            if (--s->used == 0) {
                munmap(s->base, kSlabBytes);
                reserved_ -= kSlabBytes;
                delete s;
                slabs.erase(it);
            }
            return;
        }
    }

    qint64 reserved() {
        QMutexLocker lock(&mutex_);
        return reserved_;
    }

private:
    void* claim(Slab* s) {
        const int block = s->freeBlocks.back();
        s->freeBlocks.pop_back();
        ++s->used;
        return s->base + size_t(block) * s->blockBytes;
    }
    QMutex mutex_;
    std::map<size_t, std::vector<Slab*>> bySize_;
    qint64 reserved_ = 0;
};

Pool& pool() {
    static Pool* p = new Pool; // never destroyed: images may outlive static destruction order
    return *p;
}

struct Block {
    void* data;
    size_t bytes;
};

void release(void* info) {
    auto* b = static_cast<Block*>(info);
    pool().give(b->data, b->bytes);
    delete b;
}

} // namespace

QImage allocate(int width, int height) {
    if (width <= 0 || height <= 0) return QImage();
    // QImage wants every line to start on a 4-byte boundary.
    const qsizetype bpl = (qsizetype(width) * 3 + 3) & ~qsizetype(3);
    const size_t bytes = size_t(bpl) * size_t(height);
    void* data = bytes <= kSlabBytes / 2 ? pool().take(bytes) : nullptr;
    if (!data) return QImage(width, height, kTileFormat);
    auto* block = new Block{data, bytes};
    return QImage(static_cast<uchar*>(data), width, height, bpl, kTileFormat, release, block);
}

void tuneAllocator() {
    // A fixed threshold also stops glibc from raising it each time a mapped block is freed, after which
    // whole pictures would land in the heap and stay resident once freed.
    mallopt(M_MMAP_THRESHOLD, int(kMapThresholdBytes));
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    // One heap for every thread: what the decode threads free lands where giveBack() can return it (the
    // free tops of per-thread heaps stay resident). The decodes allocate little and seldom, so they do not
    // queue on the shared heap's lock.
    mallopt(M_ARENA_MAX, 1);
}

namespace {
std::atomic<quint64> givenBack{0};
}

void giveBack() {
    malloc_trim(0);
    givenBack.fetch_add(1, std::memory_order_relaxed);
}

quint64 givenBackCount() {
    return givenBack.load(std::memory_order_relaxed);
}

qint64 reservedBytes() {
    return pool().reserved();
}

} // namespace tilememory
