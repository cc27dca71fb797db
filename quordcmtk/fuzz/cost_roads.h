// The roads of the wrapper the cost fuzzer (parse_cost_fuzzer.cpp) takes a file down, each with its
// answer (taken, or refused and why), DCMTK's own work beside them (its parse, its conversion, its
// DICOMDIR interface, its read of an RT structure set's contours) and the check that a copy carries
// what its source holds. Shared with the tests that run the fuzzer's verdicts on its valid shapes.
#pragma once

#include <QuorDcmtk/quordcmtk.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace costfuzz {

// What a road made of the file: taken, or refused and why in words ("it said nothing" when it gave no
// reason).
struct Answer {
    bool taken = false;
    std::string why;
};

// The tags the header reads ask for: the image model's entries and the values the fuzzer leaves as
// holes.
const std::vector<quordcmtk::Tag>& AskedTags();

// IsDicomHeader, then ReadValues of the tags.
Answer HeaderRead(const std::string& path);
// ReadShownValues of the tags.
Answer ShownValuesRead(const std::string& path);
// As the image model loads a file, its questions asked in one scope: the whole file, the header's
// values, then (pixels) every frame's values into buffer (frames of them).
Answer Load(const std::string& path, std::vector<int32_t>& buffer, int frames, bool pixels);
Answer PictureExport(const std::string& path, const std::string& bmp);
// convertFile to explicit VR little endian.
Answer Conversion(const std::string& path, const std::string& target);
// CreateDicomdir over the folder; indexed receives the names of the files it references. Taken, it
// says why of the first file it left out.
Answer DicomdirCreation(const std::string& folder, const std::string& dicomdir,
                        std::set<std::string>* indexed);
// ReadDicomdirNodes and DicomdirFileIds of a DICOMDIR.
Answer DicomdirRead(const std::string& dicomdir);
// ReadDicomdirNodes of the file whole.
Answer DicomdirNodesRead(const std::string& path);
// ReadDicomdirNodes narrowed to the export question's keys, and DicomdirFileIds.
Answer NarrowedDicomdirRead(const std::string& path);
// ReadDataSetForCopy.
Answer CopyRead(const std::string& path, std::vector<quordcmtk::EncodedElement>& elements);

// A data set's top-level elements as DCMTK's parse gives them, up to the pixel data (as a copy
// reads them); read false when DCMTK cannot parse it.
struct Elements {
    bool read = false;
    std::vector<uint32_t> tags;
    // Sequences with compressed pixel data in an item (in a compressed syntax, or fragments in any):
    // a copy leaves out one whose pixels cannot be decoded.
    std::set<uint32_t> itemPixels;
};
Elements DcmtkElements(const std::string& path);

// What a copy of the file must carry: every top-level element up to its pixel data but the meta
// header's, the character set, digital signatures, the MAC parameters (ReadDataSetForCopy's
// contract); a sequence whose item pixels cannot be decoded may go.
bool CopyCarries(uint32_t tag);
// What the image model's save sets itself or leaves out on purpose where its copy carries the
// source's elements (DCM_STRUCT::SaveTo, CarrySource): the instance and everything before it, the
// pixel description, the window, rescale, padding, icon and frame pointers it writes from its own
// pixels, functional groups of frames it does not keep, overlays and pixel measures of another grid.
bool SaveSets(uint32_t tag);
// The source's elements the copy lacks, named ("(0021,1000), (0040,A730)"), of those the copy must
// carry and the writer does not set; empty when it carries them all.
std::string Missing(const Elements& source, const std::vector<uint32_t>& copy, bool (*writerSets)(uint32_t));
std::vector<uint32_t> TagsOf(const std::vector<quordcmtk::EncodedElement>& elements);

// DCMTK's own work on the file, its log quiet: the whole file parsed (loadFile); the file converted to
// explicit VR little endian as dcmconv converts it (every value loaded, decoded where its syntax
// compresses, written); a DICOMDIR made over the
// folder's files by its DICOMDIR interface (general-purpose profile, values invented as the
// wrapper's creation invents them), indexed receiving the files it added; every Contour Data of an
// RT structure set read as numbers (as a viewer built on DCMTK reads them). utf8: the conversion
// converts its texts to UTF-8 first, as a copy writes them.
bool DcmtkLoad(const std::string& path);
bool DcmtkConvert(const std::string& path, const std::string& target, bool utf8 = false);
// The DICOMDIR interface indexes the files named (in the folder): its time grows with the square of
// its files, a caller indexes a sample of a large folder.
bool DcmtkIndex(const std::string& folder, const std::vector<std::string>& names, const std::string& dicomdir,
                std::set<std::string>& indexed);
// The names of the regular files of the folder, in order, its DICOMDIR aside.
std::vector<std::string> FolderFiles(const std::string& folder);
bool DcmtkRtRead(const std::string& path);

}  // namespace costfuzz
