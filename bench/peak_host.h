// Malloc-based hooks for benchmarks that also keep the bytes a job holds
// and their peak. Like a batch host, they keep large freed blocks for the
// next job: the C library hands blocks above its mapping threshold back to
// the system, so that every job would otherwise pay fresh page faults on
// them, and pay more of them the larger the page.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include "zev_if.h"

namespace zevbench {

class PeakHost {
public:
    // Freed blocks of at least this size are kept for a later request of the
    // same size; smaller ones the C library keeps well enough itself.
    static constexpr uint32_t kKeptBlockMinBytes = uint32_t{1} << 20;

    PeakHost() : hooks_{this, alloc, reallocate, release} {}
    PeakHost(const PeakHost&) = delete;
    PeakHost& operator=(const PeakHost&) = delete;
    ~PeakHost() {
        for (const auto& [size, block] : kept_) {
            std::free(block);
        }
    }

    ZEV_IF_MemHooks* hooks() { return &hooks_; }
    uint64_t peakBytes() const { return peak_; }
    // Starts a new high-water mark at what is held now, so that the peak of
    // one stage can be read apart from the ones before it.
    void restartPeak() { peak_ = live_; }

private:
    static void* alloc(void* self, uint32_t size) {
        auto* host = static_cast<PeakHost*>(self);
        void* block = host->take(size);
        if (block != nullptr) {
            host->note(block, size);
        }
        return block;
    }
    // A resize goes to the C library, which moves a mapped block's pages
    // instead of copying them.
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
        auto* host = static_cast<PeakHost*>(self);
        const auto found = host->sizes_.find(block);
        const uint32_t size = found != host->sizes_.end() ? found->second : 0;
        host->forget(block);
        host->keep(block, size);
    }

    void* take(uint32_t size) {
        const auto found = kept_.find(size);
        if (found == kept_.end()) {
            return std::malloc(size);
        }
        void* block = found->second;
        kept_.erase(found);
        return block;
    }
    void keep(void* block, uint32_t size) {
        if (size >= kKeptBlockMinBytes) {
            kept_.emplace(size, block);
        } else {
            std::free(block);
        }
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
    std::unordered_multimap<uint32_t, void*> kept_; // freed large blocks by size
    uint64_t live_ = 0;
    uint64_t peak_ = 0;
};

} // namespace zevbench
