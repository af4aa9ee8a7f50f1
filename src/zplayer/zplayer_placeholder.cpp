// The library's exports are added here as they are built.
namespace zplayer_detail { int placeholder = 0; }
