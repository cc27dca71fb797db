/*
 * Runs one image operation, chosen by class number, behind a single interface. SetIpgContainer
 * copies the given object into a HeldOf of the matching class and takes over its images: mask and
 * output as owned copies, inputs as borrowed pointers that must outlive their use. The held object
 * sees only raw pointers, so Bind has to follow a replacement of the mask or result before the
 * object uses them. Apply prepares the result image, runs the object and leaves the outcome for
 * GetResult.
 */
#include <Pixelmill/ipg_arithmetic1.h>
#include <Pixelmill/ipg_arithmetic2.h>
#include <Pixelmill/ipg_change_dynamic.h>
#include <Pixelmill/ipg_container.h>
#include <Pixelmill/ipg_convert_binary_to_object.h>
#include <Pixelmill/ipg_fft_one_input.h>
#include <Pixelmill/ipg_fft_two_inputs.h>
#include <Pixelmill/ipg_filter_processing.h>
#include <Pixelmill/ipg_generic_processing.h>
#include <Pixelmill/ipg_morpho_processing.h>
#include <Pixelmill/ipg_region.h>
#include <Pixelmill/ipg_statistic1.h>
#include <Pixelmill/ipg_statistic2.h>
#include <Pixelmill/ipg_transformation.h>

#include <type_traits>

namespace {

// A copy of the image that belongs to nobody but its owner: same name, no parent link.
std::unique_ptr<DCM_STRUCT> CopyImage(DCM_STRUCT* image) {
    if (image == nullptr) return nullptr;
    auto copy = std::make_unique<DCM_STRUCT>(*image, false);
    copy->SetName(image->GetName());
    return copy;
}

}  // namespace

// The held object behind its class: every call reaches it as its own type.
struct IPG_CONTAINER::Held {
    // Virtual because the container deletes the HeldOf through this base.
    virtual ~Held() = default;
    virtual void* Address() = 0;
    virtual bool TakesSecond() const = 0;
    virtual void SetIn(DCM_STRUCT* image) = 0;
    virtual void SetSecond(DCM_STRUCT* image) = 0;
    virtual void Bind(DCM_STRUCT* in, DCM_STRUCT* second, DCM_STRUCT* mask, DCM_STRUCT* result) = 0;
    // Sets the class's mode, runs the object; numerical receives the statistics' Result.
    virtual bool Run(DCM_STRUCT* in, DCM_STRUCT* second, DCM_STRUCT* mask, DCM_STRUCT* result,
                     float* numerical) = 0;
};

namespace {

template <class T, int Number>
struct HeldOf final : IPG_CONTAINER::Held {
    // These two flags discard, at compile time, calls to setters and getters that a class without
    // an output or second input need not have.
    static constexpr bool kOutput =
        std::is_base_of_v<IPG_ONE_INPUT_ONE_OUTPUT, T> || std::is_base_of_v<IPG_TWO_INPUTS_ONE_OUTPUT, T>;
    static constexpr bool kSecond = std::is_base_of_v<IPG_TWO_INPUTS_NO_OUTPUT, T>;

    // The given object copied, and that copy copied again, each by the class's copy constructor.
    explicit HeldOf(const T& given) {
        const T temporary(given);
        object = std::make_unique<T>(temporary);
    }

    void* Address() override { return object.get(); }
    bool TakesSecond() const override { return kSecond; }
    // The qualified call goes straight to the base setter, whereas Bind uses whichever SetImaIn
    // the class itself offers.
    void SetIn(DCM_STRUCT* image) override { object->IPG_ONE_INPUT_NO_OUTPUT::SetImaIn(image); }
    void SetSecond(DCM_STRUCT* image) override {
        if constexpr (kSecond) object->SetInSecond(image);
        (void)image;
    }
    void Bind(DCM_STRUCT* in, DCM_STRUCT* second, DCM_STRUCT* mask, DCM_STRUCT* result) override {
        object->SetImaIn(in);
        SetSecond(second);
        object->SetRoi(mask);
        if constexpr (kOutput) object->SetImaOut(result);
        (void)result;
    }
    bool Run(DCM_STRUCT* in, DCM_STRUCT* second, DCM_STRUCT* mask, DCM_STRUCT* result,
             float* numerical) override {
        // Replaces the mode copied from the given object on each run, except for these two
        // classes.
        if constexpr (Number != 20013 && Number != 20014) object->SetMode(302);
        Bind(in, second, mask, result);
        const bool ok = object->Apply();
        // For other classes the caller's number keeps its previous value; here it is written even
        // when Apply failed.
        if constexpr (Number == 20003 || Number == 20004)
            *numerical = static_cast<float>(object->GetResult());
        return ok;
    }

    std::unique_ptr<T> object;
};

// The given object's images, read through its class.
struct GivenImages {
    DCM_STRUCT* in = nullptr;
    DCM_STRUCT* second = nullptr;
    DCM_STRUCT* mask = nullptr;
    DCM_STRUCT* output = nullptr;
};

// The cast is unchecked, so given must really point to a T. Images are read from the source
// because a copy constructor need not carry them over.
template <class T, int Number>
std::unique_ptr<IPG_CONTAINER::Held> Hold(void* given, GivenImages* images) {
    const T& source = *static_cast<const T*>(given);
    using H = HeldOf<T, Number>;
    images->in = source.GetImaIn();
    images->mask = source.GetRoi();
    if constexpr (H::kSecond) images->second = source.GetInSecond();
    if constexpr (H::kOutput) images->output = source.GetImaOut();
    return std::make_unique<H>(source);
}

// The number is the only clue to the type behind the pointer and must match it. An unlisted one,
// such as 20012, yields null.
std::unique_ptr<IPG_CONTAINER::Held> HoldByNumber(void* given, int number, GivenImages* images) {
    switch (number) {
        case 20001: return Hold<IPG_REGION, 20001>(given, images);
        case 20002: return Hold<IPG_GENERIC_PROCESSING, 20002>(given, images);
        case 20003: return Hold<IPG_STATISTIC1, 20003>(given, images);
        case 20004: return Hold<IPG_STATISTIC2, 20004>(given, images);
        case 20005: return Hold<IPG_ARITHMETIC1, 20005>(given, images);
        case 20006: return Hold<IPG_ARITHMETIC2, 20006>(given, images);
        case 20007: return Hold<IPG_FILTER_PROCESSING, 20007>(given, images);
        case 20008: return Hold<IPG_TRANSFORMATION, 20008>(given, images);
        case 20009: return Hold<IPG_MORPHO_PROCESSING, 20009>(given, images);
        case 20010: return Hold<IPG_FFT_ONE_INPUT, 20010>(given, images);
        case 20011: return Hold<IPG_FFT_TWO_INPUTS, 20011>(given, images);
        case 20013: return Hold<IPG_CONVERT_BINARY_TO_OBJECT, 20013>(given, images);
        case 20014: return Hold<IPG_CHANGE_DYNAMIC, 20014>(given, images);
        default: return nullptr;
    }
}

}  // namespace

IPG_CONTAINER::IPG_CONTAINER() = default;

IPG_CONTAINER::IPG_CONTAINER(const IPG_CONTAINER* source) {
    if (source == nullptr) return;
    // An empty source refuses to be held: the copy is empty as well.
    static_cast<void>(SetIpgContainer(source->GetIPGClassAddress(), source->ClassNumber));
    // The source container's mask and result take precedence over those just copied from its
    // object. Replacing them frees the images the new object was bound to, hence the final Bind.
    if (source->Mask) Mask = CopyImage(source->Mask.get());
    if (source->ResultImage) ResultImage = CopyImage(source->ResultImage.get());
    Input = source->Input;
    SecondInput = source->SecondInput;
    NumericalResult = source->NumericalResult;
    Bind();
}

IPG_CONTAINER::~IPG_CONTAINER() {
    // Releases the object while the mask and result it points to still exist.
    DeleteIpgContainer();
}

void IPG_CONTAINER::DeleteIpgContainer() {
    Object.reset();
}

void* IPG_CONTAINER::GetIPGClassAddress() const {
    return Object ? Object->Address() : nullptr;
}

bool IPG_CONTAINER::SetIpgContainer(void* object, int classNumber) {
    if (object == nullptr) return false;
    // The held object is destroyed before the new one is copied, so the argument must not be the
    // object already held here.
    DeleteIpgContainer();
    ClassNumber = classNumber;
    GivenImages images;
    Object = HoldByNumber(object, classNumber, &images);
    if (!Object) return false;
    // An object without output or mask leaves the container's earlier ones in place, but Input is
    // overwritten even by null.
    if (images.output) ResultImage = CopyImage(images.output);
    if (images.mask) Mask = CopyImage(images.mask);
    Input = images.in;
    if (Object->TakesSecond()) SecondInput = images.second;
    Bind();
    return true;
}

void IPG_CONTAINER::Bind() {
    if (Object) Object->Bind(Input, SecondInput, Mask.get(), ResultImage.get());
}

bool IPG_CONTAINER::Apply() {
    // The first run starts from a copy of the mask, or of the input if there is no mask; later
    // runs reuse the image. This happens even when no object is held.
    if (!ResultImage) ResultImage = CopyImage(Mask ? Mask.get() : Input);
    if (!Object) return false;
    // This class gets a fresh copy of the second input on each run. Run binds again before
    // applying, so the object never works on the image freed here.
    if (ClassNumber == 20013) ResultImage = CopyImage(SecondInput);
    if ((ClassNumber == 20005 || ClassNumber == 20006) && ResultImage && ResultImage->Data)
        ResultImage->Data->SetPrecision(10000);
    return Object->Run(Input, SecondInput, Mask.get(), ResultImage.get(), &NumericalResult);
}

std::unique_ptr<DCM_STRUCT> IPG_CONTAINER::GetResult() const {
    // The caller owns the copy, which later runs do not alter; null when there is no result yet.
    return CopyImage(ResultImage.get());
}

bool IPG_CONTAINER::SetImageIn(DCM_STRUCT* image) {
    // The pointer is kept even when false is returned for lack of an object.
    Input = image;
    if (!Object) return false;
    Object->SetIn(image);
    return true;
}

bool IPG_CONTAINER::SetSecondImageIn(DCM_STRUCT* image) {
    SecondInput = image;
    // False also means that the held class has no second input, although SecondInput has been
    // stored by then.
    if (!Object || !Object->TakesSecond()) return false;
    Object->SetSecond(image);
    return true;
}

bool IPG_CONTAINER::SetImageROI(DCM_STRUCT* mask) {
    // The caller's mask may change or go away afterwards, and null removes the mask. The
    // assignment frees the old copy, so the object must be bound again.
    Mask = CopyImage(mask);
    Bind();
    return true;
}
