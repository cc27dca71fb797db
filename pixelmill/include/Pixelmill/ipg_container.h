// A processing container: one configured processing object of any of thirteen classes, named by a
// class number, with the container's own copies of its output (the result) and mask images, run
// on request.
//
// Class numbers: 20001 IPG_REGION, 20002 IPG_GENERIC_PROCESSING, 20003 IPG_STATISTIC1,
// 20004 IPG_STATISTIC2, 20005 IPG_ARITHMETIC1, 20006 IPG_ARITHMETIC2, 20007 IPG_FILTER_PROCESSING,
// 20008 IPG_TRANSFORMATION, 20009 IPG_MORPHO_PROCESSING, 20010 IPG_FFT_ONE_INPUT,
// 20011 IPG_FFT_TWO_INPUTS, 20013 IPG_CONVERT_BINARY_TO_OBJECT, 20014 IPG_CHANGE_DYNAMIC;
// 20000, 20012 and any other number hold nothing.
//
// Ownership: the held object is a copy made with its class's own copy constructor (so it keeps
// only what that constructor copies: several classes reset their operation code and output mode),
// held and deleted as its own type. The result and mask images are the container's own copies;
// they carry no parent link, so nothing the container keeps or hands out refers to an image that
// may be deleted first. The input images are borrowed.
#pragma once

#include <Dicom/dcm_struct.h>

#include <memory>

class IPG_CONTAINER {
  public:
    // Class number 20000, nothing held, numerical result 0.
    IPG_CONTAINER();
    // An empty container given the source's object and class number (SetIpgContainer), then
    // copies of the source's mask and result, and its inputs and numerical result.
    explicit IPG_CONTAINER(const IPG_CONTAINER* source);
    IPG_CONTAINER(const IPG_CONTAINER&) = delete;
    IPG_CONTAINER& operator=(const IPG_CONTAINER&) = delete;
    ~IPG_CONTAINER();

    // Holds a copy of the object, read as the class the number names (the caller's promise).
    // False, nothing changed, without an object. Otherwise the held object is replaced; for 20000,
    // 20012 and unknown numbers nothing is held and the result is false. The object's output and
    // mask, when present, are copied into the result and the mask copy; the held object then works
    // on them and on the object's inputs (which the container stores).
    [[nodiscard]] bool SetIpgContainer(void* object, int classNumber);
    // Deletes the held object; the images stay.
    void DeleteIpgContainer();
    // Makes the result (a copy of the mask copy, else of the input) when there is none, sets the
    // held object up for its class (mode 302 except 20013 and 20014; 20005 and 20006 give the
    // result precision 10000; 20013 takes a new copy of the second input as result) and runs it.
    // For 20003 and 20004 the object's Result becomes the numerical result. False without object.
    [[nodiscard]] bool Apply();

    // A new copy of the result that the caller owns; null without a result.
    [[nodiscard]] std::unique_ptr<DCM_STRUCT> GetResult() const;
    float GetNumericalResult() const { return NumericalResult; }
    // Stores the input; true when the held class takes one (then also its ImaIn).
    [[nodiscard]] bool SetImageIn(DCM_STRUCT* image);
    // Stores the second input; true when the held class takes one (then also its InSecond).
    [[nodiscard]] bool SetSecondImageIn(DCM_STRUCT* image);
    // Replaces the mask copy by a copy of the mask (none for null); true.
    bool SetImageROI(DCM_STRUCT* mask);
    int GetIpgClassType() const { return ClassNumber; }
    // The held object (of the class the number names), still the container's; null when empty.
    void* GetIPGClassAddress() const;
    DCM_STRUCT* GetBinaryRoi() const { return Mask.get(); }
    DCM_STRUCT* GetInImageAddress() const { return Input; }
    DCM_STRUCT* GetSecondImageIn() const { return SecondInput; }

    struct Held;

  private:
    // Points the held object at the container's current images.
    void Bind();

    int ClassNumber = 20000;
    std::unique_ptr<Held> Object;
    std::unique_ptr<DCM_STRUCT> Mask;
    std::unique_ptr<DCM_STRUCT> ResultImage;
    DCM_STRUCT* Input = nullptr;
    DCM_STRUCT* SecondInput = nullptr;
    float NumericalResult = 0.0f;
};
