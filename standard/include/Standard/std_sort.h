// The list sort used wherever a list is ordered by a comparator of the classic form (negative:
// the first item comes first, 0: equivalent, positive: the second comes first).
// A bottom-up merge sort: stable (equivalent items keep their order), at most about n log2 n
// comparisons, and it stays inside the list and ends whatever the comparator answers, also for
// comparators that are no strict weak ordering (such as the position comparators, which choose
// their axis per pair). One buffer of n items per sort; nothing is allocated per comparison.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

template <typename T, typename Compare>
void Std_StableSort(std::vector<T>& items, Compare compare) {
    const size_t n = items.size();
    if (n < 2) return;
    std::vector<T> buffer(n);
    std::vector<T>* from = &items;
    std::vector<T>* to = &buffer;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t left = 0; left < n; left += 2 * width) {
            const size_t middle = left + width < n ? left + width : n;
            const size_t right = middle + width < n ? middle + width : n;
            size_t i = left, j = middle, k = left;
            // The right item goes first only when the comparator says it strictly precedes.
            while (i < middle && j < right)
                (*to)[k++] = std::move(compare((*from)[j], (*from)[i]) < 0 ? (*from)[j++] : (*from)[i++]);
            while (i < middle) (*to)[k++] = std::move((*from)[i++]);
            while (j < right) (*to)[k++] = std::move((*from)[j++]);
        }
        std::swap(from, to);
    }
    if (from != &items) items.swap(buffer);
}
