// The de-identification of anonymised copies: DICOM PS3.15's Basic Application Level
// Confidentiality Profile applied to a data set at every depth, with the options that retain full
// dates (Study, Series, Acquisition and Content Date and Time), the patient's sex and the
// institution's name. One Deidentifier serves one run of copies, so that the copies of one study,
// series or frame of reference, and the references between the files of the run, share their new
// UIDs.
#pragma once

#include <QuorDcmtk/quordcmtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quordcmtk {

class Deidentifier {
  public:
    // newUid makes a new UID at each call (the writer's own maker).
    explicit Deidentifier(std::function<std::string()> newUid);

    // A top-level attribute left as the writer wrote it (an attribute the user chose to keep, or
    // wrote a value of his own into).
    void KeepUntouched(uint16_t group, uint16_t element);
    // Whether the copies no longer identify their patient (Patient Identity Removed "YES"; else
    // "NO", unless the source already says "YES"). True at construction.
    void SetIdentityRemoved(bool removed) { identityRemoved = removed; }

    // Applies the profile to a data set given as its top-level elements, each encoded whole in
    // Explicit VR Little Endian (texts in UTF-8), for a copy written under the SOP class
    // writtenClass, and writes what was done: Patient Identity Removed, and where the identity was
    // removed (the profile applied in full) De-identification Method and its Code Sequence naming
    // the profile and its options (the source's marks stay, the method's values and codes are added
    // to them). Private elements, overlays and curves are removed whole; an attribute of the profile
    // is removed, emptied, given a dummy value of its VR or a new UID; everything else stays (and
    // sequences are walked into). The elements are worked on one at a time, in place: only a value
    // whose action reads it (a UID mapped, a sequence walked into) is parsed, so that a long value
    // kept or removed is neither read nor copied. False, the elements unchanged, when one is no whole
    // element or a tag is held twice; false too when a value it reads does not parse (they are then
    // no copy to write).
    [[nodiscard]] bool Apply(std::vector<EncodedElement>& elements, const std::string& writtenClass = {});

    // The new UID that stands for uid in this run, made at its first use; "" stays "".
    std::string Uid(const std::string& uid);

    // What the profile does with an attribute found at the top level (or, nested, inside a
    // sequence item): 'K' keep, 'X' remove, 'Z' empty, 'D' dummy value, 'U' new UID. The attributes
    // retained by the options and those kept untouched answer 'K'. A combined action (X/Z, X/D,
    // X/Z/D, Z/D) on a top-level attribute of a copy whose class the module table knows (the class
    // of the data set Apply works on, with its conditions) gives a dummy where that class requires a
    // value (Type 1), an empty value where it requires the attribute (Type 2, or 2C with its
    // condition met), and removes it otherwise; in a class the table does not know, and inside
    // sequences, a value the source holds gets the least removal its action allows, so that a
    // required attribute stays present.
    char Action(uint16_t group, uint16_t element, bool topLevel) const;

  private:
    // The data set Apply works on: its class, and the conditions of the Type 2C attributes the
    // combined actions touch (a patient who is an animal, an approved or rejected RT object).
    struct Written {
        std::string sopClass;
        bool animal = false;
        bool approval = false;
    };
    std::function<std::string()> newUid;
    std::set<uint32_t> untouched;
    bool identityRemoved = true;
    std::map<std::string, std::string> uids;
    Written written;
};

}  // namespace quordcmtk
