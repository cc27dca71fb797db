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
    // Explicit VR Little Endian (texts in UTF-8), and writes what was done: Patient Identity Removed,
    // De-identification Method and its Code Sequence (the source's marks stay, the method's values and
    // codes are added to them). Private elements, overlays and curves are removed whole; an attribute
    // of the profile is removed, emptied, given a dummy value of its VR or a new UID; everything else
    // stays (and sequences are walked into). False, the elements unchanged, when they do not parse.
    [[nodiscard]] bool Apply(std::vector<EncodedElement>& elements);

    // The new UID that stands for uid in this run, made at its first use; "" stays "".
    std::string Uid(const std::string& uid);

    // What the profile does with an attribute found at the top level (or, nested, inside a
    // sequence item): 'K' keep, 'X' remove, 'Z' empty, 'D' dummy value, 'U' new UID. The attributes
    // retained by the options and those kept untouched answer 'K'.
    char Action(uint16_t group, uint16_t element, bool topLevel) const;

  private:
    std::function<std::string()> newUid;
    std::set<uint32_t> untouched;
    bool identityRemoved = true;
    std::map<std::string, std::string> uids;
};

}  // namespace quordcmtk
