// The flags of a DICOM file being parsed: byte order (big-endian reading in force, detected, coded
// by the transfer syntax), preamble found, VR mode (of the elements being read, and the one the
// transfer syntax gives from group 0008 on) and RLE. Every image keeps one for its own file; the RT
// readers keep their own.
#pragma once

class DCM_FILECONTEXT {
  public:
    DCM_FILECONTEXT() = default;

    // Every flag false, both VR modes -1 (not yet detected).
    void ResetContext() { *this = DCM_FILECONTEXT(); }

    bool Is_BEF_Activated() const { return befActivated; }
    bool Is_BEF_Detected() const { return befDetected; }
    bool Is_BEF_Coded() const { return befCoded; }
    bool Preamble_Is_Found() const { return preambleFound; }
    bool Is_RLE() const { return rleDetected; }

    void Set_BEF_Activated() { befActivated = true; }
    void Set_BEF_Unactivated() { befActivated = false; }
    void Set_BEF_Detected() { befDetected = true; }
    void Set_BEF_Undetected() { befDetected = false; }
    void Set_BEF_Coded(bool coded) { befCoded = coded; }
    void Set_Preamble_Found() { preambleFound = true; }
    void Set_Preamble_Not_Found() { preambleFound = false; }
    void Set_RLE_Detected() { rleDetected = true; }
    void Set_RLE_Not_Detected() { rleDetected = false; }

    // VR modes: -1 not yet detected, 1 implicit, 2 explicit.
    short Get_VR_Type_Detected() const { return vrTypeDetection; }
    short Get_VR_Type_008_Detected() const { return vrType008Detection; }
    void Set_VR_Type_Detection(short mode) { vrTypeDetection = mode; }
    void Set_VR_Type_008_Detection(short mode) { vrType008Detection = mode; }
    bool VR_Type_Is_Detected() const { return vrTypeDetection > 0; }
    bool VR_Type_Is_Implicitly_Detected() const { return vrTypeDetection == 1; }
    bool VR_Type_Is_Explicitly_Detected() const { return vrTypeDetection == 2; }

  private:
    bool befActivated = false;
    bool befDetected = false;
    bool befCoded = false;
    bool preambleFound = false;
    short vrTypeDetection = -1;
    short vrType008Detection = -1;
    bool rleDetected = false;
};
