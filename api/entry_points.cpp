// The two exported functions of the library.
#define PELRO_BUILDING_LIBRARY
#include "include/PELROFormatTransformer.h"

int PELROTransfromInit(int /*width*/, int /*height*/, int /*target_type*/) {
    return etFailure;
}

int PELROTransfrom(int /*source_type*/, int /*target_type*/, int /*width*/, int /*height*/,
                   const unsigned short* /*input*/, unsigned short* /*output*/) {
    return etFailure;
}
