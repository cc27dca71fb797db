/*
 * Checks the generator that lists the subsets of a row of elements into a list sized beforehand by
 * the caller. Slot 0 receives the placeholder {0}, and the others follow by size and then in
 * lexicographic order. The list may hold vectors or pointers to vectors the caller owns. Refused
 * calls return false and leave a message in the recording handler, which must therefore exist
 * before the call.
 */
#include <Maths/mth_subsets.h>
#include <StdForms/std_recording_handler.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Builds a row of the values 1 to n. They ascend and start above 0, so no real element can be
// confused with the placeholder.
MTH_MATRIX Elements(int n) {
    MTH_MATRIX m(1, n, MTH_TYPE_DOUBLE);
    for (int k = 0; k < n; ++k) m.Set(0, k, double(k + 1));
    return m;
}

using Subsets = std::vector<std::vector<int>>;

}  // namespace

TEST(MthSubsets, SmallSetsInSizeThenLexicographicOrder) {
    StdRecordingDialogHandler recorder;
    const MTH_MATRIX three = Elements(3);
    Subsets s(8, std::vector<int>{42, 43});  // old contents are cleared
    ASSERT_TRUE(Mth_GenerateSubsets(&three, &s));
    EXPECT_EQ(s, (Subsets{{0}, {1}, {2}, {3}, {1, 2}, {1, 3}, {2, 3}, {1, 2, 3}}));

    const MTH_MATRIX one = Elements(1);
    // The list must hold exactly 2^n entries, here 2 for one element.
    Subsets s1(2);
    ASSERT_TRUE(Mth_GenerateSubsets(&one, &s1));
    EXPECT_EQ(s1, (Subsets{{0}, {1}}));
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(MthSubsets, LargerSetListsEverySubsetOnceBySize) {
    const int n = 6;
    const MTH_MATRIX e = Elements(n);
    Subsets s(1 << n);
    ASSERT_TRUE(Mth_GenerateSubsets(&e, &s));
    Subsets sorted = s;
    // std::unique only sees neighbouring duplicates, hence the sort. The placeholder can stay in
    // front, since the other subsets start at 1 or more.
    std::sort(sorted.begin() + 1, sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // Starts at 2 because s[0] is the placeholder: the first pair compared is {1} and {2}.
    for (size_t i = 2; i < s.size(); ++i) {
        ASSERT_TRUE(std::is_sorted(s[i].begin(), s[i].end()));
        ASSERT_TRUE(s[i - 1].size() < s[i].size() || (s[i - 1].size() == s[i].size() && s[i - 1] < s[i]))
            << i;
    }
    EXPECT_EQ(s.back(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(MthSubsets, BorrowedItemsAndFailures) {
    StdRecordingDialogHandler recorder;
    const MTH_MATRIX two = Elements(2);
    std::vector<int> a{9}, b, c, d;
    std::vector<std::vector<int>*> items{&a, &b, &c, &d};
    ASSERT_TRUE(Mth_GenerateSubsets(&two, &items));
    EXPECT_EQ(a, (std::vector<int>{0}));
    EXPECT_EQ(d, (std::vector<int>{1, 2}));

    struct Case {
        std::vector<std::vector<int>*> items;
        const char* message;
    };
    // This vector comes first in both lists, so a write made before the whole list was checked
    // would replace its 7. The null entry sits third, behind two usable ones.
    std::vector<int> keep{7};
    const Case cases[] = {
        {{&keep, &b, &c}, "Erreur : La taille de l'ensemble de parties est incompatible!"},
        {{&keep, &b, nullptr, &d}, "Erreur : Tous les sous-ensembles doivent etre préalloués!"},
    };
    for (const Case& cs : cases) {
        recorder.Clear();
        // The function takes a pointer to a modifiable list, while the cases are const.
        std::vector<std::vector<int>*> list = cs.items;
        EXPECT_FALSE(Mth_GenerateSubsets(&two, &list));
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0].text, cs.message);
        EXPECT_EQ(recorder.messages[0].caption, "Information");
        EXPECT_EQ(keep, (std::vector<int>{7}));  // the list is left untouched
    }
    recorder.Clear();
    EXPECT_FALSE(Mth_GenerateSubsets(nullptr, &items));
    // A bare nullptr would not say which of the two list types is meant.
    Subsets* none = nullptr;
    EXPECT_FALSE(Mth_GenerateSubsets(&two, none));
    EXPECT_EQ(recorder.messages.size(), 2u);
    EXPECT_TRUE(recorder.HasMessage("Mth_GenerateSubsets :: Arguments invalides!"));
}

TEST(MthSubsets, ElementsOutOfOrderStayInsideTheList) {
    StdRecordingDialogHandler recorder;
    MTH_MATRIX odd(1, 3, MTH_TYPE_DOUBLE);
    odd.Set(0, 0, 5.0);
    odd.Set(0, 1, -2.0);
    odd.Set(0, 2, 1.0);
    Subsets s(8);
    // No defined result, but no access outside the list or elements.
    static_cast<void>(Mth_GenerateSubsets(&odd, &s));
    // Elements out of order leave only the placeholder in slot 0 to rely on.
    EXPECT_EQ(s[0], (std::vector<int>{0}));
}
