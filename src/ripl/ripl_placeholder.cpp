// The library's exports are added here as they are built.
namespace ripl_detail { int placeholder = 0; }
