#pragma once
// The fixed tables of open description files (groups, routes, template sets). Everyone who opens
// the same file name gets the same object and one more reference; the last release destroys it,
// so the next open reads the file again. A full table opens nothing.
#include <array>
#include <cstddef>
#include <string_view>

namespace korvis::model {

// T has a FileName (compared byte for byte) and a RefCount, and its destructor calls Forget.
template <class T, size_t N>
class RefCountedTable {
public:
    RefCountedTable() = default;
    RefCountedTable(const RefCountedTable&) = delete;
    RefCountedTable& operator=(const RefCountedTable&) = delete;

    // The entry with this name with one more reference, or `make()` (a new T) in the first free
    // slot with one reference; nullptr when every slot is in use.
    template <class Make>
    T* Open(std::string_view fileName, Make&& make) {
        for (T* entry : slots_) {
            if (entry && entry->FileName == fileName) {
                ++entry->RefCount;
                return entry;
            }
        }
        for (T*& slot : slots_) {
            if (!slot) {
                slot = make();
                slot->RefCount = 1;
                return slot;
            }
        }
        return nullptr;
    }

    // Drops one reference; the last one destroys the entry. nullptr and entries of no slot are
    // left alone.
    void Release(T* entry) {
        if (!entry) return;
        for (T* slot : slots_) {
            if (slot != entry) continue;
            if (entry->RefCount > 0) --entry->RefCount;
            if (entry->RefCount <= 0) delete entry;  // the destructor empties the slot
            return;
        }
    }

    // Empties the slot of an entry being destroyed.
    void Forget(const T* entry) {
        for (T*& slot : slots_)
            if (slot == entry) slot = nullptr;
    }

    // Destroys every entry (tests start from an empty table).
    void Clear() {
        for (T* slot : slots_) delete slot;  // each destructor empties its own slot
    }

    // cppcheck-suppress CastIntegerToAddressAtReturn ; slots_ holds pointers, cppcheck misreads the array
    T* operator[](size_t i) const { return slots_[i]; }
    static constexpr size_t size() { return N; }

private:
    std::array<T*, N> slots_{};
};

}  // namespace korvis::model
