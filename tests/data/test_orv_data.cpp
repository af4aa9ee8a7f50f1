// The result envelope: meta-type names that match the worker's signals,
// the release hook, and the deep copies and frees of nested records.
#include <QMetaMethod>
#include <QMetaType>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "data_test_env.h"
#include "orv/config/data_config.h"
#include "orv/net/orv_api.h"
#include "orv/net/orv_data.h"

namespace {

// Checks the result envelope orv_data<T> from three sides: the Qt meta-type name it registers, the
// release hook it runs when destroyed, and the helpers that copy and free nested C records. Queued
// Qt connections look argument types up by name, so the registered text has to agree with the text
// of the signal. The release tests use a payload that writes to an event list, which turns
// destruction order into something to compare. The copy tests compare addresses or free the source
// first, so a pointer shared between source and copy shows up.
struct probe_payload {
    std::vector<std::string>* events = nullptr;
    ~probe_payload() {
        // The pointer is null until a test sets it, and a payload without a list records nothing.
        // The list must outlive the payload, because this destructor still writes to it.
        if (events) events->push_back("payload destroyed");
    }
};

}  // namespace

ORV_DECLARE_TYPE_NAME(probe_payload);

namespace {

// Builds an envelope and then asks Qt for the type by its name. QMetaType::type() gives
// UnknownType for a name that was not registered, and the failure message prints the name that was
// looked up. The name is returned so that the caller can compare it with a literal spelling.
template <class T>
std::string registered_name() {
    // Not read again: it is here for the registration that its constructor performs, so it has to
    // come before the lookup.
    orv_data<T> envelope;
    int id = QMetaType::type(orv_data_type_name<T>().c_str());
    EXPECT_NE(QMetaType::UnknownType, id) << orv_data_type_name<T>();
    return orv_data_type_name<T>();
}

// Compares the whole text, so blanks count: nested templates close with "> >", and the comma
// inside a pair has no blank after it.
TEST(OrvDataTest, RegistersTheSignalSpellingOfEachPayload) {
    EXPECT_EQ("std::shared_ptr<orv_data<int> >", registered_name<int>());
    EXPECT_EQ("std::shared_ptr<orv_data<orv_user_login_data_t> >", registered_name<orv_user_login_data_t>());
    EXPECT_EQ("std::shared_ptr<orv_data<std::string> >", registered_name<std::string>());
    EXPECT_EQ("std::shared_ptr<orv_data<void*> >", registered_name<void*>());
    // The call stands in extra parentheses because the macro would otherwise split its argument at
    // the comma between the two template parameters.
    EXPECT_EQ("std::shared_ptr<orv_data<std::pair<std::string,std::string> > >",
              (registered_name<std::pair<std::string, std::string>>()));
    EXPECT_EQ("std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_device_data_t> > > >",
              registered_name<std::vector<std::shared_ptr<orv_device_data_t>>>());
}

// Every signal of the worker and the facade can be queued: each parameter
// type is known to Qt once the worker exists. A signal whose text differs
// from the registered name would be dropped at run time without a word.
TEST(OrvDataTest, EverySignalParameterTypeIsKnown) {
    // Has to exist before the loops: parameterType() resolves a name against the types registered
    // at that moment. The facade is examined through its static meta-object, so no facade object
    // is needed yet.
    orv_worker worker;
    const QMetaObject* metas[] = {worker.metaObject(), &orv_api::staticMetaObject};
    int finished = 0;
    for (const QMetaObject* mo : metas) {
        // Starting at methodOffset() skips the methods inherited from the base class and leaves
        // the class's own.
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
            QMetaMethod m = mo->method(i);
            if (m.methodType() != QMetaMethod::Signal) continue;
            if (m.name().endsWith("_finished")) ++finished;
            for (int p = 0; p < m.parameterCount(); ++p) {
                EXPECT_NE(QMetaType::UnknownType, m.parameterType(p))
                    << m.methodSignature().constData() << " parameter " << p << " "
                    << m.parameterTypes().at(p).constData();
            }
        }
    }
    // Keeps the loops from passing on too little: with signals gone or the suffix filter no longer
    // matching, the type checks alone would still succeed. Adding or removing a signal that ends
    // in _finished, in either class, means changing this number.
    EXPECT_EQ(28, finished);

    // The cache's signals may be received queued too.
    orv_api api;
    // Built on a pointer to api, which is declared first and is therefore destroyed after the
    // cache.
    data_config_t cache(&api);
    const QMetaObject* mo = cache.metaObject();
    for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
        QMetaMethod m = mo->method(i);
        if (m.methodType() != QMetaMethod::Signal) continue;
        for (int p = 0; p < m.parameterCount(); ++p)
            EXPECT_NE(QMetaType::UnknownType, m.parameterType(p))
                << m.methodSignature().constData() << " parameter " << p;
    }
}

// Long compiler spellings go in and short ones come out: "class" and "struct" disappear, the full
// basic_string becomes std::string, allocator arguments are dropped and so are blanks before a
// bracket or a star. The readable form closes with ">>", so it is a different text from the
// registered name with its "> >".
TEST(OrvDataTest, TypeNameReadable) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"class std::basic_string<char,struct std::char_traits<char>,class std::allocator<char> >", "std::string"},
        {"std::shared_ptr<class orv_data<struct orv_user_login_data_t> >",
         "std::shared_ptr<orv_data<orv_user_login_data_t>>"},
        {"std::shared_ptr<class orv_data<class std::vector<class std::shared_ptr<struct orv_device_data_t>,"
         "class std::allocator<class std::shared_ptr<struct orv_device_data_t> > > > >",
         "std::shared_ptr<orv_data<std::vector<std::shared_ptr<orv_device_data_t>>>>"},
        {"std::shared_ptr<class orv_data<struct std::pair<class std::basic_string<char,struct "
         "std::char_traits<char>,class std::allocator<char> >,class std::basic_string<char,struct "
         "std::char_traits<char>,class std::allocator<char> > > > >",
         "std::shared_ptr<orv_data<std::pair<std::string,std::string>>>"},
        // An allocator argument whose brackets never close stays.
        {"std::vector<int,std::allocator<int", "std::vector<int,std::allocator<int"},
        {"void *", "void*"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, type_name_readable(c.in)) << c.in;
}

// Unlike the destructor this does not test the pointer, so an envelope with this hook needs its
// events set before it ends.
void record_release(probe_payload* p) { p->events->push_back("release"); }

// Each inner block ends the envelope's life before the list is compared. With a hook the list
// reads "release", then "payload destroyed", so the hook still sees a live payload; a second run
// of either would add a third entry.
TEST(OrvDataTest, ReleaseRunsOnceBeforeThePayloadGoes) {
    std::vector<std::string> events;
    {
        orv_data<probe_payload> e(&record_release);
        e.data.events = &events;
    }
    EXPECT_EQ((std::vector<std::string>{"release", "payload destroyed"}), events);

    events.clear();
    {
        // Built without a hook: the payload is destroyed all the same and nothing else is
        // recorded.
        orv_data<probe_payload> e;
        e.data.events = &events;
    }
    EXPECT_EQ((std::vector<std::string>{"payload destroyed"}), events);
}

TEST(OrvDataTest, ConcurrentFirstConstructionRegistersOneType) {
    // One slot for each thread, sized before they start. The threads write to different elements
    // and the vector does not grow meanwhile, so no lock is needed.
    std::vector<int> ids(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&ids, i] {
            orv_data<std::shared_ptr<iot_media_stream_data_t>> e;
            ids[i] = orv_register_data_type<std::shared_ptr<iot_media_stream_data_t>>();
        });
    for (auto& t : threads) t.join();
    for (int id : ids) EXPECT_EQ(ids[0], id);
    // Equal ids alone would also come from eight failed registrations; finding the same id by name
    // rules that out.
    EXPECT_EQ(ids[0], QMetaType::type("std::shared_ptr<orv_data<std::shared_ptr<iot_media_stream_data_t> > >"));
}

TEST(OrvDataTest, MessageCopyDuplicatesTextsAndKeepsAbsentOnesNull) {
    orv_message_data_t src;
    // The zero fill is what makes extend null, the absent text that is checked further down.
    std::memset(&src, 0, sizeof(src));
    std::snprintf(src.id, sizeof(src.id), "msg-1");
    src.ent_id = 42;
    // Needs more than 32 bits, so a copy that narrowed the time would be noticed.
    src.ctime = 1700000000123LL;
    std::string text = "motion", source = "SN1";
    // The texts belong to the two strings above, so src must not be given to a function that frees
    // them.
    src.text = &text[0];
    src.source = &source[0];

    auto copy = make_record<orv_message_data_t>(&delete_message_record);
    copy_message_data(copy.get(), &src);
    EXPECT_STREQ("msg-1", copy->id);
    EXPECT_EQ(42, copy->ent_id);
    EXPECT_EQ(1700000000123LL, copy->ctime);
    ASSERT_NE(nullptr, copy->text);
    // Equal text at a different address is what tells a duplicate from a shared pointer.
    EXPECT_NE(src.text, copy->text);
    EXPECT_STREQ("motion", copy->text);
    EXPECT_EQ(nullptr, copy->extend);
    ASSERT_NE(nullptr, copy->source);
    EXPECT_NE(src.source, copy->source);
    EXPECT_STREQ("SN1", copy->source);

    orv_message_data_t zeroed;
    // Fills the target with junk, since a target that was already zero would pass even if the copy
    // did nothing. The junk pointers also mean that the copy must overwrite the old values without
    // freeing them.
    std::memset(&zeroed, 0x5a, sizeof(zeroed));
    copy_message_data(&zeroed, nullptr);
    EXPECT_EQ(nullptr, zeroed.text);
    EXPECT_EQ(0, zeroed.ent_id);
}

// Builds a library-shaped role: `labels` groups of `per_label` permissions,
// and `own` permissions of its own, everything from malloc.
orv_role_data_t* make_role(int labels, int per_label, int own) {
    // calloc leaves counts at zero and pointers null, so a role made with 0 labels or 0 own
    // permissions has null arrays.
    auto* role = static_cast<orv_role_data_t*>(std::calloc(1, sizeof(orv_role_data_t)));
    role->id = 77;
    role->label_count = labels;
    if (labels > 0) {
        role->labels =
            static_cast<orv_permission_group_data_t*>(std::calloc(labels, sizeof(orv_permission_group_data_t)));
        for (int i = 0; i < labels; ++i) {
            role->labels[i].permission_label_id = 100 + i;
            role->labels[i].permission_count = per_label;
            role->labels[i].permissions =
                static_cast<orv_permission_data_t*>(std::calloc(per_label, sizeof(orv_permission_data_t)));
            for (int j = 0; j < per_label; ++j) {
                orv_permission_data_t& p = role->labels[i].permissions[j];
                // The id encodes the position: group 1, permission 2 gets 1 * 10 + 2 = 12, the
                // value the copy test looks for. Ids stay distinct between groups while per_label
                // is at most 10.
                p.id = i * 10 + j;
                // One node with children, which the copy must own too.
                if (j == 0) {
                    p.child_count = 2;
                    p.children = static_cast<orv_permission_data_t*>(std::calloc(2, sizeof(orv_permission_data_t)));
                    // Marks the second child, so a copy that took just the first one would lose
                    // the 999.
                    p.children[1].id = 999;
                }
            }
        }
    }
    role->permission_count = own;
    if (own > 0)
        role->permissions = static_cast<orv_permission_data_t*>(std::calloc(own, sizeof(orv_permission_data_t)));
    return role;
}

TEST(OrvDataTest, RoleCopyOwnsItsWholeTreeAndFreesIt) {
    orv_role_data_t* src = make_role(2, 3, 4);
    orv_role_data_t* copy = static_cast<orv_role_data_t*>(std::calloc(1, sizeof(orv_role_data_t)));
    copy_role_data(copy, src);
    // The source goes first: the copy must not share any of its arrays.
    free_role_data(src, true);

    EXPECT_EQ(77, copy->id);
    ASSERT_EQ(2, copy->label_count);
    ASSERT_EQ(3, copy->labels[1].permission_count);
    EXPECT_EQ(12, copy->labels[1].permissions[2].id);
    ASSERT_EQ(2, copy->labels[1].permissions[0].child_count);
    EXPECT_EQ(999, copy->labels[1].permissions[0].children[1].id);
    EXPECT_EQ(4, copy->permission_count);
    ASSERT_NE(nullptr, copy->permissions);

    // With false the contents are freed and the record stays, its counts zero and its pointers
    // null, which is why the repeated call is harmless. With true the record goes as well and must
    // not be touched afterwards.
    free_role_data(copy, false);
    EXPECT_EQ(0, copy->label_count);
    EXPECT_EQ(nullptr, copy->labels);
    EXPECT_EQ(0, copy->permission_count);
    EXPECT_EQ(nullptr, copy->permissions);
    free_role_data(copy, false);  // nothing left to free
    free_role_data(copy, true);

    // Zero counts have to arrive in the copy as null pointers.
    orv_role_data_t* empty = make_role(0, 0, 0);
    auto empty_copy = make_record<orv_role_data_t>(&delete_role_record);
    copy_role_data(empty_copy.get(), empty);
    EXPECT_EQ(nullptr, empty_copy->labels);
    EXPECT_EQ(nullptr, empty_copy->permissions);
    free_role_data(empty, true);
    free_role_data(nullptr, true);
}

}  // namespace
