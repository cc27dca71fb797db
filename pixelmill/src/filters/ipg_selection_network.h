// Compare-exchange networks that put chosen ranks of a few values in place, for the median-type
// filters (inside Pixelmill only).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

using Ipg_Comparator = std::pair<uint16_t, uint16_t>;

// The steps of Batcher's odd-even merge sort of n values (padded to a power of two) that can reach
// one of the given positions: after them, each of those positions holds the value of that rank in
// ascending order, exactly as a full sort would. Steps that touch the padding (above every value,
// so they never move anything) are left out.
inline std::vector<Ipg_Comparator> Ipg_SelectionNetwork(size_t n, std::initializer_list<size_t> positions) {
    size_t p2 = 1;
    while (p2 < n) p2 <<= 1;
    std::vector<Ipg_Comparator> all;
    for (size_t p = 1; p < p2; p <<= 1)
        for (size_t k = p; k >= 1; k >>= 1)
            for (size_t j = k % p; j + k < p2; j += 2 * k)
                for (size_t i = 0; i < std::min(k, p2 - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < n)
                        all.emplace_back(static_cast<uint16_t>(i + j), static_cast<uint16_t>(i + j + k));
    std::vector<bool> needed(n, false);
    for (size_t q : positions) needed[q] = true;
    std::vector<Ipg_Comparator> kept;
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (needed[it->first] || needed[it->second]) {
            needed[it->first] = needed[it->second] = true;
            kept.push_back(*it);
        }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

// The same network for a fixed n, built at compile time, so that a window held in a few registers
// can be run through it with constant positions (Ipg_RunNetwork).
struct Ipg_Step {
    uint8_t a = 0, b = 0;
};
template <size_t N>
struct Ipg_FixedNetwork {
    Ipg_Step steps[N * N] = {};
    size_t count = 0;
};
template <size_t N, size_t P1, size_t P2>
constexpr Ipg_FixedNetwork<N> Ipg_MakeFixedNetwork() {
    size_t p2 = 1;
    while (p2 < N) p2 <<= 1;
    Ipg_Step all[N * N] = {};
    size_t total = 0;
    for (size_t p = 1; p < p2; p <<= 1)
        for (size_t k = p; k >= 1; k >>= 1)
            for (size_t j = k % p; j + k < p2; j += 2 * k)
                for (size_t i = 0; i < (k < p2 - j - k ? k : p2 - j - k); ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < N) {
                        all[total].a = static_cast<uint8_t>(i + j);
                        all[total].b = static_cast<uint8_t>(i + j + k);
                        ++total;
                    }
    bool needed[N] = {};
    needed[P1] = needed[P2] = true;
    Ipg_FixedNetwork<N> kept;
    Ipg_Step reversed[N * N] = {};
    size_t n = 0;
    for (size_t s = total; s-- > 0;)
        if (needed[all[s].a] || needed[all[s].b]) {
            needed[all[s].a] = needed[all[s].b] = true;
            reversed[n++] = all[s];
        }
    for (size_t s = 0; s < n; ++s) kept.steps[s] = reversed[n - 1 - s];
    kept.count = n;
    return kept;
}

template <typename T, size_t N, size_t... I>
inline void Ipg_RunNetworkSteps(T* v, const Ipg_FixedNetwork<N>& net, std::index_sequence<I...>) {
    const auto exchange = [v](size_t a, size_t b) {
        const T lo = v[a] < v[b] ? v[a] : v[b];
        const T hi = v[a] < v[b] ? v[b] : v[a];
        v[a] = lo;
        v[b] = hi;
    };
    (exchange(net.steps[I].a, net.steps[I].b), ...);
}
