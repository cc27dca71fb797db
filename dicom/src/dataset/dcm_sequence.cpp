// The sequence reader and the reading of one element (header and value), shared by the data set's
// element loop and the items of sequences.
#include <Dicom/dcm_dataset.h>
#include <Dicom/dcm_dictionary.h>

#include <cinttypes>
#include <cstring>

#include "dcm_dataset_reader.h"

namespace dcm_reader {

// Takes over the buffer without copying it. It must hold length + 1 bytes ending in NUL, because
// DataElement::GetValue copies that many.
void AdoptValue(DataElement& element, std::unique_ptr<char[]> buffer, int32_t length) {
    element.Value = std::move(buffer);
    element.ValueLength = element.Value ? length : 0;
}

// ---------------------------------------------------------------------------------------------------
// Stream

Stream::Stream(FILE* f) : file(f) {
    if (f == nullptr) return;
    // The size is found by seeking to the end and back, so the caller's position is kept; a stream
    // that cannot seek leaves ok false.
    const off_t start = ftello(f);
    if (start < 0 || fseeko(f, 0, SEEK_END) != 0) return;
    const off_t end = ftello(f);
    if (end < 0 || fseeko(f, start, SEEK_SET) != 0) return;
    position = static_cast<uint64_t>(start);
    size = static_cast<uint64_t>(end);
    // A seek may have gone past the end of a short file. Clamping keeps the unsigned subtraction
    // in Remaining from wrapping to a huge number.
    if (position > size) position = size;
    ok = true;
}

bool Stream::Read(void* destination, uint64_t n) {
    // A request for too many bytes is refused before the file is touched, so the stream stays
    // usable; a failed fread ends it for good.
    if (!ok || n > Remaining()) return false;
    if (n == 0) return true;
    if (fread(destination, 1, static_cast<size_t>(n), file) != n) {
        ok = false;  // the file changed under us; trust nothing more
        return false;
    }
    position += n;
    return true;
}

// On failure value is left unset, so callers must check the result before using it.
bool Stream::ReadU16(bool littleEndian, uint16_t& value) {
    unsigned char b[2];
    if (!Read(b, 2)) return false;
    value =
        littleEndian ? static_cast<uint16_t>(b[0] | (b[1] << 8)) : static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool Stream::ReadU32(bool littleEndian, uint32_t& value) {
    unsigned char b[4];
    if (!Read(b, 4)) return false;
    value = littleEndian ? (b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24))
                         : ((static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3]);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Elements

std::string TagText(uint16_t group, uint16_t element) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", group, element);
    return text;
}

// A VR missing from this list would have its two reserved bytes taken as a short length, and its
// real length would then be read as part of the next tag.
bool HasLongLength(const char vr[2]) {
    static const char* const kLong[] = {"OB", "OW", "OF", "SQ", "UN", "UT", "OD",
                                        "OL", "OV", "SV", "UC", "UR", "UV"};
    for (const char* name : kLong) {
        if (vr[0] == name[0] && vr[1] == name[1]) return true;
    }
    return false;
}

namespace {

// The dictionary's VR of a tag, or "??" when it does not know the tag.
void DictionaryVR(DCM_DICTIONARY* dictionary, uint16_t group, uint16_t element, char vr[2]) {
    vr[0] = vr[1] = '?';
    if (dictionary == nullptr) return;
    const std::string known =
        dictionary->GetElementVR(static_cast<short>(group), static_cast<short>(element));
    if (known.size() >= 2) {
        vr[0] = known[0];
        vr[1] = known[1];
    }
}

// Returns false so that a caller can set the message and leave in one statement.
bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

// Fragments of encapsulated pixel data: items of bytes up to the sequence delimitation. Each fragment
// becomes an item holding one (FFFE,E000) element with the fragment's bytes.
bool ReadFragments(Stream& s, Syntax syntax, DataElement& pixelData, uint64_t limit, std::string& error) {
    for (;;) {
        uint16_t group, number;
        uint32_t length;
        if (!s.ReadU16(syntax.littleEndian, group) || !s.ReadU16(syntax.littleEndian, number) ||
            !s.ReadU32(syntax.littleEndian, length))
            return Fail(error, "file ends inside the fragments of pixel data");
        // The delimiter's own length field was read with its tag, so the stream now stands at the
        // next element.
        if (group == kItemGroup && number == kSequenceDelimitation) return true;
        if (group != kItemGroup || number != kItem)
            return Fail(error,
                        "unexpected tag " + TagText(group, number) + " among the fragments of pixel data");
        // The position is compared first, because the unsigned subtraction would wrap if it were
        // already past the limit. Testing before the allocation keeps a bogus length from claiming
        // memory.
        if (s.Position() > limit || length > limit - s.Position() || length > INT32_MAX)
            return Fail(error, "a fragment of pixel data is longer than the bytes that remain");
        std::unique_ptr<char[]> bytes(new char[static_cast<size_t>(length) + 1]);
        if (!s.Read(bytes.get(), length)) return Fail(error, "file ends inside a fragment of pixel data");
        bytes[length] = '\0';
        // Built without a value and given the buffer afterwards, which spares a second copy of the
        // pixel bytes.
        auto fragment = std::make_unique<DataElement>(kItemGroup, kItem, "OB", static_cast<int32_t>(length),
                                                      0, nullptr, 0);
        AdoptValue(*fragment, std::move(bytes), static_cast<int32_t>(length));
        DataElementItem item;
        item.push_back(std::move(fragment));
        // Empty fragments are kept too, so the items match the file's fragments one for one, the
        // leading offset table included.
        pixelData.Add(std::move(item));
    }
}

}  // namespace

// After the tag, explicit VR takes 4 bytes (VR and 2-byte length), or 8 for the long form (VR, two
// reserved bytes, 4-byte length). Implicit VR takes just a 4-byte length, and the dictionary
// supplies the VR.
bool ReadElementHeader(Stream& s, Syntax syntax, DCM_DICTIONARY* dictionary, DataElement& element,
                       uint32_t& length, std::string& error) {
    char vr[2];
    // The message is made only when it is needed: most elements never fail.
    auto truncated = [&] {
        return Fail(error, "file ends inside the header of " +
                               TagText(element.GetNumGroupe(), element.GetNumElement()));
    };
    if (syntax.explicitVR) {
        if (!s.Read(vr, 2)) return truncated();
        if (HasLongLength(vr)) {
            char reserved[2];
            if (!s.Read(reserved, 2) || !s.ReadU32(syntax.littleEndian, length)) return truncated();
        } else {
            uint16_t shortLength;
            if (!s.ReadU16(syntax.littleEndian, shortLength)) return truncated();
            length = shortLength;
        }
    } else {
        if (!s.ReadU32(syntax.littleEndian, length)) return truncated();
        DictionaryVR(dictionary, element.GetNumGroupe(), element.GetNumElement(), vr);
    }
    element.SetVR(vr);
    // An undefined length shows as -1 in VL; the reader goes on with the unsigned value in length.
    element.SetVL(static_cast<int32_t>(length));
    return true;
}

// SQ goes to the sequence reader with either kind of length. Other VRs go there only with
// undefined length, and what remains is read as plain bytes into a buffer the element takes over.
bool ReadElementValue(Stream& s, Syntax syntax, DCM_DICTIONARY* dictionary, DataElement& element,
                      uint32_t length, uint64_t limit, int level, std::string& error) {
    const std::string vr = element.GetVR();  // short: no allocation
    auto tag = [&] { return TagText(element.GetNumGroupe(), element.GetNumElement()); };
    if (vr == "SQ") {
        return ReadSequenceItems(s, level, syntax, length, limit, dictionary, element, error) >= 0;
    }
    if (length == kUndefinedLength) {
        // Tested ahead of the VR, so that pixel data marked UN or unknown is still read as
        // fragments and not as a sequence.
        if (element.GetNumGroupe() == 0x7FE0 && element.GetNumElement() == 0x0010) {
            return ReadFragments(s, syntax, element, limit, error);
        }
        if (vr == "UN") {
            // A sequence of unknown VR: its items are always in implicit VR little endian.
            return ReadSequenceItems(s, level, Syntax{true, false}, length, limit, dictionary, element,
                                     error) >= 0;
        }
        if (vr == "??") {
            // A tag the dictionary does not know (a private sequence, usually) in implicit VR.
            return ReadSequenceItems(s, level, syntax, length, limit, dictionary, element, error) >= 0;
        }
        return Fail(error, "undefined length on " + tag() + ", which is not a sequence");
    }
    // With the position at 100 and a limit of 110, a length of 12 is refused although the file may
    // go on, because the bytes would belong to whatever follows the enclosing item.
    if (s.Position() > limit || length > limit - s.Position())
        return Fail(error, "the value of " + tag() + " is longer than the bytes that remain");
    if (length > INT32_MAX) return Fail(error, "the value of " + tag() + " is too long");
    // An empty value leaves the element without a buffer, and its ValueLength stays 0.
    if (length == 0) return true;
    std::unique_ptr<char[]> bytes(new char[static_cast<size_t>(length) + 1]);
    if (!s.Read(bytes.get(), length)) return Fail(error, "file ends inside the value of " + tag());
    bytes[length] = '\0';
    AdoptValue(element, std::move(bytes), static_cast<int32_t>(length));
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Sequences

int64_t ReadSequenceItems(Stream& s, int level, Syntax syntax, uint32_t length, uint64_t limit,
                          DCM_DICTIONARY* dictionary, DataElement& sequence, std::string& error) {
    auto tag = [&] { return TagText(sequence.GetNumGroupe(), sequence.GetNumElement()); };
    // Sequences recurse through ReadElementValue, one level deeper each time, so this bounds the
    // call stack for files that nest without end.
    if (level > DCM_DATASET::kMaxSequenceDepth) {
        error = "sequences nested deeper than " + std::to_string(DCM_DATASET::kMaxSequenceDepth) + " levels";
        return -1;
    }
    // Taken after the sequence's own header, so the returned count leaves that header out.
    const uint64_t start = s.Position();
    if (length == 0) return 0;
    const bool defined = length != kUndefinedLength;
    if (defined && (start > limit || length > limit - start)) {
        error = "sequence " + tag() + " is longer than the bytes that remain";
        return -1;
    }
    const uint64_t end = defined ? start + length : limit;  // the sequence's bytes end here at the latest

    bool sequenceDone = false;
    while (!sequenceDone) {
        // A defined length ends the sequence by position; an undefined one needs a sequence
        // delimitation.
        if (defined && s.Position() >= end) break;
        uint16_t group, number;
        uint32_t itemLength;
        if (!s.ReadU16(syntax.littleEndian, group) || !s.ReadU16(syntax.littleEndian, number) ||
            !s.ReadU32(syntax.littleEndian, itemLength)) {
            error = "file ends inside sequence " + tag();
            return -1;
        }
        if (group == kItemGroup && number == kSequenceDelimitation) break;
        // A delimitation between items carries no content, as when it follows an item that already
        // ended by its length.
        if (group == kItemGroup && number == kItemDelimitation) continue;

        // Any other tag is taken as an item header.
        const bool itemDefined = itemLength != kUndefinedLength;
        // The item is measured against the sequence, not the file, so it cannot reach into data
        // behind the sequence.
        if (itemDefined && (s.Position() > end || itemLength > end - s.Position())) {
            error = "an item of sequence " + tag() + " is longer than the bytes that remain";
            return -1;
        }
        // If the item header ends at offset 208 and the length is 40, the item ends at 248. An
        // item of undefined length can go as far as the sequence may.
        const uint64_t itemEnd = itemDefined ? s.Position() + itemLength : end;
        DataElementItem item;
        for (;;) {
            if (itemDefined && s.Position() >= itemEnd) break;
            uint16_t elementGroup, elementNumber;
            if (!s.ReadU16(syntax.littleEndian, elementGroup) ||
                !s.ReadU16(syntax.littleEndian, elementNumber)) {
                error = "file ends inside an item of sequence " + tag();
                return -1;
            }
            // These tags are followed directly by a 4-byte length even in explicit VR, so they
            // must be caught before ReadElementHeader, which would take the length bytes for a VR.
            if (elementGroup == kItemGroup &&
                (elementNumber == kSequenceDelimitation || elementNumber == kItem ||
                 elementNumber == kItemDelimitation)) {
                uint32_t ignored;
                if (!s.ReadU32(syntax.littleEndian, ignored)) {
                    error = "file ends inside an item of sequence " + tag();
                    return -1;
                }
                if (elementNumber == kSequenceDelimitation) {
                    // Ends both loops. The break leaves only the inner one, so the elements
                    // gathered so far are still stored below.
                    sequenceDone = true;
                    break;
                }
                if (elementNumber == kItemDelimitation) break;
                continue;  // an item marker inside an item: the elements go on into the same item
            }
            auto element = std::make_unique<DataElement>();
            element->SetNumGroupe(elementGroup);
            element->SetNumElement(elementNumber);
            uint32_t elementLength = 0;
            if (!ReadElementHeader(s, syntax, dictionary, *element, elementLength, error)) return -1;
            // The item's end becomes the limit for the value, and a sequence nested here counts
            // one level deeper.
            if (!ReadElementValue(s, syntax, dictionary, *element, elementLength, itemEnd, level + 1, error))
                return -1;
            item.push_back(std::move(element));
        }
        // Tags and headers are checked only against the size of the file as they are read, so one
        // that straddles the item's end is noticed here.
        if (itemDefined && s.Position() > itemEnd) {
            error = "an element runs past the end of its item in sequence " + tag();
            return -1;
        }
        // An item without elements is dropped, so an index into the stored items can differ from
        // the item's place in the file.
        if (!item.empty()) sequence.Add(std::move(item));
    }
    // The same check for item headers and delimiters that cross the end of a defined-length
    // sequence.
    if (defined && s.Position() > end) {
        error = "items run past the end of sequence " + tag();
        return -1;
    }
    // Counts item headers and delimiters as well as values. An empty sequence gives 0, so callers
    // must treat only negative results as failure.
    return static_cast<int64_t>(s.Position() - start);
}

}  // namespace dcm_reader
