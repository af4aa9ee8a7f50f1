// The table a shared click slot looks its sender up in.
#include <QObject>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orv/ui/common/sender_actions.h"

TEST(SenderActions, EachSenderRunsItsOwnActionAndUnknownOnesNone) {
    QObject a, b, stranger;
    std::vector<std::string> ran;
    SenderActions<int> table;
    table.add(&a, [&](int v) { ran.push_back("a" + std::to_string(v)); });
    table.add(&b, [&](int v) { ran.push_back("b" + std::to_string(v)); });

    const struct {
        const QObject* from;
        bool found;
        const char* ran;
    } cases[] = {{&a, true, "a1"}, {&b, true, "b1"}, {&stranger, false, nullptr}, {nullptr, false, nullptr}};
    for (const auto& c : cases) {
        ran.clear();
        EXPECT_EQ(c.found, table.run(c.from, 1));
        EXPECT_EQ(c.found, table.has(c.from));
        ASSERT_EQ(c.ran ? 1u : 0u, ran.size());
        if (c.ran) {
            EXPECT_EQ(c.ran, ran[0]);
        }
    }
}

// A close button's action may destroy the widget that owns the table; what
// the action holds must outlive that (AddressSanitizer sees a use after free
// otherwise).
TEST(SenderActions, AnActionMayDestroyTheTableItRunsFrom) {
    QObject button;
    auto owner = std::make_unique<SenderActions<>>();
    std::string seen;
    const std::string name(64, 'x');  // long enough to live on the heap
    owner->add(&button, [&owner, &seen, name] {
        owner.reset();
        seen = name;
    });
    EXPECT_TRUE(owner->run(&button));
    EXPECT_EQ(nullptr, owner);
    EXPECT_EQ(name, seen);
}
