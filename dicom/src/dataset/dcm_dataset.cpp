// The dataset reader: elements, the file tests and the element loop of a whole file.
#include <Dicom/dcm_dataset.h>
#include <Standard/std_regular_file.h>

#include <cstring>

#include "dcm_acrnema.h"
#include "dcm_dataset_reader.h"

using dcm_reader::Stream;
using dcm_reader::Syntax;

// ---------------------------------------------------------------------------------------------------
// DataElement

DataElement::DataElement() = default;

// VL keeps the length given here, while ValueLength follows the bytes actually stored. With a
// length below 1 the element gets no buffer at all.
DataElement::DataElement(uint16_t group, uint16_t element, const char* vr, int32_t vl, int32_t vm,
                         const char* value, int32_t length)
    : NumGroupe(group), NumElement(element), VL(vl), VM(vm) {
    SetVR(vr);
    SetValue(length >= 1 ? value : nullptr, length);
}

DataElement::~DataElement() = default;

// Reads at most two characters and needs no terminator, so a plain two-byte array will do. A
// one-letter text gets NUL as its second character, and null leaves the VR as it was.
void DataElement::SetVR(const char* vr) {
    if (vr == nullptr) return;
    VR[0] = vr[0];
    VR[1] = vr[0] != '\0' ? vr[1] : '\0';
}

// The caller owns the copy, which includes the closing NUL. Every stored buffer must therefore be
// ValueLength + 1 bytes long, also one handed over by AdoptValue.
std::unique_ptr<char[]> DataElement::GetValue() const {
    if (ValueLength < 1 || !Value) return nullptr;
    std::unique_ptr<char[]> copy(new char[static_cast<size_t>(ValueLength) + 1]);
    std::memcpy(copy.get(), Value.get(), static_cast<size_t>(ValueLength) + 1);
    return copy;
}

// The old value is released first, so data must not point into this element's own buffer. Null
// data or a negative length just leaves the element empty.
void DataElement::SetValue(const char* data, int32_t length) {
    Value.reset();
    ValueLength = 0;
    if (data == nullptr || length < 0) return;
    Value.reset(new char[static_cast<size_t>(length) + 1]);
    std::memcpy(Value.get(), data, static_cast<size_t>(length));
    Value[static_cast<size_t>(length)] = '\0';  // the spare byte ends a text value
    ValueLength = length;
}

void DataElement::Add(DataElementItem item) {
    Items.push_back(std::move(item));
}

// Appends matches depth first: the element itself, then its items in stored order. Nothing is
// cleared, so one result vector can collect from many elements.
void DataElement::GetValue(int16_t group, int16_t element, std::vector<DataElementValue>& result,
                           bool deep) const {
    // The tag arrives as signed shorts and is cast back before comparing: -2 matches group 0xFFFE.
    if (NumGroupe == static_cast<uint16_t>(group) && NumElement == static_cast<uint16_t>(element)) {
        DataElementValue match;
        match.Length = ValueLength;
        match.Value = GetValue();
        match.VR = GetVR();
        result.push_back(std::move(match));
    }
    if (!deep) return;
    for (const DataElementItem& item : Items) {
        for (const auto& child : item) child->GetValue(group, element, result, deep);
    }
}

// ---------------------------------------------------------------------------------------------------
// DCM_DATASET: construction, lookups, numbers

DCM_DATASET::DCM_DATASET() = default;
DCM_DATASET::~DCM_DATASET() = default;

void DCM_DATASET::Add(std::unique_ptr<DataElement> element) {
    if (element) Elements.push_back(std::move(element));
}

// Matches come in the order the elements were added; an absent tag gives an empty vector. The
// values are copies and stay valid after the data set is gone.
std::vector<DataElementValue> DCM_DATASET::GetValue(int16_t group, int16_t element, bool deep) const {
    std::vector<DataElementValue> result;
    for (const auto& e : Elements) e->GetValue(group, element, result, deep);
    return result;
}

namespace {

uint16_t Load16(const char* p, bool littleEndian) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return littleEndian ? static_cast<uint16_t>(b[0] | (b[1] << 8))
                        : static_cast<uint16_t>((b[0] << 8) | b[1]);
}

// The top byte is widened to unsigned before the shift, because a byte of 0x80 or more moved up 24
// places would not fit a signed int.
uint32_t Load32(const char* p, bool littleEndian) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    if (littleEndian) return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

bool VrIs(const char* vr, const char* name) {
    return vr[0] == name[0] && vr[1] == name[1];
}

}  // namespace

// Decodes only the first number of a value that holds several. A return of 0 can mean a stored
// zero, a value too short for its VR, or a VR not handled here.
int DCM_DATASET::ValueToInteger(const char* vr, int32_t length, const char* value, bool littleEndian) {
    if (vr == nullptr || value == nullptr || length <= 0) return 0;
    if (VrIs(vr, "SL") || VrIs(vr, "UL") || VrIs(vr, "AT")) {
        if (length < 4) return 0;
        // A UL above INT32_MAX comes back negative. An AT is read as one 32-bit number, so the
        // little-endian bytes 08 00 10 00 give 0x00100008, with the group in the low half.
        return static_cast<int>(Load32(value, littleEndian));
    }
    if (VrIs(vr, "SS")) {
        if (length < 2) return 0;
        // The cast keeps the sign: bytes FF FF give -1 here but 65535 as US.
        return static_cast<int16_t>(Load16(value, littleEndian));
    }
    if (VrIs(vr, "US")) {
        if (length < 2) return 0;
        return Load16(value, littleEndian);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// File tests

bool DCM_DATASET::IsDicomFile(FILE* f) {
    if (f == nullptr) return false;
    rewind(f);
    // Seeking past the end of a short file can succeed, so it is the read of the four magic bytes
    // that turns such a file down.
    if (fseek(f, 128, SEEK_CUR) != 0) return false;
    char magic[4];
    if (fread(magic, 1, 4, f) != 4) return false;
    return std::memcmp(magic, "DICM", 4) == 0;
}

bool DCM_DATASET::IsACRNemaFile(FILE* f) {
    return Dcm_TestACRNema(f) != AcrNemaOrder::None;
}

bool DCM_DATASET::CheckImageValidity(FILE* f) {
    if (f == nullptr) return false;
    // The preamble test comes first and the element test runs only when it fails. Both move the
    // stream, hence the rewind on either outcome.
    const bool valid = IsDicomFile(f) || IsACRNemaFile(f);
    clearerr(f);
    rewind(f);
    return valid;
}

// On success the caller owns the open stream, placed at byte 0, and must close it. A file that
// fails the test is closed here.
FILE* DCM_DATASET::OpenAndCheckFile(const char* path) {
    if (path == nullptr) return nullptr;
    FILE* f = Std_OpenRegularFile(path);
    if (f == nullptr) return nullptr;
    if (!CheckImageValidity(f)) {
        fclose(f);
        return nullptr;
    }
    return f;
}

// ---------------------------------------------------------------------------------------------------
// Reading a file

namespace {

// Transfer syntax value without its padding (trailing NUL or space).
std::string TransferSyntaxText(const char* value, int32_t length) {
    // The length is passed explicitly so that a trailing NUL enters the string and can be
    // stripped: an 18-byte value holding 1.2.840.10008.1.2 and one NUL ends up as 17 characters.
    std::string text(value, static_cast<size_t>(length));
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

bool DCM_DATASET::ReadFile(const char* path) {
    return ReadPath(path, false);
}

// Stops at the top-level pixel data only; pixel data inside a sequence item is still read in full.
bool DCM_DATASET::ReadHeader(const char* path) {
    return ReadPath(path, true);
}

bool DCM_DATASET::ReadPath(const char* path, bool stopBeforePixels) {
    LastError.clear();
    FILE* f = path != nullptr ? Std_OpenRegularFile(path) : nullptr;
    if (f == nullptr) {
        LastError = "not a regular file, or it cannot be opened";
        return false;
    }
    // Elements are read a few bytes at a time: a larger buffer spares most of the reads.
    setvbuf(f, nullptr, _IOFBF, 64 * 1024);
    // Passing a refusal text makes a file of neither kind fail, where the stream overload reads it
    // as a file with a meta header.
    const bool ok = ReadStream(f, stopBeforePixels, "not a DICOM or ACR-NEMA file");
    fclose(f);
    return ok;
}

// The caller keeps ownership of the stream, which is not closed and is left where reading stopped.
bool DCM_DATASET::ReadFile(FILE* f) {
    return ReadStream(f, false, nullptr);
}

// Settles the kind of file and its starting syntax, then reads tag, header and value in turn until
// the end. Elements read before a failure stay in Elements, and LastError says what stopped the
// loop.
bool DCM_DATASET::ReadStream(FILE* f, bool stopBeforePixels, const char* refusal) {
    LastError.clear();
    if (f == nullptr) {
        LastError = "no file";
        return false;
    }
    if (Dictionary == nullptr) {
        LastError = "no dictionary";
        return false;
    }

    // The data set's syntax (in force after group 0002) and the syntax in force now.
    Syntax dataSet;
    // Both start as explicit VR little endian, the form of the meta group. A file that names no
    // transfer syntax keeps it for the data set too.
    Syntax current;
    uint16_t previousGroup = 0;

    // One look at the file decides its kind. A "DICM" file is a file with a meta header even when its
    // preamble looks like elements. A stream the caller opened that is neither is read as a file with a meta
    // header; a path is refused (refusal names why).
    if (IsDicomFile(f)) {
        clearerr(f);
        // 128 bytes of preamble plus the four magic bytes.
        if (fseek(f, 132, SEEK_SET) != 0) {
            LastError = "cannot skip the preamble";
            return false;
        }
    } else {
        const AcrNemaOrder order = Dcm_TestACRNema(f);
        clearerr(f);
        rewind(f);
        if (order != AcrNemaOrder::None) {
            // There is no meta group to switch after, so the implicit VR syntax is put in force at
            // once as well.
            dataSet = Syntax{order == AcrNemaOrder::Little, false};
            current = dataSet;
            LittleEndian = dataSet.littleEndian;
        } else if (refusal != nullptr) {
            LastError = refusal;
            return false;
        } else if (fseek(f, 132, SEEK_SET) != 0) {
            LastError = "cannot skip the preamble";
            return false;
        }
    }

    // Stream takes its start from the current position, so it must be made after the seeks above.
    // From here on the file is read only through it, or its count of remaining bytes would be
    // wrong.
    Stream s(f);
    if (!s.Ok()) {
        LastError = "the stream cannot be measured";
        return false;
    }

    for (;;) {
        // A file that ends between two elements is complete.
        if (s.Remaining() == 0) return true;

        // The raw bytes are kept because the group may have to be decoded a second time in another
        // byte order.
        unsigned char rawGroup[2];
        if (!s.Read(rawGroup, 2)) {
            LastError = "file ends inside an element tag";
            return false;
        }
        auto decodeGroup = [&](bool littleEndian) {
            return littleEndian ? static_cast<uint16_t>(rawGroup[0] | (rawGroup[1] << 8))
                                : static_cast<uint16_t>((rawGroup[0] << 8) | rawGroup[1]);
        };
        uint16_t group = decodeGroup(current.littleEndian);
        // The syntax can change only where the group changes. After the meta group of a big-endian
        // file, bytes 00 08 first read as 0x0800, which differs from 0x0002; the data set's syntax
        // then takes over and they are decoded again as 0x0008.
        if (group != previousGroup) {
            if (previousGroup == 0x0002) {
                // The group that ends the meta information is already in the data set's byte order.
                current = dataSet;
                group = decodeGroup(current.littleEndian);
            } else if (group == 0x0002) {
                dataSet = Syntax{};
                current = Syntax{};
            }
            // Must store the group as decoded the second time, or the next element of the same
            // group would look like another change.
            previousGroup = group;
        }

        uint16_t elementNumber;
        if (!s.ReadU16(current.littleEndian, elementNumber)) {
            LastError = "file ends inside an element tag";
            return false;
        }
        // Leaves before the header is read, so the pixel element is not added to Elements.
        if (stopBeforePixels && group == 0x7FE0 && elementNumber == 0x0010) return true;
        auto element = std::make_unique<DataElement>();
        element->SetNumGroupe(group);
        element->SetNumElement(elementNumber);

        uint32_t length = 0;
        if (!dcm_reader::ReadElementHeader(s, current, Dictionary, *element, length, LastError)) return false;
        // A top-level value is bounded by the file itself, and a sequence found here is nesting
        // level 1.
        if (!dcm_reader::ReadElementValue(s, current, Dictionary, *element, length, s.Size(), 1, LastError))
            return false;

        // Only the syntax of the data set changes here; the rest of group 0002 is still read with
        // the current one. Other UIDs, such as those of compressed images, leave the data set's
        // syntax as it was.
        if (group == 0x0002 && elementNumber == 0x0010 && element->GetValueLength() >= 1) {
            const std::string uid = TransferSyntaxText(element->GetValueData(), element->GetValueLength());
            if (uid == "1.2.840.10008.1.2") {
                dataSet = Syntax{true, false};
                LittleEndian = true;
            } else if (uid == "1.2.840.10008.1.2.1") {
                dataSet = Syntax{true, true};
                LittleEndian = true;
            } else if (uid == "1.2.840.10008.1.2.2") {
                dataSet = Syntax{false, true};
                LittleEndian = false;
            } else if (uid == "1.2.840.10008.1.2.1.99") {
                // Deflated data sets are a zlib stream: read as elements they would be garbage.
                Elements.push_back(std::move(element));
                LastError = "deflated transfer syntax is not supported";
                return false;
            }
        }
        Elements.push_back(std::move(element));
    }
}

// Reads items from the stream's current position into the sequence object the caller supplies, and
// returns the bytes taken or -1. A length of -1 becomes 0xFFFFFFFF in the cast, which means
// undefined length.
int DCM_DATASET::ReadSequence(FILE* f, int level, bool littleEndian, bool explicitVR, int length,
                              DCM_DICTIONARY* dictionary, DataElement*& sequence) {
    LastError.clear();
    if (f == nullptr || sequence == nullptr || dictionary == nullptr) return -1;
    Stream s(f);
    if (!s.Ok()) return -1;
    const int64_t taken = dcm_reader::ReadSequenceItems(s, level, Syntax{littleEndian, explicitVR},
                                                        static_cast<uint32_t>(length), s.Size(), dictionary,
                                                        *sequence, LastError);
    // The count is 64-bit inside, so one that does not fit the int result is reported as a
    // failure.
    if (taken < 0 || taken > INT32_MAX) return -1;
    return static_cast<int>(taken);
}
