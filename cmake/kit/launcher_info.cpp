// The launcher's compiled-in names for a build with plain commands: the
// application's own launcher_info.h (found through "-I .") feeds the same
// build information source that CMake builds use, so {COMPANY}, {PRODUCT}
// and {VERSION} match the version resource made from the same header.
#include "launcher_info.h"

#if !defined(KAPRIX_COMPANY_NAME) || !defined(KAPRIX_PRODUCT_NAME) || \
    !defined(KAPRIX_PRODUCT_VERSION)
#error \
    "launcher_info.h must define KAPRIX_COMPANY_NAME, KAPRIX_PRODUCT_NAME and KAPRIX_PRODUCT_VERSION"
#endif

#include "launcher/build_info.cpp"
