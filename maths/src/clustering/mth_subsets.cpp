/*
 * Fills a caller-supplied list with the subsets of a set of integers, by increasing size. Both
 * public overloads check their pointers and pass a list of item pointers to one generator, which
 * checks the list's size and refills the items in place. The caller owns the items and must
 * provide exactly 2^N of them; bad input shows a dialog and returns false.
 */
#include <Maths/mth_subsets.h>
#include <StdForms/std_dialogs.h>

#include <algorithm>

namespace {

bool Fail(const char* text) {
    Std_MessageDialog(text, mtInformation, "Information");
    return false;
}

bool Generate(const MTH_MATRIX* elements, std::vector<std::vector<int>*>& items) {
    const long long rows = elements->IsAllocated() ? std::max(elements->GetNbRows(), 0) : 0;
    const long long cols = elements->IsAllocated() ? std::max(elements->GetNbCols(), 0) : 0;
    const long long n = rows * cols;
    // 2^N items: beyond 62 elements no list can be that long.
    if (n > 62 || static_cast<long long>(items.size()) != (1LL << n))
        return Fail("Erreur : La taille de l'ensemble de parties est incompatible!");
    if (std::any_of(items.begin(), items.end(), [](const std::vector<int>* v) { return v == nullptr; }))
        return Fail("Erreur : Tous les sous-ensembles doivent etre préalloués!");

    const int count = static_cast<int>(n);
    std::vector<int> element(count);
    for (int k = 0; k < count; ++k) element[k] = static_cast<int>(elements->Get(k / cols, k % cols));

    const size_t total = items.size();
    for (std::vector<int>* item : items) item->clear();
    // The empty set is written as a single 0, so item 0 is not an empty vector.
    items[0]->push_back(0);
    for (int k = 0; k < count; ++k) items[k + 1]->push_back(element[k]);

    // Breadth first: each subset is extended by the elements after its last one, so that sizes
    // come in increasing order and each size in lexicographic order.
    size_t pos = 1;
    size_t next = static_cast<size_t>(count) + 1;
    // The last value doubles as the index of the element after it, which fits elements numbered 1
    // to N. With 1, 2, 3, subset {1} gives v = 1 and is extended by element[1] and element[2] to
    // {1, 2} and {1, 3}; {3} gives v = 3 and has no extension.
    auto lastValue = [&](size_t item) { return std::clamp(items[item]->back(), 0, count); };
    while (pos < total && next < total && pos < next && !items[pos]->empty()) {
        int v = lastValue(pos);
        if (v == count) {
            ++pos;
            if (pos >= next || items[pos]->empty()) break;
            v = lastValue(pos);
        }
        const std::vector<int>& cur = *items[pos];
        for (int j = v; j < count && next < total; ++j) {
            *items[next] = cur;
            items[next]->push_back(element[j]);
            ++next;
        }
        ++pos;
    }
    return next == total;
}

}  // namespace

bool Mth_GenerateSubsets(const MTH_MATRIX* elements, std::vector<std::vector<int>*>* subsets) {
    if (!elements || !subsets) return Fail("Mth_GenerateSubsets :: Arguments invalides!");
    return Generate(elements, *subsets);
}

bool Mth_GenerateSubsets(const MTH_MATRIX* elements, std::vector<std::vector<int>>* subsets) {
    if (!elements || !subsets) return Fail("Mth_GenerateSubsets :: Arguments invalides!");
    std::vector<std::vector<int>*> items;
    items.reserve(subsets->size());
    // The pointers stay valid because the outer vector is not resized while Generate runs.
    for (std::vector<int>& v : *subsets) items.push_back(&v);
    return Generate(elements, items);
}
