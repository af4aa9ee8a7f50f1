// The library's exports are added here as they are built.
namespace update_detail { int placeholder = 0; }
