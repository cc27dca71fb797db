// Registration parameter records: a named rigid transform between the floating and the reference
// frame (MTC_MATCHING_PARAM), kept as text blocks inside existing text files, with the records of
// the registration sets of each modality (MTC_MODALITY_PARAM).
//
// The blocks, one value per line, appended after the file's own lines and read from the first
// opening and the first closing tag of their kind:
//   "<M>", the twelve elements of rows 0 .. 2 (row by row), "0", "0", "0", "1", "</M>";
//   "<TRANSROT>", translation x, y, z, then three angles in degrees, "</TRANSROT>". The angles
//   are those of MTH_MATRIX_CHGREF's constructor: the first turns about z, the second about y, the
//   third about x (R = Rz Ry Rx).
// Numbers are written with "." and 15 significant digits whatever the locale, and read with "." or
// "," as decimal separator. Files are replaced through a temporary name, never half-written.
#pragma once

#include <Maths/mth_matrix_chgref.h>
#include <Maths/mth_point.h>

#include <memory>
#include <string>
#include <vector>

class MTC_MODALITY_PARAM {
  public:
    // Info empty, the four lists empty, no image list.
    MTC_MODALITY_PARAM() = default;
    // The same, with the caller's image list (borrowed, read by nothing).
    explicit MTC_MODALITY_PARAM(const std::vector<std::string>* imageDataBase)
        : image_data_base(imageDataBase) {}

    void Set_image_data_base(const std::vector<std::string>* list) { image_data_base = list; }
    // Removes line index of RegSet; false (nothing removed) for an index outside it.
    [[nodiscard]] bool SuppressRegSet(int index);
    // The record's own lists (not copies): callers fill and read them through these.
    std::vector<std::string>* GetRegSet() { return &RegSet; }
    std::vector<std::string>* get_set_Plan() { return &set_Plan; }
    std::vector<std::string>* get_Reg_set_Plan() { return &Reg_set_Plan; }
    std::vector<std::string>* get_set_size() { return &set_size; }
    // Does nothing.
    void set_set_size(int) {}
    void setModality_nr(int n) { Modality_nr = n; }
    int getModality_nr() const { return Modality_nr; }
    void Set_Info(const std::string& info) { Info = info; }
    const std::string& Get_Info() const { return Info; }

  private:
    std::vector<std::string> RegSet;
    std::vector<std::string> set_Plan;
    std::vector<std::string> Reg_set_Plan;
    std::vector<std::string> set_size;
    int Modality_nr = 0;
    const std::vector<std::string>* image_data_base = nullptr;
    std::string Info;
};

class MTC_MATCHING_PARAM {
  public:
    // A default record: no modality list, matrix or names. It answers false (or -1, or 1) to every
    // operation that needs them and leaves their outputs unchanged.
    MTC_MATCHING_PARAM() = default;
    // An empty modality list, a zero matrix (MTH_MATRIX_CHGREF's default), no names; source is
    // kept (borrowed, read by nothing).
    explicit MTC_MATCHING_PARAM(const std::vector<std::string>* source);
    MTC_MATCHING_PARAM(const MTC_MATCHING_PARAM&) = delete;
    MTC_MATCHING_PARAM& operator=(const MTC_MATCHING_PARAM&) = delete;

    // The matrix held (owned by the record), null on a default record.
    MTH_MATRIX_CHGREF* GetMatrix() const { return Matrix.get(); }
    // The record takes the matrix, releasing the one it held.
    void SetMatrix(std::unique_ptr<MTH_MATRIX_CHGREF> m) { Matrix = std::move(m); }
    void setName(const std::string& name) { Name = name; }
    const std::string& getName() const { return Name; }
    // Name = name, the second text kept; reads no file. True.
    [[nodiscard]] bool Load(const std::string& name, const std::string& second);
    // 0: no operation sets it.
    int get_CurMod() const { return CurMod; }
    // Appends the record (borrowed: the caller keeps it alive and releases it); 0, or -1 on a
    // default record.
    int InsertModality(MTC_MODALITY_PARAM* record);
    // The record's own list (not a copy); null on a default record.
    std::vector<MTC_MODALITY_PARAM*>* get_modality_list() const { return ModalityList.get(); }
    // The names ModalityExist searches (the record's own list); null on a default record.
    std::vector<std::string>* GetModalityNames() const { return ModalityNames.get(); }

    // The first "<M>" block into the matrix: 16 value lines after the tag, row by row; an empty
    // line keeps its element. False, matrix unchanged, when a tag is missing, fewer than 16 lines
    // follow, a line is not a finite number, or the file cannot be read.
    [[nodiscard]] bool LoadMatrix(const std::string& path);
    // Appends an "<M>" block to the file's lines. False, nothing written, when the file cannot be
    // read or replaced.
    [[nodiscard]] bool SaveMatrix(const std::string& path) const;
    // The first "<TRANSROT>" block: six values taken in order, empty lines skipped; a line beyond
    // the closing tag (or past the end) before six are found gives false, as does a line that is
    // not a finite number. On success the matrix is rebuilt from the angles and the translation.
    [[nodiscard]] bool LoadTransRot(const std::string& path);
    // Appends a "<TRANSROT>" block: the fourth column and the angles that rebuild the rotation
    // through LoadTransRot (the matrix's own angles when it was built from angles). False, nothing
    // written, when the file cannot be read or replaced.
    [[nodiscard]] bool SaveTransRot(const std::string& path) const;

    // out = R p + T from the matrix; 0, or 1 (out unchanged) on a default record.
    int ConvertToReferentialMod(MTH_3D_DOUBLE p, MTH_3D_DOUBLE* out) const;
    // out = the inverse transform applied to p, inverted in single precision; 1 with out unchanged
    // when the matrix cannot be inverted or on a default record.
    int ConvertToFloatMod(MTH_3D_DOUBLE p, MTH_3D_DOUBLE* out) const;
    // "CR" 0, "CT" 1, "MR" 2, "NM" 3, "US" 4, "DS" 5, "XA" 6, "PT" 7, "RT" 8 (exact case), else -1.
    int Get_Modality(const std::string& text) const;
    // True when some line of the names has that code.
    bool ModalityExist(int code) const;

  private:
    std::unique_ptr<std::vector<MTC_MODALITY_PARAM*>> ModalityList;
    int CurMod = 0;
    std::unique_ptr<MTH_MATRIX_CHGREF> Matrix;
    std::unique_ptr<std::vector<std::string>> ModalityNames;
    const std::vector<std::string>* Source = nullptr;
    std::string Name;
    std::string Second;
};
