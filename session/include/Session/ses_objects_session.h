// An objects session in memory: images with the objects a user drew on them, a patient, a series
// and a study identifier and a free comment. open reads a session file chosen by its extension,
// compared case-sensitively: ".xml" the session XML document (STD_XML), ".ses" the older text
// format, which nothing writes any more; save always writes the XML document.
// Ownership: the images that open reads belong to the session until GetImages hands them over (a
// second open releases those of the first). A list given to a constructor stays the caller's: the
// session only borrows it, for save.
// The session text file (".ses"), numbers in decimal text, white space anywhere between fields:
//   comment length L, then L bytes right after its digits (the comment), the image count N, then
//   per image: name length n, one separator byte, n bytes (path below the image root, usually
//   beginning with a path delimiter), object count M, then per object: name length k, one byte, k
//   bytes, sensitivity, visible, control, lineType, lineWidth, lineStyle, lineColor r g b a,
//   elementColor r g b a, elementSize, elementType, point count P, then P pairs x y (pixels).
// Counts and lengths lie between 0 and 32767 (names and the image name at least 1 byte); reals
// take '.' or ',' as decimal separator. A file that breaks these rules is refused with a message
// naming it; images read before the damaged record stay.
#pragma once

#include <Session/std_xml.h>

#include <memory>
#include <string>
#include <vector>

class SES_OBJECTS_SESSION {
  public:
    // The image root is the parent of folder: "/data/sessions/" gives "/data/".
    SES_OBJECTS_SESSION(const std::string& folder, const std::string& fileName);
    SES_OBJECTS_SESSION(const std::string& folder, const std::string& fileName, const std::string& imageRoot);
    // Sessions built over the caller's images (borrowed).
    SES_OBJECTS_SESSION(const std::string& folder, const std::string& fileName, const std::string& imageRoot,
                        const std::string& comment, const std::vector<DCM_STRUCT*>* images);
    SES_OBJECTS_SESSION(const std::string& folder, const std::string& fileName, const std::string& patientID,
                        const std::string& comment, const std::vector<DCM_STRUCT*>* images,
                        const std::string& serieID, const std::string& studyID);
    ~SES_OBJECTS_SESSION();
    SES_OBJECTS_SESSION(const SES_OBJECTS_SESSION&) = delete;
    SES_OBJECTS_SESSION& operator=(const SES_OBJECTS_SESSION&) = delete;

    // Reads folder/fileName: ".xml" through STD_XML::Open (the identifiers, comment and images the
    // document read are taken whatever its result), ".ses" through the text reader below. False,
    // nothing changed, for any other extension (".XML" included).
    [[nodiscard]] bool open();
    // Writes the session's images (the caller's list, or those open read) as a session XML document
    // at folder/fileName whatever its extension; STD_XML::Save's result.
    [[nodiscard]] bool save();

    // Hands over the images open read; an empty list when they were handed over already or the
    // session holds the caller's list.
    [[nodiscard]] std::unique_ptr<SES_IMAGE_LIST> GetImages();
    // The images the session holds now (the caller's list or those read), borrowed.
    std::vector<DCM_STRUCT*> GetImageList() const;

    // Basic statistics (count, mean, minimum, maximum, variance, deviation) of every image inside
    // its objects named objectName, the whole image when it has none; one row per image in list
    // order. toTxt writes folder/<fileName without its last four characters>_<objectName>.txt:
    // "nbPixels;Moyenne;Minimum;Maximum;Variance;Ecart-type;" then one "n;m;min;max;v;s;" line per
    // image, each statistic rounded to the nearest integer. The object name is made fit for a file
    // name (separators, ".." and characters a file name cannot hold become '_'). False, the target
    // left as it was, when the file cannot be written.
    [[nodiscard]] bool toTxt(const std::string& objectName);
    // The same statistics in sheet 1 of a new workbook left open for the user: B1 to G1 "Nb pixels",
    // "NDG moyen", "Minimum", "Maximum", "Variance", "Ecart-type" (text); per image (row i + 2) its
    // name in A (text), the count in B (format "0"), the five reals in C to G (format "0.00000",
    // written with '.' whatever the locale). False when the spreadsheet writer is not installed
    // (warning "Excel is not installed on this computer") or cannot be opened.
    [[nodiscard]] bool toExcel(const std::string& objectName);

    std::string& GetComment() { return comment; }
    std::string GetCommentAsString() const { return comment; }
    std::string GetpatientID() const { return patientID; }
    std::string GetserieID() const { return serieID; }
    std::string GetstudyID() const { return studyID; }
    std::string GetImageRoot() const { return imageRoot; }

    // Header preview of a ".ses" file: its comment ("#aucun#" for length 0) and the image count's
    // digits as written. The comment's digits must start the file; exactly four bytes separate the
    // comment from the count. Null for a file that cannot be opened or a malformed header.
    std::unique_ptr<std::vector<std::string>> GetInfos();
    // The distinct object names of a ".ses" file (letter case ignored; first spelling, first
    // occurrence order), objects without points included. Only images whose file gives pixels
    // count (paths made as open makes them; a missing file is skipped without a message). The
    // file's comment is appended to the session's. A damaged file gives the names found before,
    // with a message naming the file; a file that cannot be opened an empty list.
    std::vector<std::string> GetInfos2();

  private:
    [[nodiscard]] bool OpenXml();
    [[nodiscard]] bool OpenText();

    std::string folder;
    std::string fileName;
    std::string comment;
    std::string imageRoot;
    std::string patientID;
    std::string serieID;
    std::string studyID;
    std::unique_ptr<SES_IMAGE_LIST> images;
    const std::vector<DCM_STRUCT*>* callerImages = nullptr;
};
