// The volume's description text.
#include <Volume/vol_struct.h>

#include <clocale>
#include <cstring>

#include "volume_test_util.h"

namespace {

// Holds the three lists VolumeToString fills. Each is flat, with a label at an even position and
// its value right after it, so a list has twice as many entries as labels.
struct Lines {
    std::vector<std::string> general, data, header;
};

// Starts from empty lists on each call, which matters because VolumeToString appends to what it is
// given.
Lines Describe(const VOL_STRUCT& v) {
    Lines l;
    v.VolumeToString(&l.general, &l.data, &l.header);
    return l;
}

// The value that follows a label in a list ("<missing>" when the label is absent).
std::string ValueOf(const std::vector<std::string>& lines, const std::string& label) {
    // Steps by two so that a value which happens to equal a label is not taken for one. The i + 1
    // bound keeps a last label without a value from reading past the end.
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
        if (lines[i] == label) return lines[i + 1];
    return "<missing>";
}

std::vector<std::string> Labels(const std::vector<std::string>& lines) {
    std::vector<std::string> labels;
    // Relies on the list starting with a label. With an extra entry in front, as in the append
    // test, this would return the values instead.
    for (size_t i = 0; i < lines.size(); i += 2) labels.push_back(lines[i]);
    return labels;
}

}  // namespace

TEST(VolText, LabelsInOrderAndValuesOfABlankVolume) {
    const VOL_STRUCT v(256, 256, 100);
    const Lines l = Describe(v);
    EXPECT_EQ(Labels(l.general),
              (std::vector<std::string>{"Nom", "Commentaire", "Modalite", "MultiFrame", "Fichier",
                                        "Volume en mm3", "Seuil de l'isosurface", "Centre de gravite",
                                        "Limite inferieure du volume", "Limite superieure du volume"}));
    // Comparing the whole list also fixes the layout: an empty text still takes its place, so
    // pairs stay aligned. A point is written without a space after the first comma, with one after
    // the second, and with one after the closing bracket.
    EXPECT_EQ(l.general, (std::vector<std::string>{"Nom",
                                                   "",
                                                   "Commentaire",
                                                   "",
                                                   "Modalite",
                                                   "0",
                                                   "MultiFrame",
                                                   "false",
                                                   "Fichier",
                                                   "",
                                                   "Volume en mm3",
                                                   "0",
                                                   "Seuil de l'isosurface",
                                                   "0",
                                                   "Centre de gravite",
                                                   "(0.000,0.000, 0.000) ",
                                                   "Limite inferieure du volume",
                                                   "(0.000,0.000, 0.000) ",
                                                   "Limite superieure du volume",
                                                   "(0.000,0.000, 0.000) "}));
    EXPECT_EQ(l.data,
              (std::vector<std::string>{
                  "Taille du volume en X", "256", "Taille du volume en Y", "256", "Taille du volume en Z",
                  "100", "Precision", "1", "Valeur minimum du volume", "0", "Valeur maximum du volume", "1",
                  "Valeur minimum reelle du volume", "0", "Valeur maximum reelle du volume", "1"}));
    // The label ending in bytes C3 9A is compared byte by byte, so a lookup has to spell it the
    // same way, as the filled volume test does.
    EXPECT_EQ(Labels(l.header),
              (std::vector<std::string>{"Taille des voxel", "Orientation colonnes", "Orientation lignes",
                                        "Orientation profondeur", "Coin superieur gauche",
                                        "Coin inferieur droit", "Logique floue", "Numero de la serie",
                                        "Date d'acquisition", "Heure d'acquisition", "Modalit\xC3\x9A",
                                        "Constructeur", "Nom de l'institution", "Nom du patient",
                                        "Id du patient", "Date de naissance du patient", "Sexe du patient"}));
    EXPECT_EQ(ValueOf(l.header, "Logique floue"), "false");
    // An axis without a direction reads as three zeros; its norm of -1 does not appear in the
    // text.
    EXPECT_EQ(ValueOf(l.header, "Orientation colonnes"), "(0.000,0.000, 0.000) ");
    EXPECT_EQ(ValueOf(l.header, "Nom du patient"), "");
}

TEST(VolText, ListsAreAppendedToNotCleared) {
    const VOL_STRUCT v(2, 2, 2);
    Lines l;
    l.general.push_back("before");
    v.VolumeToString(&l.general, &l.data, &l.header);
    v.VolumeToString(&l.general, &l.data, &l.header);
    // Ten labels give 20 entries, so two calls after "before" make 1 + 2 x 20 = 41. The other
    // lists hold 8 and 17 labels, hence 2 x 16 = 32 and 2 x 34 = 68.
    EXPECT_EQ(l.general.size(), 41u);
    EXPECT_EQ(l.general[0], "before");
    EXPECT_EQ(l.data.size(), 32u);
    EXPECT_EQ(l.header.size(), 68u);
    // A null list is skipped.
    std::vector<std::string> only;
    v.VolumeToString(nullptr, &only, nullptr);
    EXPECT_EQ(only.size(), 16u);
}

TEST(VolText, ValuesOfAFilledVolume) {
    VOL_STRUCT v(4, 4, 2);
    v.SetName("Foie");
    v.SetModality(2);
    v.MultiFrame = true;
    VOL_HEADER* h = v.GetHeaderAddress();
    h->voxelSize.Set3DCoord(0.9765625, 0.9765625, 2.5);
    h->axes[2] = MTH_3D_VECT_DOUBLE(0, -0.5, 0.8660254);
    // Chosen for the number format: 1e6 must come out in full, with no exponent or grouping, and
    // -0.0004 rounds to zero but keeps its minus sign.
    h->upperLeft.Set3DCoord(-250.25, 1e6, -0.0004);
    h->fuzzy = true;
    h->seriesNumber = -3;
    Vol_SetHeaderText(h->modalityText, "MR");
    // A full field: no terminator, and the next field is not read into it.
    Vol_SetHeaderText(h->institution, std::string(32, 'H'));
    Vol_SetHeaderText(h->patientName, "DUPONT^JEAN");
    Vol_SetHeaderText(h->patientSex, "M");
    v.data->SetPrecision(0.1f);
    v.data->SetMin(-5);
    v.data->SetMax(40);
    v.surface->SetVolume(1234.5f);
    v.surface->SetNbrOfPolygon(7);
    v.surface->SetGravityPoint(MTH_3D_DOUBLE(1.23456, -0.0001, 10));
    std::strcpy(v.surface->GetFileName(), "foie.off");

    Lines l;
    // A null argument only asks for the current locale. The answer is copied into a string at
    // once, because a later setlocale call may overwrite the text it points to.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    // Both locales write a decimal comma, yet the expected texts have a point, so the output must
    // not follow LC_NUMERIC. If neither is installed the locale stays as it was, and the checks
    // then say nothing about the comma.
    if (std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    v.VolumeToString(&l.general, &l.data, &l.header);
    // The locale belongs to the whole process, so it is put back before anything else runs.
    std::setlocale(LC_NUMERIC, saved.c_str());

    EXPECT_EQ(ValueOf(l.general, "Nom"), "Foie");
    EXPECT_EQ(ValueOf(l.general, "Modalite"), "2");
    EXPECT_EQ(ValueOf(l.general, "MultiFrame"), "true");
    EXPECT_EQ(ValueOf(l.general, "Fichier"), "foie.off");
    EXPECT_EQ(ValueOf(l.general, "Volume en mm3"), "1234.5");
    EXPECT_EQ(ValueOf(l.general, "Seuil de l'isosurface"), "7");
    EXPECT_EQ(ValueOf(l.general, "Centre de gravite"), "(1.235,-0.000, 10.000) ");
    // The nearest float to 0.1 is slightly larger, and shows once written with 15 significant
    // digits.
    EXPECT_EQ(ValueOf(l.data, "Precision"), "0.100000001490116");
    EXPECT_EQ(ValueOf(l.data, "Valeur minimum du volume"), "-5");
    // The real value is the stored one divided by the precision: -5 / 0.100000001490116 is about
    // -49.999999254942, and 40 gives 399.999994039536 in the same way. The fifteenth digit of the
    // first is a zero and is dropped.
    EXPECT_EQ(ValueOf(l.data, "Valeur minimum reelle du volume"), "-49.999999254942");
    EXPECT_EQ(ValueOf(l.data, "Valeur maximum reelle du volume"), "399.999994039536");
    EXPECT_EQ(ValueOf(l.header, "Taille des voxel"), "(0.977,0.977, 2.500) ");
    EXPECT_EQ(ValueOf(l.header, "Orientation profondeur"), "(0.000,-0.500, 0.866) ");
    EXPECT_EQ(ValueOf(l.header, "Coin superieur gauche"), "(-250.250,1000000.000, -0.000) ");
    EXPECT_EQ(ValueOf(l.header, "Logique floue"), "true");
    EXPECT_EQ(ValueOf(l.header, "Numero de la serie"), "-3");
    EXPECT_EQ(ValueOf(l.header, "Modalit\xC3\x9A"), "MR");
    EXPECT_EQ(ValueOf(l.header, "Nom de l'institution"), std::string(32, 'H'));
    EXPECT_EQ(ValueOf(l.header, "Nom du patient"), "DUPONT^JEAN");
    EXPECT_EQ(ValueOf(l.header, "Sexe du patient"), "M");
}

TEST(VolText, RealsInTheGeneralForm) {
    struct Case {
        float precision;
        const char* text;
    };
    // At most 15 significant digits are written, without trailing zeros. The float nearest 1e15 is
    // 999999986991104, which still fits in 15 digits and stays plain, while 1e20 needs an
    // exponent. Among small values, 2e-5 stays plain and 1e-6 switches. The exponent has no plus
    // sign and no leading zeros.
    const Case cases[] = {
        {1.0f, "1"},
        {0.1f, "0.100000001490116"},
        {10000.0f, "10000"},
        {2.5f, "2.5"},
        {-0.75f, "-0.75"},
        {1e20f, "1.00000002004088E20"},
        {1e-4f, "0.0000999999974737875"},
        {2e-5f, "0.0000199999994947575"},
        {1e-6f, "9.99999997475243E-7"},
        {1e14f, "100000000376832"},
        {1e15f, "999999986991104"},
    };
    for (const Case& c : cases) {
        VOL_STRUCT v(1, 1, 1);
        v.data->SetPrecision(c.precision);
        Lines l = Describe(v);
        EXPECT_EQ(ValueOf(l.data, "Precision"), c.text) << c.precision;
    }
}

TEST(VolText, AShellDescribesOnlyWhatItHas) {
    const VOL_STRUCT shell;
    const Lines l = Describe(shell);
    // Eight entries are four labels with their values, against ten labels for a sized volume. A
    // shell has no surface, store or header to read, so their entries are left out instead of
    // being written blank.
    EXPECT_EQ(l.general.size(), 8u);
    EXPECT_TRUE(l.data.empty());
    EXPECT_TRUE(l.header.empty());
}
