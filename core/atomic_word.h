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

// Adds delta and returns the new count.
template <class T>
inline T count_add(T& word, T delta) {
    return std::atomic_ref<T>(word).fetch_add(delta, std::memory_order_acq_rel) + delta;
}

// Stores value and returns what the word held before.
template <class T>
inline T swap_word(T& word, T value) {
    return std::atomic_ref<T>(word).exchange(value, std::memory_order_acq_rel);
}

// A list that any thread may push records onto without a lock and that one
// thread empties at once; link is the pushed record's own next field.
template <class T>
inline void list_push(T*& head, T* item, T*& link) {
    std::atomic_ref<T*> word(head);
    T* first = word.load(std::memory_order_relaxed);
    do {
        link = first;
    } while (!word.compare_exchange_weak(first, item, std::memory_order_release, std::memory_order_relaxed));
}

// Takes every record pushed so far (the last pushed first), leaving it empty.
template <class T>
inline T* list_take_all(T*& head) {
    return std::atomic_ref<T*>(head).exchange(nullptr, std::memory_order_acquire);
}
