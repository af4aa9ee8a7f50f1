// Tells the main window when the data that the home page needs is loaded
// after a sign-in or an enterprise change. Bits of the loaded mask: 1 the
// enterprise list, 2 the account's user record, 4 the group tree, 8 the
// role list, 0x10 the product capability list, 0x20 the message
// categories. The enterprise list and the user record (the required mask
// 3) decide: loadFinished(true) once both arrived, loadFinished(false) when
// either failed. A failure of another load counts as loaded.
#pragma once

#include <QObject>

#include <string>

class DataHelper : public QObject {
    Q_OBJECT
public:
    static constexpr int kEntList = 1;
    static constexpr int kUserInfo = 2;
    static constexpr int kGroupTree = 4;
    static constexpr int kRoleList = 8;
    static constexpr int kProductList = 0x10;
    static constexpr int kMessageCategories = 0x20;

    DataHelper();

    int requiredMask = kEntList | kUserInfo;
    // Read and written by the main window.
    int loadedMask = 0;

signals:
    void loadFinished(bool ok);

private:
    bool isComplete() const { return (loadedMask & requiredMask) == requiredMask; }
    void onLoaded(int bit);
    void onFailed(int bit);
    static bool isOwnQid(const std::string& qid);
};
