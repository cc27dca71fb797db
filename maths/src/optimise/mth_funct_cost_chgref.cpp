// Six-parameter rigid transform between two paired point sets.
#include <Maths/mth_funct_cost.h>

MTH_FUNCT_CHGREF_PARAM::MTH_FUNCT_CHGREF_PARAM(const double* start, int n, MTH_3D_DOUBLE* r1,
                                               MTH_3D_DOUBLE* r2)
    : MTH_FUNCT(6), ref1(r1), ref2(r2), nbPoints(n), transform(n, r1, r2) {
    // Only this copy of the start vector is taken; later ones wait for an evaluation.
    defined = true;
    SetParameters(start);
    defined = false;
}

MTH_FUNCT_CHGREF_PARAM::~MTH_FUNCT_CHGREF_PARAM() = default;

void MTH_FUNCT_CHGREF_PARAM::Evaluate() {
    transform.SetRotation(&parameters[0]);
    transform.SetTranslation(&parameters[3]);
    transform.ComputeFromRotTrans();
    transform.ChangeRefCost(false, nullptr);
    value = transform.GetCost();
    defined = true;
}
