// launcher_info.h: what a launcher built with plain commands carries. Copy
// this file as launcher_info.h into the folder where you run windres and
// g++ and change the values. Names: printable ASCII without '"' or '\'.
#define KAPRIX_COMPANY_NAME "Tarvolin"
#define KAPRIX_PRODUCT_NAME "Orvantis"
// The version twice: as text, and as the four numbers of the same version.
#define KAPRIX_PRODUCT_VERSION "1.0.0.0"
#define KAPRIX_VERSION_NUMBERS 1, 0, 0, 0
// Where the application runs from: leave this out for a fresh folder under
// %TEMP% per run (deleted at the end), or keep it for a checked folder under
// the user's local application data that later runs reuse.
// #define KAPRIX_LAUNCH_MODE launch_mode_cache
// The payload written by pack-payload, and optionally an icon (.ico with
// 32-bit images); without KAPRIX_ICON the kit's default icon is used.
#define KAPRIX_PAYLOAD "app.payload"
// #define KAPRIX_ICON "app.ico"
