// Malloc-based hooks for benchmarks that also keep the bytes a job holds
// and their peak.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include "zev_if.h"

namespace zevbench {

class PeakHost {
public:
    PeakHost() : hooks_{this, alloc, reallocate, release} {}
    PeakHost(const PeakHost&) = delete;
    PeakHost& operator=(const PeakHost&) = delete;

    ZEV_IF_MemHooks* hooks() { return &hooks_; }
    uint64_t peakBytes() const { return peak_; }
    // Starts a new high-water mark at what is held now, so that the peak of
    // one stage can be read apart from the ones before it.
    void restartPeak() { peak_ = live_; }

private:
    static void* alloc(void* self, uint32_t size) {
        auto* host = static_cast<PeakHost*>(self);
        void* block = std::malloc(size);
        if (block != nullptr) {
            host->note(block, size);
        }
        return block;
    }
    static void* reallocate(void* self, void* old, uint32_t size) {
        auto* host = static_cast<PeakHost*>(self);
        const auto found = host->sizes_.find(old);
        void* block = std::realloc(old, size);
        if (block != nullptr) {
            if (found != host->sizes_.end()) {
                host->live_ -= found->second;
                host->sizes_.erase(found);
            }
            host->note(block, size);
        }
        return block;
    }
    static void release(void* self, void* block) {
        static_cast<PeakHost*>(self)->forget(block);
        std::free(block);
    }
    void note(void* block, uint32_t size) {
        sizes_[block] = size;
        live_ += size;
        peak_ = std::max(peak_, live_);
    }
    void forget(void* block) {
        const auto found = sizes_.find(block);
        if (found != sizes_.end()) {
            live_ -= found->second;
            sizes_.erase(found);
        }
    }

    ZEV_IF_MemHooks hooks_;
    std::unordered_map<void*, uint32_t> sizes_;
    uint64_t live_ = 0;
    uint64_t peak_ = 0;
};

} // namespace zevbench
