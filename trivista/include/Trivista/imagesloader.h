// Reads image files into V3D2_IMAGE objects and writes them to image files through DevIL, which
// chooses the file type from the name's extension. One loader per process (a Singleton): it
// initialises DevIL when made and shuts it down when destroyed. Every image it hands out is in
// PXF_A8R8G8B8, first row at the top. DevIL's state is global: user-interface thread only.
#pragma once

#include <Trivista/imagefortexture.h>
#include <Trivista/singleton.h>

#include <memory>
#include <string>

class V3D_IMAGES_LOADER : public Singleton<V3D_IMAGES_LOADER> {
  public:
    // The picture of the file as 8-bit blue, green, red, alpha (16-bit, float and palette files
    // are converted). The type is chosen by the name's extension alone, never by the contents:
    // PNG (.png), JPEG (.jpg, .jpeg, .jpe) and binary PNM (.pnm, .pbm, .pgm, .ppm; samples as text
    // are refused) files are read by the system's own decoders (Std_DecodePng, Std_DecodeJpeg,
    // Std_DecodePnm), as are uncompressed bitmaps (Std_DecodeBmp); other bitmaps (.bmp), TGA and
    // PCX files are read by DevIL. V3D_LOADING_FAILED ("Erreur DevIL : l'appel à ilLoadImage a
    // échoué") when the file is missing, not a regular file, damaged, cut short, declares a picture
    // of more than 1 GiB (or pictures of more than 2.25 GiB in all) or one its data could not fill,
    // or is itself larger than 2.25 GiB; that detail followed by " : les fichiers <extension> ne
    // sont pas lus" (or "sans extension") for any other name, unread, and by " : " and the reason
    // ("std::bad_alloc") when the heap ran short. A PNG, JPEG, PNM or uncompressed bitmap file its
    // decoder refuses gives instead "Erreur du décodeur PNG" (or JPEG, PNM, BMP), " : " and the
    // decoder's reason.
    [[nodiscard]] virtual std::unique_ptr<V3D2_IMAGE> Load(const std::string& FileName);
    // Writes the image (converted to PXF_A8R8G8B8 first) in the type of the name's extension. The
    // file is written under a temporary name beside the target and renamed over it once complete,
    // so a failed save leaves an existing file as it was. V3D_UNSUPPORTED for a format that does
    // not convert (before DevIL is called); V3D_LOADING_FAILED with the ilTexImage detail when
    // DevIL cannot take the pixels (an empty image, or more than 1 GiB of BGRA), with the
    // ilSaveImage detail when the file cannot be written.
    virtual void Save(const V3D2_IMAGE& Image, const std::string& FileName);

  protected:
    friend class Singleton<V3D_IMAGES_LOADER>;
    V3D_IMAGES_LOADER();
    virtual ~V3D_IMAGES_LOADER();
};

// The one instance lives in the library, whichever module asks for it.
extern template class Singleton<V3D_IMAGES_LOADER>;
