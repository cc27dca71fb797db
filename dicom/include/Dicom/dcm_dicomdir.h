// The DICOMDIR tree: the DICOMDIR's own elements and its patients, each patient's studies, each
// study's series and each series' images, every record with its elements held as texts. A tree owns
// its records and elements. Dcm_DICOMDIRFromXml builds one from the XML text the toolkit wrapper
// writes for a DICOMDIR, Dcm_DICOMDIRFromFile the same from the DICOMDIR itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One DICOM element of a directory record or of the DICOMDIR itself.
class Dcm_DIRElement {
  public:
    Dcm_DIRElement() = default;

    void SetGroupe(int group) { this->group = std::to_string(group); }
    void SetElement(int element) { this->element = std::to_string(element); }
    void SetTag(std::string text) { tag = std::move(text); }
    void SetVR(std::string text) { VR = std::move(text); }
    void SetName(std::string text) { name = std::move(text); }
    void SetText(std::string value) { text = std::move(value); }
    void SetLength(int value) { length = value; }
    std::string GetTag() const { return tag; }
    std::string GetVR() const { return VR; }
    std::string GetName() const { return name; }
    std::string GetText() const { return text; }
    int GetLength() const { return length; }
    // The part of the tag before its first comma (empty without a comma); kept as the group.
    std::string GetGroupe();
    // The part of the tag after its first comma (the tag without its last character when it has no
    // comma); kept as the element.
    std::string GetElement();

  private:
    std::string group = "0";
    std::string element = "0";
    std::string tag = "0";
    std::string VR = "0";
    int32_t length = 0;
    std::string name = "0";
    std::string text = "0";
};

using Dcm_DIRElementList = std::vector<std::unique_ptr<Dcm_DIRElement>>;

class Dcm_DIRImage {
  public:
    void AddElement(std::unique_ptr<Dcm_DIRElement> element);
    int GetElementsCount() const { return static_cast<int>(elements.size()); }
    const Dcm_DIRElementList& GetElementList() const { return elements; }
    // First element of the record whose name is exactly this one; null when none.
    Dcm_DIRElement* GetElementByName(const std::string& name) const;
    // First element of the record whose tag text is exactly this one; null when none.
    Dcm_DIRElement* GetElementByTag(const std::string& tag) const;
    // Records are not edited: these change nothing and return 0.
    int DeleteElement(const std::string&) { return 0; }
    int ModifyElement(const std::string&) { return 0; }

  private:
    Dcm_DIRElementList elements;
};

class Dcm_DIRSerie {
  public:
    void AddImage(std::unique_ptr<Dcm_DIRImage> image);
    void AddSERIEElmList(std::unique_ptr<Dcm_DIRElement> element);
    // The image at index; std::out_of_range outside 0 .. count - 1.
    Dcm_DIRImage* GetImageAt(int index) const { return images.at(static_cast<size_t>(index)).get(); }
    int GetImagesCount() const { return static_cast<int>(images.size()); }
    const std::vector<std::unique_ptr<Dcm_DIRImage>>& GetImageList() const { return images; }
    const Dcm_DIRElementList& GetSERIEElmList() const { return elements; }
    Dcm_DIRElement* GetElementByName(const std::string& name) const;
    // What a lookup of a child by tag or description should find is not settled: null.
    Dcm_DIRImage* GetImageByTag(const std::string&) const { return nullptr; }
    Dcm_DIRImage* GetImageByTagDesc(const std::string&) const { return nullptr; }
    int DeleteImage(const std::string&) { return 0; }
    int ModifyElement(const std::string&) { return 0; }

  private:
    std::vector<std::unique_ptr<Dcm_DIRImage>> images;
    Dcm_DIRElementList elements;
};

class Dcm_DIRStudy {
  public:
    void AddSerie(std::unique_ptr<Dcm_DIRSerie> serie);
    void AddSTUDYElmList(std::unique_ptr<Dcm_DIRElement> element);
    Dcm_DIRSerie* GetSerieAt(int index) const { return series.at(static_cast<size_t>(index)).get(); }
    int GetSeriesCount() const { return static_cast<int>(series.size()); }
    const std::vector<std::unique_ptr<Dcm_DIRSerie>>& GetSerieList() const { return series; }
    const Dcm_DIRElementList& GetSTUDYElmList() const { return elements; }
    Dcm_DIRElement* GetElementByName(const std::string& name) const;
    Dcm_DIRSerie* GetSerieByTag(const std::string&) const { return nullptr; }
    Dcm_DIRSerie* GetSerieByName(const std::string&) const { return nullptr; }
    // First and last series; null when there is none.
    Dcm_DIRSerie* GetFirstSerie() const { return series.empty() ? nullptr : series.front().get(); }
    Dcm_DIRSerie* GetLastSerie() const { return series.empty() ? nullptr : series.back().get(); }

  private:
    std::vector<std::unique_ptr<Dcm_DIRSerie>> series;
    Dcm_DIRElementList elements;
};

class Dcm_DIRPatient {
  public:
    void AddStudy(std::unique_ptr<Dcm_DIRStudy> study);
    void AddPATIENTElmList(std::unique_ptr<Dcm_DIRElement> element);
    Dcm_DIRStudy* GetStudyAt(int index) const { return studies.at(static_cast<size_t>(index)).get(); }
    int GetStudysCount() const { return static_cast<int>(studies.size()); }
    const std::vector<std::unique_ptr<Dcm_DIRStudy>>& GetStudyList() const { return studies; }
    const Dcm_DIRElementList& GetPATIENTElmList() const { return elements; }
    Dcm_DIRElement* GetElementByName(const std::string& name) const;
    Dcm_DIRStudy* GetStudyByTag(const std::string&) const { return nullptr; }
    Dcm_DIRStudy* GetStudyByTagDesc(const std::string&) const { return nullptr; }
    Dcm_DIRStudy* GetFirstStudy() const { return studies.empty() ? nullptr : studies.front().get(); }
    Dcm_DIRStudy* GetLastStudy() const { return studies.empty() ? nullptr : studies.back().get(); }

  private:
    std::vector<std::unique_ptr<Dcm_DIRStudy>> studies;
    Dcm_DIRElementList elements;
};

class Dcm_DICOMDIR {
  public:
    Dcm_DICOMDIR() = default;
    explicit Dcm_DICOMDIR(const std::string&) {}

    void AddPatient(std::unique_ptr<Dcm_DIRPatient> patient);
    void AddDICOMDIRElement(std::unique_ptr<Dcm_DIRElement> element);
    Dcm_DIRPatient* GetPatientAt(int index) const { return patients.at(static_cast<size_t>(index)).get(); }
    int GetPatientsCount() const { return static_cast<int>(patients.size()); }
    const std::vector<std::unique_ptr<Dcm_DIRPatient>>& GetPatientList() const { return patients; }
    // The meta information, the data set's elements and the record sequence element.
    const Dcm_DIRElementList& GetDICOMDIRElmList() const { return elements; }
    Dcm_DIRPatient* GetPatientByTag(const std::string&) const { return nullptr; }
    Dcm_DIRPatient* GetPatientByTagDesc(const std::string&) const { return nullptr; }
    Dcm_DIRPatient* GetFirstPatient() const { return patients.empty() ? nullptr : patients.front().get(); }
    Dcm_DIRPatient* GetLastPatient() const { return patients.empty() ? nullptr : patients.back().get(); }

  private:
    std::vector<std::unique_ptr<Dcm_DIRPatient>> patients;
    Dcm_DIRElementList elements;
};

// Builds the tree from the XML text of a DICOMDIR (root element holding "meta-header" and "data-set"
// with the record "sequence"); null with the reason in error when the text is not that layout.
[[nodiscard]] std::unique_ptr<Dcm_DICOMDIR> Dcm_DICOMDIRFromXml(const std::string& xmlText,
                                                                std::string& error);
// The same from an XML file.
[[nodiscard]] std::unique_ptr<Dcm_DICOMDIR> Dcm_DICOMDIRFromXmlFile(const std::string& xmlPath,
                                                                    std::string& error);
// The same tree from the DICOMDIR itself, read through the toolkit wrapper without the XML text
// between (quordcmtk::ReadDicomdirNodes): what Dcm_DICOMDIRFromXmlFile builds from the XML file
// quordcmtk::DicomdirToXml writes for it. Null with the reason in error ("the DICOMDIR cannot be read"
// when the toolkit cannot read it, as when it cannot convert it).
[[nodiscard]] std::unique_ptr<Dcm_DICOMDIR> Dcm_DICOMDIRFromFile(const std::string& dicomdirPath,
                                                                 std::string& error);
// The same tree holding, of the DICOMDIR and of each record, only the elements of the tags listed
// ("gggg,eeee", lower-case hexadecimal, as GetTag gives them) and the record sequence element, for a
// caller that uses a few values of each record: its patients, studies, series and images are those of
// the whole tree, in the same places. The other values are not read, but for the words that type a
// record (values longer than 4,096 bytes, which DCMTK's parse leaves in the file, not even for those).
// Null with the reason in error as above; also when a value listed is longer than 4,096 bytes, which
// no record key of a DICOMDIR comes near.
[[nodiscard]] std::unique_ptr<Dcm_DICOMDIR> Dcm_DICOMDIRFromFile(const std::string& dicomdirPath,
                                                                 const std::vector<std::string>& shownTags,
                                                                 std::string& error);
