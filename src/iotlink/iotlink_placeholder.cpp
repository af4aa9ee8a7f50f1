// The library's exports are added here as they are built.
namespace iotlink_detail { int placeholder = 0; }
