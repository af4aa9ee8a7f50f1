// The custom splits of the live page's grid (rows x columns that the user
// names and keeps), stored per account in "<account folder>/viewtype_config.json":
//   {"viewtypes": [{"key": text, "name": text, "row": 1..9, "col": 1..9}, ...]}
//
// The account folder is read from the account settings (user_folder, bound
// again at each sign-in) at every load and save, so a second account signed
// in during the same run gets its own file: when the folder differs from the
// one the list came from, the list is read again from the new folder before
// it is used. Saves replace the file atomically (save_file_replace), so a
// crash never leaves broken JSON behind; a failed save is logged and
// reported to the caller, and the list keeps the change for the run.
//
// The key of a split is "<name>_<rows>_<cols>_<ms since 1970>", made once
// when the split is created; keys are compared as exact byte strings.
//
// GUI thread only.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class user_config_t;

struct ViewTypeItem {
    int row = 0;
    int col = 0;
    char name[256] = {0};  // UTF-8, at most 10 characters as typed
    char key[256] = {0};
};

class ViewTypeManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kFileName = "viewtype_config.json";
    static constexpr int kMaxSide = 9;

    // The process's manager over user_config_t::instance().
    static ViewTypeManager* instance();

    // `user` (null: user_config_t::instance()) gives the account folder.
    explicit ViewTypeManager(user_config_t* user = nullptr, QObject* parent = nullptr);

    // The key of a new split.
    static std::string makeKey(const char* name, int row, int col, int64_t ms);

    bool load();
    bool save();
    bool addViewType(const char* key, const char* name, int row, int col);
    bool removeViewType(const char* key);
    bool updateViewType(const char* key, const char* name, int row, int col);
    bool getViewTypeSize(const char* key, int* row, int* col);
    bool getViewType(const char* key, ViewTypeItem* out);
    bool getViewTypes(std::vector<std::shared_ptr<ViewTypeItem>>& out);

    // The file of the signed-in account; empty without one.
    std::string filePath() const;

private:
    // Reads the list again when the account folder changed since it was read.
    void followAccount();
    bool readFile(const std::string& path);
    std::shared_ptr<ViewTypeItem> find(const char* key) const;

    user_config_t* user_;
    std::vector<std::shared_ptr<ViewTypeItem>> items_;
    std::string loadedPath_;
    bool loaded_ = false;
};
