// Generation of every subset of the cluster numbers 1 .. N, as the evidential clustering numbers
// its hypotheses: item 0 is the empty set written (0), items 1 .. N the singletons, then the subsets
// of 2 elements in lexicographic order, then those of 3, and so on up to (1, 2, ..., N). Each item
// lists its elements in increasing order.
#pragma once

#include <Maths/mth_matrix.h>

#include <vector>

// elements: a 1 x N matrix holding 1, 2, ..., N (read in row-major order, truncated to int).
// subsets: exactly 2^N items, each cleared and refilled. True when 2^N subsets were written.
// Failures show a message (caption "Information") and leave the list untouched:
//   NULL argument                  "Mth_GenerateSubsets :: Arguments invalides!"
//   item count other than 2^N      "Erreur : La taille de l'ensemble de parties est incompatible!"
[[nodiscard]] bool Mth_GenerateSubsets(const MTH_MATRIX* elements, std::vector<std::vector<int>>* subsets);

// The same into vectors the caller owns and lends through the list; a NULL item shows
// "Erreur : Tous les sous-ensembles doivent etre préalloués!".
[[nodiscard]] bool Mth_GenerateSubsets(const MTH_MATRIX* elements, std::vector<std::vector<int>*>* subsets);
