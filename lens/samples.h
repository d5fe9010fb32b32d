// Vectors of samples that leave new elements unset.
#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace zevra::lens {

// Leaves new samples unset, so that the threads that first write them are
// the ones that fault their pages in, side by side.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <typename U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U* place, Arguments&&... arguments) {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }
};

using Samples = std::vector<float, UnsetAllocator<float>>;

}  // namespace zevra::lens
