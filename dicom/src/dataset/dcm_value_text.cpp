// Value texts by VR and the text dump of a data set.
#include <Dicom/dcm_dataset.h>
#include <Dicom/dcm_dictionary.h>
#include <Dicom/dcm_number.h>
#include <QuorDcmtk/quordcmtk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool VrIs(const char* vr, const char* name) {
    return vr[0] == name[0] && vr[1] == name[1];
}

bool VrIn(const char* vr, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (VrIs(vr, name)) return true;
    }
    return false;
}

// The text of bytes under a character set: with the data set's own decoders when given (a dump of
// a whole data set), else with those DecodeText keeps.
std::string Decoded(quordcmtk::DataSetDecoders* decoders, const std::string& characterSet,
                    const std::string& bytes, const std::string& vr) {
    std::string text;
    // Bytes that do not decode are read as Latin-1: the text is UTF-8 either way.
    static_cast<void>(decoders != nullptr ? quordcmtk::DecodeText(*decoders, characterSet, bytes, vr, text)
                                          : quordcmtk::DecodeText(characterSet, bytes, vr, text));
    return text;
}

// The value's bytes up to the first zero byte, at most length, read as Latin-1 and held as UTF-8.
std::string ValueText(const char* value, int32_t length, quordcmtk::DataSetDecoders* decoders) {
    // Every byte decodes under Latin-1.
    return Decoded(decoders, "ISO_IR 100", std::string(value, strnlen(value, static_cast<size_t>(length))),
                   "LO");
}

// The Specific Character Set an item declares for itself, as stored; fallback when it declares none.
std::string CharacterSetOf(const DataElementItem& item, const std::string& fallback) {
    for (const auto& element : item)
        if (element->GetNumGroupe() == 0x0008 && element->GetNumElement() == 0x0005) {
            const char* value = element->GetValueData();
            std::string text =
                value != nullptr
                    ? std::string(value,
                                  strnlen(value, static_cast<size_t>(std::max(element->GetValueLength(), 0))))
                    : std::string();
            while (!text.empty() && text.back() == ' ') text.pop_back();
            return text;
        }
    return fallback;
}

template <typename T>
T Take(const char* p, bool littleEndian) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, p, sizeof(T));
    if (!littleEndian) {
        for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
    }
    // Bytes as stored are little endian; assemble them whatever the host's order.
    uint64_t bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<uint64_t>(b[i]) << (8 * i);
    T result;
    if constexpr (sizeof(T) == 8) {
        std::memcpy(&result, &bits, 8);
    } else if constexpr (sizeof(T) == 4) {
        const auto v = static_cast<uint32_t>(bits);
        std::memcpy(&result, &v, 4);
    } else {
        const auto v = static_cast<uint16_t>(bits);
        std::memcpy(&result, &v, 2);
    }
    return result;
}

// Text of a value by VR (see DCM_DATASET::ValueToString), its texts decoded with decoders when
// given.
std::string ValueByVr(const char* vr, int32_t length, const char* value, bool littleEndian,
                      quordcmtk::DataSetDecoders* decoders) {
    static const char kNone[2] = {'\0', '\0'};
    if (vr == nullptr) vr = kNone;
    if (value == nullptr) length = 0;
    const bool empty = length <= 0;

    if (VrIn(vr, {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "OF", "PN", "SH", "ST", "TM", "UI", "UT"}))
        return empty ? std::string() : ValueText(value, length, decoders);
    if (VrIs(vr, "LT")) return empty ? "0" : ValueText(value, length, decoders);
    if (VrIs(vr, "OB")) return "OB binary";
    if (VrIs(vr, "OW")) return "OW Binary";
    if (VrIs(vr, "SQ")) return "sequence";
    if (VrIs(vr, "UN")) return "unknow binary";
    // A number shorter than its size is shown as an empty value.
    if (VrIs(vr, "AT") || VrIs(vr, "UL"))
        return length < 4 ? "0" : std::to_string(Take<uint32_t>(value, littleEndian));
    if (VrIs(vr, "SL")) return length < 4 ? "0" : std::to_string(Take<int32_t>(value, littleEndian));
    if (VrIs(vr, "US")) return length < 2 ? "0" : std::to_string(Take<uint16_t>(value, littleEndian));
    if (VrIs(vr, "FD")) return length < 8 ? "0" : Dcm_RealToText(Take<double>(value, littleEndian));
    if (VrIs(vr, "FL")) {
        if (empty) return "0";
        std::string text;
        for (int32_t offset = 0; offset + 4 <= length; offset += 4)
            text += Dcm_RealToText(Take<float>(value + offset, littleEndian)) + " ";
        return text;
    }
    if (VrIs(vr, "SS")) {
        std::string text;
        for (int32_t offset = 0; offset + 2 <= length; offset += 2)
            text += std::to_string(Take<int16_t>(value + offset, littleEndian)) + " ";
        return text;
    }
    return empty ? std::string() : ValueText(value, length, decoders);
}

}  // namespace

std::string DCM_DATASET::ValueToString(const char* vr, int32_t length, const char* value, bool littleEndian) {
    return ValueByVr(vr, length, value, littleEndian, nullptr);
}

std::string DataElement::ValueToString(const char* vr, int32_t length, const char* value) {
    return DCM_DATASET::ValueToString(vr, length, value, true);
}

void DataElement::DataSetToStrings(std::vector<std::string>* lines, const std::string& indent,
                                   DCM_DICTIONARY* dictionary) const {
    quordcmtk::DataSetDecoders decoders;
    DumpLines(lines, indent, dictionary, true, std::string(), decoders);
}

void DataElement::DumpLines(std::vector<std::string>* lines, const std::string& indent,
                            DCM_DICTIONARY* dictionary, bool littleEndian, const std::string& characterSet,
                            quordcmtk::DataSetDecoders& decoders) const {
    if (lines == nullptr) return;
    char tag[32];
    std::snprintf(tag, sizeof tag, "|    (%04X,%04X) : ", NumGroupe, NumElement);
    std::string length = "Len : " + std::to_string(VL);
    if (length.size() < 16) length.append(16 - length.size(), ' ');  // the number fills 10 characters
    std::string name;
    if (dictionary != nullptr)
        name = dictionary->GetElementName(static_cast<short>(NumGroupe), static_cast<short>(NumElement));
    // The meta information is always little endian, whatever the data set's order.
    const bool valueLittleEndian = littleEndian || NumGroupe == 0x0002;
    // Texts of the character sets that the default rule (bytes read as Latin-1) would garble.
    const std::string value =
        !characterSet.empty() && Value && ValueLength > 0 && VrIn(VR, {"SH", "LO", "ST", "LT", "UT", "PN"})
            ? Decoded(&decoders, characterSet,
                      std::string(Value.get(), strnlen(Value.get(), static_cast<size_t>(ValueLength))),
                      std::string(VR, 2))
            : ValueByVr(VR, ValueLength, Value.get(), valueLittleEndian, &decoders);
    lines->push_back(indent + tag + std::string(VR, 2) + "\t" + length + "\t[" + value + "]\t\"" + name +
                     "\"");
    const std::string itemIndent = indent + "|\t";
    for (const DataElementItem& item : Items) {
        if (item.empty()) continue;
        lines->push_back(itemIndent + "DATASET");
        const std::string itemSet = CharacterSetOf(item, characterSet);
        for (const auto& child : item)
            child->DumpLines(lines, itemIndent, dictionary, littleEndian, itemSet, decoders);
        lines->push_back(itemIndent + "END-OF-DATASET");
    }
}

std::vector<std::string> DCM_DATASET::DataSetToStrings() const {
    std::vector<std::string> lines;
    if (Elements.empty()) return lines;
    lines.push_back("DATASET\r");
    const std::string characterSet = CharacterSetOf(Elements, std::string());
    // Each character set the data set's items cycle through is opened once for the dump.
    quordcmtk::DataSetDecoders decoders;
    for (const auto& element : Elements)
        element->DumpLines(&lines, "", Dictionary, LittleEndian, characterSet, decoders);
    lines.push_back("END-OF-DATASET");
    return lines;
}
