// The library's exports are added here as they are built.
namespace orvapi_detail { int placeholder = 0; }
