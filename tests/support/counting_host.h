// A test host whose allocator hooks count and check every request: live
// blocks and bytes, the pool's size header on every block it frees, double
// or unknown frees, and refusals of chosen requests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zev_if.h"

namespace zevtest {

class CountingHost {
public:
    CountingHost();
    CountingHost(const CountingHost&) = delete;
    CountingHost& operator=(const CountingHost&) = delete;

    ZEV_IF_MemHooks* hooks() { return &hooks_; }

    // Requests (alloc and realloc calls) are numbered from 1 in call order.
    void refuseRequest(int64_t k) { refuseOnly_ = k; }
    void refuseFromRequest(int64_t k) { refuseFrom_ = k; }
    void refuseNothing() { refuseOnly_ = refuseFrom_ = 0; }

    int64_t requests() const { return allocCalls_ + reallocCalls_; }
    int64_t allocCalls() const { return allocCalls_; }
    int64_t reallocCalls() const { return reallocCalls_; }
    int64_t freeCalls() const { return freeCalls_; }
    int64_t refusals() const { return refusals_; }
    size_t liveBlocks() const { return live_.size(); }
    uint64_t liveBytes() const { return liveBytes_; }
    uint64_t peakBytes() const { return peakBytes_; }
    // Frees of blocks whose first four bytes were not their size big-endian:
    // a job's own record and its pool record carry no header, so a job
    // accounts for exactly two of them.
    int64_t unheaderedFrees() const { return unheaderedFrees_; }
    // Double frees, frees or resizes of unknown blocks.
    const std::vector<std::string>& faults() const { return faults_; }
    // Sizes of the blocks asked for so far, in request order.
    const std::vector<uint32_t>& requestSizes() const { return requestSizes_; }
    // For each request in order: true when it was a resize.
    const std::vector<bool>& requestIsResize() const { return requestIsResize_; }
    // Called with every block (and its size) just before it is freed.
    void watchFrees(std::function<void(const void* block, uint32_t size)> watcher) {
        freeWatcher_ = std::move(watcher);
    }

private:
    static void* allocHook(void* userData, uint32_t size);
    static void* reallocHook(void* userData, void* block, uint32_t size);
    static void freeHook(void* userData, void* block);

    bool refuseNext();
    void noteLive(void* block, uint32_t size);

    ZEV_IF_MemHooks hooks_;
    std::mutex mutex_;
    std::map<void*, uint32_t> live_;
    int64_t allocCalls_ = 0;
    int64_t reallocCalls_ = 0;
    int64_t freeCalls_ = 0;
    int64_t refusals_ = 0;
    int64_t refuseOnly_ = 0;
    int64_t refuseFrom_ = 0;
    uint64_t liveBytes_ = 0;
    uint64_t peakBytes_ = 0;
    int64_t unheaderedFrees_ = 0;
    std::vector<std::string> faults_;
    std::vector<uint32_t> requestSizes_;
    std::vector<bool> requestIsResize_;
    std::function<void(const void*, uint32_t)> freeWatcher_;
};

// True when the block starts with its gross size, most significant byte first.
bool hasPoolHeader(const void* block, uint32_t size);

} // namespace zevtest
