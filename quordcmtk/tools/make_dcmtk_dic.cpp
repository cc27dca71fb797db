// Writes data/dcmtk.dic: the tags the header readers ask for, per class ("GE" for every image, then
// one class per modality), with VR and name from DCMTK's data dictionary. Not part of the build:
//   g++ -std=c++17 make_dcmtk_dic.cpp $(pkg-config --cflags dcmtk 2>/dev/null) -ldcmdata -loflog -lofstd \
//       -o /tmp/make_dcmtk_dic && /tmp/make_dcmtk_dic > ../../data/dcmtk.dic
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcdict.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Entry {
    const char* cls;
    unsigned group, element;
    const char* creator;   // private creator, for the private tags
    const char* fallback;  // name when DCMTK's dictionary has none
};

const std::vector<Entry> kEntries = {
    // Generic header reader: identification, dates and times, UIDs, patient, pixel description.
    {"GE", 0x0008, 0x0012},
    {"GE", 0x0008, 0x0018},
    {"GE", 0x0008, 0x0020},
    {"GE", 0x0008, 0x0021},
    {"GE", 0x0008, 0x0022},
    {"GE", 0x0008, 0x0023},
    {"GE", 0x0008, 0x0030},
    {"GE", 0x0008, 0x0031},
    {"GE", 0x0008, 0x0032},
    {"GE", 0x0008, 0x0033},
    {"GE", 0x0008, 0x0060},
    {"GE", 0x0008, 0x0070},
    {"GE", 0x0008, 0x0080},
    {"GE", 0x0008, 0x1030},
    {"GE", 0x0008, 0x103E},
    {"GE", 0x0008, 0x1090},
    {"GE", 0x0010, 0x0010},
    {"GE", 0x0010, 0x0020},
    {"GE", 0x0010, 0x0030},
    {"GE", 0x0010, 0x0040},
    {"GE", 0x0010, 0x1030},
    {"GE", 0x0018, 0x1030},
    {"GE", 0x0020, 0x000D},
    {"GE", 0x0020, 0x000E},
    {"GE", 0x0020, 0x0011},
    {"GE", 0x0020, 0x0012},
    {"GE", 0x0020, 0x0013},
    {"GE", 0x0020, 0x0020},
    {"GE", 0x0028, 0x0002},
    {"GE", 0x0028, 0x0004},
    {"GE", 0x0028, 0x0006},
    {"GE", 0x0028, 0x0008},
    {"GE", 0x0028, 0x0010},
    {"GE", 0x0028, 0x0011},
    {"GE", 0x0028, 0x0030},
    {"GE", 0x0028, 0x0100},
    {"GE", 0x0028, 0x0101},
    {"GE", 0x0028, 0x0102},
    {"GE", 0x0028, 0x0103},
    {"GE", 0x0028, 0x0106},
    {"GE", 0x0028, 0x0107},
    {"GE", 0x0028, 0x0120},
    // Overlay reader: the first overlay plane.
    {"GE", 0x6000, 0x0010},
    {"GE", 0x6000, 0x0011},
    {"GE", 0x6000, 0x0040},
    {"GE", 0x6000, 0x0050},
    {"GE", 0x6000, 0x0100},
    {"GE", 0x6000, 0x0102},
    // CT reader and the shared geometry (orientation and position, with the ACR-NEMA fallbacks).
    {"CT", 0x0018, 0x0022},
    {"CT", 0x0018, 0x0050},
    {"CT", 0x0018, 0x0060},
    {"CT", 0x0018, 0x1120},
    {"CT", 0x0018, 0x1130},
    {"CT", 0x0018, 0x1131},
    {"CT", 0x0018, 0x1150},
    {"CT", 0x0018, 0x1151},
    {"CT", 0x0020, 0x0030},
    {"CT", 0x0020, 0x0032},
    {"CT", 0x0020, 0x0035},
    {"CT", 0x0020, 0x0037},
    {"CT", 0x0028, 0x1052},
    {"CT", 0x0028, 0x1053},
    // MR reader, with the diffusion b-value and its two private fallbacks.
    {"MR", 0x0018, 0x0020},
    {"MR", 0x0018, 0x0021},
    {"MR", 0x0018, 0x0022},
    {"MR", 0x0018, 0x0023},
    {"MR", 0x0018, 0x0024},
    {"MR", 0x0018, 0x0050},
    {"MR", 0x0018, 0x0080},
    {"MR", 0x0018, 0x0081},
    {"MR", 0x0018, 0x0082},
    {"MR", 0x0018, 0x0083},
    {"MR", 0x0018, 0x0084},
    {"MR", 0x0018, 0x0086},
    {"MR", 0x0018, 0x0087},
    {"MR", 0x0018, 0x0088},
    {"MR", 0x0018, 0x1030},
    {"MR", 0x0018, 0x1060},
    {"MR", 0x0018, 0x1314},
    {"MR", 0x0018, 0x9087},
    {"MR", 0x0019, 0x000C, nullptr, "PrivateDiffusionBValue"},
    {"MR", 0x0020, 0x000E},
    {"MR", 0x0020, 0x0032},
    {"MR", 0x0020, 0x0037},
    {"MR", 0x0020, 0x0100},
    {"MR", 0x0020, 0x0105},
    {"MR", 0x0020, 0x0110},
    {"MR", 0x0028, 0x1052},
    {"MR", 0x0028, 0x1053},
    {"MR", 0x2001, 0x1003, "Philips Imaging DD 001"},
    // NM reader.
    {"NM", 0x0018, 0x0050},
    {"NM", 0x0018, 0x1130},
    {"NM", 0x0020, 0x000D},
    {"NM", 0x0020, 0x000E},
    {"NM", 0x0020, 0x0032},
    {"NM", 0x0020, 0x0037},
    // US reader.
    {"US", 0x0018, 0x0050},
    {"US", 0x0020, 0x000D},
    {"US", 0x0020, 0x000E},
    {"US", 0x0020, 0x0030},
    {"US", 0x0020, 0x0032},
    {"US", 0x0020, 0x0035},
    {"US", 0x0020, 0x0037},
    // XA reader.
    {"XA", 0x0018, 0x0040},
    {"XA", 0x0018, 0x1110},
    {"XA", 0x0018, 0x1143},
    {"XA", 0x0018, 0x1162},
    {"XA", 0x0018, 0x1183},
    {"XA", 0x0018, 0x1184},
    {"XA", 0x0018, 0x1510},
    {"XA", 0x0018, 0x1511},
    {"XA", 0x0050, 0x0004},
    // PT reader, with the shared geometry.
    {"PT", 0x0008, 0x0008},
    {"PT", 0x0018, 0x0031},
    {"PT", 0x0018, 0x0050},
    {"PT", 0x0018, 0x1072},
    {"PT", 0x0018, 0x1074},
    {"PT", 0x0018, 0x1075},
    {"PT", 0x0018, 0x1076},
    {"PT", 0x0018, 0x1120},
    {"PT", 0x0018, 0x1147},
    {"PT", 0x0018, 0x1181},
    {"PT", 0x0018, 0x5100},
    {"PT", 0x0020, 0x0030},
    {"PT", 0x0020, 0x0032},
    {"PT", 0x0020, 0x0035},
    {"PT", 0x0020, 0x0037},
    {"PT", 0x0020, 0x1040},
    {"PT", 0x0028, 0x0107},
    {"PT", 0x0028, 0x1052},
    {"PT", 0x0028, 0x1053},
    {"PT", 0x0054, 0x1000},
    {"PT", 0x0054, 0x1001},
    {"PT", 0x0054, 0x1002},
    {"PT", 0x0054, 0x1004},
    {"PT", 0x0054, 0x1100},
    {"PT", 0x0054, 0x1105},
    {"PT", 0x0054, 0x1322},
};

}  // namespace

int main() {
    const DcmDataDictionary& dictionary = dcmDataDict.rdlock();
    int status = 0;
    for (const Entry& e : kEntries) {
        DcmTagKey key(static_cast<Uint16>(e.group), static_cast<Uint16>(e.element));
        const DcmDictEntry* found = dictionary.findEntry(key, e.creator);
        std::string vr = found ? DcmVR(found->getEVR()).getVRName() : "UN";
        std::string name = found ? found->getTagName() : (e.fallback ? e.fallback : "");
        if (name.empty()) {
            std::fprintf(stderr, "no name for (%04X,%04X)\n", e.group, e.element);
            status = 1;
        }
        std::printf("%s {0x%04X, 0x%04X,%s,%s}\n", e.cls, e.group, e.element, vr.c_str(), name.c_str());
    }
    dcmDataDict.rdunlock();
    return status;
}
