// Version of the service, given to the logger at start.
extern const char ADDON_VERSION[];
const char ADDON_VERSION[] = "3.0.0";
