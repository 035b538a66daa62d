// Version of the service, given to the logger at start: the project version.
#include "vqtoolversion.h"

extern const char ADDON_VERSION[];
const char ADDON_VERSION[] = VQ_PROJECT_VERSION;
