// The data dictionary: reads the text dictionary "dcmtk.dic" into the tag list of the toolkit
// bridge, and keeps the in-memory dictionary of groups and elements that gives the own dataset
// reader the VR and name of a tag.
#pragma once

#include <memory>
#include <string>
#include <vector>

// The numbers of a tag text "GGGG,EEEE".
struct DicomTagNumbers {
    int group = 0;
    int element = 0;
};

// Group from characters 1-4 and element from characters 6-9 of a tag text, each read in base 16 up
// to the first character that is not a hexadecimal digit (0 when there is none).
DicomTagNumbers Dcm_TagNumbers(const std::string& text);

// One element of a group: number, two-character VR and name.
class DicomElement {
  public:
    DicomElement(short number, const char* vr, const std::string& name);

    short GetNumElement() const { return number_; }
    const std::string& GetElementName() const { return name_; }
    // The two VR characters.
    std::string GetVR() const { return std::string(vr_, 2); }

  private:
    short number_;
    char vr_[2];
    std::string name_;
};

// A group and its elements, kept in ascending order of the element number taken as signed.
class DicomGroup {
  public:
    explicit DicomGroup(short number);

    short GetNumGroup() const { return number_; }
    // Inserts by number; an element of the same number is replaced (and destroyed).
    void Add(std::unique_ptr<DicomElement> element);
    DicomElement* FindElement(short number) const;
    // The element whose number the four hexadecimal characters give (other characters count 0).
    DicomElement* FindElement(const char* hex) const;
    size_t GetCount() const { return elements_.size(); }

  private:
    short number_;
    std::vector<std::unique_ptr<DicomElement>> elements_;
};

class DCM_DICTIONARY {
  public:
    DCM_DICTIONARY() = default;

    // Inserts by number; a group of the same number is replaced (and destroyed).
    void Add(std::unique_ptr<DicomGroup> group);
    DicomGroup* FindGroup(short number) const;
    DicomGroup* FindGroup(const char* hex) const;
    DicomElement* FindElement(short group, short element) const;
    // The element's VR; "UL" for a missing element 0 (a group length); "" for any other missing element.
    std::string GetElementVR(short group, short element) const;
    // The element's name; "GroupLength" + the group in hexadecimal for a missing element 0;
    // "<Unknown Tag>" otherwise.
    std::string GetElementName(short group, short element) const;
    size_t GetCount() const { return groups_.size(); }

    // Appends to tags the tag texts ("GGGG,EEEE", as written in the file) of the lines of a
    // "dcmtk.dic" file whose class is "GE" or the prefix (every line for the prefix "00").
    // False when the file cannot be read: nothing is appended then.
    [[nodiscard]] static bool LoadDictionary(const std::string& path, const char* prefix,
                                             std::vector<std::string>& tags);
    // The same, and the numbers of each tag text appended to numbers (parsed once per reading of the
    // file, not per call).
    [[nodiscard]] static bool LoadDictionary(const std::string& path, const char* prefix,
                                             std::vector<std::string>& tags,
                                             std::vector<DicomTagNumbers>& numbers);
    // Reads a file of lines "(GGGG,EEEE) Name VR VM [RET]" into this dictionary. False when it
    // cannot be opened.
    [[nodiscard]] bool LoadDictionary2(const std::string& path);

  private:
    std::vector<std::unique_ptr<DicomGroup>> groups_;
};

// Four hexadecimal characters as a number, the first most significant; any other character
// counts 0; a text shorter than four characters counts its missing characters 0.
short Dcm_HexToShort(const char* hex);
