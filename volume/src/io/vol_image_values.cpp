// The one message of a volume builder whose values did not all fit a voxel.
#include "vol_image_values.h"

#include <StdForms/std_dialogs.h>

void Vol_ReportNarrowing(const std::string& source, size_t count) {
    if (count == 0) return;
    Std_MessageDialog(std::to_string(count) +
                          " valeurs hors de l'intervalle -32768 .. 32760 ont été ramenées à ses bornes (" +
                          source + ")",
                      mtInformation, "Information");
}
