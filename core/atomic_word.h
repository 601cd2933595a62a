// Words shared between the script thread and the rendering thread without a
// lock. Fields stay plain in their records (so pools can be zeroed and records
// allocated with calloc); every cross-thread access goes through these helpers,
// which make the access a relaxed atomic so that no word ever tears and the
// thread sanitizer checks the real design.
#pragma once
#include <atomic>
#include <cstdint>

template <class T>
inline T ld(const T& word) {
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_relaxed);
}

template <class T>
inline void st(T& word, T value) {
    std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}

// Publication of a word that hands over ownership (ready flags).
template <class T>
inline T ld_acquire(const T& word) {
    return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_acquire);
}

template <class T>
inline void st_release(T& word, T value) {
    std::atomic_ref<T>(word).store(value, std::memory_order_release);
}

inline uint32_t bits_set(uint32_t& word, uint32_t bits) {
    return std::atomic_ref<uint32_t>(word).fetch_or(bits, std::memory_order_acq_rel);
}

inline uint32_t bits_clear(uint32_t& word, uint32_t bits) {
    return std::atomic_ref<uint32_t>(word).fetch_and(~bits, std::memory_order_acq_rel);
}

inline bool bits_test(const uint32_t& word, uint32_t bits) {
    return (std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_acquire) & bits) != 0;
}

inline int32_t count_add(int32_t& word, int32_t delta) {
    return std::atomic_ref<int32_t>(word).fetch_add(delta, std::memory_order_acq_rel) + delta;
}
