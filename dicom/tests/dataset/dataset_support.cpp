/*
 * Builds DICOM byte streams, data sets and dictionaries for the tests, and checks a parsed
 * DCM_DATASET against DCMTK's reading of the same file. The Bytes methods append to one buffer and
 * return the object, so calls chain in stream order, and WithMetaHeader puts the file header in
 * front of the result. CompareWithDcmtk loads the file itself, then walks both trees in step, with
 * CompareList and CompareElement calling each other for nested items. Differences are collected as
 * lines in one shared stream, so an empty result means that none was found. The dictionaries are
 * filled one tag at a time through AddEntry.
 */
#include "dataset_support.h"

#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace dstest {

// Appends in the order chosen for the object: 0x0102 becomes 02 01 in little endian and 01 02 in
// big endian.
Bytes& Bytes::U16(uint16_t v) {
    if (little) {
        data += static_cast<char>(v & 0xFF);
        data += static_cast<char>(v >> 8);
    } else {
        data += static_cast<char>(v >> 8);
        data += static_cast<char>(v & 0xFF);
    }
    return *this;
}

// The halves must be ordered as well as the bytes in them: 0x01020304 gives 04 03 02 01 in little
// endian and 01 02 03 04 in big endian.
Bytes& Bytes::U32(uint32_t v) {
    if (little) return U16(static_cast<uint16_t>(v & 0xFFFF)).U16(static_cast<uint16_t>(v >> 16));
    return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v & 0xFFFF));
}

// The value goes in exactly as given, neither padded nor swapped, so the caller supplies an even
// length and numbers already in the right byte order.
Bytes& Bytes::Explicit(uint16_t group, uint16_t element, const char* vr, const std::string& value) {
    Tag(group, element);
    data.append(vr, 2);
    const std::string v(vr, 2);
    // These VRs have two reserved bytes and a 32-bit length, a header of 12 bytes. The others have
    // a 16-bit length and a header of 8, so their values must stay below 65536 bytes.
    if (v == "OB" || v == "OW" || v == "OF" || v == "SQ" || v == "UN" || v == "UT" || v == "UC" ||
        v == "UR" || v == "OD" || v == "OL" || v == "OV" || v == "SV" || v == "UV") {
        U16(0).U32(static_cast<uint32_t>(value.size()));
    } else {
        U16(static_cast<uint16_t>(value.size()));
    }
    data += value;
    return *this;
}

// Writes the long header form whatever the VR, and no value. With length 0xFFFFFFFF the content
// follows through further calls and must be closed by the matching delimiter.
Bytes& Bytes::ExplicitLongHeader(uint16_t group, uint16_t element, const char* vr, uint32_t length) {
    Tag(group, element);
    data.append(vr, 2);
    return U16(0).U32(length);
}

// Implicit VR has no type in the stream: the 32-bit length follows the tag directly.
Bytes& Bytes::Implicit(uint16_t group, uint16_t element, const std::string& value) {
    Tag(group, element).U32(static_cast<uint32_t>(value.size()));
    data += value;
    return *this;
}

std::string WithMetaHeader(const std::string& transferSyntax, const std::string& dataSet) {
    std::string uid = transferSyntax;
    // DICOM values have even length, and a UID is padded with a zero byte rather than a space.
    if (uid.size() % 2) uid += '\0';
    Bytes meta;
    meta.Explicit(0x0002, 0x0001, "OB", std::string("\0\1", 2));
    meta.Explicit(0x0002, 0x0010, "UI", uid);
    Bytes head;
    // The group length counts the bytes after its own element, so the rest of the group has to be
    // built first.
    head.Explicit(0x0002, 0x0000, "UL", Bytes().U32(static_cast<uint32_t>(meta.size())).str());
    // A preamble of 128 bytes and the DICM mark come before the first element.
    return std::string(128, '\0') + "DICM" + head.str() + meta.str() + dataSet;
}

// Replaces an existing file. The stream is closed when the function returns, so the caller can
// open the returned path at once.
std::string WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

// Fills the item with values of many VRs, nested and empty sequences, private elements and pixel
// data, so that one data set exercises many branches of a reader or writer.
void FillRichDataSet(DcmItem& ds) {
    ds.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    ds.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.1.99");
    ds.putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
    ds.putAndInsertString(DCM_Modality, "CT");
    // The bytes FC and F6 are Latin-1 letters, in line with the character set declared above.
    ds.putAndInsertString(DCM_PatientName, "M\xFCller^J\xF6rg");
    ds.putAndInsertString(DCM_PatientID, "KST-001");
    ds.putAndInsertString(DCM_SliceThickness, "2.5");
    ds.putAndInsertString(DCM_ImagePositionPatient, "-125.5\\-130\\42.25");
    ds.putAndInsertString(DCM_InstanceNumber, "17");
    // The image attributes must agree with the pixel array at the end: 4 by 4 gives 16 words, and
    // 12 stored bits allow values up to 4095.
    ds.putAndInsertUint16(DCM_Rows, 4);
    ds.putAndInsertUint16(DCM_Columns, 4);
    ds.putAndInsertUint16(DCM_BitsAllocated, 16);
    ds.putAndInsertUint16(DCM_BitsStored, 12);
    ds.putAndInsertUint16(DCM_HighBit, 11);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds.putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
    ds.putAndInsertString(DCM_RescaleIntercept, "-1024");
    // One element of each remaining VR.
    ds.putAndInsertString(DCM_SelectorAEValue, "KESTRANO");
    ds.putAndInsertString(DCM_SelectorASValue, "042Y");
    ds.putAndInsertTagKey(DCM_SelectorATValue, DCM_PatientName);
    ds.putAndInsertString(DCM_SelectorDAValue, "20240131");
    ds.putAndInsertString(DCM_SelectorDTValue, "20240131123456.5");
    ds.putAndInsertFloat64(DCM_SelectorFDValue, 1.5);
    // 0.1f has no exact binary form and 1e-7f is very small, which makes both telling for number
    // texts.
    const Float32 floats[] = {0.1f, -2.5f, 1e-7f};
    ds.putAndInsertFloat32Array(DCM_SelectorFLValue, floats, 3);
    ds.putAndInsertString(DCM_SelectorLTValue, "A long text\r\nwith two lines");
    const Uint8 bytes[] = {1, 2, 3, 4, 5, 0xFF};
    ds.putAndInsertUint8Array(DCM_SelectorOBValue, bytes, 6);
    const Float64 doubles[] = {3.25, -1e300};
    ds.putAndInsertFloat64Array(DCM_SelectorODValue, doubles, 2);
    ds.putAndInsertFloat32Array(DCM_SelectorOFValue, floats, 3);
    // Four different bytes reveal any wrong swap, and the second value has the top bit set.
    const Uint32 longs[] = {0x01020304, 0xFFFFFFFF};
    ds.putAndInsertUint32Array(DCM_SelectorOLValue, longs, 2);
    const Uint16 words[] = {0x0102, 0xFFFE, 7};
    ds.putAndInsertUint16Array(DCM_SelectorOWValue, words, 3);
    ds.putAndInsertString(DCM_SelectorSHValue, "SHORT");
    ds.putAndInsertSint32(DCM_SelectorSLValue, -123456);
    const Sint16 shorts[] = {1, -1, 300};
    ds.putAndInsertSint16Array(DCM_SelectorSSValue, shorts, 3);
    ds.putAndInsertString(DCM_SelectorSTValue, "short text");
    ds.putAndInsertString(DCM_SelectorTMValue, "123456.78");
    ds.putAndInsertString(DCM_SelectorUCValue, "unlimited characters");
    // Above the signed 32-bit maximum of 2147483647, so treating it as signed would show a
    // negative number.
    ds.putAndInsertUint32(DCM_SelectorULValue, 4000000000u);
    ds.putAndInsertString(DCM_SelectorURValue, "http://example.org/a b");
    ds.putAndInsertUint16(DCM_SelectorUSValue, 65535);
    ds.putAndInsertString(DCM_SelectorUTValue, "unlimited text");

    // A sequence with an empty item, a filled item and a nested sequence.
    DcmItem* item = nullptr;
    // Item number -2 appends a new item and points item at it. The pointer is moved on by each
    // later call, so values go into the item appended last.
    ds.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2);  // empty first item
    ds.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2);
    item->putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage);
    item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3.4");
    DcmItem* nested = nullptr;
    item->findOrCreateSequenceItem(DCM_PurposeOfReferenceCodeSequence, nested, -2);
    nested->putAndInsertString(DCM_CodeValue, "121311");
    nested->putAndInsertString(DCM_CodingSchemeDesignator, "DCM");
    // A binary number two levels down shows whether the byte order still holds inside nested
    // items.
    nested->putAndInsertUint16(DCM_Rows, 512);
    ds.findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2);
    item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3.5");
    // An empty sequence.
    ds.insertEmptyElement(DCM_ReferencedStudySequence);

    // A private sequence whose creator no dictionary knows.
    ds.putAndInsertString(DcmTag(0x0029, 0x0010, EVR_LO), "KESTRANO TEST");
    // Element 1010 lies in the block 1000 to 10FF that the creator at (0029,0010) reserves. The VR
    // is given in the tag because a dictionary lookup could not supply it.
    auto* privateSequence = new DcmSequenceOfItems(DcmTag(0x0029, 0x1010, EVR_SQ));
    auto* privateItem = new DcmItem();
    privateItem->putAndInsertString(DcmTag(0x0029, 0x1011, EVR_LO), "inside");
    privateItem->putAndInsertUint16(DCM_Rows, 3);
    // Inserting hands over ownership: the sequence then owns the item and the data set owns the
    // sequence, so neither is deleted here.
    privateSequence->insert(privateItem);
    ds.insert(privateSequence);

    const Uint16 pixels[16] = {0, 1, 2, 3, 100, 200, 300, 400, 4095, 4094, 17, 18, 1000, 2000, 3000, 4000};
    ds.putAndInsertUint16Array(DCM_PixelData, pixels, 16);
}

// ---------------------------------------------------------------------------------------------------
// Comparison with DCMTK

namespace {

// How the elements being compared are encoded. It is passed down the recursion and replaced for a
// subtree whose encoding differs.
struct Context {
    E_TransferSyntax xfer;
    // Loosens the VR check, because in implicit VR the types come from a dictionary and not from
    // the stream.
    bool implicitVR;
    // The order in which DCMTK is asked for value bytes, so that they can be compared with the raw
    // bytes of the other side.
    E_ByteOrder order;
};

// The text has 11 characters, such as (0010,0010), and fits the buffer with its end mark.
std::string Tag(const DcmTagKey& key) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", key.getGroup(), key.getElement());
    return text;
}

// Declared ahead because CompareElement calls it for the items of a sequence.
void CompareList(const std::vector<const DataElement*>& ours, DcmItem& theirs, const Context& ctx,
                 const std::string& where, std::ostringstream& out);

// A different tag ends the comparison, since the rest would compare unrelated elements. A
// different VR or length field is reported and the check goes on to the content.
void CompareElement(const DataElement& o, DcmElement& t, const Context& ctx, const std::string& where,
                    std::ostringstream& out) {
    // The position grows with depth, for example (0008,1140)[0](0008,1155).
    const std::string at = where + Tag(t.getTag());
    if (o.GetNumGroupe() != t.getTag().getGroup() || o.GetNumElement() != t.getTag().getElement()) {
        out << at << ": tag read as " << Tag(DcmTagKey(o.GetNumGroupe(), o.GetNumElement())) << "\n";
        return;
    }
    const std::string theirVR = DcmVR(t.getVR()).getVRName();
    const std::string ourVR = o.GetVR();
    const bool sequence = t.ident() == EVR_SQ;
    if (sequence) {
        if (ourVR != "SQ" && ourVR != "UN" && ourVR != "??")
            out << at << ": VR " << ourVR << " for a sequence\n";
    } else if (ourVR == "??") {
        // Explicit VR streams state the type, so an unknown one is acceptable only in implicit VR.
        if (!ctx.implicitVR) out << at << ": VR ?? in explicit VR\n";
    } else if (ctx.implicitVR &&
               !DcmVR(DcmTag(t.getTag().getGroup(), t.getTag().getElement()).getEVR()).isStandard()) {
        // The dictionary leaves the VR open (US or SS, OB or OW): DCMTK decides from other elements.
    } else if (ourVR != theirVR) {
        out << at << ": VR " << ourVR << " against " << theirVR << "\n";
    }
    // DCMTK rounds an odd length up to the next even one.
    const Uint32 theirLength = t.getLengthField();
    // A length of 5 matches 6 here. The test for a positive length keeps out the undefined length
    // -1, which is odd too and would wrap to 0 when one is added.
    const bool oddPadded =
        o.GetVL() > 0 && (o.GetVL() & 1) && theirLength == static_cast<Uint32>(o.GetVL()) + 1;
    // The cast turns -1 into 0xFFFFFFFF, the undefined length as DCMTK gives it.
    if (static_cast<Uint32>(o.GetVL()) != theirLength && !oddPadded)
        out << at << ": VL " << o.GetVL() << " against " << t.getLengthField() << "\n";

    if (sequence) {
        auto& sq = static_cast<DcmSequenceOfItems&>(t);
        std::vector<DcmItem*> items;
        for (unsigned long i = 0; i < sq.card(); ++i) {
            // Empty items are left out because the other side is expected to hold none. The index
            // in a report therefore counts filled items only.
            if (sq.getItem(i)->card() > 0) items.push_back(sq.getItem(i));
        }
        if (o.GetItems().size() != items.size()) {
            out << at << ": " << o.GetItems().size() << " items against " << items.size() << "\n";
            return;
        }
        // Items of a sequence of unknown VR are in implicit VR little endian.
        Context inner = ctx;
        // Only the copy changes, so elements after this sequence are still compared in the outer
        // encoding.
        if (ourVR == "UN") inner = Context{EXS_LittleEndianImplicit, true, EBO_LittleEndian};
        for (size_t i = 0; i < items.size(); ++i) {
            std::vector<const DataElement*> list;
            for (const auto& e : o.GetItems()[i]) list.push_back(e.get());
            CompareList(list, *items[i], inner, at + "[" + std::to_string(i) + "]", out);
        }
        return;
    }
    // Undefined length marks encapsulated pixel data, which is compared fragment by fragment
    // instead of as one value.
    if (t.ident() == EVR_PixelData && o.GetVL() == -1) {
        DcmPixelSequence* fragments = nullptr;
        if (static_cast<DcmPixelData&>(t).getEncapsulatedRepresentation(ctx.xfer, nullptr, fragments).bad() ||
            fragments == nullptr) {
            out << at << ": DCMTK has no fragments\n";
            return;
        }
        // DCMTK counts the offset table as the first item of the pixel sequence, so the other side
        // must hold it as well.
        if (fragments->card() != o.GetItems().size()) {
            out << at << ": " << o.GetItems().size() << " fragments against " << fragments->card() << "\n";
            return;
        }
        for (unsigned long i = 0; i < fragments->card(); ++i) {
            DcmPixelItem* fragment = nullptr;
            fragments->getItem(fragment, i);
            // Each fragment is held as the first element of its own item; at() throws if an item
            // is empty.
            const DataElement& mine = *o.GetItems()[i].at(0);
            Uint8* bytes = nullptr;
            fragment->getUint8Array(bytes);
            const Uint32 length = fragment->getLength();
            // The lengths are checked first, and a fragment of length zero skips memcmp, as its
            // pointer may be null.
            if (static_cast<Uint32>(mine.GetValueLength()) != length ||
                (length > 0 && std::memcmp(bytes, mine.GetValueData(), length) != 0))
                out << at << ": fragment " << i << " differs\n";
        }
        return;
    }
    Uint32 length = t.getLength(ctx.xfer);
    const auto ourLength = static_cast<Uint32>(o.GetValueLength());
    // Takes the padding byte off again, so that 5 against 6 compares the 5 real bytes.
    if (oddPadded && length == ourLength + 1) length = ourLength;
    if (ourLength > length) {
        // DCMTK drops the trailing padding of some texts; the bytes dropped must be padding.
        for (Uint32 i = length; i < ourLength; ++i) {
            if (o.GetValueData()[i] != ' ' && o.GetValueData()[i] != '\0') {
                out << at << ": value length " << ourLength << " against " << length << "\n";
                return;
            }
        }
    } else if (ourLength != length) {
        out << at << ": value length " << ourLength << " against " << length << "\n";
        return;
    }
    if (length == 0) return;
    std::vector<char> bytes(length);
    // DCMTK converts to the order of the stream here; in host order, numbers from a big-endian
    // file would differ on a little-endian machine.
    if (t.getPartialValue(bytes.data(), 0, length, nullptr, ctx.order).bad()) {
        out << at << ": DCMTK gives no value\n";
        return;
    }
    if (std::memcmp(bytes.data(), o.GetValueData(), length) != 0) out << at << ": value differs\n";
}

// Pairs elements by position, not by tag. One missing element therefore shifts the pairs after it,
// and the first line reported is the one to look at.
void CompareList(const std::vector<const DataElement*>& ours, DcmItem& theirs, const Context& ctx,
                 const std::string& where, std::ostringstream& out) {
    if (ours.size() != theirs.card()) {
        out << where << ": " << ours.size() << " elements against " << theirs.card() << "\n";
    }
    // After a difference in count, the common part is still compared to show where the lists part.
    const size_t n = std::min<size_t>(ours.size(), theirs.card());
    for (size_t i = 0; i < n; ++i)
        CompareElement(*ours[i], *theirs.getElement(static_cast<unsigned long>(i)), ctx, where, out);
}

}  // namespace

// Returns an empty string when both readings agree, otherwise one line for each difference or the
// reason why DCMTK could not load the file.
std::string CompareWithDcmtk(const DCM_DATASET& ours, const std::string& path) {
    DcmFileFormat file;
    const OFCondition status = file.loadFile(path.c_str());
    if (status.bad()) return std::string("DCMTK cannot read ") + path + ": " + status.text();
    // DCMTK may leave large values in the file until they are needed; this brings them in before
    // the comparison.
    file.loadAllDataIntoMemory();
    DcmMetaInfo& meta = *file.getMetaInfo();
    DcmDataset& dataSet = *file.getDataset();
    const DcmXfer xfer(dataSet.getOriginalXfer());

    std::ostringstream out;
    std::vector<const DataElement*> metaElements, dataElements;
    // Relies on the meta elements coming first: if DCMTK has three, the first three go to the meta
    // list and the rest to the data set.
    for (const auto& e : ours.GetElements()) {
        (metaElements.size() < meta.card() ? metaElements : dataElements).push_back(e.get());
    }
    // The meta group is explicit little endian whatever the transfer syntax of the data set.
    CompareList(metaElements, meta, Context{EXS_LittleEndianExplicit, false, EBO_LittleEndian}, "meta", out);
    CompareList(dataElements, dataSet, Context{xfer.getXfer(), !xfer.isExplicitVR(), xfer.getByteOrder()}, "",
                out);
    return out.str();
}

}  // namespace dstest

// ---------------------------------------------------------------------------------------------------
// Dictionaries

namespace dstest {

namespace {

// Creates the group on first use. Groups above 0x7FFF turn negative as short, so the lookup and
// the new group must use the same cast.
void AddEntry(DCM_DICTIONARY& dictionary, uint16_t group, uint16_t element, const std::string& vr,
              const std::string& name) {
    DicomGroup* found = dictionary.FindGroup(static_cast<short>(group));
    if (found == nullptr) {
        dictionary.Add(std::make_unique<DicomGroup>(static_cast<short>(group)));
        // Add has taken over the pointer, so the group is fetched again from the dictionary.
        found = dictionary.FindGroup(static_cast<short>(group));
    }
    found->Add(std::make_unique<DicomElement>(static_cast<short>(element), vr.c_str(), name));
}

}  // namespace

std::unique_ptr<DCM_DICTIONARY> MakeDictionary(std::initializer_list<DictionaryEntry> entries) {
    auto dictionary = std::make_unique<DCM_DICTIONARY>();
    for (const DictionaryEntry& e : entries) AddEntry(*dictionary, e.group, e.element, e.vr, e.name);
    return dictionary;
}

// Built on the first call and then shared by all callers. It is never deleted, so the reference
// stays valid until the process ends, and a change made through it is seen by later callers.
DCM_DICTIONARY& DcmtkDictionary() {
    static DCM_DICTIONARY* dictionary = [] {
        auto* made = new DCM_DICTIONARY();
        // The read lock must be held until the last entry has been used; the const_cast serves
        // only to walk the entries.
        DcmDataDictionary& dcmtk = const_cast<DcmDataDictionary&>(dcmDataDict.rdlock());
        for (auto it = dcmtk.normalBegin(); it != dcmtk.normalEnd(); ++it) {
            const DcmDictEntry* entry = *it;
            // A private tag has a meaning only together with its creator, which the entries made
            // here cannot hold.
            if (entry->getPrivateCreator() != nullptr) continue;
            // An entry that covers a range of groups or elements stands for many tags, while
            // AddEntry takes exactly one.
            if (entry->getGroup() != entry->getUpperGroup() ||
                entry->getElement() != entry->getUpperElement())
                continue;
            // VRs the dictionary leaves open get the one DCMTK reads by default.
            const std::string vr = DcmVR(entry->getEVR()).getVRName();
            std::string read = DcmVR(DcmVR(entry->getEVR()).getValidEVR()).getValidVRName();
            // These overrides come after the general mapping and replace its result, so an entry
            // marked xs is stored as US.
            if (vr == "ox" || vr == "px" || vr == "lt") read = "OW";
            if (vr == "xs") read = "US";
            if (vr == "up") read = "UL";
            AddEntry(*made, entry->getGroup(), entry->getElement(), read, entry->getTagName());
        }
        dcmDataDict.rdunlock();
        return made;
    }();
    return *dictionary;
}

}  // namespace dstest
