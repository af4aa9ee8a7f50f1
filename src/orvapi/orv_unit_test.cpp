// Built-in cases for trying the endpoint exports against a live platform.
// Each case makes exactly one call and returns its result; a case runs only
// when the caller names it, so cases that change or delete platform data
// never run as a side effect of another.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "orv_list.h"
#include "orvapi.h"

namespace orv {

namespace {

class test_base {
public:
    // The registry deletes the groups through pointers to this base, which requires a virtual
    // destructor.
    virtual ~test_base() = default;
    // Takes the full case name, group prefix included. A name the group does not know gives
    // ORV_FAILED without any call being made.
    virtual int run(const std::string& name) = 0;

protected:
    // Each group object has its own copy of these two fields, so a value set in one group is not
    // seen by the others.
    int64_t ent_id_ = 0;
    std::string qid_;
};

class test_user : public test_base {
public:
    int run(const std::string& name) override {
        if (name == "user_add") {
            const int64_t ids[2] = {14, 15};
            // The record starts zeroed so that the release below also works when the call fails
            // before filling it: department_ids is then null, and freeing null does nothing.
            orv_user_data_t out{};
            int ret = orv_user_add(ent_id_, "", "", -1, ids, 2, &out);
            orv_user_release(&out);
            return ret;
        }
        if (name == "user_delete") return orv_user_delete(ent_id_, "");
        if (name == "user_modify") {
            const int64_t ids[2] = {70, 15};
            return orv_user_modify(ent_id_, qid_.c_str(), "", -1, ids, 2);
        }
        if (name == "user_get_info") {
            orv_user_data_t out{};
            int ret = orv_user_get_info(ent_id_, qid_.c_str(), &out);
            orv_user_release(&out);
            return ret;
        }
        if (name == "user_get_list") {
            // All ten slots are zeroed because the loop below releases the whole array, not just
            // the first count entries. Slots that were not filled hold null pointers.
            orv_user_data_t items[10] = {};
            // count must match the array length, since it tells the export how many slots it may
            // fill.
            int count = 10, total = 0;
            int ret = orv_user_get_list(ent_id_, 0, 10, items, &count, &total);
            for (auto& u : items) orv_user_release(&u);
            return ret;
        }
        return ORV_FAILED;
    }
};

// Shared by ent_create and ent_modify, which differ in the name they pass. Fields not set here
// stay zero from the initialiser.
orv_ent_data_t sample_ent(const char* name) {
    orv_ent_data_t e{};
    copy_text(e.name, name);
    copy_text(e.brief, "AABOWKL");
    copy_text(e.logo, "https://static.example/logo/sample.png");
    e.type = 2;
    e.industry = 100001;
    e.scale = 2;
    copy_text(e.area, "Zhejiang-Hangzhou-Xihu");
    copy_text(e.address, "1 Sample Road");
    copy_text(e.contact, "Sample Person");
    copy_text(e.phone, "13800000000");
    copy_text(e.email, "sample@example.com");
    return e;
}

// Where the logo case reads its image: a setting, with a file in the
// temporary folder as the default.
std::string logo_path() {
    const char* v = std::getenv("ORVAPI_TEST_LOGO");
    // A variable that is set but empty counts as unset. The result is a std::string, so it holds
    // its own copy of the text and does not depend on the environment afterwards.
    return v && *v ? v : "/tmp/logo.jpg";
}

class test_ent : public test_base {
public:
    int run(const std::string& name) override {
        if (name == "ent_get_config") {
            orv_ent_type_data_t types[10] = {};
            orv_ent_industry_data_t inds[10] = {};
            orv_ent_scale_data_t scales[10] = {};
            orv_ent_area_data_t areas[10] = {};
            // Each of the four lists has its own count, because the export takes a separate array
            // and count for each.
            int nt = 10, ni = 10, ns = 10, na = 10;
            int ret = orv_ent_get_config(types, &nt, inds, &ni, scales, &ns, areas, &na);
            // Industries and areas have release functions and are released over all ten slots,
            // filled or not; this is why the arrays start zeroed.
            for (auto& n : inds) orv_ent_release_industry(&n);
            for (auto& n : areas) orv_ent_release_area(&n);
            return ret;
        }
        if (name == "ent_create") {
            orv_ent_data_t e = sample_ent("AAC2");
            return orv_ent_create(&e);
        }
        if (name == "ent_delete") return orv_ent_delete(-1);
        if (name == "ent_modify") {
            orv_ent_data_t e = sample_ent("AAC3");
            e.id = 0;
            return orv_ent_modify(&e);
        }
        if (name == "ent_get_list") {
            orv_ent_data_t items[5] = {};
            int count = 5;
            return orv_ent_get_list(items, &count);
        }
        if (name == "ent_upload_logo") {
            char url[256] = {};
            // The temporary string from logo_path lives until the end of the full expression, so
            // its c_str pointer is valid for the whole call. Storing that pointer in a variable
            // first would leave it dangling.
            return orv_ent_upload_logo(logo_path().c_str(), url, sizeof(url));
        }
        return ORV_FAILED;
    }
};

class test_app : public test_base {
public:
    int run(const std::string& name) override {
        if (name == "app_set_enable") return orv_app_set_enable(ent_id_, "personnel_management", false);
        if (name == "app_get_list") {
            orv_app_data_t items[10] = {};
            int count = 10;
            return orv_app_get_list(ent_id_, true, 0, 10, items, &count, nullptr);
        }
        return ORV_FAILED;
    }
};

class test_group : public test_base {
public:
    int run(const std::string& name) override {
        if (name == "group_add") {
            orv_group_data_t out{};
            return orv_group_add(ent_id_, -1, "TEST1", &out);
        }
        if (name == "group_delete") return orv_group_delete(ent_id_, -1);
        if (name == "group_modify") return orv_group_modify(ent_id_, -1, "TEST2");
        if (name == "group_get_tree") {
            orv_group_data_t root{};
            int ret = orv_group_get_tree(ent_id_, &root);
            // Runs whether or not the call succeeded, so root has to start zeroed. ret is kept
            // aside so that the release does not hide the result of the call.
            orv_group_release(&root);
            return ret;
        }
        if (name == "group_get_list") {
            orv_group_data_t items[20] = {};
            int count = 20;
            int ret = orv_group_get_list(ent_id_, qid_.c_str(), items, &count);
            // Releases all twenty slots rather than count of them, which relies on the zeroed
            // array above.
            for (auto& g : items) orv_group_release(&g);
            return ret;
        }
        return ORV_FAILED;
    }
};

class test_device : public test_base {
public:
    int run(const std::string& name) override {
        // Both pointers borrow from members that no case changes, so they stay valid for the rest
        // of the run.
        const char* pk = product_key_.c_str();
        const char* sn = sn_.c_str();
        if (name == "device_bind") return orv_device_bind(ent_id_, pk, sn, "", "", 8);
        if (name == "device_unbind") return orv_device_unbind(ent_id_, pk, sn);
        if (name == "device_set_title") return orv_device_set_title(ent_id_, pk, sn, "");
        if (name == "device_set_group") return orv_device_set_group(ent_id_, pk, sn, 14);
        if (name == "device_get_list") {
            orv_device_data_t items[10] = {};
            int count = 10;
            return orv_device_get_list(ent_id_, 14, 0, 10, items, &count, nullptr);
        }
        if (name == "device_search") {
            orv_device_data_t items[10] = {};
            int count = 10;
            // The serial number doubles as the search text here.
            return orv_device_search(ent_id_, sn, 14, 0, 10, items, &count, nullptr);
        }
        return ORV_FAILED;
    }

private:
    std::string product_key_;
    std::string sn_;
};

class test_permission : public test_base {
public:
    int run(const std::string& name) override {
        if (name == "permission_get_group_list") {
            orv_permission_group_data_t items[10] = {};
            int count = 10;
            int ret = orv_permission_get_group_list(ent_id_, items, &count);
            // Walks all ten groups; one that was not filled has a null permissions pointer and
            // passes through unchanged.
            for (auto& g : items) orv_permission_release(&g);
            return ret;
        }
        if (name == "permission_get_list") {
            orv_permission_data_t items[3] = {};
            int count = 3;
            return orv_permission_get_list(ent_id_, 60, items, &count);
        }
        return ORV_FAILED;
    }
};

// A label with the given permission ids, allocated as orv_role_release frees it.
orv_permission_group_data_t make_label(int64_t label_id, std::initializer_list<int64_t> ids) {
    orv_permission_group_data_t g{};
    g.permission_label_id = label_id;
    // calloc matters here: only id is set below, and orv_role_release later visits every node, so
    // the remaining fields must be zero rather than garbage.
    g.permissions = static_cast<orv_permission_data_t*>(std::calloc(ids.size(), sizeof(orv_permission_data_t)));
    // When memory runs out the label comes back with a null array and a count of 0, which
    // role_permission_ids and orv_role_release both skip.
    if (!g.permissions) return g;
    // The count serves as the write index and grows with each id: {181, 182, 183} fills slots 0 to
    // 2 and leaves the count at 3.
    for (int64_t id : ids) g.permissions[g.permission_count++].id = id;
    return g;
}

class test_role : public test_base {
public:
    int run(const std::string& name) override {
        // Both cases build a role the same way and differ in texts, id and number of labels.
        // is_admin stays zero from the initialiser, so the permission ids are part of the request.
        if (name == "role_add" || name == "role_modify") {
            bool add = name == "role_add";
            orv_role_data_t role{};
            copy_text(role.title, add ? "AA1" : "BB1");
            copy_text(role.remark, add ? "AA1-REMARK" : "BB1-REMARK");
            role.id = add ? 0 : -1;
            // This count sizes the allocation below and also bounds the loops that read and
            // release the labels, so it has to agree with the labels filled in.
            role.label_count = add ? 2 : 1;
            role.labels = static_cast<orv_permission_group_data_t*>(
                std::calloc(role.label_count, sizeof(orv_permission_group_data_t)));
            if (!role.labels) return ORV_MEMORY_NOT_ENOUGH;
            role.labels[0] = make_label(57, {176});
            // The second slot exists only for role_add; for role_modify this write would land past
            // the end of the one-element array. The ids sent are "176,181,182,183" for add and
            // "176" for modify.
            if (add) role.labels[1] = make_label(58, {181, 182, 183});
            int ret = add ? orv_role_add(ent_id_, &role) : orv_role_modify(ent_id_, &role);
            // Frees the label array and the permission arrays from make_label; the role itself is
            // on the stack.
            orv_role_release(&role);
            return ret;
        }
        if (name == "role_delete") return orv_role_delete(ent_id_, -1);
        if (name == "role_set_permission_multi") {
            int64_t* ids = static_cast<int64_t*>(std::malloc(2 * sizeof(int64_t)));
            if (!ids) return ORV_MEMORY_NOT_ENOUGH;
            ids[0] = 184;
            ids[1] = 185;
            // One request covers a role without permissions (null and 0) and a role with two.
            orv_role_permission_data_t items[2] = {{434, nullptr, 0}, {435, ids, 2}};
            int ret = orv_role_set_permission_multi(ent_id_, 60, items, 2);
            // The items only borrow ids, so the array is freed here, after the call has finished
            // reading it.
            std::free(ids);
            return ret;
        }
        if (name == "role_get_list1" || name == "role_get_list2") {
            orv_role_data_t items[20] = {};
            // role_get_list1 announces just 2 of the 20 slots, so it exercises a small capacity,
            // while role_get_list2 offers the full array.
            int count = name == "role_get_list1" ? 2 : 20;
            int ret = orv_role_get_list(ent_id_, 0, items, &count);
            for (auto& r : items) orv_role_release(&r);
            return ret;
        }
        return ORV_FAILED;
    }
};

class test_cloud_storage : public test_base {
public:
    int run(const std::string& name) override {
        if (name == "cloud_storage_assign") return orv_cloud_storage_assign(ent_id_, "", "pk_sample", "SN_SAMPLE");
        if (name == "cloud_storage_assign_multi") {
            orv_device_data_t dev{};
            copy_text(dev.product_key, "pk_sample");
            copy_text(dev.sn, "SN_SAMPLE");
            // A single record is passed as an array of length one.
            return orv_cloud_storage_assign_multi(ent_id_, "", &dev, 1);
        }
        if (name == "cloud_storage_get_list") {
            orv_order_data_t items[10] = {};
            int count = 10;
            return orv_cloud_storage_get_list(ent_id_, 0, 10, items, &count, nullptr);
        }
        return ORV_FAILED;
    }
};

// Built while the library loads, before any export can run.
struct registry {
    std::map<std::string, std::unique_ptr<test_base>> groups;
    registry() {
        // Each key must equal the part of the case names before their first underscore, since
        // orv_unit_test looks groups up by it. That is why the cloud_storage cases are filed under
        // "cloud".
        groups["user"].reset(new test_user);
        groups["ent"].reset(new test_ent);
        groups["app"].reset(new test_app);
        groups["group"].reset(new test_group);
        groups["device"].reset(new test_device);
        groups["permission"].reset(new test_permission);
        groups["role"].reset(new test_role);
        groups["cloud"].reset(new test_cloud_storage);
    }
};
// const fixes the map but not the objects its pointers lead to, so the non-const run can still be
// called through it.
const registry g_registry;

}  // namespace

}  // namespace orv

extern "C" int orv_unit_test(const char* name) {
    if (!name) return ORV_FAILED;
    std::string full(name);
    // "user_add" gives "user" and "cloud_storage_assign" gives "cloud". Without an underscore find
    // returns npos and substr keeps the whole name, so "user" alone reaches its group, matches no
    // case and ends in ORV_FAILED.
    std::string group = full.substr(0, full.find('_'));
    auto it = orv::g_registry.groups.find(group);
    if (it == orv::g_registry.groups.end()) return ORV_FAILED;
    // The full name is passed on, because the groups compare against it with the prefix still
    // attached.
    return it->second->run(full);
}
