// The optional MR fields of the bitmap import.
#pragma once

#include <Plugform/idb_i_modalityfields.h>

class TIdb_i_MRFields : public TIdb_i_ModalityFields {
    Q_OBJECT
  public:
    explicit TIdb_i_MRFields(QWidget* owner = nullptr);
};
