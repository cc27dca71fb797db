// The volume's description text: label and value lines about the volume and its mesh, its voxel
// store and its header.
#include <Volume/vol_struct.h>

#include <cstring>

#include "vol_number_text.h"

namespace {

// Describes a volume as label and value strings appended in turn to three lists supplied by the
// caller, one each for the volume and its mesh, its voxel store and its header. A null list is
// skipped, as is a part the volume does not have. The lists are not cleared first, so a second
// call appends to what the first one left. Real numbers go through the volume library's own
// formatters and integers through std::to_string.
std::string Triple(double x, double y, double z) {
    // The spacing is uneven: 1, 2 and 3 give "(1.000,2.000, 3.000) " with no space after the first
    // comma and one after the bracket. Code that compares or splits these lines depends on it.
    return "(" + Vol_FixedText(x, 3) + "," + Vol_FixedText(y, 3) + ", " + Vol_FixedText(z, 3) + ") ";
}

// Takes any type with x, y and z members, so points and axes share it. Float members widen to
// double for the overload above.
template <typename P>
std::string Triple(const P& p) {
    return Triple(p.x, p.y, p.z);
}

std::string Flag(bool b) {
    return b ? "true" : "false";
}

// Label and value go in together, so in a list that began empty the labels stand at even
// positions. An empty value still takes its own line, which keeps the pairs in step.
void Add(std::vector<std::string>* lines, const char* label, const std::string& value) {
    lines->emplace_back(label);
    lines->push_back(value);
}

}  // namespace

void VOL_STRUCT::VolumeToString(std::vector<std::string>* generalLines, std::vector<std::string>* dataLines,
                                std::vector<std::string>* headerLines) const {
    if (generalLines) {
        Add(generalLines, "Nom", name);
        Add(generalLines, "Commentaire", comment);
        Add(generalLines, "Modalite", std::to_string(modality));
        Add(generalLines, "MultiFrame", Flag(MultiFrame));
        // Without a surface the general list ends after its first four pairs, so readers should go
        // by label and not by a fixed number of lines.
        if (surface) {
            const VOL_DISP& s = *surface;
            // strnlen stops at FileNameSize, so a name that fills its field without a terminating
            // zero is not read beyond it.
            Add(generalLines, "Fichier",
                std::string(s.GetFileName(), ::strnlen(s.GetFileName(), VOL_DISP::FileNameSize)));
            Add(generalLines, "Volume en mm3", Vol_GeneralText(s.GetVolume()));
            // The polygon count stands under this label, as it always has.
            Add(generalLines, "Seuil de l'isosurface",
                std::to_string(static_cast<uint32_t>(s.GetNbrOfPolygon())));
            Add(generalLines, "Centre de gravite", Triple(s.GetGravityPoint()));
            Add(generalLines, "Limite inferieure du volume", Triple(s.GetInferiorLimit()));
            Add(generalLines, "Limite superieure du volume", Triple(s.GetSuperiorLimit()));
        }
    }
    // Tests that the voxel store object exists, not that its voxels do: only sizes, precision and
    // range are read here.
    if (dataLines && data) {
        const VOL_DATA& d = *data;
        Add(dataLines, "Taille du volume en X", std::to_string(d.GetXSize()));
        Add(dataLines, "Taille du volume en Y", std::to_string(d.GetYSize()));
        Add(dataLines, "Taille du volume en Z", std::to_string(d.GetZSize()));
        Add(dataLines, "Precision", Vol_GeneralText(d.GetPrecision()));
        Add(dataLines, "Valeur minimum du volume", std::to_string(d.GetMin()));
        Add(dataLines, "Valeur maximum du volume", std::to_string(d.GetMax()));
        Add(dataLines, "Valeur minimum reelle du volume", Vol_GeneralText(d.GetMinReal()));
        Add(dataLines, "Valeur maximum reelle du volume", Vol_GeneralText(d.GetMaxReal()));
    }
    if (headerLines && header) {
        const VOL_HEADER& h = *header;
        Add(headerLines, "Taille des voxel", Triple(h.voxelSize));
        Add(headerLines, "Orientation colonnes", Triple(h.axes[0]));
        Add(headerLines, "Orientation lignes", Triple(h.axes[1]));
        Add(headerLines, "Orientation profondeur", Triple(h.axes[2]));
        Add(headerLines, "Coin superieur gauche", Triple(h.upperLeft));
        Add(headerLines, "Coin inferieur droit", Triple(h.lowerRight));
        Add(headerLines, "Logique floue", Flag(h.fuzzy));
        Add(headerLines, "Numero de la serie", std::to_string(h.seriesNumber));
        // These are fixed-size fields and not strings, so each goes through Vol_HeaderText, as in
        // SetHeader.
        Add(headerLines, "Date d'acquisition", Vol_HeaderText(h.acquisitionDate));
        Add(headerLines, "Heure d'acquisition", Vol_HeaderText(h.acquisitionTime));
        // The last character is spelled as two byte escapes, so its bytes do not depend on the
        // encoding of the source file.
        Add(headerLines, "Modalit\xC3\x9A", Vol_HeaderText(h.modalityText));
        Add(headerLines, "Constructeur", Vol_HeaderText(h.manufacturer));
        Add(headerLines, "Nom de l'institution", Vol_HeaderText(h.institution));
        Add(headerLines, "Nom du patient", Vol_HeaderText(h.patientName));
        Add(headerLines, "Id du patient", Vol_HeaderText(h.patientId));
        Add(headerLines, "Date de naissance du patient", Vol_HeaderText(h.patientBirthDate));
        Add(headerLines, "Sexe du patient", Vol_HeaderText(h.patientSex));
    }
}
