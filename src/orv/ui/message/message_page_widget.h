// The message centre tab: a tree of message categories with unread marks
// beside a stack of the message list (page 0) and the message settings
// (page 1, whose button stays hidden). While the categories load it shows a
// spinner; when they fail, an error text whose link loads again.
//
// The unread marks come from the data cache, which counts pushed messages
// and clears a category's count when the first page of its list has been
// loaded (and only then: a failed load leaves the marks). GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <string>

#include "orv/net/orv_data.h"
#include "orv/ui/common/sender_actions.h"
#include "orv/ui/shell/tab_page_widget.h"

class QLabel;
class QTreeWidgetItem;
class MessageListWidget;
class MessageSettingWidget;

namespace Ui {
class MessagePageWidget;
}

// The widget in column 0 of a category item: its title and the unread dot.
class MessageTreeItemWidget : public QWidget {
    Q_OBJECT
public:
    MessageTreeItemWidget(const QString& title, QWidget* parent = nullptr);
    void setUnread(bool unread);
    bool hasUnread() const;
    QString title() const;

private:
    QLabel* labelTitle_;
    QLabel* labelIcon_;
};

class MessagePageWidget : public TabPageWidget {
    Q_OBJECT
public:
    enum State { Loading, Ready, Failed };

    MessagePageWidget(QWidget* parent, const TabPageInfo* info);
    ~MessagePageWidget() override;

    State state() const { return state_; }
    MessageListWidget* messageList() const { return messageList_; }
    MessageSettingWidget* messageSetting() const { return messageSetting_; }
    QTreeWidgetItem* currentCategoryItem() const { return currentItem_; }

public slots:
    void btnClicked(bool checked);
    void initPages();
    void onItemClicked(QTreeWidgetItem* item, int column);
    void reload() override;
    void on_message_get_category_list_async_failed(int errNo, std::string errMsg, void* context);
    void on_message_category_list_changed();
    void onMessageCountChanged();

private:
    void setState(State state);
    // btnSetting: page 1 (settings), no category selected.
    void showSettings();

    Ui::MessagePageWidget* ui_;
    SenderActions<> buttonActions_;
    MessageListWidget* messageList_ = nullptr;
    MessageSettingWidget* messageSetting_ = nullptr;
    QTreeWidgetItem* currentItem_ = nullptr;
    State state_ = Loading;
};
