// A scoped owner of one pool block, so that every exit of a stage releases
// exactly the blocks it obtained and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/pool.h"

namespace zev {

// Pool blocks sit 4 bytes after the host's block, so only types that need no
// more than 4-byte alignment may live in them.
template <typename T> class PoolArray {
    static_assert(alignof(T) <= kPoolHeaderBytes, "pool blocks are only 4-byte aligned");

public:
    PoolArray() = default;
    PoolArray(MemPool* pool, uint64_t count)
        : pool_(pool), count_(count),
          data_(fitsBlock(count) ? static_cast<T*>(poolAlloc(pool, count * sizeof(T))) : nullptr) {}
    PoolArray(const PoolArray&) = delete;
    PoolArray& operator=(const PoolArray&) = delete;
    PoolArray(PoolArray&& other) noexcept
        : pool_(other.pool_), count_(other.count_), data_(other.release()) {}
    PoolArray& operator=(PoolArray&& other) noexcept {
        if (this != &other) {
            reset();
            pool_ = other.pool_;
            count_ = other.count_;
            data_ = other.release();
        }
        return *this;
    }
    ~PoolArray() { reset(); }

    explicit operator bool() const { return data_ != nullptr; }
    T* data() const { return data_; }
    T& operator[](size_t i) const { return data_[i]; }
    uint64_t size() const { return data_ != nullptr ? count_ : 0; }
    std::span<T> span() const { return {data_, static_cast<size_t>(size())}; }

    // Hands the block to a longer-lived owner; this holder forgets it.
    T* release() {
        T* block = data_;
        data_ = nullptr;
        return block;
    }
    void reset() {
        if (data_ != nullptr) {
            poolFree(pool_, data_);
            data_ = nullptr;
        }
    }

private:
    static bool fitsBlock(uint64_t count) { return count <= kPoolBudget / sizeof(T); }

    MemPool* pool_ = nullptr;
    uint64_t count_ = 0;
    T* data_ = nullptr;
};

} // namespace zev
