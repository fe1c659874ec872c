/*
 * Backs the library's memory hooks with malloc, realloc and free while keeping a ledger of the
 * blocks handed out. Each hook recovers its host from userData, takes that host's lock and updates
 * the counters and the live-block map under it. The ledger lets a free or resize of an unknown
 * block be recorded as a fault instead of reaching the C heap.
 */
#include "support/counting_host.h"

#include <cstdlib>
#include <cstring>

namespace zevtest {

bool hasPoolHeader(const void* block, uint32_t size) {
    // A block of 300 bytes has to begin 00 00 01 2C; one too short to hold four bytes is not read.
    if (size < 4) {
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(block);
    const uint32_t header = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                            (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
    return header == size;
}

CountingHost::CountingHost() : hooks_{this, &allocHook, &reallocHook, &freeHook} {}

bool CountingHost::refuseNext() {
    // The hooks raise their counter before calling this, so k is the current request's own number.
    // Zero turns either rule off; refuseFrom_ at 3 refuses requests 3, 4 and on.
    const int64_t k = allocCalls_ + reallocCalls_;
    const bool refuse = (refuseOnly_ != 0 && k == refuseOnly_) || (refuseFrom_ != 0 && k >= refuseFrom_);
    if (refuse) {
        ++refusals_;
    }
    return refuse;
}

void CountingHost::noteLive(void* block, uint32_t size) {
    live_[block] = size;
    liveBytes_ += size;
    if (liveBytes_ > peakBytes_) {
        peakBytes_ = liveBytes_;
    }
}

void* CountingHost::allocHook(void* userData, uint32_t size) {
    auto* host = static_cast<CountingHost*>(userData);
    std::lock_guard<std::mutex> lock(host->mutex_);
    ++host->allocCalls_;
    host->requestSizes_.push_back(size);
    host->requestIsResize_.push_back(false);
    if (host->refuseNext()) {
        return nullptr;
    }
    // A zero-byte request still gets a distinct block.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        // Fresh blocks are not zero, so code that forgets to initialise shows.
        std::memset(block, 0xA5, size);
        host->noteLive(block, size);
    }
    return block;
}

void* CountingHost::reallocHook(void* userData, void* block, uint32_t size) {
    auto* host = static_cast<CountingHost*>(userData);
    std::lock_guard<std::mutex> lock(host->mutex_);
    ++host->reallocCalls_;
    host->requestSizes_.push_back(size);
    host->requestIsResize_.push_back(true);
    auto found = host->live_.find(block);
    if (found == host->live_.end()) {
        host->faults_.push_back("realloc of an unknown block");
        return nullptr;
    }
    if (host->refuseNext()) {
        return nullptr;
    }
    const uint32_t oldSize = found->second;
    void* grown = std::realloc(block, size == 0 ? 1 : size);
    if (grown == nullptr) {
        return nullptr;
    }
    // The old entry goes first because realloc may return the same address, and erasing later
    // would drop the new entry. Subtracting before noteLive also keeps the peak from counting both
    // sizes: 100 bytes resized to 300 count as 300, not 400.
    host->live_.erase(found);
    host->liveBytes_ -= oldSize;
    host->noteLive(grown, size);
    return grown;
}

void CountingHost::freeHook(void* userData, void* block) {
    auto* host = static_cast<CountingHost*>(userData);
    std::lock_guard<std::mutex> lock(host->mutex_);
    ++host->freeCalls_;
    auto found = host->live_.find(block);
    if (found == host->live_.end()) {
        host->faults_.push_back(block == nullptr ? "free of null" : "free of an unknown or freed block");
        return;
    }
    // The watcher runs with the mutex held, so it must not call back into the hooks.
    if (host->freeWatcher_) {
        host->freeWatcher_(block, found->second);
    }
    if (!hasPoolHeader(block, found->second)) {
        ++host->unheaderedFrees_;
    }
    host->liveBytes_ -= found->second;
    host->live_.erase(found);
    std::free(block);
}

} // namespace zevtest
