// Keeps the support library non-empty.
namespace orv_test_support_detail { int placeholder = 0; }
