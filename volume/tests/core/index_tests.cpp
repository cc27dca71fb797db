// Label volumes: fill, range rules, checked access with its messages, copies and the text file.
#include <StdForms/std_recording_handler.h>
#include <Volume/vol_index.h>
#include <sys/stat.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "volume_test_util.h"

namespace {

// Checks volumes of int and float labels: their fill, cached range, bounds checks, copies and text
// format. Elements start as -1 or NaN, and the range reads 255 for both bounds until a write, an
// Init or SetMinMax changes it. Failures are reported by a return value and usually a dialog
// message, so a recorder must be alive before the calls whose messages are checked. The file tests
// write exact bytes into a scratch folder, load or save through the volume, and then compare
// elements, range and messages. A refused load or resize must leave the volume as it was.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Binary mode keeps line ends such as \r\n exactly as given. The temporary stream closes at the
// end of the statement, so the text is on disk before a load reads it.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(VolIndex, FillRangeAndCheckedAccess) {
    StdRecordingDialogHandler recorder;
    VOL_INDEX v(2, 2, 2);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v.GetIDataAddress()[i], -1);
    // The fill does not set the range: it stays at 255 until SetMinMax finds the -1 that all
    // elements hold.
    EXPECT_EQ(v.GetMin(), 255);
    EXPECT_EQ(v.GetMax(), 255);
    ASSERT_TRUE(v.SetMinMax());
    EXPECT_EQ(v.GetMin(), -1);
    EXPECT_EQ(v.GetMax(), -1);

    VOL_INDEX w(2, 2, 2);
    EXPECT_TRUE(w.SetValue(0, 0, 0, 7));
    // A write only widens the cached range: 7 is below 255 and becomes the minimum, but it is not
    // above 255, so the maximum stays. The true range needs SetMinMax.
    EXPECT_EQ(w.GetMin(), 7);
    EXPECT_EQ(w.GetMax(), 255);
    ASSERT_TRUE(w.SetSize(2, 2, 2));  // same sizes: contents and range reset
    EXPECT_EQ(w.GetValue(0, 0, 0), -1);
    EXPECT_EQ(w.GetMax(), 255);
    EXPECT_TRUE(w.Init(5));
    // Init sets both bounds to the fill value, unlike the voxel store, whose maximum is one
    // higher.
    EXPECT_EQ(w.GetMin(), 5);
    EXPECT_EQ(w.GetMax(), 5);
    EXPECT_TRUE(recorder.messages.empty());

    struct Case {
        int x, y, z;
        const char* get;
        const char* set;
    };
    // The indices are checked in the order x, y, z and only the first bad one is reported: (-1, 5,
    // 5) names x, and (0, 2, -1) names y.
    const Case cases[] = {
        {2, 0, 0, "Attention! Indice x hors limites!", "Erreur! Indice x hors limites!"},
        {-1, 5, 5, "Attention! Indice x hors limites!", "Erreur! Indice x hors limites!"},
        {0, 2, -1, "Attention! Indice y hors limites!", "Erreur! Indice y hors limites!"},
        {1, 1, 2, "Attention! Indice z hors limites!", "Erreur! Indice z hors limites!"},
    };
    for (const Case& c : cases) {
        StdRecordingDialogHandler r;
        // The refused read gives 0 rather than the fill value -1. Since 0 can also be stored as a
        // label, the result alone does not tell a caller that the index was bad.
        EXPECT_EQ(v.GetValue(c.x, c.y, c.z), 0);
        EXPECT_FALSE(v.SetValue(c.x, c.y, c.z, 3));
        ASSERT_EQ(r.messages.size(), 2u);
        EXPECT_EQ(r.messages[0].text, c.get);
        EXPECT_EQ(r.messages[1].text, c.set);
        EXPECT_EQ(r.messages[0].caption, "Information");
        EXPECT_EQ(r.messages[0].kind, mtInformation);
    }
}

TEST(VolIndex, RefusedSizesLeaveNoBufferAndEveryOperationSaysSo) {
    struct Case {
        int x, y, z;
    };
    // 65536 x 65536 is 2^32 and wraps to 0 in 32 bits. In the last case the two negative sizes
    // multiply to a positive 2^33, so looking at the sign of the product is not enough.
    for (const Case& c : {Case{0, 1, 1}, Case{2, -1, 1}, Case{65536, 65536, 1}, Case{-65536, -65536, 2}}) {
        StdRecordingDialogHandler r;
        VOL_INDEX v(c.x, c.y, c.z);
        EXPECT_EQ(v.GetIDataAddress(), nullptr);
        EXPECT_EQ(v.GetValue(0, 0, 0), 0);
        EXPECT_FALSE(v.Init(1));
        EXPECT_FALSE(v.SetMinMax());
        // The constructor and the three calls after it leave three messages in all, so one of them
        // refuses silently.
        ASSERT_EQ(r.messages.size(), 3u);
        EXPECT_EQ(r.messages[0].text, "Attention! La taille spécifiée est incorrecte!");
        EXPECT_EQ(r.messages[1].text, "Attention! ivalues = NULL!");
        EXPECT_EQ(r.messages[2].text, "Erreur! Taille incorrecte!");

        VOL_INDEX copy(v);
        EXPECT_EQ(copy.GetIDataAddress(), nullptr);
        EXPECT_EQ(r.messages.back().text, "Attention! la taille spécifiée est incorrecte!");
    }
    StdRecordingDialogHandler r;
    VOL_INDEX v(1, 1, 1);
    // Unlike a refused constructor, a refused SetSize keeps the old size and buffer.
    EXPECT_FALSE(v.SetSize(3, 0, 1));
    EXPECT_EQ(r.messages.back().text, "Erreur! La nouvelle taille spécifiée est incorrecte!");
    EXPECT_EQ(v.GetXSize(), 1);
    EXPECT_NE(v.GetIDataAddress(), nullptr);
}

TEST(VolIndex, CopiesTakeElementsAndRange) {
    VOL_INDEX v(3, 1, 1);
    v.SetValue(1, 0, 0, 40);
    // The untouched elements still hold -1, so the range becomes -1 to 40 and both copies must
    // bring it along.
    v.SetMinMax();
    VOL_INDEX c(v);
    EXPECT_EQ(c.GetValue(1, 0, 0), 40);
    EXPECT_EQ(c.GetMin(), -1);
    VOL_INDEX a(1, 1, 1);
    a = v;
    EXPECT_EQ(a.GetXSize(), 3);
    EXPECT_EQ(a.GetValue(1, 0, 0), 40);
    EXPECT_EQ(a.GetMax(), 40);
    a = a;
    EXPECT_EQ(a.GetValue(1, 0, 0), 40);
}

TEST(VolIndexFloat, NaNFillAndRangeFromTheFirstElement) {
    VOL_INDEX_FLOAT f(2, 1, 1);
    uint32_t bits = 0;
    // NaN is not equal even to itself, so the fill is compared by its bits.
    std::memcpy(&bits, f.GetIDataAddress(), 4);
    EXPECT_EQ(bits, 0xFFFFFFFFu);
    EXPECT_EQ(f.GetMin(), 255.0f);
    ASSERT_TRUE(f.SetMinMax());
    EXPECT_TRUE(std::isnan(f.GetMin()));
    EXPECT_TRUE(std::isnan(f.GetMax()));
    // SetMinMax starts from the first element. Comparisons with NaN are false, so while element 0
    // is NaN the 2.5 never replaces a bound; once element 0 is 1.0 the range comes out as 1.0 to
    // 2.5.
    f.SetValue(1, 0, 0, 2.5f);
    f.SetMinMax();  // a NaN first element stays as both bounds
    EXPECT_TRUE(std::isnan(f.GetMax()));
    f.SetValue(0, 0, 0, 1.0f);
    f.SetMinMax();
    EXPECT_EQ(f.GetMin(), 1.0f);
    EXPECT_EQ(f.GetMax(), 2.5f);
}

class VolIndexFile : public ScratchFolder {};

TEST_F(VolIndexFile, WritesOneNumberPerLineWhateverTheLocale) {
    VOL_INDEX v(2, 1, 1);
    v.SetValue(0, 0, 0, 3);
    ASSERT_TRUE(v.SaveToFile(Path("i.txt")));
    // Three lines of sizes come first, then the elements; the one never set is written as its fill
    // value -1.
    EXPECT_EQ(ReadText(Path("i.txt")), "2\n1\n1\n3\n-1\n");

    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The string returned by setlocale may be overwritten by the next call, so it is copied before
    // the locale changes.
    const std::string saved = old ? old : "C";
    // French number formatting would write 0,500000. Both the save and the load below run under it
    // and must still use a point.
    std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    VOL_INDEX_FLOAT f(3, 1, 1);
    f.SetValue(0, 0, 0, 0.5f);
    f.SetValue(1, 0, 0, 2.0f);
    ASSERT_TRUE(f.SaveToFile(Path("f.txt")));
    // Reals get six decimals. The NaN fill has its sign bit set, yet the text must be nan without
    // a sign.
    EXPECT_EQ(ReadText(Path("f.txt")), "3\n1\n1\n0.500000\n2.000000\nnan\n");
    VOL_INDEX_FLOAT g(1, 1, 1);
    ASSERT_TRUE(g.LoadFromFile(Path("f.txt")));
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(g.GetXSize(), 3);
    EXPECT_EQ(g.GetValue(0, 0, 0), 0.5f);
    EXPECT_TRUE(std::isnan(g.GetValue(2, 0, 0)));
    // The NaN comes last here, so it fails both comparisons and the range is that of the numbers.
    EXPECT_EQ(g.GetMin(), 0.5f);
    EXPECT_EQ(g.GetMax(), 2.0f);

    StdRecordingDialogHandler r;
    VOL_INDEX none(0, 0, 0);
    EXPECT_FALSE(none.SaveToFile(Path("none.txt")));
    EXPECT_FALSE(v.SaveToFile(Path("no/folder/i.txt")));
    EXPECT_EQ(r.messages.back().text, "Erreur! Impossible d'ouvrir le fichier: " + Path("no/folder/i.txt"));
}

TEST_F(VolIndexFile, LoadReplacesSizesAndSetsTheRange) {
    // Any white space separates numbers, a plus sign is accepted, and the last number needs no
    // line end. The sizes are 2, 3 and 1, so element (1, 2, 0) is the sixth value, 4, and (0, 1,
    // 0) the third, 9.
    WriteText(Path("a.txt"), "2 3\n\t1\r\n5 -7 +9\n0\n11 4");
    VOL_INDEX v(7, 7, 7);
    ASSERT_TRUE(v.LoadFromFile(Path("a.txt")));
    EXPECT_EQ(v.GetXSize(), 2);
    EXPECT_EQ(v.GetYSize(), 3);
    EXPECT_EQ(v.GetValue(1, 2, 0), 4);
    EXPECT_EQ(v.GetValue(0, 1, 0), 9);
    EXPECT_EQ(v.GetMin(), -7);
    EXPECT_EQ(v.GetMax(), 11);

    // A decimal comma is read as well, although saving writes a point.
    WriteText(Path("comma.txt"), "1\n1\n1\n0,25\n");
    VOL_INDEX_FLOAT f(1, 1, 1);
    ASSERT_TRUE(f.LoadFromFile(Path("comma.txt")));
    EXPECT_EQ(f.GetValue(0, 0, 0), 0.25f);
}

TEST_F(VolIndexFile, BadFilesAreRefusedAndLeaveTheVolumeUnchanged) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;  // the start of the message
    };
    // Sizes are judged before elements, which decides the message. -1 x 1 x -5 = 5 is followed by
    // exactly five values, so a check of the product alone would accept it. The file claiming 1000
    // x 1000 x 1000 elements holds two and must be refused, and 2147483648 is one more than the
    // largest int.
    const std::vector<Case> cases = {
        {"one value for 2 x 1 x 1", "2\n1\n1\n3\n", "Erreur! Fichier incorrect: "},
        {"empty", "", "Erreur! La nouvelle taille spécifiée est incorrecte!"},
        {"sizes multiply to 0", "2\n0\n1\n", "Erreur! La nouvelle taille spécifiée est incorrecte!"},
        {"a size missing", "2\n1\n", "Erreur! La nouvelle taille spécifiée est incorrecte!"},
        {"product overflows", "65536\n65536\n1\n1\n", "Erreur! La nouvelle taille spécifiée est incorrecte!"},
        {"two negative sizes", "-1\n1\n-5\n1\n2\n3\n4\n5\n",
         "Erreur! La nouvelle taille spécifiée est incorrecte!"},
        {"more than the file holds", "1000\n1000\n1000\n1\n2\n", "Erreur! Fichier incorrect: "},
        {"a value that does not parse", "2\n1\n1\n3\nx\n", "Erreur! Fichier incorrect: "},
        {"a real for a label", "2\n1\n1\n3\n4.5\n", "Erreur! Fichier incorrect: "},
        {"a size that does not parse", "2a\n1\n1\n3\n4\n", "Erreur! Fichier incorrect: "},
        {"a label beyond int", "1\n1\n1\n2147483648\n", "Erreur! Fichier incorrect: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(Path("bad.txt"), c.text);
        VOL_INDEX v(3, 1, 1);
        // The write gives the range 6 to 255, a pair that neither a fresh volume nor a
        // recomputation would show, so the checks below also catch a load that reset the range
        // before failing.
        v.SetValue(2, 0, 0, 6);
        StdRecordingDialogHandler r;
        EXPECT_FALSE(v.LoadFromFile(Path("bad.txt")));
        ASSERT_EQ(r.messages.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the rest of the message is left open.
        EXPECT_EQ(r.messages[0].text.rfind(c.message, 0), 0u) << r.messages[0].text;
        EXPECT_EQ(v.GetXSize(), 3);
        EXPECT_EQ(v.GetValue(2, 0, 0), 6);
        EXPECT_EQ(v.GetMin(), 6);
        EXPECT_EQ(v.GetMax(), 255);
    }
    VOL_INDEX v(1, 1, 1);
    StdRecordingDialogHandler r;
    EXPECT_FALSE(v.LoadFromFile(Path("missing.txt")));
    EXPECT_EQ(r.messages.back().text, "Erreur! Impossible d'ouvrir le fichier: " + Path("missing.txt"));
    // A pipe with no writer is refused unopened: opening it would wait for ever.
    ASSERT_EQ(::mkfifo(Path("pipe.txt").c_str(), 0600), 0);
    EXPECT_FALSE(v.LoadFromFile(Path("pipe.txt")));
    EXPECT_EQ(r.messages.back().text, "Erreur! Impossible d'ouvrir le fichier: " + Path("pipe.txt"));
}

}  // namespace
