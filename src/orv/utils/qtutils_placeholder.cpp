// Keeps the library non-empty while its helpers are being added.
namespace orv_qtutils_detail { int placeholder = 0; }
