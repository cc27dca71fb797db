/*
 * Extracts contour objects from a binary image and appends them to the output image's object list.
 * Apply runs one component-processing object twice over the input, first with its defaults and
 * then with tool 802 and the number of components to keep, both times writing into the same
 * working image. That image is then traced with the template object's settings and Step. ImaOut
 * and its list must be in place before Apply, which otherwise returns false.
 */
#include <Pixelmill/ipg_connexity_processing.h>
#include <Pixelmill/ipg_convert_binary_to_object.h>

#include <algorithm>

IPG_CONVERT_BINARY_TO_OBJECT::IPG_CONVERT_BINARY_TO_OBJECT(DCM_STRUCT* binary, DCM_STRUCT* second)
    : Template(std::make_unique<OBJ_OBJECT>()) {
    ImaIn = binary;
    InSecond = second;
    Template->SetDefaultParameters();
    SetDefaultParameters();
}

IPG_CONVERT_BINARY_TO_OBJECT::IPG_CONVERT_BINARY_TO_OBJECT()
    : IPG_CONVERT_BINARY_TO_OBJECT(nullptr, nullptr) {}

IPG_CONVERT_BINARY_TO_OBJECT::IPG_CONVERT_BINARY_TO_OBJECT(DCM_STRUCT* binary, DCM_STRUCT* second,
                                                           DCM_STRUCT* mask)
    : IPG_CONVERT_BINARY_TO_OBJECT(binary, second) {
    Roi = mask;
}

IPG_CONVERT_BINARY_TO_OBJECT::IPG_CONVERT_BINARY_TO_OBJECT(const IPG_CONVERT_BINARY_TO_OBJECT& source)
    : IPG_TWO_INPUTS_ONE_OUTPUT(source),
      SesCheck(source.SesCheck),
      RtCheck(source.RtCheck),
      NumberOfContour(source.NumberOfContour),
      Step(source.Step),
      Template(std::make_unique<OBJ_OBJECT>()) {
    // Only the parameters are taken over, so each converter owns a separate template and changing
    // one leaves the other as it was.
    Template->SetParameters(source.Template.get());
}

IPG_CONVERT_BINARY_TO_OBJECT::~IPG_CONVERT_BINARY_TO_OBJECT() = default;

void IPG_CONVERT_BINARY_TO_OBJECT::SetDefaultParameters() {
    SesCheck = true;
    RtCheck = false;
    NumberOfContour = 10;
    Step = 5;
}

bool IPG_CONVERT_BINARY_TO_OBJECT::Apply() {
    // Without a list to receive them the traced objects would be lost.
    if (ImaOut == nullptr || !ImaOut->Objects || Ipg_Pixels(ImaIn) == nullptr) return false;
    DCM_STRUCT working(*ImaIn, true);
    IPG_CONNEXITY_PROCESSING components(ImaIn, DCM_BINARY_VALUE);
    components.SetImaOut(&working);
    if (!components.Apply()) return false;
    // A count of 0 or below is raised to 1, so at least one component is requested.
    components.SetNrOfComponentsToKeep(std::max<int>(1, NumberOfContour));
    components.SetTools(802);
    if (!components.Apply()) return false;
    ImaOut->Objects->GetFromBinaryImageWithOffset(&working, Template.get(), Step, 0, 0);
    return true;
}
