/*
 * Folds the load and failure signals of data_config_t into one bit mask and reports the outcome
 * through loadFinished. Signals that pass their filter end in onLoaded or onFailed, which do
 * nothing once the required bits are set. The main window starts the loads and clears mask bits to
 * begin another round.
 */
#include "orv/ui/main/data_helper.h"

#include "orv/config/acount.h"
#include "orv/config/data_config.h"

DataHelper::DataHelper() {
    data_config_t* data = data_config_t::instance();
    connect(data, &data_config_t::ent_list_changed, this, [this]() { onLoaded(kEntList); });
    connect(data, &data_config_t::ent_get_list_async_failed, this, [this]() { onFailed(kEntList); });
    connect(data, &data_config_t::user_list_changed, this, [this](std::string qid, int flags) {
        // A change without kChangeReset, or one for another user, sets no bit.
        if (isOwnQid(qid) && (flags & kChangeReset)) onLoaded(kUserInfo);
    });
    connect(data, &data_config_t::user_info_get_async_failed, this,
            [this](int64_t, std::string qid, int, std::string, void*) {
                if (isOwnQid(qid)) onFailed(kUserInfo);
            });
    connect(data, &data_config_t::group_tree_changed, this, [this](int64_t id, int flags) {
        if (id == 0 && (flags & kChangeReset)) onLoaded(kGroupTree);
    });
    connect(data, &data_config_t::group_get_tree_async_failed, this, [this]() { onFailed(kGroupTree); });
    connect(data, &data_config_t::role_list_changed, this, [this](int64_t id, int flags) {
        if (id == 0 && (flags & kChangeReset)) onLoaded(kRoleList);
    });
    connect(data, &data_config_t::role_get_list_async_failed, this, [this]() { onFailed(kRoleList); });
    connect(data, &data_config_t::product_support_list_changed, this, [this]() { onLoaded(kProductList); });
    connect(data, &data_config_t::product_get_support_list_async_failed, this, [this]() { onFailed(kProductList); });
    connect(data, &data_config_t::message_category_list_changed, this, [this]() { onLoaded(kMessageCategories); });
    connect(data, &data_config_t::message_get_category_list_async_failed, this,
            [this]() { onFailed(kMessageCategories); });
}

bool DataHelper::isOwnQid(const std::string& qid) { return qid == acount::instance()->get_qid(); }

void DataHelper::onLoaded(int bit) {
    if (isComplete()) return;
    loadedMask |= bit;
    // With mask 1, bit 2 gives 3 and emits; a later bit 4 returns above, unrecorded, so loadData
    // would request it again.
    if (isComplete()) emit loadFinished(true);
}

void DataHelper::onFailed(int bit) {
    if (isComplete()) return;
    // A required bit stays clear here, so a retry through loadData requests it again; an optional
    // one is set and skipped.
    if (requiredMask & bit)
        emit loadFinished(false);
    else
        onLoaded(bit);
}
