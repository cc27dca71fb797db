// The optional NM fields of the bitmap import.
#pragma once

#include <Plugform/idb_i_modalityfields.h>

class TIdb_i_NMFields : public TIdb_i_ModalityFields {
    Q_OBJECT
  public:
    explicit TIdb_i_NMFields(QWidget* owner = nullptr);
};
