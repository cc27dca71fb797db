// The browser history file: the whole tree as one XML document (pugixml), attributes in a fixed
// order, numbers written with '.' whatever the locale.
#include <Dicom/dcm_directory.h>
#include <Dicom/dcm_number.h>
#include <Standard/std_files.h>
#include <Standard/std_safe_file.h>
#include <Standard/std_strings.h>
#include <StdForms/std_dialogs.h>

#include <pugixml.hpp>
#include <sstream>

#include "dcm_directory_text.h"

namespace {

// A decimal number with '.' (',' from older files is read as '.'); false when it is none.
bool ParseDecimal(std::string text, double& value) {
    // Each comma is replaced, so "12,5" is parsed as "12.5". The text is taken by value, so the
    // caller's string keeps its comma for a later message.
    for (char& c : text)
        if (c == ',') c = '.';
    return Dcm_TextToReal(text, value);
}

// Why a load stops: the message and its title.
struct LoadFault {
    // Thrown from any depth of the tree and caught once at the end of LoadFromFile, which shows
    // it. A throw that gives only the text keeps the title "Error".
    std::string text;
    std::string title = "Error";
};

std::string NotAnInteger(const std::string& text) {
    return "'" + Std_TextStart(text) + "' is not a valid integer value";
}

// An attribute the writer always writes; its absence ends the load.
std::string Required(const pugi::xml_node& node, const char* name) {
    // Only absence is a fault: an attribute that is present but empty comes back as "", so a
    // patient without a sex still loads.
    const pugi::xml_attribute a = node.attribute(name);
    if (!a)
        throw LoadFault{std::string("The history file lacks the attribute \"") + name +
                        "\" of an element \"" + node.name() + "\"."};
    return a.value();
}

// An attribute read only when present and not empty.
bool Optional(const pugi::xml_node& node, const char* name, std::string& value) {
    // On false, value is left as it was. LoadFromFile reuses one buffer for many attributes, so
    // the buffer may be read only after a true result.
    const pugi::xml_attribute a = node.attribute(name);
    if (!a || *a.value() == '\0') return false;
    value = a.value();
    return true;
}

// Stricter than Coordinate: the whole text must be an integer within int. "7", "+7" and "-7" pass,
// while "", " 7" and "7.0" end the load.
int RequiredInteger(const std::string& text) {
    int v = 0;
    if (!Dcm_WholeInteger(text, v)) throw LoadFault{NotAnInteger(text)};
    return v;
}

// A position that cannot be read becomes 0 and does not stop the load, so one bad number does not
// cost the user the whole history. The three non-finite spellings are matched exactly, capitals
// included, before the parser sees them.
float Coordinate(const std::string& text) {
    if (text == "INF" || text == "-INF" || text == "NAN") return 0.0f;
    double v = 0.0;
    if (!ParseDecimal(text, v)) return 0.0f;
    return static_cast<float>(v);
}

// Appends without looking for an existing attribute, so the order of the calls is the order in the
// file, and a second call with the same name would write the attribute twice. pugixml copies the
// value, so temporaries may be passed, and it escapes reserved characters when the document is
// saved.
void Set(pugi::xml_node& node, const char* name, const std::string& value) {
    node.append_attribute(name).set_value(value.c_str());
}

}  // namespace

// Builds the document in memory, turns it into bytes, and only then hands it to the file writer.
// False comes without a message when there are no patients, and with one when writing fails.
bool DCM_Directory::SaveToFile(const std::string& path) const {
    if (Patients.empty()) return false;
    pugi::xml_document document;
    // Has to be appended before the root element, since nodes are written in document order.
    // Without it pugixml would write a declaration of its own that does not name the encoding.
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("UTF-8");
    pugi::xml_node root = document.append_child("DCM_Directory");
    Set(root, "Application", "QUORVEL");
    Set(root, "Path", Path);
    Set(root, "SortMethod", std::to_string(SortMethod));
    // Counts the null entries too, which the loop below skips, so the number can exceed the
    // elements written. The loader takes its patients from the elements and not from this count;
    // the study count below works the same way.
    Set(root, "PatientNumber", std::to_string(Patients.size()));
    for (const auto& patient : Patients) {
        if (!patient) continue;
        pugi::xml_node p = root.append_child("Patient");
        Set(p, "PatientName", patient->PatientName.empty() ? "Unknown" : patient->PatientName);
        // LoadFromFile turns "Unknown ID" back into an empty ID. That matters to a later scan,
        // where an empty ID is what lets two patients be joined by name.
        Set(p, "PatientID", patient->PatientID.empty() ? "Unknown ID" : patient->PatientID);
        Set(p, "PatientSex", patient->PatientSex);
        Set(p, "PatientBirthdate", patient->PatientBirthdate);
        Set(p, "StudyNumber", std::to_string(patient->Studies.size()));
        for (const auto& study : patient->Studies) {
            if (!study) continue;
            pugi::xml_node st = p.append_child("Study");
            Set(st, "StudyDescription", study->StudyDescription);
            Set(st, "StudyInstanceUID", study->StudyInstanceUID);
            Set(st, "StudyDate", study->StudyDate);
            Set(st, "StudyTime", study->StudyTime);
            Set(st, "SeriesNumber", std::to_string(study->SeriesList.size()));
            for (const auto& series : study->SeriesList) {
                if (!series) continue;
                pugi::xml_node se = st.append_child("Series");
                Set(se, "SeriesDescription", series->SeriesDescription);
                Set(se, "SeriesInstanceUID", series->SeriesInstanceUID);
                Set(se, "Modality", series->Modality);
                Set(se, "ProtocolName", series->ProtocolName);
                Set(se, "SeriesDate", series->SeriesDate);
                Set(se, "SeriesTime", series->SeriesTime);
                Set(se, "FileNumber", std::to_string(series->Files.size()));
                Set(se, "SortMethod", std::to_string(series->SortMethod));
                Set(se, "SeriesType", std::to_string(series->SeriesType));
                // These attributes depend on the type, so the loader reads SeriesType first and
                // then looks only for those that belong to it.
                if (series->SeriesType == kDcmDiffusionSeries) {
                    Set(se, "DWI_b_value", Dcm_RealToText(series->DWI_b_value));
                } else if (series->SeriesType == kDcmDynamicSeries) {
                    Set(se, "NumberOfTemporalPositions", std::to_string(series->NumberOfTemporalPositions));
                    Set(se, "TemporalPositionIdentifier", std::to_string(series->TemporalPositionIdentifier));
                }
                for (const auto& file : series->Files) {
                    if (!file) continue;
                    // Only what differs from file to file is stored. The patient, study and series
                    // fields that a file record also carries are copied back from its parents on
                    // load.
                    pugi::xml_node f = se.append_child("File");
                    Set(f, "SOPInstanceUID", file->SOPInstanceUID);
                    Set(f, "FileName", file->FileName);
                    Set(f, "XPosition", Dcm_RealToText(file->XPosition));
                    Set(f, "YPosition", Dcm_RealToText(file->YPosition));
                    Set(f, "ZPosition", Dcm_RealToText(file->ZPosition));
                }
            }
        }
    }
    std::ostringstream out;
    document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    const std::string bytes = out.str();
    Std_SafeFile file(path);
    // Commit runs only after a complete write; a failure of either step is reported through the
    // same error text.
    if (!file.Write(bytes.data(), bytes.size()) || !file.Commit()) {
        Std_MessageDialog(file.Error(), mtError, "Error");
        return false;
    }
    return true;
}

// Loaded patients are added after those already in the tree; nothing is cleared here. Path and
// SortMethod are set as they are read, and patients are added one by one, so a fault further on
// leaves in place what was taken before it.
bool DCM_Directory::LoadFromFile(const std::string& path) {
    if (!Std_IsFileExist(path)) return false;
    if (const std::string why = Std_NotRegularFileReason(path); !why.empty()) {
        Std_MessageDialog("The history file " + path + " cannot be read: " + why + ".", mtError, "Error");
        return false;
    }
    pugi::xml_document document;
    // The default parse drops comments and processing instructions, and turns line breaks and tabs
    // inside attribute values into spaces. The encoding is detected from the file's content.
    const pugi::xml_parse_result parsed =
        document.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto);
    // Must stand before the general test: this status also counts as a failure there, and a file
    // without any element would raise a message instead of returning false quietly.
    if (parsed.status == pugi::status_no_document_element) return false;
    if (!parsed) {
        Std_MessageDialog("The history file " + path + " cannot be read: " + parsed.description(), mtError,
                          "Error");
        return false;
    }
    const pugi::xml_node root = document.document_element();
    if (!root) return false;
    try {
        // Stored before it is tested; the folder has to exist, or the load stops before any
        // patient is read.
        Path = Required(root, "Path");
        if (Path.empty() || !Std_IsDirectoryExist(Path, true))
            throw LoadFault{"The directory specified in the history file:" + Path + " does not exist!"};
        std::string text;
        // When absent or empty, the directory keeps its present sort method; when present, it must
        // be an integer.
        if (Optional(root, "SortMethod", text)) SortMethod = RequiredInteger(text);
        // Must be present but may be empty, and the number itself is discarded. It is tested here
        // and not through RequiredInteger because its fault carries a longer message and its own
        // title.
        const std::string patientNumber = Required(root, "PatientNumber");
        int unused = 0;
        if (!patientNumber.empty() && !Dcm_WholeInteger(patientNumber, unused))
            throw LoadFault{"Exception (Conversion Error) while reading Patient Number from XML File:" +
                                path + "\nEConvertError\n" + NotAnInteger(patientNumber) +
                                "\nPatientNumberString = " + patientNumber,
                            "Conversion error"};

        // Element names are not compared at any level: depth alone decides, so each child element
        // of the root is read as a patient, its children as studies, and so on.
        for (const pugi::xml_node& pNode : root.children()) {
            if (pNode.type() != pugi::node_element) continue;
            auto patient = std::make_unique<DCM_Patient>();
            patient->PatientName = Required(pNode, "PatientName");
            patient->PatientID = Required(pNode, "PatientID");
            if (patient->PatientID == "Unknown ID") patient->PatientID.clear();
            patient->PatientSex = Required(pNode, "PatientSex");
            patient->PatientBirthdate = Required(pNode, "PatientBirthdate");
            // Checked for form only: with "3" and two child elements, two studies are loaded. The
            // series and file counts are not read at all.
            RequiredInteger(Required(pNode, "StudyNumber"));
            for (const pugi::xml_node& stNode : pNode.children()) {
                if (stNode.type() != pugi::node_element) continue;
                auto study = std::make_unique<DCM_Study>();
                study->PatientID = patient->PatientID;
                // A plain pointer to an object that the unique_ptr owns. It stays valid when the
                // patient is moved into Patients, because the move transfers ownership and leaves
                // the object where it is. The study and series pointers below rely on the same
                // rule.
                study->ParentPatient = patient.get();
                study->StudyDescription = Required(stNode, "StudyDescription");
                study->StudyInstanceUID = Required(stNode, "StudyInstanceUID");
                study->StudyDate = Required(stNode, "StudyDate");
                study->StudyTime = Required(stNode, "StudyTime");
                for (const pugi::xml_node& seNode : stNode.children()) {
                    if (seNode.type() != pugi::node_element) continue;
                    auto series = std::make_unique<DCM_Series>();
                    series->SeriesDescription = Required(seNode, "SeriesDescription");
                    series->SeriesInstanceUID = Required(seNode, "SeriesInstanceUID");
                    series->Modality = Required(seNode, "Modality");
                    series->ProtocolName = Required(seNode, "ProtocolName");
                    series->SeriesDate = Required(seNode, "SeriesDate");
                    series->SeriesTime = Required(seNode, "SeriesTime");
                    if (Optional(seNode, "SortMethod", text)) series->SortMethod = RequiredInteger(text);
                    // An unreadable type falls back to ordinary, unlike an unreadable sort method,
                    // which ends the load. Another integer is kept as it stands and simply matches
                    // neither branch below.
                    if (Optional(seNode, "SeriesType", text) && !Dcm_WholeInteger(text, series->SeriesType))
                        series->SeriesType = kDcmOrdinarySeries;
                    if (series->SeriesType == kDcmDiffusionSeries) {
                        if (Optional(seNode, "DWI_b_value", text)) {
                            double b = 0.0;
                            // A b value that is not a number becomes 0, whereas a bad temporal
                            // count or position below stops the load.
                            series->DWI_b_value = ParseDecimal(text, b) ? b : 0.0;
                        }
                    } else if (series->SeriesType == kDcmDynamicSeries) {
                        if (Optional(seNode, "NumberOfTemporalPositions", text))
                            series->NumberOfTemporalPositions = RequiredInteger(text);
                        if (Optional(seNode, "TemporalPositionIdentifier", text))
                            series->TemporalPositionIdentifier = RequiredInteger(text);
                    }
                    series->StudyInstanceUID = study->StudyInstanceUID;
                    series->ParentStudy = study.get();
                    for (const pugi::xml_node& fNode : seNode.children()) {
                        if (fNode.type() != pugi::node_element) continue;
                        auto file = std::make_unique<DCM_File>();
                        file->SOPInstanceUID = Required(fNode, "SOPInstanceUID");
                        file->FileName = Required(fNode, "FileName");
                        // Copied from the parents, so their attributes must all have been read by
                        // now, including the type-dependent ones. The ID is the one already
                        // cleared of its placeholder.
                        file->PatientName = patient->PatientName;
                        file->PatientID = patient->PatientID;
                        file->PatientBirthdate = patient->PatientBirthdate;
                        file->PatientSex = patient->PatientSex;
                        file->StudyInstanceUID = study->StudyInstanceUID;
                        file->StudyDate = study->StudyDate;
                        file->StudyTime = study->StudyTime;
                        file->StudyDescription = study->StudyDescription;
                        file->Modality = series->Modality;
                        file->SeriesDescription = series->SeriesDescription;
                        file->SeriesInstanceUID = series->SeriesInstanceUID;
                        file->SeriesDate = series->SeriesDate;
                        file->SeriesTime = series->SeriesTime;
                        file->SeriesType = series->SeriesType;
                        file->DWI_b_value = series->DWI_b_value;
                        file->TemporalPositionIdentifier = series->TemporalPositionIdentifier;
                        file->NumberOfTemporalPositions = series->NumberOfTemporalPositions;
                        // The attribute has to exist, but an unreadable value gives 0: "12,5"
                        // loads as 12.5 and "abc" as 0.
                        file->XPosition = Coordinate(Required(fNode, "XPosition"));
                        file->YPosition = Coordinate(Required(fNode, "YPosition"));
                        file->ZPosition = Coordinate(Required(fNode, "ZPosition"));
                        file->ParentSeries = series.get();
                        // Each object is handed to its parent only once it is complete, because
                        // the move leaves the local pointer null.
                        series->Files.push_back(std::move(file));
                    }
                    study->SeriesList.push_back(std::move(series));
                }
                patient->Studies.push_back(std::move(study));
            }
            // The patient joins the tree last, so a fault inside it destroys the unfinished
            // patient with all its studies, and the tree never holds half of one.
            Patients.push_back(std::move(patient));
        }
    } catch (const LoadFault& fault) {
        Std_MessageDialog(fault.text, mtError, fault.title);
        return false;
    }
    // Also reached when the root has no child elements: the load then succeeds without adding a
    // patient.
    return true;
}
